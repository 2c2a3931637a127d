/*
 * The scheduler calls, until the scheduler is built: the boot flow is the
 * only task, there is nothing else to run and nothing to wait for.
 */
#include <vemro/sched.h>
#include <vemro/wait.h>
#include <vemro/compiler.h>

__stub int _cond_resched(void)
{
	return 0;
}

__stub long schedule_timeout_uninterruptible(long timeout)
{
	return 0;
}

/* No other task could end the wait, so its time has passed at once. */
__stub long io_schedule_timeout(long timeout)
{
	return 0;
}

/*
 * With no other task, a sleep ends at once, as if woken: the waiter
 * tests its condition again, so a wait polls until something it calls
 * (or another CPU) makes the condition true.
 */
__stub void schedule(void)
{
	__set_current_state(TASK_RUNNING);
}

__stub long schedule_timeout(long timeout)
{
	__set_current_state(TASK_RUNNING);
	return 0;
}

__stub void io_schedule(void)
{
	__set_current_state(TASK_RUNNING);
}

__stub int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	if (!(p->state & state))
		return 0;
	p->state = TASK_RUNNING;
	return 1;
}

__stub int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

__stub int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

__stub int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	return try_to_wake_up((struct task_struct *)wq_entry->private_, mode, wake_flags);
}
