/*
 * Spin locks. This is the simple test-and-set form every caller can use
 * today; the queued lock word replaces it without changing the interface.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/irqflags.h>
#include <asm/processor.h>

struct __capability("spinlock") raw_spinlock_t {
	volatile u32 locked;
};
typedef raw_spinlock_t spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) {0}
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = {0}
#define DEFINE_SPINLOCK(name) spinlock_t name = {0}

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->locked = 0; }
#define spin_lock_init raw_spin_lock_init

static inline void raw_spin_lock(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety
{
	while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE))
		while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED))
			cpu_relax();
}

static inline bool raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(true, lock) __no_thread_safety
{
	return !__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE);
}

static inline void raw_spin_unlock(raw_spinlock_t *lock) __releases(lock) __no_thread_safety
{
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

static inline bool raw_spin_is_locked(raw_spinlock_t *lock)
{
	return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0;
}

#define raw_spin_lock_irqsave(lock, flags)      \
	do {                                    \
		local_irq_save(flags);          \
		raw_spin_lock(lock);            \
	} while (0)
#define raw_spin_unlock_irqrestore(lock, flags) \
	do {                                    \
		raw_spin_unlock(lock);          \
		local_irq_restore(flags);       \
	} while (0)
#define raw_spin_lock_irq(lock)                 \
	do {                                    \
		local_irq_disable();            \
		raw_spin_lock(lock);            \
	} while (0)
#define raw_spin_unlock_irq(lock)               \
	do {                                    \
		raw_spin_unlock(lock);          \
		local_irq_enable();             \
	} while (0)

#define spin_lock raw_spin_lock
#define spin_unlock raw_spin_unlock
#define spin_trylock raw_spin_trylock
#define spin_lock_irqsave raw_spin_lock_irqsave
#define spin_unlock_irqrestore raw_spin_unlock_irqrestore
#define spin_lock_irq raw_spin_lock_irq
#define spin_unlock_irq raw_spin_unlock_irq

#include <vemro/bottom_half.h>
#define spin_lock_bh(lock)              \
	do {                            \
		local_bh_disable();     \
		raw_spin_lock(lock);    \
	} while (0)
#define spin_unlock_bh(lock)            \
	do {                            \
		raw_spin_unlock(lock);  \
		local_bh_enable();      \
	} while (0)
