/*
 * The least of the resource queries the memory code asks: the memory
 * resources are the system-RAM ranges, taken from the boot allocator's
 * memory regions (which the firmware map filled) until the resource tree
 * is built.
 */
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/ioport.h>
#include <vemro/memblock.h>
#include <asm/page_types.h>

/* The RAM resource of memory region @i, or false past the last one. */
static bool ram_resource(unsigned long i, struct resource *res)
{
	const struct memblock_region *r;

	if (i >= memblock.memory.cnt)
		return false;
	r = &memblock.memory.regions[i];
	res->start = r->base;
	res->end = r->base + r->size - 1;
	res->flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	return true;
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	unsigned long end_pfn = start_pfn + nr_pages;
	struct resource res;
	int ret = -EINVAL;

	for (unsigned long i = 0; ram_resource(i, &res); i++) {
		unsigned long pfn = max<unsigned long>(PFN_UP(res.start), start_pfn);
		unsigned long last = min<unsigned long>(PFN_DOWN(res.end + 1), end_pfn);

		if (pfn >= last)
			continue;
		ret = func(pfn, last - pfn, arg);
		if (ret)
			break;
	}
	return ret;
}

static int __is_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	return 1;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	struct resource res;
	int ret = -EINVAL;

	for (unsigned long i = 0; ram_resource(i, &res); i++) {
		if (res.start > end || res.end < start)
			continue;
		/* The callback sees the part inside the range. */
		res.start = max<u64>(res.start, start);
		res.end = min<u64>(res.end, end);
		ret = func(&res, arg);
		if (ret)
			break;
	}
	return ret;
}

/*
 * Only hardware resources that no driver claimed count, and the RAM ones
 * are claimed: until device resources are registered nothing spans two.
 */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	return 0;
}
