/*
 * Arrays of spin locks for hash tables that lock groups of buckets:
 * bucket i takes lock i & mask.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/gfp.h>

struct lock_class_key;

__BEGIN_DECLS
/*
 * Allocates max_size locks, or with cpu_mult that many per possible CPU
 * (at most 64 CPUs counted) if fewer, all unlocked; *locks_mask is the
 * count less one, so callers pick sizes that make the count a power of
 * two. max_size is at least 1. 0 or -ENOMEM; sleeps as gfp allows.
 */
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name,
			     struct lock_class_key *key);
/* Frees an array from __alloc_bucket_spinlocks; null is ignored. */
void free_bucket_spinlocks(spinlock_t *locks);
__END_DECLS

#define alloc_bucket_spinlocks(locks, locks_mask, max_size, cpu_mult, gfp) \
	__alloc_bucket_spinlocks(locks, locks_mask, max_size, cpu_mult, gfp, #locks, nullptr)
