/*
 * CPU time of tasks. Ticks sample user and system time; the exact run
 * time is the fair entity's sum_exec_runtime. What user space sees is the
 * exact total split in the sampled ratio, never going backwards.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>

struct task_struct;

/* The split last reported for a task, so that later reports never shrink. */
struct prev_cputime {
	u64 utime __guarded_by(lock);
	u64 stime __guarded_by(lock);
	raw_spinlock_t lock;
};

/* A task's (or thread group's) sampled times and exact run time, ns. */
struct task_cputime {
	u64 stime;
	u64 utime;
	unsigned long long sum_exec_runtime;
};

static inline void prev_cputime_init(struct prev_cputime *prev)
{
	/* Not yet seen by anyone: no lock needed to clear it. */
	*prev = {};
	raw_spin_lock_init(&prev->lock);
}

__BEGIN_DECLS
/* Tick sampling, on the CPU charged, interrupts off. */
void account_user_time(struct task_struct *p, u64 cputime);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, int index);
void account_steal_time(u64 cputime);
void account_idle_time(u64 cputime);

/* Exact run time including the slice not yet charged. May take the task's rq lock. */
unsigned long long task_sched_runtime(struct task_struct *p);

/* s * r / total without 128-bit arithmetic; s <= total, total > 0. */
u64 scale_stime(u64 stime, u64 rtime, u64 total);
/* The monotonic split of @curr's run time; serialised by prev->lock. Any context. */
void cputime_adjust(const struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
__END_DECLS
