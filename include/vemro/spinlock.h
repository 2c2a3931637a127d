/*
 * Spin locks and reader-writer spin locks, for short critical sections in
 * any context; a waiter busy-waits and nothing here sleeps. Kernel code is
 * not preempted involuntarily, so taking a lock leaves the preemption
 * count alone; only the _bh forms change it (by SOFTIRQ_DISABLE_OFFSET).
 * Code sharing a lock with interrupt handlers uses the _irq/_irqsave
 * forms, with softirqs the _bh forms; interrupts go off before the lock
 * is taken and stay off while the caller spins.
 *
 * spinlock_t and raw_spinlock_t are one lock here, so every spin-lock form
 * takes either. The lock functions are out of line, in their own text
 * range (in_lock_functions); the plain and _irq unlocks are inline.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/irqflags.h>
#include <vemro/bug.h>
#include <vemro/debug_locks.h>
#include <vemro/bottom_half.h>
#include <vemro/spinlock_types.h>
#include <vemro/qspinlock.h>
#include <vemro/qrwlock.h>
#include <asm/processor.h>

__BEGIN_DECLS
void _raw_spin_lock(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock);
/* Returns the interrupt flags from before. */
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __acquires(lock);
/* 1 when taken, 0 (nothing changed, no waiting) otherwise. */
int _raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(1, lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock) __try_acquires(1, lock);
/* May run the softirqs raised meanwhile. */
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __releases(lock);

/* The same forms for either side of a reader-writer lock (shared holds for readers). */
#define DECLARE_RW_LOCK_FUNCS(op, acq, rel, try_acq)                                  \
	void _raw_##op##_lock(rwlock_t *lock) acq(lock);                              \
	void _raw_##op##_lock_bh(rwlock_t *lock) acq(lock);                           \
	void _raw_##op##_lock_irq(rwlock_t *lock) acq(lock);                          \
	unsigned long _raw_##op##_lock_irqsave(rwlock_t *lock) acq(lock);             \
	int _raw_##op##_trylock(rwlock_t *lock) try_acq(1, lock);                     \
	void _raw_##op##_unlock_bh(rwlock_t *lock) rel(lock);                         \
	void _raw_##op##_unlock_irqrestore(rwlock_t *lock, unsigned long flags) rel(lock);
DECLARE_RW_LOCK_FUNCS(read, __acquires_shared, __releases_shared, __try_acquires_shared)
DECLARE_RW_LOCK_FUNCS(write, __acquires, __releases, __try_acquires)

/*
 * True when addr lies in the out-of-line lock functions above: samples and
 * waits there belong to their caller.
 */
bool in_lock_functions(unsigned long addr);
__END_DECLS

/* Either spin-lock type. */
template <typename L>
concept spin_lock_type = __is_same(L, raw_spinlock_t) || __is_same(L, spinlock_t);

static __always_inline raw_spinlock_t *spin_raw_of(raw_spinlock_t *lock) { return lock; }
static __always_inline raw_spinlock_t *spin_raw_of(spinlock_t *lock) { return &lock->rlock; }
static __always_inline const raw_spinlock_t *spin_raw_of(const raw_spinlock_t *lock) { return lock; }
static __always_inline const raw_spinlock_t *spin_raw_of(const spinlock_t *lock) { return &lock->rlock; }

template <spin_lock_type L> static inline void raw_spin_lock_init(L *lock)
{
	spin_raw_of(lock)->raw_lock = (arch_spinlock_t)__ARCH_SPIN_LOCK_UNLOCKED;
}

template <spin_lock_type L> static __always_inline void raw_spin_lock(L *lock) __acquires(lock)
	__no_thread_safety
{
	_raw_spin_lock(spin_raw_of(lock));
}

template <spin_lock_type L> static __always_inline void raw_spin_lock_bh(L *lock) __acquires(lock)
	__no_thread_safety
{
	_raw_spin_lock_bh(spin_raw_of(lock));
}

template <spin_lock_type L> static __always_inline void raw_spin_lock_irq(L *lock) __acquires(lock)
	__no_thread_safety
{
	_raw_spin_lock_irq(spin_raw_of(lock));
}

template <spin_lock_type L>
static __always_inline unsigned long raw_spin_lock_irqsave_flags(L *lock) __acquires(lock)
	__no_thread_safety
{
	return _raw_spin_lock_irqsave(spin_raw_of(lock));
}

template <spin_lock_type L> static __always_inline int raw_spin_trylock(L *lock)
	__try_acquires(1, lock) __no_thread_safety
{
	return _raw_spin_trylock(spin_raw_of(lock));
}

template <spin_lock_type L> static __always_inline int raw_spin_trylock_bh(L *lock)
	__try_acquires(1, lock) __no_thread_safety
{
	return _raw_spin_trylock_bh(spin_raw_of(lock));
}

template <spin_lock_type L> static __always_inline void raw_spin_unlock(L *lock) __releases(lock)
	__no_thread_safety
{
	queued_spin_unlock(&spin_raw_of(lock)->raw_lock);
}

template <spin_lock_type L> static __always_inline void raw_spin_unlock_irq(L *lock) __releases(lock)
	__no_thread_safety
{
	queued_spin_unlock(&spin_raw_of(lock)->raw_lock);
	local_irq_enable();
}

template <spin_lock_type L> static __always_inline void raw_spin_unlock_bh(L *lock) __releases(lock)
	__no_thread_safety
{
	_raw_spin_unlock_bh(spin_raw_of(lock));
}

template <spin_lock_type L>
static __always_inline void raw_spin_unlock_irqrestore(L *lock, unsigned long flags) __releases(lock)
	__no_thread_safety
{
	_raw_spin_unlock_irqrestore(spin_raw_of(lock), flags);
}

template <spin_lock_type L> static __always_inline bool raw_spin_is_locked(const L *lock)
{
	return queued_spin_is_locked(&spin_raw_of(lock)->raw_lock);
}

/* Someone waits besides the owner. */
template <spin_lock_type L> static __always_inline bool raw_spin_is_contended(const L *lock)
{
	return queued_spin_is_contended(&spin_raw_of(lock)->raw_lock);
}

#define raw_spin_lock_irqsave(lock, flags) ((flags) = raw_spin_lock_irqsave_flags(lock))

#define spin_lock_init raw_spin_lock_init
#define spin_lock raw_spin_lock
#define spin_lock_bh raw_spin_lock_bh
#define spin_lock_irq raw_spin_lock_irq
#define spin_lock_irqsave raw_spin_lock_irqsave
#define spin_trylock raw_spin_trylock
#define spin_trylock_bh raw_spin_trylock_bh
#define spin_unlock raw_spin_unlock
#define spin_unlock_bh raw_spin_unlock_bh
#define spin_unlock_irq raw_spin_unlock_irq
#define spin_unlock_irqrestore raw_spin_unlock_irqrestore
#define spin_is_locked raw_spin_is_locked
#define spin_is_contended raw_spin_is_contended

/* Reader-writer spin locks. */
static inline void rwlock_init(rwlock_t *lock) { lock->raw_lock = (arch_rwlock_t)__ARCH_RW_LOCK_UNLOCKED; }

/*
 * The forms of one side of the lock: op is read or write, acq/rel/try the
 * annotations of its hold (shared for readers), unlock_fn the release of
 * the word, which the plain and _irq unlocks inline.
 */
#define RW_LOCK_FORMS(op, acq, rel, try_acq, unlock_fn)                                         \
	static __always_inline void op##_lock(rwlock_t *lock) acq(lock) __no_thread_safety      \
	{                                                                                       \
		_raw_##op##_lock(lock);                                                         \
	}                                                                                       \
	static __always_inline void op##_lock_bh(rwlock_t *lock) acq(lock) __no_thread_safety   \
	{                                                                                       \
		_raw_##op##_lock_bh(lock);                                                      \
	}                                                                                       \
	static __always_inline void op##_lock_irq(rwlock_t *lock) acq(lock) __no_thread_safety  \
	{                                                                                       \
		_raw_##op##_lock_irq(lock);                                                     \
	}                                                                                       \
	static __always_inline unsigned long op##_lock_irqsave_flags(rwlock_t *lock) acq(lock)  \
		__no_thread_safety                                                              \
	{                                                                                       \
		return _raw_##op##_lock_irqsave(lock);                                          \
	}                                                                                       \
	static __always_inline int op##_trylock(rwlock_t *lock) try_acq(1, lock) __no_thread_safety \
	{                                                                                       \
		return _raw_##op##_trylock(lock);                                               \
	}                                                                                       \
	static __always_inline void op##_unlock(rwlock_t *lock) rel(lock) __no_thread_safety    \
	{                                                                                       \
		unlock_fn(&lock->raw_lock);                                                     \
	}                                                                                       \
	static __always_inline void op##_unlock_irq(rwlock_t *lock) rel(lock) __no_thread_safety \
	{                                                                                       \
		unlock_fn(&lock->raw_lock);                                                     \
		local_irq_enable();                                                             \
	}                                                                                       \
	static __always_inline void op##_unlock_bh(rwlock_t *lock) rel(lock) __no_thread_safety \
	{                                                                                       \
		_raw_##op##_unlock_bh(lock);                                                    \
	}                                                                                       \
	static __always_inline void op##_unlock_irqrestore(rwlock_t *lock, unsigned long flags) \
		rel(lock) __no_thread_safety                                                    \
	{                                                                                       \
		_raw_##op##_unlock_irqrestore(lock, flags);                                     \
	}

RW_LOCK_FORMS(read, __acquires_shared, __releases_shared, __try_acquires_shared, queued_read_unlock)
RW_LOCK_FORMS(write, __acquires, __releases, __try_acquires, queued_write_unlock)

#define read_lock_irqsave(lock, flags) ((flags) = read_lock_irqsave_flags(lock))
#define write_lock_irqsave(lock, flags) ((flags) = write_lock_irqsave_flags(lock))

/*
 * True while someone holds the lock: the lock word does not say who, so
 * this is what can be checked. A reader-writer lock counts when readers
 * or a writer hold it.
 */
template <spin_lock_type L> static inline bool lockdep_is_held(const L *lock)
{
	return raw_spin_is_locked(lock);
}
static inline bool lockdep_is_held(const rwlock_t *lock)
{
	return queued_rwlock_is_locked(&lock->raw_lock);
}

/*
 * The caller holds the lock. The analysis takes it as held from here on;
 * the debug image also checks, and warns if nobody holds it.
 */
static inline void lockdep_assert_held(const raw_spinlock_t *lock) __assert_capability(lock)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !lockdep_is_held(lock));
#endif
}
/* A spinlock_t held is its raw lock held: code handed either name may rely on it. */
static inline void lockdep_assert_held(const spinlock_t *lock) __assert_capability(lock)
	__assert_capability(&lock->rlock)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !lockdep_is_held(lock));
#endif
}
static inline void lockdep_assert_held(const rwlock_t *lock) __assert_capability(lock)
{
#ifdef VEMRO_DEBUG_LOCKS
	WARN_ON(debug_locks && !lockdep_is_held(lock));
#endif
}

/*
 * Guards: the lock is held from the guard's construction to the end of
 * its scope, whatever path leaves it. The bodies are the lock primitives
 * themselves, which the analysis takes on trust.
 */
/*
 * Always inlined: an out-of-line copy in one object would be the one the
 * link keeps, and the static-key records of another object's copy would
 * then point into a discarded section.
 */
namespace spin_guard_modes {
struct plain {
	static __always_inline void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { raw_spin_lock(l); }
	static __always_inline void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { raw_spin_unlock(l); }
};
/* Interrupts off while the lock is held, and on again after. */
struct irq {
	static __always_inline void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { raw_spin_lock_irq(l); }
	static __always_inline void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { raw_spin_unlock_irq(l); }
};
/* Bottom halves off while the lock is held. */
struct bh {
	static __always_inline void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { raw_spin_lock_bh(l); }
	static __always_inline void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { raw_spin_unlock_bh(l); }
};
} // namespace spin_guard_modes

template <typename Mode> class __scoped_capability basic_spin_guard {
public:
	__always_inline explicit basic_spin_guard(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(lock)
	{
		Mode::lock(lock);
	}
	__always_inline explicit basic_spin_guard(spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(&lock->rlock)
	{
		Mode::lock(lock_);
	}
	__always_inline ~basic_spin_guard() __releases() __no_thread_safety { Mode::unlock(lock_); }
	basic_spin_guard(const basic_spin_guard &) = delete;
	basic_spin_guard &operator=(const basic_spin_guard &) = delete;

private:
	raw_spinlock_t *lock_;
};

using raw_spin_guard = basic_spin_guard<spin_guard_modes::plain>;
using raw_spin_irq_guard = basic_spin_guard<spin_guard_modes::irq>;
using spin_bh_guard = basic_spin_guard<spin_guard_modes::bh>;

/* Interrupts off while the lock is held, then as they were. */
class __scoped_capability raw_spin_irqsave_guard {
public:
	__always_inline explicit raw_spin_irqsave_guard(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(lock), flags_(_raw_spin_lock_irqsave(lock))
	{
	}
	__always_inline explicit raw_spin_irqsave_guard(spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(&lock->rlock), flags_(_raw_spin_lock_irqsave(lock_))
	{
	}
	__always_inline ~raw_spin_irqsave_guard() __releases() __no_thread_safety
	{
		_raw_spin_unlock_irqrestore(lock_, flags_);
	}
	raw_spin_irqsave_guard(const raw_spin_irqsave_guard &) = delete;
	raw_spin_irqsave_guard &operator=(const raw_spin_irqsave_guard &) = delete;

private:
	raw_spinlock_t *lock_;
	unsigned long flags_;
};

/* One lock type: the plain names are the raw guards. */
using spin_guard = raw_spin_guard;
using spin_irq_guard = raw_spin_irq_guard;
using spin_irqsave_guard = raw_spin_irqsave_guard;

/*
 * Reader-writer guards: read_* hold the lock shared, write_* exclusively;
 * the _irqsave ones keep the flags for the release.
 */
#define RW_GUARD(name, acq, lock_fn, unlock_fn)                                           \
	class __scoped_capability name {                                                  \
	public:                                                                           \
		explicit name(rwlock_t *lock) acq(lock) __no_thread_safety : lock_(lock)  \
		{                                                                         \
			lock_fn(lock);                                                    \
		}                                                                         \
		~name() __releases() __no_thread_safety { unlock_fn(lock_); }             \
		name(const name &) = delete;                                              \
		name &operator=(const name &) = delete;                                   \
                                                                                          \
	private:                                                                          \
		rwlock_t *lock_;                                                          \
	}
#define RW_IRQSAVE_GUARD(name, acq, op)                                                   \
	class __scoped_capability name {                                                  \
	public:                                                                           \
		explicit name(rwlock_t *lock) acq(lock) __no_thread_safety                \
			: lock_(lock), flags_(op##_lock_irqsave_flags(lock))              \
		{                                                                         \
		}                                                                         \
		~name() __releases() __no_thread_safety { op##_unlock_irqrestore(lock_, flags_); } \
		name(const name &) = delete;                                              \
		name &operator=(const name &) = delete;                                   \
                                                                                          \
	private:                                                                          \
		rwlock_t *lock_;                                                          \
		unsigned long flags_;                                                     \
	}

RW_GUARD(read_guard, __acquires_shared, read_lock, read_unlock);
RW_GUARD(read_irq_guard, __acquires_shared, read_lock_irq, read_unlock_irq);
RW_GUARD(read_bh_guard, __acquires_shared, read_lock_bh, read_unlock_bh);
RW_IRQSAVE_GUARD(read_irqsave_guard, __acquires_shared, read);
RW_GUARD(write_guard, __acquires, write_lock, write_unlock);
RW_GUARD(write_irq_guard, __acquires, write_lock_irq, write_unlock_irq);
RW_GUARD(write_bh_guard, __acquires, write_lock_bh, write_unlock_bh);
RW_IRQSAVE_GUARD(write_irqsave_guard, __acquires, write);
