/*
 * The scheduler calls, until the scheduler is built: the boot flow is the
 * only task, there is nothing else to run and nothing to wait for.
 */
#include <vemro/sched.h>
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
 * Sleeping and waking for the sleeping locks: with the boot flow alone no
 * lock is ever contended, so nothing sleeps and nobody is there to wake.
 */
__stub void schedule(void)
{
}

__stub void schedule_preempt_disabled(void)
{
}

__stub long schedule_timeout(long timeout)
{
	return 0;
}

__stub int io_schedule_prepare(void)
{
	return 0;
}

__stub void io_schedule_finish(int token)
{
}

__stub int wake_up_process(struct task_struct *p)
{
	return 0;
}

__stub void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
}

__stub void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
}

__stub void wake_up_q(struct wake_q_head *head)
{
}
