/*
 * Counting semaphores (see <vemro/semaphore.h>). Waiters queue at the
 * tail; up() hands the semaphore to the first of them and marks the
 * waiter, so a waiter that gives up (signal, time-out) and unlinks itself
 * under the lock can never be handed it afterwards.
 */
#include <vemro/semaphore.h>
#include <vemro/sched.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

/*
 * Sleeps in @state until up() passes the semaphore to us, a signal the
 * state allows ends the wait, or @timeout ticks pass. Called and returns
 * with sem->lock held and interrupts off.
 */
static __always_inline int __down_common(struct semaphore *sem, long state, long timeout)
	__requires(sem->lock)
{
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		if (waiter.up)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;

interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static noinline __sched void __down(struct semaphore *sem) __requires(sem->lock)
{
	(void)__down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

static noinline __sched int __down_interruptible(struct semaphore *sem) __requires(sem->lock)
{
	return __down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

static noinline __sched int __down_killable(struct semaphore *sem) __requires(sem->lock)
{
	return __down_common(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

static noinline __sched int __down_timeout(struct semaphore *sem, long timeout) __requires(sem->lock)
{
	return __down_common(sem, TASK_UNINTERRUPTIBLE, timeout);
}

static noinline void __up(struct semaphore *sem) __requires(sem->lock)
{
	struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);

	list_del(&waiter->list);
	waiter->up = true;
	wake_up_process(waiter->task);
}

void __sched down(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
}

int __sched down_interruptible(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (likely(sem->count > 0)) {
		sem->count--;
		return 0;
	}
	return __down_interruptible(sem);
}

int __sched down_killable(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (likely(sem->count > 0)) {
		sem->count--;
		return 0;
	}
	return __down_killable(sem);
}

int __sched down_timeout(struct semaphore *sem, long timeout)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (likely(sem->count > 0)) {
		sem->count--;
		return 0;
	}
	return __down_timeout(sem, timeout);
}

int down_trylock(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);
	int count = (int)sem->count - 1;

	if (likely(count >= 0))
		sem->count = count;
	return count < 0;
}

void up(struct semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->lock);

	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem);
}
