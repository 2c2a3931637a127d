/* Host stand-ins for the memory model: see tests/host/mm_machine.h. */
#include <sys/mman.h>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/cpumask.h>
#include <vemro/memblock.h>
#include <vemro/percpu.h>
#include "../../../mm/internal.h"
#include "mm_machine.h"

struct host_section {
	unsigned long usemap[PAGES_PER_SECTION / pageblock_nr_pages * NR_PAGEBLOCK_BITS / BITS_PER_LONG];
};

extern "C" {
struct pglist_data *node_data[MAX_NUMNODES];
unsigned long vmemmap_base;
unsigned long page_offset_base;
unsigned long phys_base;
unsigned long max_pfn;
/* Every bit a kernel entry may carry: the protections keep their full values. */
unsigned long __default_kernel_pte_mask = ~0UL;
}

static host_mm_config machine;
static void *phys_mem, *memmap_mem;
static size_t phys_bytes, memmap_bytes;
static host_section *sections;
static bool *section_present;
static unsigned long nr_sections;

extern "C" int pfn_valid(unsigned long pfn)
{
	unsigned long s = pfn >> PFN_SECTION_SHIFT;

	return s < nr_sections && section_present[s];
}

extern "C" struct mem_section *__pfn_to_section(unsigned long pfn)
{
	unsigned long s = pfn >> PFN_SECTION_SHIFT;

	if (s >= nr_sections)
		std::abort();
	return (struct mem_section *)&sections[s];
}

extern "C" unsigned long *section_to_usemap(struct mem_section *ms)
{
	return ((host_section *)ms)->usemap;
}

extern "C" void memory_present(int nid, unsigned long start, unsigned long end)
{
}

extern "C" void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
}

extern "C" int __node_distance(int from, int to)
{
	if (from == to)
		return LOCAL_DISTANCE;
	return machine.distance_remote ? machine.distance_remote : REMOTE_DISTANCE;
}

extern "C" int cpu_to_node(int cpu)
{
	return 0;
}

static void teardown(void)
{
	if (phys_mem)
		munmap(phys_mem, phys_bytes);
	if (memmap_mem)
		munmap(memmap_mem, memmap_bytes);
	phys_mem = memmap_mem = nullptr;
	std::free(sections);
	std::free(section_present);
	sections = nullptr;
	section_present = nullptr;
	for (int nid = 0; nid < MAX_NUMNODES; nid++) {
		struct pglist_data *pgdat = node_data[nid];

		/* The per-CPU sets outlive the machine's memory: give them back. */
		if (pgdat) {
			for (int z = 0; z < MAX_NR_ZONES; z++) {
				struct per_cpu_pageset *sets = pgdat->node_zones[z].pageset;

				if (sets && sets != &boot_pageset)
					free_percpu(sets);
			}
			if (pgdat->per_cpu_nodestats && pgdat->per_cpu_nodestats != &boot_nodestats)
				free_percpu(pgdat->per_cpu_nodestats);
		}
		std::free(pgdat);
		node_data[nid] = nullptr;
	}
}

void host_mm_init_zones(const host_mm_config *cfg)
{
	teardown();
	machine = *cfg;

	max_pfn = 0;
	for (int i = 0; i < cfg->nr_memory; i++)
		if (cfg->memory[i].end_pfn > max_pfn)
			max_pfn = cfg->memory[i].end_pfn;
	nr_sections = (max_pfn + PAGES_PER_SECTION - 1) >> PFN_SECTION_SHIFT;

	phys_bytes = max_pfn * PAGE_SIZE;
	phys_mem = mmap(nullptr, phys_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	memmap_bytes = nr_sections * PAGES_PER_SECTION * sizeof(struct page);
	memmap_mem = mmap(nullptr, memmap_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (phys_mem == MAP_FAILED || memmap_mem == MAP_FAILED)
		std::abort();
	page_offset_base = (unsigned long)phys_mem;
	vmemmap_base = (unsigned long)memmap_mem;
	/* Descriptors nobody initialised read as all ones, as fresh memory-map pages may. */
	__builtin_memset(memmap_mem, 0xff, memmap_bytes);

	/* The memory ranges go to the real boot allocator, whose walks the set-up reads. */
	memblock_remove(0, PHYS_ADDR_MAX);
	memblock_free(0, PHYS_ADDR_MAX);
	for (int i = 0; i < cfg->nr_memory; i++)
		memblock_add_node(PFN_PHYS(cfg->memory[i].start_pfn),
				  PFN_PHYS(cfg->memory[i].end_pfn - cfg->memory[i].start_pfn), cfg->memory[i].nid);

	sections = (host_section *)std::calloc(nr_sections, sizeof(host_section));
	section_present = (bool *)std::calloc(nr_sections, sizeof(bool));
	for (int i = 0; i < cfg->nr_memory; i++)
		for (unsigned long s = cfg->memory[i].start_pfn >> PFN_SECTION_SHIFT;
		     s <= (cfg->memory[i].end_pfn - 1) >> PFN_SECTION_SHIFT; s++)
			section_present[s] = true;

	/* Counters, node states and caches of the previous machine go. */
	__builtin_memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
	__builtin_memset(vm_numa_stat, 0, sizeof(vm_numa_stat));
	__builtin_memset(vm_node_stat, 0, sizeof(vm_node_stat));
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		__builtin_memset(&per_cpu(vm_event_states, cpu), 0, sizeof(vm_event_states));
	__builtin_memset(&early_pfnnid_cache, 0, sizeof(early_pfnnid_cache));
	atomic_long_set(&_totalram_pages, 0);
	policy_zone = ZONE_DMA;
	nodes_clear(&node_states[N_ONLINE]);
	nodes_clear(&node_states[N_MEMORY]);
	nodes_clear(&node_states[N_NORMAL_MEMORY]);
	nodes_clear(&node_states[N_CPU]);
	for (int i = 0; i < cfg->nr_memory; i++) {
		int nid = cfg->memory[i].nid;

		if (!node_data[nid])
			node_data[nid] = (struct pglist_data *)std::calloc(1, sizeof(struct pglist_data));
		node_set_online(nid);
	}

	unsigned long max_zone_pfn[MAX_NR_ZONES];
	__builtin_memcpy(max_zone_pfn, cfg->max_zone_pfn, sizeof(max_zone_pfn));
	free_area_init_nodes(max_zone_pfn);
}

static bool pfn_reserved(unsigned long pfn)
{
	for (int i = 0; i < machine.nr_reserved; i++)
		if (machine.reserved[i].start_pfn <= pfn && pfn < machine.reserved[i].end_pfn)
			return true;
	return false;
}

static void free_range(unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned int order = start ? (unsigned int)__builtin_ctzl(start) : MAX_ORDER - 1;

		unsigned int max_order = machine.handover_max_order ? machine.handover_max_order : MAX_ORDER - 1;

		if (order > max_order)
			order = max_order;
		while (start + (1UL << order) > end)
			order--;
		memblock_free_pages(pfn_to_page(start), start, order);
		start += 1UL << order;
	}
}

void host_mm_hand_over(void)
{
	struct pglist_data *pgdat;
	unsigned long freed = 0;

	for_each_online_pgdat(pgdat)
		for (int z = 0; z < MAX_NR_ZONES; z++)
			atomic_long_set(&pgdat->node_zones[z].managed_pages, 0);
	for (int i = 0; i < machine.nr_reserved; i++)
		reserve_bootmem_region(PFN_PHYS(machine.reserved[i].start_pfn), PFN_PHYS(machine.reserved[i].end_pfn));
	for (int i = 0; i < machine.nr_memory; i++) {
		unsigned long pfn = machine.memory[i].start_pfn;

		while (pfn < machine.memory[i].end_pfn) {
			unsigned long run = pfn;

			while (run < machine.memory[i].end_pfn && !pfn_reserved(run))
				run++;
			free_range(pfn, run);
			freed += run - pfn;
			pfn = run;
			while (pfn < machine.memory[i].end_pfn && pfn_reserved(pfn))
				pfn++;
		}
	}
	atomic_long_add((long)freed, &_totalram_pages);
}

void host_mm_boot(const host_mm_config *cfg)
{
	host_mm_init_zones(cfg);
	build_all_zonelists(nullptr);
	page_alloc_init();
	host_mm_hand_over();
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
}

static const host_mm_range two_nodes_memory[] = {
	{0x1, 0x9f, 0},
	{0x100, 0x8000, 0},
	{0x8000, 0x10000, 1},
};
static const host_mm_range two_nodes_reserved[] = {
	{0x100, 0x200, 0},
};
const host_mm_config host_mm_two_nodes = {
	two_nodes_memory, 3, two_nodes_reserved, 1, {0x1000, 0x8000, 0x10000, 0, 0}, 0, 0,
};

static const host_mm_range one_node_memory[] = {
	{0x1, 0x9f, 0},
	{0x100, 0x18000, 0},
};
static const host_mm_range one_node_reserved[] = {
	{0x100, 0x200, 0},
};
const host_mm_config host_mm_one_node = {
	one_node_memory, 2, one_node_reserved, 1, {0x1000, 0x8000, 0x18000, 0, 0}, 0, 0,
};
