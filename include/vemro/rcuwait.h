/*
 * One task waiting for a condition that others make true, without a wait
 * queue: the waiter publishes itself in @task, and the wakers wake
 * whatever task they find there.
 */
#pragma once

#include <vemro/sched.h>
#include <vemro/rcupdate.h>

struct rcuwait {
	struct task_struct *task;
};

#define __RCUWAIT_INITIALIZER(name) {nullptr}

static inline void rcuwait_init(struct rcuwait *w)
{
	w->task = nullptr;
}

/* Wakes the waiting task, if any. Any context. */
static inline void rcuwait_wake_up(struct rcuwait *w)
{
	/* Pairs with the waiter's barrier between setting its state and testing its condition. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_read_guard rcu;
	struct task_struct *task = __atomic_load_n(&w->task, __ATOMIC_ACQUIRE);
	if (task)
		wake_up_process(task);
}
