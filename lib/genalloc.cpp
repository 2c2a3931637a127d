/*
 * General-purpose pools: chunks with one bit per allocation unit.
 *
 * An allocation asks the placement algorithm for a free run, then claims
 * its bits word by word with compare-and-exchange; a word that turns out
 * to hold a bit someone else claimed meanwhile makes it release what it
 * claimed and search again. Freeing releases the bits the same way.
 */
#include <vemro/genalloc.h>
#include <vemro/bitmap.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>
#include <vemro/device.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/rculist.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/vmalloc.h>
#include <asm/processor.h>

static size_t chunk_size(const struct gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

/* Sets mask in *word unless one of its bits is set already. */
static bool set_bits_ll(unsigned long *word, unsigned long mask)
{
	unsigned long val = __atomic_load_n(word, __ATOMIC_RELAXED);

	for (;;) {
		if (val & mask)
			return false;
		if (__atomic_compare_exchange_n(word, &val, val | mask, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			return true;
		cpu_relax();
	}
}

/* Clears mask in *word unless one of its bits is clear already. */
static bool clear_bits_ll(unsigned long *word, unsigned long mask)
{
	unsigned long val = __atomic_load_n(word, __ATOMIC_RELAXED);

	for (;;) {
		if ((val & mask) != mask)
			return false;
		if (__atomic_compare_exchange_n(word, &val, val & ~mask, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			return true;
		cpu_relax();
	}
}

/*
 * Applies op to the words of bits [start, start + nr), the first and last
 * masked; the number of bits not done when a word refuses (0 for all done).
 */
static unsigned long bitmap_apply_ll(unsigned long *map, unsigned long start, unsigned long nr,
				     bool (*op)(unsigned long *, unsigned long))
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long end = start + nr;
	unsigned long bits_in_word = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_in_word) {
		if (!op(p, mask))
			return nr;
		nr -= bits_in_word;
		bits_in_word = BITS_PER_LONG;
		mask = ~0UL;
		p++;
	}
	if (nr) {
		mask &= BITMAP_LAST_WORD_MASK(end);
		if (!op(p, mask))
			return nr;
	}
	return 0;
}

struct gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	struct gen_pool *pool = (struct gen_pool *)kmalloc_node(sizeof(*pool), GFP_KERNEL, nid);

	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	INIT_LIST_HEAD(&pool->chunks);
	pool->min_alloc_order = min_alloc_order;
	pool->algo = gen_pool_first_fit;
	pool->data = nullptr;
	pool->name = nullptr;
	return pool;
}

int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size,
		       int nid, void *owner)
{
	/* Unsigned: a count of units at or above 2^31 must not turn negative. */
	unsigned long nbits = size >> pool->min_alloc_order;
	size_t nbytes;

	if (__builtin_mul_overflow(BITS_TO_LONGS(nbits), sizeof(long), &nbytes) ||
	    __builtin_add_overflow(nbytes, sizeof(struct gen_pool_chunk), &nbytes))
		return -ENOMEM;
	struct gen_pool_chunk *chunk = (struct gen_pool_chunk *)vzalloc_node(nbytes, nid);
	if (unlikely(!chunk))
		return -ENOMEM;

	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, (long)size);

	spin_guard guard(&pool->lock);
	list_add_rcu(&chunk->next_chunk, &pool->chunks);
	return 0;
}

phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr)
{
	struct gen_pool_chunk *chunk;

	rcu_read_guard rcu;
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr)
			return chunk->phys_addr + (addr - chunk->start_addr);
	}
	return (phys_addr_t)-1;
}

void gen_pool_destroy(struct gen_pool *pool)
{
	struct list_head *pos, *n;
	int order = pool->min_alloc_order;

	list_for_each_safe(pos, n, &pool->chunks) {
		struct gen_pool_chunk *chunk = list_entry(pos, struct gen_pool_chunk, next_chunk);
		unsigned long end_bit = chunk_size(chunk) >> order;

		list_del(&chunk->next_chunk);
		BUG_ON(find_next_bit(chunk->bits, end_bit, 0) < end_bit);
		vfree(chunk);
	}
	kfree_const(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo,
					void *data, void **owner)
{
	struct gen_pool_chunk *chunk;
	unsigned long addr = 0;
	int order = pool->min_alloc_order;
	unsigned long nbits;

	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;
	nbits = (size >> order) + ((size & ((1UL << order) - 1)) != 0);

	rcu_read_guard rcu;
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		unsigned long start_bit, end_bit, remain;

		if (size > (size_t)atomic_long_read(&chunk->avail))
			continue;
		end_bit = chunk_size(chunk) >> order;
		/* The algorithms count runs in unsigned int. */
		if (nbits > end_bit || nbits > UINT_MAX)
			continue;
		for (;;) {
			start_bit = algo(chunk->bits, end_bit, 0, (unsigned int)nbits, data, pool,
					 chunk->start_addr);
			if (start_bit >= end_bit)
				break;
			remain = bitmap_apply_ll(chunk->bits, start_bit, nbits, set_bits_ll);
			if (!remain)
				break;
			/* Lost a race for part of the run: give back what was claimed. */
			BUG_ON(bitmap_apply_ll(chunk->bits, start_bit, nbits - remain, clear_bits_ll));
		}
		if (start_bit >= end_bit)
			continue;

		addr = chunk->start_addr + (start_bit << order);
		atomic_long_sub((long)(nbits << order), &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	return addr;
}

void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	struct gen_pool_chunk *chunk;
	int order = pool->min_alloc_order;
	unsigned long nbits = (size >> order) + ((size & ((1UL << order) - 1)) != 0);

	if (owner)
		*owner = nullptr;

	rcu_read_guard rcu;
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (addr < chunk->start_addr || addr > chunk->end_addr)
			continue;
		/* The last byte lies in the same chunk (written so that it cannot wrap). */
		BUG_ON(size && size - 1 > chunk->end_addr - addr);
		unsigned long start_bit = (addr - chunk->start_addr) >> order;
		BUG_ON(bitmap_apply_ll(chunk->bits, start_bit, nbits, clear_bits_ll));
		atomic_long_add((long)(nbits << order), &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		return;
	}
	BUG();
}

void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data),
			     void *data)
{
	struct gen_pool_chunk *chunk;

	rcu_read_guard rcu;
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		func(pool, chunk, data);
}

bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size)
{
	struct gen_pool_chunk *chunk;
	rcu_read_guard rcu;

	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (start >= chunk->start_addr && start <= chunk->end_addr)
			return !size || size - 1 <= chunk->end_addr - start;
	}
	return false;
}

size_t gen_pool_avail(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t avail = 0;
	rcu_read_guard rcu;

	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		avail += (size_t)atomic_long_read(&chunk->avail);
	return avail;
}

size_t gen_pool_size(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t size = 0;
	rcu_read_guard rcu;

	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		size += chunk_size(chunk);
	return size;
}

void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	WRITE_ONCE(pool->algo, algo ? algo : gen_pool_first_fit);
	WRITE_ONCE(pool->data, data);
}

void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma,
			      genpool_algo_t algo, void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	/* The pool is looked at only once it is known to exist. */
	if (!pool)
		return nullptr;
	return gen_pool_dma_alloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {align};

	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

static void *zeroed(void *vaddr, size_t size)
{
	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma,
			       genpool_algo_t algo, void *data)
{
	return zeroed(gen_pool_dma_alloc_algo(pool, size, dma, algo, data), size);
}

void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	return zeroed(gen_pool_dma_alloc(pool, size, dma), size);
}

void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	return zeroed(gen_pool_dma_alloc_align(pool, size, dma, align), size);
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start,
				 unsigned int nr, void *data, struct gen_pool *pool,
				 unsigned long start_addr)
{
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool,
				       unsigned long start_addr)
{
	struct genpool_data_align *alignment = (struct genpool_data_align *)data;
	int order = pool->min_alloc_order;
	unsigned long align = (unsigned long)alignment->align;
	unsigned long align_mask = ((align + (1UL << order) - 1) >> order) - 1;
	unsigned long align_off = (start_addr & (align - 1)) >> order;

	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, struct gen_pool *pool,
				   unsigned long start_addr)
{
	struct genpool_data_fixed *fixed = (struct genpool_data_fixed *)data;
	int order = pool->min_alloc_order;
	unsigned long offset_bit = fixed->offset >> order;

	if (WARN_ON(fixed->offset & ((1UL << order) - 1)))
		return size;
	unsigned long start_bit = bitmap_find_next_zero_area(map, size, start + offset_bit, nr, 0);
	return start_bit == offset_bit ? start_bit : size;
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr, void *data,
					     struct gen_pool *pool, unsigned long start_addr)
{
	/* The run is aligned to its own size rounded up to a power of two. */
	unsigned long align_mask = (1UL << fls_long(nr - 1UL)) - 1;

	return bitmap_find_next_zero_area(map, size, start, nr, align_mask);
}

unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start,
				unsigned int nr, void *data, struct gen_pool *pool,
				unsigned long start_addr)
{
	unsigned long start_bit = size;
	unsigned long len = size + 1;
	unsigned long index = bitmap_find_next_zero_area(map, size, start, nr, 0);

	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);

		if (next_bit - index < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area(map, size, next_bit + 1, nr, 0);
	}
	return start_bit;
}

static void devm_gen_pool_release(struct device *dev, void *res)
{
	gen_pool_destroy(*(struct gen_pool **)res);
}

/* Two null names match; a null and a non-null do not. */
static int devm_gen_pool_match(struct device *dev, void *res, void *data)
{
	struct gen_pool **p = (struct gen_pool **)res;
	const char *name = (const char *)data;

	if (!name || !(*p)->name)
		return !name && !(*p)->name;
	return !strcmp((*p)->name, name);
}

struct gen_pool *gen_pool_get(struct device *dev, const char *name)
{
	struct gen_pool **p =
		(struct gen_pool **)devres_find(dev, devm_gen_pool_release, devm_gen_pool_match, (void *)name);

	return p ? *p : nullptr;
}

struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid,
				      const char *name)
{
	struct gen_pool **ptr, *pool;
	const char *pool_name = nullptr;

	if (name && gen_pool_get(dev, name))
		return (struct gen_pool *)ERR_PTR(-EINVAL);

	ptr = (struct gen_pool **)devres_alloc_node(devm_gen_pool_release, sizeof(*ptr), GFP_KERNEL, nid);
	if (!ptr)
		return (struct gen_pool *)ERR_PTR(-ENOMEM);
	if (name) {
		pool_name = kstrdup_const(name, GFP_KERNEL);
		if (!pool_name)
			goto free_devres;
	}
	pool = gen_pool_create(min_alloc_order, nid);
	if (!pool)
		goto free_pool_name;

	*ptr = pool;
	pool->name = pool_name;
	devres_add(dev, ptr);
	return pool;

free_pool_name:
	kfree_const(pool_name);
free_devres:
	devres_free(ptr);
	return (struct gen_pool *)ERR_PTR(-ENOMEM);
}
