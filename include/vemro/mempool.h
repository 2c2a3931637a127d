/*
 * Memory pools: an element allocator backed by a reserve of min_nr
 * elements set aside at creation, so that allocations that must not fail
 * make progress under memory pressure. The allocator is tried first, the
 * reserve when it fails; a caller that may sleep then waits for an element
 * to be returned. Freed elements refill the reserve before any goes back
 * to the allocator.
 *
 * The reserve's lock is taken with interrupts disabled, so pools may be
 * used from interrupt context with masks that do not sleep.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool_s {
	spinlock_t lock;
	int min_nr;      /* reserve size */
	int curr_nr __guarded_by(lock);	/* elements in the reserve now */
	void **elements; /* the reserve, a stack */
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head_t wait;	/* tasks waiting for an element */
};
typedef struct mempool_s mempool_t;

struct kmem_cache;

__BEGIN_DECLS
/*
 * Sets up a caller-provided pool, zeroed by the caller, and fills its
 * reserve: 0 or -ENOMEM (with nothing left allocated).
 */
int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		      void *pool_data, gfp_t gfp_mask, int node_id);
int mempool_init(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		 void *pool_data);
/* Frees the reserve; every element handed out must have come back. */
void mempool_exit(mempool_t *pool);
/* A pool of its own, or null when out of memory. */
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			       void *pool_data, gfp_t gfp_mask, int node_id);
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			  void *pool_data);
/* Null is ignored. */
void mempool_destroy(mempool_t *pool);
/* Changes the guaranteed number (positive): 0 or -ENOMEM. May sleep. */
int mempool_resize(mempool_t *pool, int new_min_nr);
/*
 * An element, or null only when the mask does not allow direct reclaim:
 * with it the call waits until it gets one. Not with __GFP_ZERO.
 */
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
/* Null is ignored. Any context. */
void mempool_free(void *element, mempool_t *pool);

/* Ready-made element functions: slab objects (pool_data the cache), ... */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
/* ... kmalloc buffers (pool_data the size, as a pointer value), ... */
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
/* ... and page blocks (pool_data the order; the element is the first page). */
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
__END_DECLS

static inline mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *kc)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, (void *)kc);
}
