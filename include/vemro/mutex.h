/*
 * Mutexes: sleeping locks with one owner, for task context only. The
 * owner is recorded in the lock word with three flag bits, so that an
 * uncontended lock and unlock are one compare-exchange each. A task that
 * finds the owner running on another CPU spins for a while instead of
 * sleeping; sleepers wait in arrival order, and the first of them can ask
 * that the lock be handed straight to it.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/osq_lock.h>
#include <vemro/bug.h>
#include <vemro/debug_locks.h>

struct task_struct;
struct ww_acquire_ctx;
struct lock_class_key;

struct __capability("mutex") mutex {
	/* The owning task | MUTEX_FLAG_*; 0 when free. */
	atomic_long_t owner;
	spinlock_t wait_lock;
	struct optimistic_spin_queue osq;
	struct list_head wait_list __guarded_by(wait_lock);
};

/* The wait list is not empty: unlock takes the slow path. */
#define MUTEX_FLAG_WAITERS 0x01UL
/* The first waiter asks that the next unlock give the lock to it. */
#define MUTEX_FLAG_HANDOFF 0x02UL
/* The unlocker has put the first waiter's task into the word; it takes the lock by clearing this. */
#define MUTEX_FLAG_PICKUP  0x04UL
#define MUTEX_FLAGS        0x07UL

/* A sleeping waiter, on its own stack. */
struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct ww_acquire_ctx *ww_ctx;
};

enum mutex_trylock_recursive_enum {
	MUTEX_TRYLOCK_FAILED = 0,
	MUTEX_TRYLOCK_SUCCESS = 1,
	MUTEX_TRYLOCK_RECURSIVE = 2,
};

#define __MUTEX_INITIALIZER(lockname)                                                    \
	{ATOMIC_LONG_INIT(0), __SPIN_LOCK_UNLOCKED(lockname.wait_lock), OSQ_LOCK_UNLOCKED, \
	 LIST_HEAD_INIT(lockname.wait_list)}
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

/* The task part of the owner word: non-null while held or handed over. */
static inline struct task_struct *__mutex_owner(const struct mutex *lock)
{
	return (struct task_struct *)(__atomic_load_n(&lock->owner.counter, __ATOMIC_RELAXED) & ~MUTEX_FLAGS);
}

__BEGIN_DECLS
/* Name and key are for a lock validator; this kernel has none. */
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);

/*
 * The lock calls may sleep: task context only, never with a spin lock
 * held or interrupts off. The owner unlocks.
 */
void mutex_lock(struct mutex *lock) __acquires(lock);
/* 0 once held, or -EINTR when a signal ended the wait (not held then). */
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock) __try_acquires(0, lock);
/* 0 once held, or -EINTR when a fatal signal ended the wait. */
[[nodiscard]] int mutex_lock_killable(struct mutex *lock) __try_acquires(0, lock);
/* mutex_lock, with the wait counted as waiting for I/O. */
void mutex_lock_io(struct mutex *lock) __acquires(lock);
/* 1 if taken, else 0; never sleeps. */
int mutex_trylock(struct mutex *lock) __try_acquires(1, lock);
/* MUTEX_TRYLOCK_RECURSIVE if the caller already owns it, else as mutex_trylock. */
enum mutex_trylock_recursive_enum mutex_trylock_recursive(struct mutex *lock);
void mutex_unlock(struct mutex *lock) __releases(lock);
/* Decrements @cnt; 1 with @lock held if it reached 0, else 0 without it. May sleep. */
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) __try_acquires(1, lock);
__END_DECLS

#define mutex_init(lock) __mutex_init((lock), #lock, nullptr)
#define mutex_lock_nested(lock, subclass) mutex_lock(lock)
#define mutex_lock_interruptible_nested(lock, subclass) mutex_lock_interruptible(lock)
#define mutex_lock_killable_nested(lock, subclass) mutex_lock_killable(lock)

static inline bool mutex_is_locked(const struct mutex *lock)
{
	return __mutex_owner(lock) != nullptr;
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
