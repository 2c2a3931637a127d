/*
 * The hand-over of boot memory to the page allocator: reserved ranges get
 * their descriptors marked reserved, every free range goes to the buddy
 * lists in the largest naturally aligned blocks, and the boot allocator
 * stops handing out memory.
 */
#include <vemro/memblock.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/mm.h>
#include <vemro/atomic.h>

static int reset_managed_pages_done __initdata;

void __init reset_node_managed_pages(pg_data_t *pgdat)
{
	for (struct zone *z = pgdat->node_zones; z < pgdat->node_zones + MAX_NR_ZONES; z++)
		atomic_long_set(&z->managed_pages, 0);
}

/* Once: the hand-over adds every page it frees back to its zone. */
void __init reset_all_zones_managed_pages(void)
{
	struct pglist_data *pgdat;

	if (reset_managed_pages_done)
		return;
	for_each_online_pgdat(pgdat)
		reset_node_managed_pages(pgdat);
	reset_managed_pages_done = 1;
}

static void __init __free_pages_memory(unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned int order = memblock_block_order(start, end);

		memblock_free_pages(pfn_to_page(start), start, order);
		start += 1UL << order;
	}
}

static unsigned long __init __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = min_t(unsigned long, PFN_DOWN(end), max_low_pfn);

	if (start_pfn >= end_pfn)
		return 0;
	__free_pages_memory(start_pfn, end_pfn);
	return end_pfn - start_pfn;
}

static unsigned long __init free_low_memory_core_early(void)
{
	unsigned long count = 0;
	phys_addr_t start, end;
	u64 i;

	memblock_clear_hotplug(0, PHYS_ADDR_MAX);

	for_each_reserved_mem_region(i, &start, &end)
		reserve_bootmem_region(start, end);

	/* MEMBLOCK_NONE: ranges that must stay out of the direct map are skipped. */
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		count += __free_memory_core(start, end);
	return count;
}

unsigned long __init memblock_free_all(void)
{
	unsigned long pages;

	reset_all_zones_managed_pages();
	pages = free_low_memory_core_early();
	/* From here on the free ranges belong to the buddy lists. */
	memblock_set_handed_over();
	atomic_long_add((long)pages, &_totalram_pages);
	return pages;
}

void __init __memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	unsigned long cursor, end_pfn;

	if (memblock_debug)
		pr_info("%s: [%pa-%pa] %pS\n", __func__, &base, &end, (void *)_RET_IP_);
	cursor = PFN_UP(base);
	end_pfn = PFN_DOWN(base + size);
	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(pfn_to_page(cursor), cursor, 0);
		atomic_long_inc(&_totalram_pages);
	}
}

/*
 * The tables stay in use after start-up (memory hot-plug adds and removes
 * ranges), so the arrays they are installed on are kept: giving them back
 * here would let the next table operation write freed pages.
 */
void __init memblock_discard(void)
{
}
