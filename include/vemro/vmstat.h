/*
 * Memory statistics: per-zone, per-zone NUMA and per-node state counters
 * and global event counters.
 *
 * State counters keep a small signed differential per CPU and fold it
 * into the shared atomic totals when it leaves the band of +-threshold,
 * so readers see totals that lag and may be transiently negative (read
 * as 0). The double-underscore updates need interrupts disabled; the
 * others are safe in any context. Event counters are never folded: a
 * reader sums all CPUs.
 */
#pragma once

#include <vemro/mmzone.h>
#include <vemro/cpumask.h>

enum vm_event_item {
	PGPGIN, PGPGOUT, PSWPIN, PSWPOUT,
	PGALLOC_DMA, PGALLOC_DMA32, PGALLOC_NORMAL, PGALLOC_MOVABLE,
	ALLOCSTALL_DMA, ALLOCSTALL_DMA32, ALLOCSTALL_NORMAL, ALLOCSTALL_MOVABLE,
	PGSCAN_SKIP_DMA, PGSCAN_SKIP_DMA32, PGSCAN_SKIP_NORMAL, PGSCAN_SKIP_MOVABLE,
	PGFREE, PGACTIVATE, PGDEACTIVATE, PGLAZYFREE,
	PGFAULT, PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGSTEAL_KSWAPD, PGSTEAL_DIRECT,
	PGSCAN_KSWAPD, PGSCAN_DIRECT, PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ZONE_RECLAIM_FAILED,
	PGINODESTEAL, SLABS_SCANNED, KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY, KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE, DROP_SLAB,
	OOM_KILL,
	NUMA_PTE_UPDATES, NUMA_HUGE_PTE_UPDATES, NUMA_HINT_FAULTS, NUMA_HINT_FAULTS_LOCAL,
	NUMA_PAGE_MIGRATE,
	PGMIGRATE_SUCCESS, PGMIGRATE_FAIL,
	COMPACTMIGRATE_SCANNED, COMPACTFREE_SCANNED, COMPACTISOLATED,
	COMPACTSTALL, COMPACTFAIL, COMPACTSUCCESS,
	KCOMPACTD_WAKE, KCOMPACTD_MIGRATE_SCANNED, KCOMPACTD_FREE_SCANNED,
	HTLB_BUDDY_PGALLOC, HTLB_BUDDY_PGALLOC_FAIL,
	UNEVICTABLE_PGCULLED, UNEVICTABLE_PGSCANNED, UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED, UNEVICTABLE_PGMUNLOCKED, UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	THP_FAULT_ALLOC, THP_FAULT_FALLBACK,
	THP_COLLAPSE_ALLOC, THP_COLLAPSE_ALLOC_FAILED,
	THP_FILE_ALLOC, THP_FILE_MAPPED,
	THP_SPLIT_PAGE, THP_SPLIT_PAGE_FAILED, THP_DEFERRED_SPLIT_PAGE,
	THP_SPLIT_PMD, THP_SPLIT_PUD,
	THP_ZERO_PAGE_ALLOC, THP_ZERO_PAGE_ALLOC_FAILED,
	THP_SWPOUT, THP_SWPOUT_FALLBACK,
	BALLOON_INFLATE, BALLOON_DEFLATE, BALLOON_MIGRATE,
	SWAP_RA, SWAP_RA_HIT,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 85, "85 event counters");

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

/* NUMA differentials fold above this (they are 16-bit and only count up). */
#define NUMA_STATS_THRESHOLD (U16_MAX - 2)

struct workqueue_struct;

__BEGIN_DECLS
DECLARE_PER_CPU(struct vm_event_state, vm_event_states);
extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_numa_stat[NR_VM_NUMA_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DECLARE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);
/* Interval of the folding work, in jiffies. */
extern int sysctl_stat_interval;
/* Created by init_mm_internals; null until the workqueues exist. */
extern struct workqueue_struct *mm_percpu_wq;
extern bool vm_numa_stat_key;
__END_DECLS

/* Events: one per-CPU add, safe against interrupts on the same CPU. */
static inline void __count_vm_events(enum vm_event_item item, long delta)
{
	__atomic_fetch_add(&this_cpu_var(vm_event_states).event[item], (unsigned long)delta,
			   __ATOMIC_RELAXED);
}
static inline void __count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
#define count_vm_event __count_vm_event
#define count_vm_events __count_vm_events
/* Per-zone-type groups (PGALLOC, ALLOCSTALL, PGSCAN_SKIP): the first item plus the zone index. */
#define __count_zid_vm_events(item, zid, delta) \
	__count_vm_events((enum vm_event_item)((int)item##_DMA + (int)(zid)), (delta))

/* Readers: totals, 0 when negative. */
static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_numa_state(enum numa_stat_item item)
{
	return (unsigned long)atomic_long_read(&vm_numa_stat[item]);
}
static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long zone_numa_state(const struct zone *zone, enum numa_stat_item item)
{
	return (unsigned long)atomic_long_read(&zone->vm_numa_stat[item]);
}

/* Add to a zone's total and the global one (folding). */
static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}
static inline void zone_numa_state_add(long x, struct zone *zone, enum numa_stat_item item)
{
	atomic_long_add(x, &zone->vm_numa_stat[item]);
	atomic_long_add(x, &vm_numa_stat[item]);
}
static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

/* Also sums the CPUs' differentials not yet folded. */
static inline unsigned long zone_page_state_snapshot(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_online(cpu))
			x += per_cpu_ptr(zone->pageset, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : (unsigned long)x;
}

__BEGIN_DECLS
unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item);
unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item);
unsigned long sum_zone_numa_state(int node, enum numa_stat_item item);
unsigned long zone_numa_state_snapshot(struct zone *zone, enum numa_stat_item item);
void sum_vm_events(unsigned long *ret);
void all_vm_events(unsigned long *ret);
void vm_events_fold_cpu(int cpu);

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __inc_zone_page_state(struct page *page, enum zone_stat_item item);
void __dec_zone_page_state(struct page *page, enum zone_stat_item item);
void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __inc_node_page_state(struct page *page, enum node_stat_item item);
void __dec_node_page_state(struct page *page, enum node_stat_item item);
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void inc_zone_page_state(struct page *page, enum zone_stat_item item);
void dec_zone_page_state(struct page *page, enum zone_stat_item item);
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void inc_node_page_state(struct page *page, enum node_stat_item item);
void dec_node_page_state(struct page *page, enum node_stat_item item);
void __inc_numa_state(struct zone *zone, enum numa_stat_item item);

int calculate_normal_threshold(struct zone *zone);
int calculate_pressure_threshold(struct zone *zone);
/* Recompute every zone's and node's threshold and the drift marks. */
void refresh_zone_stat_thresholds(void);
void set_pgdat_percpu_threshold(pg_data_t *pgdat, int (*calculate_pressure)(struct zone *));
/* Fold this CPU's differentials; with @do_pagesets also drain stale remote pagesets. */
int refresh_cpu_vm_stats(bool do_pagesets);
int fold_diff(int *zone_diff, int *numa_diff, int *node_diff);
void cpu_vm_stats_fold(int cpu);
void drain_zonestat(struct zone *zone, struct per_cpu_pageset *pset);
void init_mm_internals(void);
__END_DECLS

static inline void __mod_zone_freepage_state(struct zone *zone, int nr_pages, int migratetype)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
}
