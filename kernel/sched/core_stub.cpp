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
