/*
 * Memory pools: an element allocator backed by a reserve of min_nr
 * elements set aside at creation, so that allocations can still succeed
 * when the allocator fails. Freed elements refill the reserve first.
 *
 * This is the least form: an allocation that finds both the allocator and
 * the reserve empty fails at once instead of waiting for a free.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool_s {
	int min_nr;      /* reserve size */
	int curr_nr;     /* elements in the reserve now */
	void **elements; /* the reserve */
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
};
typedef struct mempool_s mempool_t;

__BEGIN_DECLS
/* Sets up an embedded pool and fills its reserve: 0 or -ENOMEM. */
int mempool_init(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
		 void *pool_data);
void mempool_exit(mempool_t *pool);
/* A pool of its own, or null when out of memory. */
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			  void *pool_data);
void mempool_destroy(mempool_t *pool);
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);

/* Element functions over the slab cache given as pool data. */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
__END_DECLS

struct kmem_cache;
static inline mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *kc)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, (void *)kc);
}
