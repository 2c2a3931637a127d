/*
 * Boot-time hash tables sized from the amount of memory: the bucket count
 * follows the kernel's pages (one bucket per 2^scale bytes, fewer on very
 * large machines), the table comes from the allocator in charge of the
 * boot phase, and one line reports each table.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/kstrtox.h>
#include <vemro/bitops.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/vmalloc.h>
#include <vemro/large_hash.h>

/* Spread tables that could come from the page allocator over the nodes through vmalloc. */
int hashdist __initdata = 1;

static int __init set_hashdist(char *str)
{
	if (!str)
		return 0;
	hashdist = (int)simple_strtoul(str, &str, 0);
	return 1;
}
__setup("hashdist=", set_hashdist);

/* Beyond 64 GiB of pages, every factor of four halves the buckets per byte. */
#define ADAPT_SCALE_BASE  (64UL << 30 >> PAGE_SHIFT)
#define ADAPT_SCALE_SHIFT 2
#define LARGE_HASH_ALIGN  64

void *__init alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
				     unsigned long numentries, int scale, int flags,
				     unsigned int *_hash_shift, unsigned int *_hash_mask,
				     unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	void *table = nullptr;
	gfp_t gfp_flags;
	bool virt;

	if (!numentries) {
		/* Whole megabytes of the kernel's pages. */
		numentries = ALIGN(nr_kernel_pages, (1UL << 20) / PAGE_SIZE);

		if (!high_limit) {
			for (unsigned long adapt = ADAPT_SCALE_BASE; adapt < numentries;
			     adapt <<= ADAPT_SCALE_SHIFT)
				scale++;
		}

		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);

		if (unlikely(flags & LARGE_HASH_MIN_SHIFT)) {
			/* A lower bound only makes sense while boot memory is in charge. */
			WARN_ON(!(flags & LARGE_HASH_BOOT));
			if (!(numentries >> *_hash_shift))
				numentries = 1UL << *_hash_shift;
		} else if (unlikely(numentries * bucketsize < PAGE_SIZE)) {
			/* At least one page. */
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	numentries = roundup_pow_of_two(numentries);

	/* At most a sixteenth of memory unless the caller says otherwise. */
	if (max == 0)
		max = (((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4) / bucketsize;
	max = min(max, 0x80000000ULL);

	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = (unsigned long)max;
	if (!numentries)
		numentries = 1;

	log2qty = (unsigned long)fls_long(numentries) - 1;

	gfp_flags = (flags & LARGE_HASH_ZERO) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	do {
		virt = false;
		size = bucketsize << log2qty;
		if (flags & LARGE_HASH_BOOT) {
			if (flags & LARGE_HASH_ZERO)
				table = memblock_alloc(size, LARGE_HASH_ALIGN);
			else
				table = memblock_alloc_raw(size, LARGE_HASH_ALIGN);
		} else if (get_order(size) >= MAX_ORDER || hashdist) {
			table = __vmalloc(size, gfp_flags, PAGE_KERNEL);
			virt = true;
		} else {
			/* The tail beyond size goes back to the allocator. */
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename,
		1L << log2qty, fls_long(size) - 1 - PAGE_SHIFT, size, virt ? "vmalloc" : "linear");

	if (_hash_shift)
		*_hash_shift = (unsigned int)log2qty;
	if (_hash_mask)
		*_hash_mask = (unsigned int)((1UL << log2qty) - 1);
	return table;
}
