/*
 * Queued reader-writer locks: readers add _QR_BIAS to the count, a writer
 * turns the writer byte from 0 to 0xff; either falls back to queueing on
 * wait_lock when the other side is there (kernel/locking/qrwlock.cpp).
 */
#pragma once

#include <vemro/spinlock_types.h>

__BEGIN_DECLS
/* Entered with the caller's reader bias already added. */
void queued_read_lock_slowpath(struct qrwlock *lock);
void queued_write_lock_slowpath(struct qrwlock *lock);
__END_DECLS

static __always_inline bool queued_rwlock_is_locked(const struct qrwlock *lock)
{
	return __atomic_load_n(&lock->cnts.counter, __ATOMIC_RELAXED) != 0;
}

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	u32 cnts = (u32)__atomic_load_n(&lock->cnts.counter, __ATOMIC_RELAXED);

	if (!(cnts & _QW_WMASK)) {
		cnts = (u32)__atomic_fetch_add(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
		if (!(cnts & _QW_WMASK))
			return 1;
		__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELAXED);
	}
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	int cnts = __atomic_load_n(&lock->cnts.counter, __ATOMIC_RELAXED);

	if (cnts)
		return 0;
	return __atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	u32 cnts = (u32)__atomic_fetch_add(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);

	if (__builtin_expect(!(cnts & _QW_WMASK), 1))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	int cnts = 0;

	if (__builtin_expect(__atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED,
							 false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
			     1))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	__atomic_store_n(&lock->wlocked, (u8)0, __ATOMIC_RELEASE);
}
