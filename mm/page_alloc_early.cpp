/*
 * Until the page allocator is built in, the boot reaches its set-up calls
 * through these weak forms: they do nothing, so memory set-up runs up to
 * the hand-over and reports what it can. The allocator's own definitions
 * replace them at link time.
 */
#include <vemro/mm.h>
#include <vemro/memblock.h>
#include <vemro/vmstat.h>
#include <vemro/kernel.h>

#define __stand_in __attribute__((weak))

__stand_in atomic_long_t _totalram_pages;
__stand_in nodemask_t node_states[NR_NODE_STATES] = {
	{{1UL}}, {{1UL}}, {{0}}, {{0}}, {{1UL}},
};
__stand_in unsigned int nr_node_ids = MAX_NUMNODES;

__stand_in void free_area_init_nodes(unsigned long *max_zone_pfn)
{
}
__stand_in void free_area_init_node(int nid, unsigned long *zones_size,
				    unsigned long node_start_pfn, unsigned long *zholes_size)
{
}
__stand_in void setup_nr_node_ids(void)
{
}
__stand_in int early_pfn_to_nid(unsigned long pfn)
{
	return 0;
}
__stand_in void set_dma_reserve(unsigned long new_dma_reserve)
{
}
__stand_in void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
}
__stand_in void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
}
__stand_in struct pglist_data *first_online_pgdat(void)
{
	return nullptr;
}
__stand_in struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	return nullptr;
}
__stand_in void build_all_zonelists(pg_data_t *pgdat)
{
}
__stand_in void page_alloc_init(void)
{
}
__stand_in void setup_per_cpu_pageset(void)
{
}
__stand_in void mem_init_print_info(const char *str)
{
}
__stand_in int mminit_loglevel;
__stand_in unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	return 0;
}
__stand_in unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return 0;
}
__stand_in struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return nullptr;
}
__stand_in struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order,
					       int preferred_nid, nodemask_t *nodemask)
{
	return nullptr;
}
__stand_in void __free_pages(struct page *page, unsigned int order)
{
}
__stand_in void free_pages(unsigned long addr, unsigned int order)
{
}
__stand_in void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
}
__stand_in void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
}
__stand_in void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
}
/* Pages of [start_pfn, end_pfn) that no memory region of the node (any: MAX_NUMNODES) covers. */
__stand_in unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn,
						 unsigned long end_pfn)
{
	unsigned long present = 0, s, e;
	int i;

	for_each_mem_pfn_range(i, nid, &s, &e, nullptr) {
		s = clamp(s, start_pfn, end_pfn);
		e = clamp(e, start_pfn, end_pfn);
		present += e - s;
	}
	return end_pfn - start_pfn - present;
}
__stand_in unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}
__stand_in bool init_on_alloc;
__stand_in bool init_on_free;
