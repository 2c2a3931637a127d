/*
 * Completions: a count of announcements under the lock of a wait queue
 * whose waiters are all exclusive and queued at the back, so that each
 * complete() wakes the oldest waiter and announcements are consumed in
 * arrival order.
 */
#include <vemro/completion.h>

void complete(struct completion *x)
{
	spin_irqsave_guard guard(&x->wait.lock);

	if (x->done != COMPLETION_ALL_DONE)
		x->done++;
	__wake_up_locked(&x->wait, TASK_NORMAL, 1);
}

void complete_all(struct completion *x)
{
	spin_irqsave_guard guard(&x->wait.lock);

	x->done = COMPLETION_ALL_DONE;
	__wake_up_locked(&x->wait, TASK_NORMAL, 0);
}

/*
 * The wait, with the lock held: sleeps with action until an announcement
 * is there, the time is up or a signal the state allows is pending. The
 * entry stays queued across the sleeps (a wake-up does not remove it), so
 * the waiter keeps its place in the order. Returns the time left, 0 on
 * timeout or -ERESTARTSYS on a signal; an announcement that came with the
 * last of the time counts as 1 left.
 */
static long __sched do_wait_for_common(struct completion *x, long (*action)(long), long timeout, int state)
	__requires(x->wait.lock)
{
	if (!x->done) {
		DECLARE_WAITQUEUE(wait, current);

		__add_wait_queue_exclusive_tail(&x->wait, &wait);
		do {
			if (signal_pending_state(state, current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__set_current_state(state);
			spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__remove_wait_queue(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != COMPLETION_ALL_DONE)
		x->done--;
	return timeout ? timeout : 1;
}

static long __sched wait_for_common(struct completion *x, long (*action)(long), long timeout, int state)
{
	_cond_resched();

	spin_irq_guard guard(&x->wait.lock);
	return do_wait_for_common(x, action, timeout, state);
}

void __sched wait_for_completion(struct completion *x)
{
	wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long __sched wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

void __sched wait_for_completion_io(struct completion *x)
{
	wait_for_common(x, io_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long __sched wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)wait_for_common(x, io_schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

int __sched wait_for_completion_interruptible(struct completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);

	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

long __sched wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, (long)timeout, TASK_INTERRUPTIBLE);
}

int __sched wait_for_completion_killable(struct completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);

	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

long __sched wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, (long)timeout, TASK_KILLABLE);
}

bool try_wait_for_completion(struct completion *x)
{
	/* Nothing announced: no need for the lock. */
	if (!READ_ONCE(x->done))
		return false;

	spin_irqsave_guard guard(&x->wait.lock);
	if (!x->done)
		return false;
	if (x->done != COMPLETION_ALL_DONE)
		x->done--;
	return true;
}

bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;

	/*
	 * complete() may still hold the lock after setting done; once the
	 * lock was ours it is finished with x, which may then be freed.
	 */
	spin_irqsave_guard guard(&x->wait.lock);
	return true;
}
