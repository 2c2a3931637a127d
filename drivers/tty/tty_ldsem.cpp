/*
 * The line-discipline semaphore (see <vemro/tty_ldisc.h>). The fast paths
 * are one atomic add; the slow paths move the caller's share of the count
 * from "active" to "waiting" under wait_lock, so the count always says
 * whether anyone sleeps. Readers are granted by their waker, who adds
 * their active shares first; writers are woken one at a time and take the
 * semaphore themselves.
 */
#include <vemro/tty_ldisc.h>
#include <vemro/sched.h>
#include <vemro/barrier.h>
#include <vemro/kernel.h>

/* Stores newv if the count holds *old; otherwise *old gets what it holds. */
static inline bool count_try_cmpxchg(struct ld_semaphore *sem, long *old, long newv)
{
	return __atomic_compare_exchange_n(&sem->count.counter, old, newv, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;
};

void __init_ldsem(struct ld_semaphore *sem, const char *name)
{
	(void)name;
	atomic_long_set(&sem->count, LDSEM_UNLOCKED);
	raw_spin_lock_init(&sem->wait_lock);
	raw_spin_guard guard(&sem->wait_lock);
	sem->wait_readers = 0;
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

/* Every waiting reader becomes an active holder, unless a writer got in first. */
static void __ldsem_wake_readers(struct ld_semaphore *sem) __requires(sem->wait_lock)
{
	struct ldsem_waiter *waiter, *next;
	long adjust = (long)sem->wait_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	long count = atomic_long_add_return(adjust, &sem->count);

	if (count <= 0) {
		/* A writer is active: take the shares back and leave the readers asleep. */
		do {
			if (count_try_cmpxchg(sem, &count, count - adjust))
				return;
		} while (count <= 0);
		/*
		 * The writer left while we retried: the adjusted count stands
		 * and the readers now hold the semaphore.
		 */
	}

	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;

		smp_store_release(&waiter->task, (struct task_struct *)nullptr);
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

static bool writer_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(LDSEM_ACTIVE_BIAS, &sem->count);

	do {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return true;
	} while (!count_try_cmpxchg(sem, &count, count - LDSEM_ACTIVE_BIAS));
	return false;
}

static void __ldsem_wake_writer(struct ld_semaphore *sem) __requires(sem->wait_lock)
{
	struct ldsem_waiter *waiter = list_first_entry(&sem->write_wait, struct ldsem_waiter, list);

	wake_up_process(waiter->task);
}

static void __ldsem_wake(struct ld_semaphore *sem) __requires(sem->wait_lock)
{
	if (!list_empty(&sem->write_wait))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

static void ldsem_wake(struct ld_semaphore *sem)
{
	raw_spin_irqsave_guard guard(&sem->wait_lock);

	__ldsem_wake(sem);
}

static bool down_read_failed(struct ld_semaphore *sem, long count, long timeout) __try_acquires_shared(true, sem)
	__no_thread_safety
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	raw_spin_lock_irq(&sem->wait_lock);
	/* Turn our active share into a waiting one, unless the writer left meanwhile. */
	do {
		if (count_try_cmpxchg(sem, &count, count + adjust)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return true;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = current;
	get_task_struct(current);

	/* Nobody active is left to wake us: grant now. */
	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);
	raw_spin_unlock_irq(&sem->wait_lock);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		raw_spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
			sem->wait_readers--;
			list_del(&waiter.list);
			raw_spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return false;
		}
		raw_spin_unlock_irq(&sem->wait_lock);
	}
	return true;
}

static bool down_write_failed(struct ld_semaphore *sem, long count, long timeout) __try_acquires(true, sem)
	__no_thread_safety
{
	struct ldsem_waiter waiter;
	bool locked = false;

	raw_spin_lock_irq(&sem->wait_lock);
	/* Give back the active share, unless the semaphore became ours meanwhile. */
	do {
		if (count_try_cmpxchg(sem, &count, count - LDSEM_ACTIVE_BIAS))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return true;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = current;
	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock(sem);
		if (locked)
			break;
	}

	if (!locked)
		atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
	list_del(&waiter.list);

	/* Readers that queued behind a writer who gave up are not left asleep. */
	if (!locked && list_empty(&sem->write_wait))
		__ldsem_wake_readers(sem);

	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked;
}

int __sched ldsem_down_read(struct ld_semaphore *sem, long timeout) __no_thread_safety
{
	long count;

	cond_resched();
	count = atomic_long_add_return(LDSEM_READ_BIAS, &sem->count);
	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

int ldsem_down_read_trylock(struct ld_semaphore *sem) __no_thread_safety
{
	long count = atomic_long_read(&sem->count);

	while (count >= 0) {
		if (count_try_cmpxchg(sem, &count, count + LDSEM_READ_BIAS))
			return 1;
	}
	return 0;
}

int __sched ldsem_down_write(struct ld_semaphore *sem, long timeout) __no_thread_safety
{
	long count;

	cond_resched();
	count = atomic_long_add_return(LDSEM_WRITE_BIAS, &sem->count);
	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

int ldsem_down_write_trylock(struct ld_semaphore *sem) __no_thread_safety
{
	long count = atomic_long_read(&sem->count);

	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (count_try_cmpxchg(sem, &count, count + LDSEM_WRITE_BIAS))
			return 1;
	}
	return 0;
}

void ldsem_up_read(struct ld_semaphore *sem) __no_thread_safety
{
	long count = atomic_long_add_return(-LDSEM_READ_BIAS, &sem->count);

	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

void ldsem_up_write(struct ld_semaphore *sem) __no_thread_safety
{
	long count = atomic_long_add_return(-LDSEM_WRITE_BIAS, &sem->count);

	if (count < 0)
		ldsem_wake(sem);
}
