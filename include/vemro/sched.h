/*
 * What the rest of the kernel asks of the scheduler and of the current
 * task. There are no tasks yet: the boot flow is the only task, and
 * kernel/sched/core_stub.cpp gives the answers that follow from that.
 */
#pragma once

#include <vemro/types.h>

/* Task flags. */
#define PF_EXITING       0x00000004u
#define PF_WQ_WORKER     0x00000020u
#define PF_DUMPCORE      0x00000200u
#define PF_MEMALLOC      0x00000800u
#define PF_MEMALLOC_NOFS 0x00040000u
#define PF_MEMALLOC_NOIO 0x00080000u
#define PF_KTHREAD       0x00200000u

/* The parts of the current task the allocators and their reports read. */
struct alloc_task {
	unsigned int flags;
	const char *comm;
	int prio;
	bool oom_victim;	/* its signal record has an OOM address space */
};

__BEGIN_DECLS
extern struct alloc_task alloc_current;
/*
 * A token for the task running on this CPU, only ever compared (the
 * console lock's owner); each CPU's flow counts as one task.
 */
const void *printk_current_task(void);
/* A voluntary rescheduling point for long loops; process context. */
void _cond_resched(void);
/* Sleeps for timeout jiffies; process context. */
void schedule_timeout_uninterruptible(long timeout);
__END_DECLS

#define cond_resched() _cond_resched()
