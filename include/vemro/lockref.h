/*
 * Lock-refs: a spin lock and a count in one 64-bit word. While the lock is
 * free the count changes with one compare-exchange of the whole word; when
 * someone holds the lock (or the exchange keeps failing) the change is made
 * under the lock. The lock holder may change count with plain accesses: the
 * exchange includes the lock half and so cannot race with it.
 *
 * A negative count marks the object dead.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>

struct lockref {
	union {
		__aligned(8) u64 lock_count;
		struct {
			spinlock_t lock; /* the low 32 bits; 0 is free */
			int count;       /* the high 32 bits */
		};
	};
};

static_assert(sizeof(spinlock_t) == 4, "the lock is the low half of the lock-ref word");
static_assert(sizeof(struct lockref) == 8, "a lock-ref is one 64-bit word");
static_assert(__builtin_offsetof(struct lockref, count) == 4, "the count is the high half");

#define LOCKREF_DEAD (-128)

__BEGIN_DECLS
void lockref_get(struct lockref *lockref);
/* 1 if incremented; 0 when the count is 0 or dead. */
int lockref_get_not_zero(struct lockref *lockref);
/* 1 if incremented; 0 when dead. */
int lockref_get_not_dead(struct lockref *lockref);
/* 1 if incremented; 0 with the lock held when the count is 0 or dead. */
int lockref_get_or_lock(struct lockref *lockref) __try_acquires(0, &lockref->lock);
/* 1 if decremented; 0 when that would leave 0 or less. */
int lockref_put_not_zero(struct lockref *lockref);
/* 1 if decremented; 0 with the lock held when that would leave 0 or less. */
int lockref_put_or_lock(struct lockref *lockref) __try_acquires(0, &lockref->lock);
/* The new count, or -1 when the lock is held or the count is 0 or dead. */
int lockref_put_return(struct lockref *lockref);
/* The caller holds the lock. */
void lockref_mark_dead(struct lockref *lockref) __requires(&lockref->lock);
__END_DECLS

static inline bool __lockref_is_dead(const struct lockref *l)
{
	return (int)l->count < 0;
}
