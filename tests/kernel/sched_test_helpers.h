/*
 * Kernel threads for the in-kernel suites: start one running fn(arg) and
 * wait for it to end; and the timer tick, which there is no interrupt for
 * yet, run by the threads themselves.
 */
#pragma once

#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/kthread.h>
#include <vemro/sched/clock.h>
#include <vemro/irqflags.h>
#include <vemro/err.h>
#include <vemro/rcupdate.h>

/* Every RCU callback has run, including those that callbacks queued in turn. */
static inline void ktest_rcu_settle(void)
{
	for (int i = 0; i < 8 && rcu_pending_callbacks(); i++)
		rcu_barrier();
}

struct ktest_thread {
	int (*fn)(void *);
	void *arg;
	struct task_struct *task;
	struct task_struct *waiter;
	int ret;
	volatile bool done;
};

static inline int ktest_thread_main(void *data)
{
	struct ktest_thread *t = (struct ktest_thread *)data;

	int ret = t->fn(t->arg);

	t->ret = ret;
	__atomic_store_n(&t->done, true, __ATOMIC_SEQ_CST);
	if (t->waiter)
		wake_up_process(t->waiter);
	return ret;
}

/* Starts fn(arg) in a new kernel thread; false if it could not be created. */
static inline bool ktest_thread_start(struct ktest_thread *t, int (*fn)(void *), void *arg, const char *name)
{
	t->fn = fn;
	t->arg = arg;
	t->done = false;
	t->ret = 0;
	t->waiter = current;
	t->task = kthread_create(ktest_thread_main, t, "%s", name);
	if (IS_ERR(t->task)) {
		t->task = nullptr;
		return false;
	}
	/* The thread may end before the join: its task must outlive it until then. */
	get_task_struct(t->task);
	wake_up_process(t->task);
	return true;
}

/* Sleeps until the thread's function has returned; its result. */
static inline int ktest_thread_join(struct ktest_thread *t)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&t->done, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	/* A stop request now only reaps it: its function has returned. */
	kthread_stop(t->task);
	put_task_struct(t->task);
	t->task = nullptr;
	return t->ret;
}

/*
 * For CPU-bound test threads: the timer interrupt runs the tick; this is
 * the preemption point its return would be.
 */
static inline void ktest_sched_tick(void)
{
	cond_resched();
}
