/*
 * Timed sleeps, until the timer wheel is built: a sleep of some ticks
 * arms a high-resolution timer for that many ticks of 4 ms and ends when
 * it fires or the task is woken; the ticks left are counted from the
 * monotonic clock.
 */
#include <vemro/sched.h>
#include <vemro/hrtimer.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/compiler.h>

#define TICK_NS (1000000000LL / HZ)

__stub long __sched schedule_timeout(long timeout)
{
	struct hrtimer_sleeper t;
	ktime_t expire;
	s64 left;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	expire = ktime_add_ns(ktime_get(), (u64)timeout * TICK_NS);
	hrtimer_init_sleeper(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, expire);
	hrtimer_sleeper_start_expires(&t, HRTIMER_MODE_ABS);
	if (likely(t.task))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);

	left = expire - ktime_get();
	return left <= 0 ? 0 : (long)((left + TICK_NS - 1) / TICK_NS);
}

__stub long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

__stub long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

__stub long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

__stub long __sched schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}
