/*
 * Large allocations that may come from the slab allocator or, for big
 * sizes, from virtually contiguous memory; kvfree frees either kind.
 *
 * With the ordinary kernel flags (GFP_KERNEL: sleeping reclaim, I/O and
 * file systems) a request above a page that the slab allocator cannot
 * serve without retrying falls back to vmalloc, so it may sleep; other
 * flags get the slab allocator only, in the contexts they allow.
 */
#pragma once

#include <vemro/slab.h>
#include <vemro/nodemask.h>

__BEGIN_DECLS
/* Null when out of memory. */
void *kvmalloc_node(size_t size, gfp_t flags, int node);
/* Null is ignored. Not from interrupt context for vmalloc memory (vfree defers it). */
void kvfree(const void *addr);
__END_DECLS

static inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, NUMA_NO_NODE);
}

static inline void *kvzalloc_node(size_t size, gfp_t flags, int node)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, node);
}

/* Null when n * size overflows. */
static inline void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, flags);
}
