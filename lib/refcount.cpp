/* The out-of-line parts of the saturating reference counts. */
#include <vemro/refcount.h>
#include <vemro/bug.h>

#define REFCOUNT_WARN(str) WARN_ONCE(1, "refcount_t: " str ".\n")

void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	refcount_set(r, REFCOUNT_SATURATED);

	/* Each kind keeps its own once flag, even where the texts agree. */
	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		REFCOUNT_WARN("saturated; leaking memory");
		break;
	case REFCOUNT_ADD_OVF:
		REFCOUNT_WARN("saturated; leaking memory");
		break;
	case REFCOUNT_ADD_UAF:
		REFCOUNT_WARN("addition on 0; use-after-free");
		break;
	case REFCOUNT_SUB_UAF:
		REFCOUNT_WARN("underflow; use-after-free");
		break;
	case REFCOUNT_DEC_LEAK:
		REFCOUNT_WARN("decrement hit 0; leaking memory");
		break;
	default:
		REFCOUNT_WARN("unknown saturation event!?");
	}
}

bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return __atomic_compare_exchange_n(&r->refs.counter, &val, 0, false, __ATOMIC_RELEASE,
					   __ATOMIC_RELAXED);
}

bool refcount_dec_not_one(refcount_t *r)
{
	unsigned int val = refcount_read(r), new_;

	do {
		if (unlikely(val == (unsigned int)REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		new_ = val - 1;
		if (new_ > val) {
			/* From 0: report, but leave the counter as it is. */
			WARN_ONCE(new_ > val, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!__atomic_compare_exchange_n(&r->refs.counter, (int *)&val, (int)new_, false,
					      __ATOMIC_RELEASE, __ATOMIC_RELAXED));
	return true;
}

bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) __no_thread_safety
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
	__no_thread_safety
{
	unsigned long f;

	if (refcount_dec_not_one(r))
		return false;

	spin_lock_irqsave(lock, f);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, f);
		return false;
	}
	*flags = f;
	return true;
}
