/*
 * Tick-sampled CPU time: every tick charges one whole tick to one kind of
 * use, per task and per CPU. There is no finer interrupt-time accounting.
 */
#include "sched.h"
#include <vemro/kernel_stat.h>
#include <vemro/sched/cputime.h>
#include <vemro/bottom_half.h>

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

static inline void task_group_account_field(struct task_struct *p, int index, u64 tmp)
{
	/* Interrupts are off on the CPU charged, so a plain add is enough. */
	kcpustat_this_cpu->cpustat[index] += tmp;
}

void account_user_time(struct task_struct *p, u64 cputime)
{
	int index;

	p->utime += cputime;
	index = (task_nice(p) > 0) ? CPUTIME_NICE : CPUTIME_USER;
	task_group_account_field(p, index, cputime);
}

void account_guest_time(struct task_struct *p, u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	p->utime += cputime;
	p->gtime += cputime;
	if (task_nice(p) > 0) {
		cpustat[CPUTIME_NICE] += cputime;
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		cpustat[CPUTIME_USER] += cputime;
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

void account_system_index_time(struct task_struct *p, u64 cputime, int index)
{
	p->stime += cputime;
	task_group_account_field(p, index, cputime);
}

static inline unsigned int irq_nesting(void)
{
	return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK);
}

void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	int index;

	/* A virtual CPU's thread interrupted while it ran its guest. */
	if ((p->flags & PF_VCPU) && (irq_nesting() - hardirq_offset == 0)) {
		account_guest_time(p, cputime);
		return;
	}

	if ((preempt_count() & HARDIRQ_MASK) - hardirq_offset)
		index = CPUTIME_IRQ;
	else if (preempt_count() & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

void account_steal_time(u64 cputime)
{
	kcpustat_this_cpu->cpustat[CPUTIME_STEAL] += cputime;
}

void account_idle_time(u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;
	struct rq *rq = this_rq();

	if (atomic_read(&rq->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

void account_process_tick(struct task_struct *p, int user_tick)
{
	u64 cputime = TICK_NSEC;

	if (user_tick)
		account_user_time(p, cputime);
	else if ((p != this_rq()->idle) || (irq_nesting() != HARDIRQ_OFFSET))
		account_system_time(p, HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

void account_idle_ticks(unsigned long ticks)
{
	account_idle_time(ticks * TICK_NSEC);
}

unsigned long long task_sched_runtime(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;
	u64 ns;

	/* Neither running nor queued: nothing is pending, and a 64-bit read cannot tear. */
	if (!p->on_cpu || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	/* Still running: charge the slice so far before reading. */
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = {
		.stime = p->stime,
		.utime = p->utime,
		.sum_exec_runtime = p->se.sum_exec_runtime,
	};

	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}
