/*
 * General-purpose pools over special memory (on-chip SRAM, device memory,
 * pre-reserved buffers): the owner adds address ranges (chunks), then
 * allocates and frees pieces of them in units of 2^min_alloc_order bytes.
 *
 * Allocation and freeing take no lock: chunks are read under RCU and the
 * bitmap words are claimed and released by compare-and-exchange, so both
 * work in any context, NMI included. Adding a chunk takes the pool's
 * lock; chunks stay until the pool is destroyed.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>

struct device;
struct gen_pool;

/*
 * Placement: the first bit of a free run of nr bits in map (size bits),
 * searching from start, or a value >= size when there is none.
 */
typedef unsigned long (*genpool_algo_t)(unsigned long *map, unsigned long size, unsigned long start,
					unsigned int nr, void *data, struct gen_pool *pool,
					unsigned long start_addr);

struct gen_pool {
	spinlock_t lock;
	struct list_head chunks; /* newest first; writers hold lock, readers RCU */
	int min_alloc_order;
	genpool_algo_t algo;
	void *data;
	const char *name;
};

struct gen_pool_chunk {
	struct list_head next_chunk;
	atomic_long_t avail; /* bytes not allocated */
	phys_addr_t phys_addr;
	void *owner;
	unsigned long start_addr;
	unsigned long end_addr; /* inclusive */
	unsigned long bits[];   /* set = allocated, one bit per unit */
};

/* Argument of gen_pool_first_fit_align: alignment in bytes (a power of two). */
struct genpool_data_align {
	int align;
};

/* Argument of gen_pool_fixed_alloc: byte offset within the chunk. */
struct genpool_data_fixed {
	unsigned long offset;
};

__BEGIN_DECLS
/* A pool without chunks using first fit; null when out of memory. May sleep. */
struct gen_pool *gen_pool_create(int min_alloc_order, int nid);
/* Adds [virt, virt + size) at physical phys; 0 or -ENOMEM. May sleep. */
int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size,
		       int nid, void *owner);
/* The chunk's physical address of virt, or all ones when no chunk holds it. */
phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr);
/* The address of size bytes placed by algo, or 0; *owner gets the chunk's owner. Any context. */
unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo,
					void *data, void **owner);
/* Frees an allocation; an address in no chunk or not allocated is fatal. Any context. */
void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner);
/* Null for a null pool or when nothing fits; *dma (when given) gets the physical address. */
void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma,
			      genpool_algo_t algo, void *data);
void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);
void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma,
			       genpool_algo_t algo, void *data);
void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);
/* Whether one chunk holds all of [start, start + size). */
bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size);
size_t gen_pool_avail(struct gen_pool *pool);
size_t gen_pool_size(struct gen_pool *pool);
/* Calls func for every chunk under RCU: it must not sleep. */
void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data),
			     void *data);
/* Null selects first fit. Not synchronised with running allocations. */
void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data);
/* Frees the chunks and the pool; a unit still allocated is fatal. May sleep. */
void gen_pool_destroy(struct gen_pool *pool);

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start,
				 unsigned int nr, void *data, struct gen_pool *pool,
				 unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool,
				       unsigned long start_addr);
unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, struct gen_pool *pool,
				   unsigned long start_addr);
unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr, void *data,
					     struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start,
				unsigned int nr, void *data, struct gen_pool *pool,
				unsigned long start_addr);

/*
 * A pool destroyed with the device's resources; a name (copied) already
 * used by a pool of the device gives -EINVAL, out of memory -ENOMEM.
 */
struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid,
				      const char *name);
/* The device's pool of that name (null matches an unnamed pool), or null. */
struct gen_pool *gen_pool_get(struct device *dev, const char *name);
__END_DECLS

static inline int gen_pool_add_virt(struct gen_pool *pool, unsigned long addr, phys_addr_t phys,
				    size_t size, int nid)
{
	return gen_pool_add_owner(pool, addr, phys, size, nid, nullptr);
}

/* Memory whose physical address does not matter. */
static inline int gen_pool_add(struct gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}

static inline unsigned long gen_pool_alloc_algo(struct gen_pool *pool, size_t size,
						genpool_algo_t algo, void *data)
{
	return gen_pool_alloc_algo_owner(pool, size, algo, data, nullptr);
}

static inline unsigned long gen_pool_alloc(struct gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->data);
}

static inline void gen_pool_free(struct gen_pool *pool, unsigned long addr, size_t size)
{
	gen_pool_free_owner(pool, addr, size, nullptr);
}
