/*
 * Boot-time set-up of nodes, zones and the memory map; zone lists;
 * watermarks and lowmem reserves; the memory-model checks.
 *
 * Everything here up to the watermarks runs once on the boot CPU before
 * the page allocator accepts requests. Every descriptor is initialised
 * at boot: nothing is deferred to later threads.
 */
#include <vemro/mm.h>
#include <vemro/mmdebug.h>
#include <vemro/vmstat.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/cpumask.h>
#include <vemro/large_hash.h>
#include <vemro/math.h>
#include <vemro/sparse.h>
#include <vemro/memory_hotplug.h>
#include <vemro/sched.h>
#include "internal.h"

/* Node masks: every node possible, node 0 online. */
nodemask_t node_states[NR_NODE_STATES] = {
	NODE_MASK_ALL,	/* N_POSSIBLE */
	{{1UL}},	/* N_ONLINE */
	{{0UL}},	/* N_NORMAL_MEMORY */
	{{0UL}},	/* N_MEMORY */
	{{0UL}},	/* N_CPU */
};
unsigned int nr_node_ids __read_mostly = MAX_NUMNODES;

unsigned long nr_kernel_pages __initdata;
unsigned long nr_all_pages __initdata;
static unsigned long dma_reserve __initdata;
static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES] __initdata;
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES] __initdata;
static unsigned long required_kernelcore __initdata;
static unsigned long required_kernelcore_percent __initdata;
static unsigned long required_movablecore __initdata;
static unsigned long required_movablecore_percent __initdata;
static unsigned long zone_movable_pfn[MAX_NUMNODES] __initdata;
static bool mirrored_kernelcore __initdata;
int movable_zone;

unsigned long highest_memmap_pfn __read_mostly;
int mminit_loglevel;
enum zone_type policy_zone __read_mostly;
unsigned long vm_total_pages;
s32 vm_committed_as_batch = 32;

struct mminit_pfnnid_cache early_pfnnid_cache;
static DEFINE_SPINLOCK(early_pfn_lock);

DEFINE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

/* ------------------------------------------------------------------ */
/* Memory ranges and nodes at boot */

void __init set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

int __early_pfn_to_nid(unsigned long pfn, struct mminit_pfnnid_cache *state)
{
	unsigned long start_pfn, end_pfn;
	int nid;

	if (state->last_start <= pfn && pfn < state->last_end)
		return state->last_nid;
	nid = memblock_search_pfn_nid(pfn, &start_pfn, &end_pfn);
	if (nid != -1) {
		state->last_start = start_pfn;
		state->last_end = end_pfn;
		state->last_nid = nid;
	}
	return nid;
}

int early_pfn_to_nid(unsigned long pfn)
{
	spin_guard guard(&early_pfn_lock);
	int nid = __early_pfn_to_nid(pfn, &early_pfnnid_cache);

	return nid < 0 ? first_online_node : nid;
}

/* During boot the memory map is walked in node order: frames of other nodes are skipped. */
static inline bool early_pfn_in_nid(unsigned long pfn, int node)
{
	int nid = __early_pfn_to_nid(pfn, &early_pfnnid_cache);

	return !(nid >= 0 && nid != node);
}

void __init sparse_memory_present_with_active_regions(int nid)
{
	unsigned long start_pfn, end_pfn;
	int i, this_nid;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid)
		memory_present(this_nid, start_pfn, end_pfn);
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i, this_nid;

	*start_pfn = -1UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, (int)nid, &this_start_pfn, &this_end_pfn, &this_nid) {
		*start_pfn = min(*start_pfn, this_start_pfn);
		*end_pfn = max(*end_pfn, this_end_pfn);
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

/* Pages of [start_pfn, end_pfn) that no memory range of @nid covers (MAX_NUMNODES: any node). */
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn)
{
	unsigned long nr_absent, start_pfn, end_pfn;
	int i, this_nid;

	/* An empty or inverted range has nothing absent. */
	if (range_start_pfn >= range_end_pfn)
		return 0;
	nr_absent = range_end_pfn - range_start_pfn;
	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long __init absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

static unsigned long __init find_min_pfn_for_node(int nid)
{
	unsigned long min_pfn = ULONG_MAX;
	unsigned long start_pfn, end_pfn;
	int i, this_nid;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid)
		min_pfn = min(min_pfn, start_pfn);
	if (min_pfn == ULONG_MAX) {
		pr_warn("Could not find start_pfn for node %d\n", nid);
		return 0;
	}
	return min_pfn;
}

unsigned long __init find_min_pfn_with_active_regions(void)
{
	return find_min_pfn_for_node(MAX_NUMNODES);
}

/* The coarsest alignment that still separates neighbouring ranges of different nodes. */
unsigned long __init node_map_pfn_alignment(void)
{
	unsigned long accl_mask = 0, last_end = 0;
	unsigned long start, end, mask;
	int last_nid = NUMA_NO_NODE;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) {
		if (!start || last_nid < 0 || last_nid == nid) {
			last_nid = nid;
			last_end = end;
			continue;
		}
		mask = ~((1UL << __ffs(start)) - 1);
		while (mask && last_end <= (start & (mask << 1)))
			mask <<= 1;
		accl_mask |= mask;
	}
	return ~accl_mask + 1;
}

/* Pages of all memory ranges; every node with a range is marked as having memory. */
static unsigned long __init early_calculate_totalpages(void)
{
	unsigned long totalpages = 0;
	unsigned long start_pfn, end_pfn;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		unsigned long pages = end_pfn - start_pfn;

		totalpages += pages;
		if (pages)
			node_set_state(nid, N_MEMORY);
	}
	return totalpages;
}

/* Where each node's movable zone starts, from "kernelcore" and "movablecore". */
static void __init find_zone_movable_pfns_for_nodes(void)
{
	int i, nid;
	unsigned long usable_startpfn;
	unsigned long kernelcore_node, kernelcore_remaining;
	nodemask_t saved_node_state = node_states[N_MEMORY];
	unsigned long totalpages = early_calculate_totalpages();
	int usable_nodes = nodes_weight(&node_states[N_MEMORY]);

	/* The highest zone type other than Movable that has a range. */
	movable_zone = ZONE_DMA;
	for (int zone_index = MAX_NR_ZONES - 1; zone_index >= 0; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index]) {
			movable_zone = zone_index;
			break;
		}
	}

	/* Hot-pluggable and mirrored regions are marked by firmware tables this platform never has. */
	if (movable_node_is_enabled() || mirrored_kernelcore) {
		if (mirrored_kernelcore) {
			bool mem_below_4gb_not_mirrored = false;
			unsigned long start_pfn, end_pfn;
			int this_nid;

			/* No region is mirrored: all memory above 4 GiB becomes movable. */
			for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &this_nid) {
				if (start_pfn < 0x100000) {
					mem_below_4gb_not_mirrored = true;
					continue;
				}
				zone_movable_pfn[this_nid] = zone_movable_pfn[this_nid] ?
					min(start_pfn, zone_movable_pfn[this_nid]) : start_pfn;
			}
			if (mem_below_4gb_not_mirrored)
				pr_warn("This configuration results in unmirrored kernel memory.");
		}
		goto out2;
	}

	if (required_kernelcore_percent)
		required_kernelcore = (totalpages * 100 * required_kernelcore_percent) / 10000UL;
	if (required_movablecore_percent)
		required_movablecore = (totalpages * 100 * required_movablecore_percent) / 10000UL;

	/* Movable memory is what is left after the kernel's share; the larger kernel share wins. */
	if (required_movablecore) {
		unsigned long corepages;

		required_movablecore = round_up(required_movablecore, MAX_ORDER_NR_PAGES);
		required_movablecore = min(totalpages, required_movablecore);
		corepages = totalpages - required_movablecore;
		required_kernelcore = max(required_kernelcore, corepages);
	}

	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;

	usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];

restart:
	/* Spread the kernel's share evenly over the nodes. */
	kernelcore_node = required_kernelcore / (unsigned long)usable_nodes;
	for_each_node_state(nid, N_MEMORY) {
		unsigned long start_pfn, end_pfn;
		int this_nid;

		if (required_kernelcore < kernelcore_node)
			kernelcore_node = required_kernelcore / (unsigned long)usable_nodes;
		kernelcore_remaining = kernelcore_node;

		for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid) {
			unsigned long size_pages;

			start_pfn = max(start_pfn, zone_movable_pfn[nid]);
			if (start_pfn >= end_pfn)
				continue;

			/* Memory below the movable zone's type is kernel memory anyway. */
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;

				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				required_kernelcore -= min(kernel_pages, required_kernelcore);
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[nid] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}

			size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			zone_movable_pfn[nid] = start_pfn + size_pages;

			required_kernelcore -= min(required_kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}

	/* Nodes without room left: spread the rest over the others. */
	usable_nodes--;
	if (usable_nodes && required_kernelcore > (unsigned long)usable_nodes)
		goto restart;

out2:
	for (nid = 0; nid < MAX_NUMNODES; nid++)
		zone_movable_pfn[nid] = round_up(zone_movable_pfn[nid], MAX_ORDER_NR_PAGES);
out:
	node_states[N_MEMORY] = saved_node_state;
}

/* The "kernelcore" and "movablecore" values: a size, or a percentage with "%". */
static int __init cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	unsigned long long coremem;
	char *endptr;

	if (!p)
		return -EINVAL;

	coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = coremem;
	} else {
		coremem = memparse(p, &p);
		*core = coremem >> PAGE_SHIFT;
		*percent = 0UL;
	}
	return 0;
}

int __init cmdline_parse_kernelcore(char *p)
{
	if (p && parse_option_str(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}
early_param("kernelcore", cmdline_parse_kernelcore);

int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}
early_param("movablecore", cmdline_parse_movablecore);

/* ------------------------------------------------------------------ */
/* Zone spans */

static void __init adjust_zone_range_for_zone_movable(int nid, unsigned long zone_type,
						      unsigned long node_start_pfn, unsigned long node_end_pfn,
						      unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long movable = zone_movable_pfn[nid];

	if (!movable)
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = movable;
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (!mirrored_kernelcore && *zone_start_pfn < movable && *zone_end_pfn > movable) {
		*zone_end_pfn = movable;
	} else if (*zone_start_pfn >= movable) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

static unsigned long __init zone_spanned_pages_in_node(int nid, unsigned long zone_type,
						       unsigned long node_start_pfn, unsigned long node_end_pfn,
						       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	if (!node_start_pfn && !node_end_pfn)
		return 0;
	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn, zone_start_pfn,
					   zone_end_pfn);
	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn)
		return 0;
	*zone_end_pfn = min(*zone_end_pfn, node_end_pfn);
	*zone_start_pfn = max(*zone_start_pfn, node_start_pfn);
	return *zone_end_pfn - *zone_start_pfn;
}

static unsigned long __init zone_absent_pages_in_node(int nid, unsigned long zone_type,
						      unsigned long node_start_pfn, unsigned long node_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];
	unsigned long zone_start_pfn, zone_end_pfn, nr_absent;

	if (!node_start_pfn && !node_end_pfn)
		return 0;
	zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_start_pfn, node_end_pfn, &zone_start_pfn,
					   &zone_end_pfn);
	nr_absent = __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);

	/*
	 * With "kernelcore=mirror" the movable zone takes the unmirrored
	 * memory and the Normal zone the mirrored; no region is marked
	 * mirrored on this platform, so all of Normal's memory is absent.
	 */
	if (mirrored_kernelcore && zone_movable_pfn[nid] && zone_type == ZONE_NORMAL) {
		unsigned long start_pfn, end_pfn;
		int i, this_nid;

		for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &this_nid) {
			start_pfn = clamp(start_pfn, zone_start_pfn, zone_end_pfn);
			end_pfn = clamp(end_pfn, zone_start_pfn, zone_end_pfn);
			nr_absent += end_pfn - start_pfn;
		}
	}
	return nr_absent;
}

static void __init calculate_node_totalpages(struct pglist_data *pgdat, unsigned long node_start_pfn,
					     unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0;
		unsigned long size, real_size;

		size = zone_spanned_pages_in_node(pgdat->node_id, (unsigned long)i, node_start_pfn, node_end_pfn,
						  &zone_start_pfn, &zone_end_pfn);
		real_size = size - zone_absent_pages_in_node(pgdat->node_id, (unsigned long)i, node_start_pfn,
							     node_end_pfn);
		zone->zone_start_pfn = size ? zone_start_pfn : 0;
		zone->spanned_pages = size;
		zone->present_pages = real_size;
		totalpages += size;
		realtotalpages += real_size;
	}
	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

/* Pages of `page` records for a zone; a zone with many holes pays for its present pages only. */
static unsigned long __init calc_memmap_size(unsigned long spanned_pages, unsigned long present_pages)
{
	unsigned long pages = spanned_pages;

	if (spanned_pages > present_pages + (present_pages >> 4))
		pages = present_pages;
	return (pages * sizeof(struct page) + PAGE_SIZE - 1) >> PAGE_SHIFT;
}

static void pgdat_init_internals(struct pglist_data *pgdat)
{
	spin_lock_init(&pgdat->node_size_lock);
	spin_lock_init(&pgdat->deferred_split_queue.split_queue_lock);
	INIT_LIST_HEAD(&pgdat->deferred_split_queue.split_queue);
	pgdat->deferred_split_queue.split_queue_len = 0;
	init_waitqueue_head(&pgdat->kcompactd_wait);
	init_waitqueue_head(&pgdat->kswapd_wait);
	init_waitqueue_head(&pgdat->pfmemalloc_wait);
	spin_lock_init(&pgdat->lru_lock);
	lruvec_init(&pgdat->__lruvec);
}

static void zone_init_internals(struct zone *zone, enum zone_type idx, int nid,
				unsigned long remaining_pages)
{
	/* An estimate; the boot memory hand-over sets the final count. */
	atomic_long_set(&zone->managed_pages, (long)remaining_pages);
	zone->node = nid;
	zone->name = zone_names[idx];
	zone->zone_pgdat = NODE_DATA(nid);
	spin_lock_init(&zone->lock);
	seqlock_init(&zone->span_seqlock);
	zone_pcp_init(zone);
}

static void zone_init_free_lists(struct zone *zone)
{
	spin_irqsave_guard guard(&zone->lock);

	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
}

void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int zone_idx = zone_idx(zone) + 1;

	if (zone_idx > pgdat->nr_zones)
		pgdat->nr_zones = zone_idx;
	zone->zone_start_pfn = zone_start_pfn;
	mminit_dprintk(MMINIT_TRACE, "memmap_init", "Initialising map node %d zone %lu pfns %lu -> %lu\n",
		       pgdat->node_id, (unsigned long)zone_idx(zone), zone_start_pfn, zone_start_pfn + size);
	zone_init_free_lists(zone);
	zone->initialized = 1;
}

/* The page-block order is fixed at 9 (512 pages). */
static inline void set_pageblock_order(void)
{
}

static void __init free_area_init_core(struct pglist_data *pgdat)
{
	int nid = pgdat->node_id;

	pgdat_init_internals(pgdat);
	pgdat->per_cpu_nodestats = &boot_nodestats;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = calc_memmap_size(size, freesize);
		unsigned long zone_start_pfn = zone->zone_start_pfn;

		if (freesize >= memmap_pages) {
			freesize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j],
				       memmap_pages);
		} else {
			pr_warn("  %s zone: %lu pages exceeds freesize %lu\n", zone_names[j], memmap_pages,
				freesize);
		}

		if (j == 0 && freesize > dma_reserve) {
			freesize -= dma_reserve;
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
		}

		nr_kernel_pages += freesize;
		nr_all_pages += freesize;

		zone_init_internals(zone, (enum zone_type)j, nid, freesize);
		if (!size)
			continue;

		set_pageblock_order();
		init_currently_empty_zone(zone, zone_start_pfn, size);
		memmap_init(size, nid, (unsigned long)j, zone_start_pfn);
	}
}

void __init free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
				unsigned long *zholes_size)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0, end_pfn = 0;

	WARN_ON(pgdat->nr_zones || pgdat->kswapd_classzone_idx);

	pgdat->node_id = nid;
	pgdat->node_start_pfn = node_start_pfn;
	pgdat->per_cpu_nodestats = nullptr;
	get_pfn_range_for_nid((unsigned int)nid, &start_pfn, &end_pfn);
	pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
		end_pfn ? ((u64)end_pfn << PAGE_SHIFT) - 1 : 0);
	calculate_node_totalpages(pgdat, start_pfn, end_pfn);

	/* The memory map belongs to the sparse sections; nothing is deferred. */
	pgdat->first_deferred_pfn = ULONG_MAX;
	free_area_init_core(pgdat);
}

void __init free_area_init(unsigned long *zones_size)
{
	zero_resv_unavail();
	free_area_init_node(0, zones_size, __pa(PAGE_OFFSET) >> PAGE_SHIFT, nullptr);
}

void free_area_init_core_hotplug(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);

	pgdat_init_internals(pgdat);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		zone_init_internals(&pgdat->node_zones[z], (enum zone_type)z, nid, 0);
}

static void __init check_for_memory(pg_data_t *pgdat, int nid)
{
	for (int zone_type = 0; zone_type <= ZONE_MOVABLE - 1; zone_type++) {
		struct zone *zone = &pgdat->node_zones[zone_type];

		if (populated_zone(zone)) {
			node_set_state(nid, N_HIGH_MEMORY);
			if (zone_type <= ZONE_NORMAL)
				node_set_state(nid, N_NORMAL_MEMORY);
			break;
		}
	}
}

void __init setup_nr_node_ids(void)
{
	nr_node_ids = (unsigned int)last_node(&node_states[N_POSSIBLE]) + 1;
}

void __init free_area_init_nodes(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;

	/* Each zone type begins where the one below ends. */
	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	start_pfn = find_min_pfn_with_active_regions();
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		end_pfn = max(max_zone_pfn[i], start_pfn);
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (u64)arch_zone_lowest_possible_pfn[i] << PAGE_SHIFT,
				((u64)arch_zone_highest_possible_pfn[i] << PAGE_SHIFT) - 1);
	}

	pr_info("Movable zone start for each node\n");
	for (i = 0; i < MAX_NUMNODES; i++)
		if (zone_movable_pfn[i])
			pr_info("  Node %d: %#018Lx\n", i, (u64)zone_movable_pfn[i] << PAGE_SHIFT);

	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
			((u64)end_pfn << PAGE_SHIFT) - 1);
		subsection_map_init(start_pfn, end_pfn - start_pfn);
	}

	mminit_verify_pageflags_layout();
	setup_nr_node_ids();
	zero_resv_unavail();
	for_each_online_node(nid) {
		pg_data_t *pgdat = NODE_DATA(nid);

		free_area_init_node(nid, nullptr, find_min_pfn_for_node(nid), nullptr);
		if (pgdat->node_present_pages)
			node_set_state(nid, N_MEMORY);
		check_for_memory(pgdat, nid);
	}
}

/* Hashes are spread over nodes only on machines with more than one memory node. */
void __init page_alloc_init(void)
{
	/* With one node there is nothing to spread large tables over. */
	if (num_node_state(N_MEMORY) == 1)
		hashdist = 0;
	/*
	 * The "mm/page_alloc:dead" hot-plug state (page_alloc_cpu_dead)
	 * is registered once CPU hot-plug exists; with one CPU nothing dies.
	 */
}

/* ------------------------------------------------------------------ */
/* The memory map */

static void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_links(page, (enum zone_type)zone, (unsigned long)nid, pfn);
	init_page_count(page);
	page_mapcount_reset(page);
	page_cpupid_reset_last(page);
	INIT_LIST_HEAD(&page->lru);
}

void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      enum memmap_context context, struct vmem_altmap *altmap)
{
	unsigned long pfn, end_pfn = start_pfn + size;

	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;

	/* Device pages are set up by their driver's map, which this system does not build. */
	if (zone == ZONE_DEVICE)
		return;

	for (pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page;

		if (context == MEMMAP_EARLY) {
			if (!pfn_valid(pfn))
				continue;
			if (!early_pfn_in_nid(pfn, nid))
				continue;
		}
		page = pfn_to_page(pfn);
		__init_single_page(page, pfn, zone, nid);
		if (context == MEMMAP_HOTPLUG)
			__SetPageReserved(page);
		/* Every page block starts movable; allocations claim it for their type. */
		if (!(pfn & (pageblock_nr_pages - 1))) {
			set_pageblock_migratetype(page, MIGRATE_MOVABLE);
			_cond_resched();
		}
	}
}

void __init memmap_init(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn)
{
	memmap_init_zone(size, nid, zone, start_pfn, MEMMAP_EARLY, nullptr);
}

bool early_page_uninitialised(unsigned long pfn)
{
	int nid = early_pfn_to_nid(pfn);

	return node_online(nid) && pfn >= NODE_DATA(nid)->first_deferred_pfn;
}

bool _deferred_grow_zone(struct zone *zone, unsigned int order)
{
	return false;
}

void __init reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);

	for (; start_pfn < end_pfn; start_pfn++) {
		if (pfn_valid(start_pfn)) {
			struct page *page = pfn_to_page(start_pfn);

			/* The list head may hold garbage from an earlier use of the descriptor. */
			INIT_LIST_HEAD(&page->lru);
			__SetPageReserved(page);
		}
	}
}

/* Clear the descriptors of [spfn, epfn); page blocks without a memory map are skipped. */
static u64 __init zero_pfn_range(unsigned long spfn, unsigned long epfn)
{
	u64 pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(ALIGN_DOWN(pfn, pageblock_nr_pages))) {
			pfn = ALIGN_DOWN(pfn, pageblock_nr_pages) + pageblock_nr_pages - 1;
			continue;
		}
		memset(pfn_to_page(pfn), 0, sizeof(struct page));
		pgcnt++;
	}
	return pgcnt;
}

void __init zero_resv_unavail(void)
{
	unsigned long start_pfn, end_pfn, next = 0;
	u64 pgcnt = 0;
	int i, nid;

	/* The holes between the memory ranges, and everything above the last to a section boundary. */
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid) {
		if (next < start_pfn)
			pgcnt += zero_pfn_range(next, start_pfn);
		next = end_pfn;
	}
	pgcnt += zero_pfn_range(next, round_up(max_pfn, PAGES_PER_SECTION));
	if (pgcnt)
		pr_info("Zeroed struct page in unavailable ranges: %lld pages", pgcnt);
}

void page_alloc_init_late(void)
{
	struct zone *zone;

	/* The managed counts changed with the hand-over of boot memory. */
	for_each_populated_zone(zone)
		zone_pcp_update(zone);
	deferred_pages = false;
}

/* ------------------------------------------------------------------ */
/* Zone lists */

static DEFINE_SPINLOCK(zonelist_rebuild_lock);
static int node_load[MAX_NUMNODES] __guarded_by(zonelist_rebuild_lock);

static void zoneref_set_zone(struct zone *zone, struct zoneref *zoneref)
{
	zoneref->zone = zone;
	zoneref->zone_idx = zone_idx(zone);
}

int build_zonerefs_node(pg_data_t *pgdat, struct zoneref *zonerefs)
{
	int nr_zones = 0;
	int zone_type = MAX_NR_ZONES;

	do {
		struct zone *zone = pgdat->node_zones + --zone_type;

		if (managed_zone(zone)) {
			zoneref_set_zone(zone, &zonerefs[nr_zones++]);
			if (zone_type > policy_zone && zone_type != ZONE_MOVABLE)
				policy_zone = (enum zone_type)zone_type;
		}
	} while (zone_type);
	return nr_zones;
}

static bool node_has_cpus(int node)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu) && cpu_to_node((int)cpu) == node)
			return true;
	return false;
}

/*
 * The next node for @node's fallback list: itself first, then by distance,
 * preferring the nodes after it and nodes without CPUs; node_load rotates
 * equal-distance nodes between the lists of different nodes.
 */
static int find_next_best_node(int node, nodemask_t *used_node_mask) __requires(zonelist_rebuild_lock)
{
	int n, val;
	int min_val = INT_MAX;
	int best_node = NUMA_NO_NODE;

	if (!node_isset(node, used_node_mask)) {
		node_set(node, used_node_mask);
		return node;
	}

	for_each_node_state(n, N_MEMORY) {
		if (node_isset(n, used_node_mask))
			continue;
		val = node_distance(node, n);
		val += (n < node);
		if (node_has_cpus(n))
			val += 1;
		val *= num_online_nodes() * MAX_NUMNODES;
		val += node_load[n];
		if (val < min_val) {
			min_val = val;
			best_node = n;
		}
	}
	if (best_node >= 0)
		node_set(best_node, used_node_mask);
	return best_node;
}

static void build_zonelists(pg_data_t *pgdat) __requires(zonelist_rebuild_lock)
{
	static int node_order[MAX_NUMNODES];
	nodemask_t used_mask = NODE_MASK_NONE;
	int local_node = pgdat->node_id;
	int load = num_online_nodes();
	int prev_node = local_node;
	int node, nr_nodes = 0;
	struct zoneref *zonerefs;

	memset(node_order, 0, sizeof(node_order));
	while ((node = find_next_best_node(local_node, &used_mask)) >= 0) {
		/* The first node of each distance group carries a penalty: the nodes still to place. */
		if (node_distance(local_node, node) != node_distance(local_node, prev_node))
			node_load[node] = load;
		node_order[nr_nodes++] = node;
		prev_node = node;
		load--;
	}

	/* Entries are written in order and the terminator last. */
	zonerefs = pgdat->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
	for (int i = 0; i < nr_nodes; i++)
		zonerefs += build_zonerefs_node(NODE_DATA(node_order[i]), zonerefs);
	zonerefs->zone = nullptr;
	zonerefs->zone_idx = 0;

	zonerefs = pgdat->node_zonelists[ZONELIST_NOFALLBACK]._zonerefs;
	zonerefs += build_zonerefs_node(pgdat, zonerefs);
	zonerefs->zone = nullptr;
	zonerefs->zone_idx = 0;
}

static void __build_all_zonelists(pg_data_t *self)
{
	int nid;

	spin_guard guard(&zonelist_rebuild_lock);
	memset(node_load, 0, sizeof(node_load));
	/* A hot-added node without memory yet: only its own lists. */
	if (self && !node_online(self->node_id)) {
		build_zonelists(self);
	} else {
		for_each_online_node(nid)
			build_zonelists(NODE_DATA(nid));
	}
}

static void mminit_verify_zonelist(void)
{
	int nid;

	if (mminit_loglevel < MMINIT_VERIFY)
		return;

	for_each_online_node(nid) {
		pg_data_t *pgdat = NODE_DATA(nid);

		for (int i = 0; i < MAX_ZONELISTS * MAX_NR_ZONES; i++) {
			int listid = i / MAX_NR_ZONES;
			struct zonelist *zonelist = &pgdat->node_zonelists[listid];
			struct zone *zone = &pgdat->node_zones[i % MAX_NR_ZONES];
			struct zoneref *z;

			if (!populated_zone(zone))
				continue;
			printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", listid > 0 ? "thisnode" : "general", nid,
			       zone->name);
			for_each_zone_zonelist(zone, z, zonelist, (enum zone_type)(i % MAX_NR_ZONES))
				pr_cont("%d:%s ", zone->node, zone->name);
			pr_cont("\n");
		}
	}
}

void build_all_zonelists(pg_data_t *pgdat)
{
	if (system_state == SYSTEM_BOOTING) {
		__build_all_zonelists(nullptr);
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpu_possible(cpu))
				boot_pageset_init(cpu);
		mminit_verify_zonelist();
	} else {
		__build_all_zonelists(pgdat);
	}

	/* Too little memory to keep migrate types apart. */
	vm_total_pages = nr_free_pagecache_pages();
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;

	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", num_online_nodes(),
		page_group_by_mobility_disabled ? "off" : "on", vm_total_pages);
	pr_info("Policy zone: %s\n", zone_names[policy_zone]);
}

/* Only node order exists; the check keeps old settings from failing silently. */
static int __parse_numa_zonelist_order(char *s)
{
	if (!(*s == 'd' || *s == 'D' || *s == 'n' || *s == 'N')) {
		pr_warn("Ignoring unsupported numa_zonelist_order value:  %s\n", s);
		return -EINVAL;
	}
	return 0;
}

static int __init setup_numa_zonelist_order(char *s)
{
	if (!s)
		return 0;
	return __parse_numa_zonelist_order(s);
}
early_param("numa_zonelist_order", setup_numa_zonelist_order);

/* ------------------------------------------------------------------ */
/* Watermarks and reserves */

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_boost_factor __read_mostly = 15000;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 256, 32, 0, 0};
int sysctl_min_unmapped_ratio = 1;
int sysctl_min_slab_ratio = 5;
static DEFINE_SPINLOCK(wmark_lock);

/* x * n / d without overflowing the product. */
static inline unsigned long mult_frac(unsigned long x, unsigned long n, unsigned long d)
{
	return (x / d) * n + (x % d) * n / d;
}

void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;
			long managed_pages = (long)zone_managed_pages(zone);

			/* The largest reserve against higher zones, plus the high mark. */
			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			max += (long)high_wmark_pages(zone);
			if (max > managed_pages)
				max = managed_pages;
			pgdat->totalreserve_pages += (unsigned long)max;
			reserve_pages += (unsigned long)max;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = pgdat->node_zones + j;
			unsigned long managed_pages = zone_managed_pages(zone);

			zone->lowmem_reserve[j] = 0;
			for (int idx = j - 1; idx >= 0; idx--) {
				struct zone *lower_zone = pgdat->node_zones + idx;

				if (sysctl_lowmem_reserve_ratio[idx] < 1) {
					sysctl_lowmem_reserve_ratio[idx] = 0;
					lower_zone->lowmem_reserve[j] = 0;
				} else {
					lower_zone->lowmem_reserve[j] =
						(long)(managed_pages / (unsigned long)sysctl_lowmem_reserve_ratio[idx]);
				}
				managed_pages += zone_managed_pages(lower_zone);
			}
		}
	}
	calculate_totalreserve_pages();
}

/*
 * Each zone's min mark is its share of min_free_kbytes; low and high lie
 * one and two gaps above it. A boost in force is dropped, not folded in:
 * folding it would raise the marks for good.
 */
void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)(min_free_kbytes >> (PAGE_SHIFT - 10));
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	spin_guard guard(&wmark_lock);
	for_each_zone(zone)
		lowmem_pages += zone_managed_pages(zone);

	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		u64 tmp;

		spin_irqsave_guard zone_guard(&zone->lock);
		tmp = lowmem_pages ? (u64)pages_min * managed / lowmem_pages : 0;
		zone->_watermark[WMARK_MIN] = tmp;
		tmp = max<u64>(tmp >> 2, mult_frac(managed, (unsigned long)watermark_scale_factor, 10000));
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_MIN] + tmp;
		zone->_watermark[WMARK_HIGH] = zone->_watermark[WMARK_MIN] + tmp * 2;
	}
	calculate_totalreserve_pages();
}

/* A node field set to @ratio per cent of the node's managed pages, zone by zone. */
static void setup_node_ratio(unsigned long pglist_data::*field, int ratio)
{
	pg_data_t *pgdat;
	struct zone *zone;

	for_each_online_pgdat(pgdat)
		pgdat->*field = 0;
	for_each_zone(zone)
		zone->zone_pgdat->*field += zone_managed_pages(zone) * (unsigned long)ratio / 100;
}

void setup_min_unmapped_ratio(void)
{
	setup_node_ratio(&pglist_data::min_unmapped_pages, sysctl_min_unmapped_ratio);
}

void setup_min_slab_ratio(void)
{
	setup_node_ratio(&pglist_data::min_slab_pages, sysctl_min_slab_ratio);
}

/* The square root of 16 times the low memory in KiB, within [128, 65536]. */
int init_per_zone_wmark_min(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min_free_kbytes, 128, 65536);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	setup_min_unmapped_ratio();
	setup_min_slab_ratio();
	return 0;
}
core_initcall(init_per_zone_wmark_min);

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	atomic_long_add(count, &_totalram_pages);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pos = ALIGN((unsigned long)start, PAGE_SIZE);
	unsigned long last = (unsigned long)end & PAGE_MASK;
	unsigned long pages = 0;

	for (; pos < last; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page((void *)pos);

		if ((unsigned int)poison <= 0xff)
			memset(page_address(page), poison, PAGE_SIZE);
		ClearPageReserved(page);
		init_page_count(page);
		__free_page(page);
		adjust_managed_page_count(page, 1);
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, pages << (PAGE_SHIFT - 10));
	return pages;
}

/* ------------------------------------------------------------------ */
/* Memory-model checks */

static int __init set_mminit_loglevel(char *str)
{
	get_option(&str, &mminit_loglevel);
	return 0;
}
early_param("mminit_loglevel", set_mminit_loglevel);

/* The layout is fixed when the system is built; this only reports it. */
void __init mminit_verify_pageflags_layout(void)
{
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths", "Section %d Node %d Zone %d Lastcpupid %d Flags %d\n",
		       0, NODES_WIDTH, ZONES_WIDTH, LAST_CPUPID_WIDTH, __NR_PAGEFLAGS);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts", "Section %d Node %d Zone %d Lastcpupid %d\n",
		       SECTIONS_SHIFT, NODES_SHIFT, ZONES_SHIFT, LAST_CPUPID_SHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_pgshifts", "Section %lu Node %lu Zone %lu Lastcpupid %lu\n",
		       0UL, (unsigned long)NODES_PGSHIFT, (unsigned long)ZONES_PGSHIFT,
		       (unsigned long)LAST_CPUPID_PGSHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_nodezoneid", "Node/Zone ID: %lu -> %lu\n",
		       (unsigned long)(NODES_PGSHIFT + NODES_WIDTH), (unsigned long)ZONEID_PGSHIFT);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage",
		       "location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n", 64,
		       LAST_CPUPID_PGSHIFT, LAST_CPUPID_PGSHIFT, __NR_PAGEFLAGS, __NR_PAGEFLAGS, 0);
}

/* The committed-memory counter's per-CPU batch: about 0.4% of memory per CPU, at least 32. */
void mm_compute_batch(void)
{
	s32 nr = 0;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		nr += cpu_present(cpu);
	if (nr < 1)
		nr = 1;
	s32 batch = max(nr * 2, 32);
	u64 memsized_batch = min<u64>((totalram_pages() / (unsigned long)nr) / 256, 0x7fffffff);

	vm_committed_as_batch = max<s32>((s32)memsized_batch, batch);
}

int __init mm_compute_batch_init(void)
{
	mm_compute_batch();
	return 0;
}
device_initcall(mm_compute_batch_init);
