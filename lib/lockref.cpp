/*
 * Lock-refs. The fast path changes the count with a compare-exchange of
 * the whole word, and only while the lock half reads free, so it never
 * waits for the lock and never races with a holder's plain updates.
 */
#include <vemro/lockref.h>
#include <vemro/bug.h>

namespace {

constexpr int LOCKREF_RETRIES = 100;

inline bool lock_half_free(u64 word)
{
	return (u32)word == 0;
}

inline int count_of(u64 word)
{
	return (int)(u32)(word >> 32);
}

inline u64 with_count(u64 word, int count)
{
	return (word & 0xffffffffULL) | ((u64)(u32)count << 32);
}

enum class fast { done, gave_up, use_lock };

/*
 * The lock-free attempt. step(old count, &new count) returns false to give
 * up at once (the count says no); on success *newcount is the count stored.
 */
template <typename Step>
__always_inline fast fast_attempt(lockref *lr, Step step, int *newcount)
{
	u64 old = __atomic_load_n(&lr->lock_count, __ATOMIC_RELAXED);
	int retry = LOCKREF_RETRIES;

	while (lock_half_free(old)) {
		int n;
		if (!step(count_of(old), &n))
			return fast::gave_up;
		if (__atomic_compare_exchange_n(&lr->lock_count, &old, with_count(old, n), false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
			*newcount = n;
			return fast::done;
		}
		if (!--retry)
			break;
		cpu_relax();
	}
	return fast::use_lock;
}

/*
 * count + delta when ok(count) holds, without the lock while it is free,
 * under it otherwise. 1 if changed, 0 if ok(count) failed.
 */
template <typename Ok> int change_if(lockref *lr, int delta, Ok ok)
{
	int n, retval = 0;

	switch (fast_attempt(
		lr,
		[&](int c, int *nc) {
			*nc = (int)((unsigned int)c + delta);
			return ok(c);
		},
		&n)) {
	case fast::done:
		return 1;
	case fast::gave_up:
		return 0;
	case fast::use_lock:
		break;
	}

	spin_lock(&lr->lock);
	if (ok(lr->count)) {
		lr->count += delta;
		retval = 1;
	}
	spin_unlock(&lr->lock);
	return retval;
}

/* The same, but when ok(count) fails the lock is taken and kept: 0 with it held. */
template <typename Ok>
int change_or_lock(lockref *lr, int delta, Ok ok) __try_acquires(0, &lr->lock) __no_thread_safety
{
	int n;

	if (fast_attempt(
		    lr,
		    [&](int c, int *nc) {
			    *nc = (int)((unsigned int)c + delta);
			    return ok(c);
		    },
		    &n) == fast::done)
		return 1;

	spin_lock(&lr->lock);
	if (!ok(lr->count))
		return 0;
	lr->count += delta;
	spin_unlock(&lr->lock);
	return 1;
}

} // namespace

void lockref_get(struct lockref *lockref)
{
	change_if(lockref, 1, [](int) { return true; });
}

int lockref_get_not_zero(struct lockref *lockref)
{
	return change_if(lockref, 1, [](int c) { return c > 0; });
}

int lockref_get_not_dead(struct lockref *lockref)
{
	return change_if(lockref, 1, [](int c) { return c >= 0; });
}

int lockref_get_or_lock(struct lockref *lockref) __no_thread_safety
{
	return change_or_lock(lockref, 1, [](int c) { return c > 0; });
}

int lockref_put_not_zero(struct lockref *lockref)
{
	return change_if(lockref, -1, [](int c) { return c > 1; });
}

int lockref_put_or_lock(struct lockref *lockref) __no_thread_safety
{
	return change_or_lock(lockref, -1, [](int c) { return c > 1; });
}

int lockref_put_return(struct lockref *lockref)
{
	int n;
	/* Never waits: -1 when the lock is held or the count is 0 or dead. */
	if (fast_attempt(
		    lockref,
		    [](int c, int *nc) {
			    *nc = (int)((unsigned int)c - 1);
			    return c > 0;
		    },
		    &n) == fast::done)
		return n;
	return -1;
}

void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!raw_spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD;
}
