/*
 * Spin locks. This is the simple test-and-set form every caller can use
 * today; the queued lock word replaces it without changing the interface.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/irqflags.h>
#include <vemro/bug.h>
#include <vemro/debug_locks.h>
#include <asm/processor.h>

struct __capability("spinlock") raw_spinlock_t {
	volatile u32 locked;
};
typedef raw_spinlock_t spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) {0}
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = {0}
#define DEFINE_SPINLOCK(name) spinlock_t name = {0}

__BEGIN_DECLS
/* True inside the out-of-line lock functions. */
bool in_lock_functions(unsigned long addr);
__END_DECLS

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

static inline bool raw_spin_is_locked(const raw_spinlock_t *lock)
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

/*
 * True while someone holds the lock: the lock word does not say who, so
 * this is what can be checked.
 */
static inline bool lockdep_is_held(const raw_spinlock_t *lock)
{
	return raw_spin_is_locked(lock);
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

/*
 * Guards: the lock is held from the guard's construction to the end of
 * its scope, whatever path leaves it. The bodies are the lock primitives
 * themselves, which the analysis takes on trust.
 */
namespace spin_guard_modes {
struct plain {
	static void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { raw_spin_lock(l); }
	static void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { raw_spin_unlock(l); }
};
/* Interrupts off while the lock is held, and on again after. */
struct irq {
	static void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { raw_spin_lock_irq(l); }
	static void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { raw_spin_unlock_irq(l); }
};
/* Bottom halves off while the lock is held. */
struct bh {
	static void lock(raw_spinlock_t *l) __acquires(l) __no_thread_safety { spin_lock_bh(l); }
	static void unlock(raw_spinlock_t *l) __releases(l) __no_thread_safety { spin_unlock_bh(l); }
};
} // namespace spin_guard_modes

template <typename Mode> class __scoped_capability basic_spin_guard {
public:
	explicit basic_spin_guard(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(lock)
	{
		Mode::lock(lock);
	}
	~basic_spin_guard() __releases() __no_thread_safety { Mode::unlock(lock_); }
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
	explicit raw_spin_irqsave_guard(raw_spinlock_t *lock) __acquires(lock) __no_thread_safety
		: lock_(lock)
	{
		raw_spin_lock_irqsave(lock, flags_);
	}
	~raw_spin_irqsave_guard() __releases() __no_thread_safety
	{
		raw_spin_unlock_irqrestore(lock_, flags_);
	}
	raw_spin_irqsave_guard(const raw_spin_irqsave_guard &) = delete;
	raw_spin_irqsave_guard &operator=(const raw_spin_irqsave_guard &) = delete;

private:
	raw_spinlock_t *lock_;
	unsigned long flags_;
};

/* spinlock_t is the raw lock today; the names stay apart for when it is not. */
using spin_guard = raw_spin_guard;
using spin_irq_guard = raw_spin_irq_guard;
using spin_irqsave_guard = raw_spin_irqsave_guard;
