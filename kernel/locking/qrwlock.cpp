/*
 * The reader-writer lock's slow paths: readers and writers that cannot
 * take the lock at once pass through wait_lock one by one, so a waiting
 * writer is not starved by a stream of new readers.
 */
#include <vemro/spinlock.h>
#include <vemro/preempt.h>
#include <asm/processor.h>

static inline u32 rw_count(const struct qrwlock *lock)
{
	return (u32)__atomic_load_n(&lock->cnts.counter, __ATOMIC_ACQUIRE);
}

static inline void wait_writer_gone(struct qrwlock *lock)
{
	while (__atomic_load_n(&lock->wlocked, __ATOMIC_ACQUIRE))
		cpu_relax();
}

void queued_read_lock_slowpath(struct qrwlock *lock)
{
	/*
	 * In interrupt context a reader may be nested in a holder of the read
	 * lock on this CPU: it must not queue behind a waiting writer, only
	 * behind the one holding the lock.
	 */
	if (in_interrupt()) {
		wait_writer_gone(lock);
		return;
	}
	__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELAXED);

	queued_spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
	wait_writer_gone(lock);
	queued_spin_unlock(&lock->wait_lock);
}

void queued_write_lock_slowpath(struct qrwlock *lock)
{
	queued_spin_lock(&lock->wait_lock);
	if (!queued_write_trylock(lock)) {
		/* New readers now take the slow path and queue behind us. */
		__atomic_fetch_add(&lock->cnts.counter, (int)_QW_WAITING, __ATOMIC_RELAXED);
		for (;;) {
			int waiting = (int)_QW_WAITING;

			while (rw_count(lock) != _QW_WAITING)
				cpu_relax();
			if (__atomic_compare_exchange_n(&lock->cnts.counter, &waiting, (int)_QW_LOCKED,
							false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
				break;
		}
	}
	queued_spin_unlock(&lock->wait_lock);
}
