/*
 * Chained tables whose chunks come from memory pools, for I/O paths that
 * must not sleep for them: five pools of 8 to 128 entries, each a slab
 * cache with a reserve of two chunks that guarantees forward progress.
 */
#include <vemro/scatterlist.h>
#include <vemro/mempool.h>
#include <vemro/slab.h>
#include <vemro/bitops.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>

#define SG_MEMPOOL_SIZE 2

struct sg_pool {
	unsigned int size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

#define SP(x) {x, "sgpool-" #x, nullptr, nullptr}
static constinit struct sg_pool sg_pools[] = {SP(8), SP(16), SP(32), SP(64), SP(128)};
#undef SP
static_assert(SG_CHUNK_SIZE == 128, "the largest pool holds a full chunk");

/* The smallest pool whose chunks hold nents entries. */
static unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	return (unsigned int)fls(nents - 1) - 3;
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return (struct scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp_mask);
}

void sg_free_table_chained(struct sg_table *table, unsigned nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	/* A one-slot first chunk cannot chain: it was not used as one. */
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free);
}

int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned nents_first_chunk)
{
	int ret;

	BUG_ON(!nents);

	if (first_chunk && nents_first_chunk) {
		if ((unsigned)nents <= nents_first_chunk) {
			table->nents = table->orig_nents = (unsigned)nents;
			sg_init_table(table->sgl, (unsigned)nents);
			return 0;
		}
	}
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}

	ret = __sg_alloc_table(table, (unsigned)nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk,
			       GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

static void sg_pool_destroy_all(void)
{
	for (struct sg_pool &sgp : sg_pools) {
		mempool_destroy(sgp.pool);
		kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

int sg_pool_init(void)
{
	for (struct sg_pool &sgp : sg_pools) {
		sgp.slab = kmem_cache_create(sgp.name, sgp.size * (unsigned int)sizeof(struct scatterlist), 0,
					     SLABF_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			printk(KERN_ERR "SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup;
		}
		sgp.pool = mempool_create_slab_pool(SG_MEMPOOL_SIZE, sgp.slab);
		if (!sgp.pool) {
			printk(KERN_ERR "SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup;
		}
	}
	return 0;

cleanup:
	sg_pool_destroy_all();
	return -ENOMEM;
}

void sg_pool_exit(void)
{
	sg_pool_destroy_all();
}

device_initcall(sg_pool_init);
