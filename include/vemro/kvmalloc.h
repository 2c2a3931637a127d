/*
 * Large allocations that may come from the slab allocator or, for big
 * sizes, from virtually contiguous memory; kvfree frees either kind.
 *
 * Until the virtual-memory allocator exists every request goes to the
 * slab allocator, so a large request may fail where the fallback would
 * have served it. Same contexts as kmalloc with the same flags.
 */
#pragma once

#include <vemro/slab.h>
#include <vemro/nodemask.h>

static inline void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc_node(size, flags, node);
}

static inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, NUMA_NO_NODE);
}

/* Null when n * size overflows. */
static inline void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, flags);
}

/* Null is ignored. */
static inline void kvfree(const void *addr)
{
	kfree(addr);
}
