/*
 * Saturating reference counts. Live counts are 1 to INT_MAX, 0 means the
 * object is being freed, and any negative value is saturated: on overflow,
 * an increment from 0 or a decrement below 0 the counter is pinned at
 * REFCOUNT_SATURATED, so the object leaks instead of being freed while in
 * use, and each kind of misuse is reported once.
 *
 * The increments are relaxed. A decrement has release ordering, and the
 * one that reaches zero is followed by an acquire barrier, so the freeing
 * code sees everything the other holders did before their puts.
 *
 * Also here: the dec-and-lock helpers for plain atomic counters, which take
 * a lock only for the decrement that reaches zero.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>

struct refcount_struct {
	atomic_t refs;
};
typedef struct refcount_struct refcount_t;

#define REFCOUNT_INIT(n) {{(n)}}
#define REFCOUNT_MAX INT_MAX
/* Half way into the negative range: racing updates cannot move it back to live. */
#define REFCOUNT_SATURATED (INT_MIN / 2)

enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF,
	REFCOUNT_ADD_OVF,
	REFCOUNT_ADD_UAF,
	REFCOUNT_SUB_UAF,
	REFCOUNT_DEC_LEAK,
};

__BEGIN_DECLS
/* Saturates r and reports the misuse t, once per kind. */
void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t) __cold;

/* 1 -> 0 in one exchange; false and unchanged for any other value. */
__must_check bool refcount_dec_if_one(refcount_t *r);
/* Decrements unless the counter is 1 (then false, unchanged). */
__must_check bool refcount_dec_not_one(refcount_t *r);
/* True, with lock held, when the count dropped to 0; false without it otherwise. */
__must_check bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) __try_acquires(true, lock);
/* The same with the interrupt-saving lock; the flags are stored while the lock is held. */
__must_check bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock,
						unsigned long *flags) __try_acquires(true, lock);

/* 1 with lock held when the atomic counter reached 0; 0 without it otherwise. */
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) __try_acquires(1, lock);
int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	__try_acquires(1, lock);
__END_DECLS

#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) \
	_atomic_dec_and_lock_irqsave(atomic, lock, &(flags))

static inline void refcount_set(refcount_t *r, int n)
{
	__atomic_store_n(&r->refs.counter, n, __ATOMIC_RELAXED);
}

static inline unsigned int refcount_read(const refcount_t *r)
{
	return (unsigned int)__atomic_load_n(&r->refs.counter, __ATOMIC_RELAXED);
}

/* old + i and old - i go negative, computed without signed overflow. */
static inline bool __refcount_sum_negative(int old, int i)
{
	return (int)((unsigned int)old + (unsigned int)i) < 0;
}

static inline bool __refcount_diff_negative(int old, int i)
{
	return (int)((unsigned int)old - (unsigned int)i) < 0;
}

__must_check static inline bool refcount_add_not_zero(int i, refcount_t *r)
{
	int old = (int)refcount_read(r);

	do {
		if (!old)
			break;
	} while (!__atomic_compare_exchange_n(&r->refs.counter, &old,
					      (int)((unsigned int)old + (unsigned int)i), false,
					      __ATOMIC_RELAXED, __ATOMIC_RELAXED));

	if (unlikely(old < 0 || __refcount_sum_negative(old, i)))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}

__must_check static inline bool refcount_inc_not_zero(refcount_t *r)
{
	return refcount_add_not_zero(1, r);
}

static inline void refcount_add(int i, refcount_t *r)
{
	int old = __atomic_fetch_add(&r->refs.counter, i, __ATOMIC_RELAXED);

	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || __refcount_sum_negative(old, i)))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}

static inline void refcount_inc(refcount_t *r)
{
	refcount_add(1, r);
}

/* True when the count reached 0: the caller frees the object. */
__must_check static inline bool refcount_sub_and_test(int i, refcount_t *r)
{
	int old = __atomic_fetch_sub(&r->refs.counter, i, __ATOMIC_RELEASE);

	if (old == i) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		return true;
	}
	if (unlikely(old < 0 || __refcount_diff_negative(old, i)))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

__must_check static inline bool refcount_dec_and_test(refcount_t *r)
{
	return refcount_sub_and_test(1, r);
}

/* Drops a reference that is known not to be the last. */
static inline void refcount_dec(refcount_t *r)
{
	if (unlikely(__atomic_fetch_sub(&r->refs.counter, 1, __ATOMIC_RELEASE) <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}
