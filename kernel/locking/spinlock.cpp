/*
 * The out-of-line lock functions. They sit together in one text range so
 * that a profiling sample or a wait channel found in them can be charged
 * to their caller (in_lock_functions).
 */
#include <vemro/spinlock.h>
#include <vemro/kernel.h>
#include <asm/sections.h>

/*
 * Each form of one lock kind: op is spin, read or write, type its lock,
 * lock/trylock/unlock the word operations on the lock's raw_lock.
 */
#define BUILD_LOCK_OPS(op, type, lock_fn, trylock_fn, unlock_fn)                   \
	noinline __lockfunc void _raw_##op##_lock(type *lock) __no_thread_safety             \
	{                                                                           \
		lock_fn(&lock->raw_lock);                                           \
	}                                                                           \
	noinline __lockfunc void _raw_##op##_lock_bh(type *lock) __no_thread_safety          \
	{                                                                           \
		local_bh_disable();                                                 \
		lock_fn(&lock->raw_lock);                                           \
	}                                                                           \
	noinline __lockfunc void _raw_##op##_lock_irq(type *lock) __no_thread_safety         \
	{                                                                           \
		local_irq_disable();                                                \
		lock_fn(&lock->raw_lock);                                           \
	}                                                                           \
	noinline __lockfunc unsigned long _raw_##op##_lock_irqsave(type *lock) __no_thread_safety \
	{                                                                           \
		unsigned long flags;                                                \
                                                                                    \
		local_irq_save(flags);                                              \
		lock_fn(&lock->raw_lock);                                           \
		return flags;                                                       \
	}                                                                           \
	noinline __lockfunc int _raw_##op##_trylock(type *lock) __no_thread_safety           \
	{                                                                           \
		return trylock_fn(&lock->raw_lock);                                 \
	}                                                                           \
	noinline __lockfunc void _raw_##op##_unlock_bh(type *lock) __no_thread_safety        \
	{                                                                           \
		unlock_fn(&lock->raw_lock);                                         \
		__local_bh_enable_ip(_RET_IP_, SOFTIRQ_DISABLE_OFFSET);             \
	}                                                                           \
	noinline __lockfunc void _raw_##op##_unlock_irqrestore(type *lock, unsigned long flags) \
		__no_thread_safety                                                  \
	{                                                                           \
		unlock_fn(&lock->raw_lock);                                         \
		local_irq_restore(flags);                                           \
	}

BUILD_LOCK_OPS(spin, raw_spinlock_t, queued_spin_lock, queued_spin_trylock, queued_spin_unlock)
BUILD_LOCK_OPS(read, rwlock_t, queued_read_lock, queued_read_trylock, queued_read_unlock)
BUILD_LOCK_OPS(write, rwlock_t, queued_write_lock, queued_write_trylock, queued_write_unlock)

/* Softirqs stay enabled when the lock is not taken. */
noinline __lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock) __no_thread_safety
{
	local_bh_disable();
	if (queued_spin_trylock(&lock->raw_lock))
		return 1;
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_DISABLE_OFFSET);
	return 0;
}

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
