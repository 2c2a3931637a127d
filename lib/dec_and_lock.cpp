/*
 * Dropping a plain atomic count and taking a lock only for the decrement
 * that reaches zero, so that the last put can unlink the object from a
 * structure the lock protects.
 */
#include <vemro/refcount.h>

namespace {
/* Decrements unless the counter is 1; true when it did. */
bool atomic_add_unless_one(atomic_t *atomic)
{
	int val = __atomic_load_n(&atomic->counter, __ATOMIC_RELAXED);

	while (val != 1) {
		if (__atomic_compare_exchange_n(&atomic->counter, &val, (int)((unsigned int)val - 1),
						false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}

bool atomic_dec_reaches_zero(atomic_t *atomic)
{
	return __atomic_sub_fetch(&atomic->counter, 1, __ATOMIC_SEQ_CST) == 0;
}
} // namespace

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) __no_thread_safety
{
	if (atomic_add_unless_one(atomic))
		return 0;

	spin_lock(lock);
	if (atomic_dec_reaches_zero(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	__no_thread_safety
{
	unsigned long f;

	if (atomic_add_unless_one(atomic))
		return 0;

	spin_lock_irqsave(lock, f);
	if (atomic_dec_reaches_zero(atomic)) {
		*flags = f;
		return 1;
	}
	spin_unlock_irqrestore(lock, f);
	return 0;
}
