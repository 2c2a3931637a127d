/*
 * Spin locks for the single-threaded host benchmarks: nothing ever
 * contends, so taking a lock is setting its word and releasing it clearing
 * it; the lock-slot table holds the release the inline unlock calls.
 */
#include "host_names.h"
#include <vemro/spinlock.h>

static void bench_unlock(struct qspinlock *lock)
{
	atomic_set(&lock->val, 0);
}

static void bench_slowpath(struct qspinlock *lock, u32 val)
{
	atomic_set(&lock->val, 1);
}

struct paravirt_patch_template pv_ops = {
	.lock = {
		.queued_spin_lock_slowpath = bench_slowpath,
		.queued_spin_unlock = {(void *)bench_unlock},
	},
};

extern "C" {
void _raw_spin_lock(raw_spinlock_t *lock) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 1);
}
void _raw_spin_lock_bh(raw_spinlock_t *lock) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 1);
}
void _raw_spin_lock_irq(raw_spinlock_t *lock) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 1);
}
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 1);
	return 0x200;
}
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 0);
}
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __no_thread_safety
{
	atomic_set(&lock->raw_lock.val, 0);
}
}
