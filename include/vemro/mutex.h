/*
 * Mutexes: sleeping locks with one owner. Until tasks can sleep, a
 * contended lock spins; the interface and its rules (process context,
 * the owner unlocks) are the sleeping ones.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/bug.h>
#include <vemro/debug_locks.h>
#include <asm/processor.h>

struct __capability("mutex") mutex {
	volatile unsigned long owner;
};

#define __MUTEX_INITIALIZER(name) {0}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

static inline void mutex_init(struct mutex *lock) { lock->owner = 0; }

static inline bool mutex_trylock(struct mutex *lock) __try_acquires(true, lock) __no_thread_safety
{
	unsigned long expected = 0;
	return __atomic_compare_exchange_n(&lock->owner, &expected, 1UL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static inline void mutex_lock(struct mutex *lock) __acquires(lock) __no_thread_safety
{
	while (!mutex_trylock(lock))
		while (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED))
			cpu_relax();
}

/* 0 once held; nothing can interrupt the wait yet. */
static inline int mutex_lock_interruptible(struct mutex *lock) __try_acquires(0, lock)
	__no_thread_safety
{
	mutex_lock(lock);
	return 0;
}
#define mutex_lock_killable mutex_lock_interruptible
#define mutex_lock_nested(lock, subclass) mutex_lock(lock)

static inline void mutex_unlock(struct mutex *lock) __releases(lock) __no_thread_safety
{
	__atomic_store_n(&lock->owner, 0UL, __ATOMIC_RELEASE);
}

static inline bool mutex_is_locked(const struct mutex *lock)
{
	return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != 0;
}

/* True while someone holds the mutex (not necessarily the caller). */
static inline bool lockdep_is_held(const struct mutex *lock)
{
	return mutex_is_locked(lock);
}

/* The caller holds the mutex: taken as held by the analysis, checked in the debug image. */
static inline void lockdep_assert_held(const struct mutex *lock) __assert_capability(lock)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !lockdep_is_held(lock));
#endif
}

/* Holds the mutex from construction to the end of the scope. Process context. */
class __scoped_capability mutex_guard {
public:
	explicit mutex_guard(struct mutex *lock) __acquires(lock) __no_thread_safety : lock_(lock)
	{
		mutex_lock(lock);
	}
	~mutex_guard() __releases() __no_thread_safety { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	struct mutex *lock_;
};
