/*
 * Weak forms of the interfaces the page allocator needs from the boot
 * allocator, the sparse sections and the NUMA code. They describe a
 * machine without memory; the real ones replace them at link time.
 */
#include <vemro/mm.h>
#include <vemro/topology.h>
#include "internal.h"

__weak struct pglist_data *node_data[MAX_NUMNODES];
__weak unsigned long vmemmap_base = 0xffffea0000000000UL;

__weak void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
				 unsigned long *out_end_pfn, int *out_nid)
{
	*idx = -1;
}

__weak int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	return -1;
}

__weak int pfn_valid(unsigned long pfn)
{
	return 0;
}

__weak struct mem_section *__pfn_to_section(unsigned long pfn)
{
	return nullptr;
}

__weak unsigned long *section_to_usemap(struct mem_section *ms)
{
	return nullptr;
}

__weak void memory_present(int nid, unsigned long start, unsigned long end)
{
}

__weak void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
}

__weak int __node_distance(int from, int to)
{
	return from == to ? LOCAL_DISTANCE : REMOTE_DISTANCE;
}

__weak int cpu_to_node(int cpu)
{
	return 0;
}
