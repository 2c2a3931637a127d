/*
 * Queued spin locks: the uncontended lock is one compare-exchange of the
 * word from 0 to 1 and the unlock one byte store. A contended lock goes to
 * the slow path the architecture's dispatch names (kernel/locking/qspinlock.cpp).
 */
#pragma once

#include <vemro/spinlock_types.h>

struct static_key_true;

__BEGIN_DECLS
/*
 * On (the start): the native slow path is a test-and-set loop, which a
 * guest whose CPUs may be preempted needs. Start-up turns it off where
 * no hypervisor can preempt a waiter (<vemro/jump_label.h> to change it).
 */
extern struct static_key_true virt_spin_lock_key;
/*
 * Both slow paths: val is the word the failed fast path saw. Return with
 * the lock held. Any context; interrupts stay as the caller left them.
 */
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
/* The paravirtual release: kicks a halted queue head. */
void __pv_queued_spin_unlock(struct qspinlock *lock);
void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked);
/* Start-up only, before a guest installs the paravirtual slow path. */
void __pv_init_lock_hash(void);
__END_DECLS

/* The release the native unlock slot performs, also inlined at call sites. */
static __always_inline void native_queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

#include <asm/qspinlock.h>

static __always_inline bool queued_spin_value_unlocked(struct qspinlock lock)
{
	return !lock.val.counter;
}

static __always_inline bool queued_spin_is_locked(const struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED) != 0;
}

/* Someone waits besides the owner: a pending spinner or a queue. */
static __always_inline bool queued_spin_is_contended(const struct qspinlock *lock)
{
	return ((u32)__atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED) & ~_Q_LOCKED_MASK) != 0;
}

static __always_inline bool queued_spin_trylock(struct qspinlock *lock)
{
	int val = __atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED);

	if (val)
		return false;
	return __atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	int val = 0;

	if (__builtin_expect(__atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL,
							 false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
			     1))
		return;
	queued_spin_lock_slowpath(lock, (u32)val);
}
