/*
 * Memory statistics counters: per-CPU differentials folded into shared
 * totals, thresholds that bound the differentials, and the folding of
 * what is left over.
 */
#include <vemro/vmstat.h>
#include <vemro/mm.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/sched.h>
#include "internal.h"

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_numa_stat[NR_VM_NUMA_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
int sysctl_stat_interval __read_mostly = 250;	/* one second */
struct workqueue_struct *mm_percpu_wq;
bool vm_numa_stat_key = true;


/* Events */

void sum_vm_events(unsigned long *ret)
{
	unsigned int cpu;
	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu) {
		struct vm_event_state *state = &per_cpu(vm_event_states, cpu);

		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += state->event[i];
	}
}

void all_vm_events(unsigned long *ret)
{
	sum_vm_events(ret);
}

/* A CPU that went away: its events move to the calling CPU. */
void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);

	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

/* Readers */

unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = atomic_long_read(&pgdat->vm_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item)
{
	struct zone *zones = NODE_DATA(node)->node_zones;
	unsigned long count = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += zone_page_state(zones + i, item);
	return count;
}

unsigned long zone_numa_state_snapshot(struct zone *zone, enum numa_stat_item item)
{
	unsigned int cpu;
	long x = atomic_long_read(&zone->vm_numa_stat[item]);

	for_each_online_cpu(cpu)
		x += per_cpu_ptr(zone->pageset, cpu)->vm_numa_stat_diff[item];
	return (unsigned long)x;
}

unsigned long sum_zone_numa_state(int node, enum numa_stat_item item)
{
	struct zone *zones = NODE_DATA(node)->node_zones;
	unsigned long count = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += zone_numa_state_snapshot(zones + i, item);
	return count;
}

/* Thresholds */

/* Small while reclaim runs: the distance between the low and min marks per CPU. */
int calculate_pressure_threshold(struct zone *zone)
{
	int watermark_distance = (int)(low_wmark_pages(zone) - min_wmark_pages(zone));
	int threshold = max(1, (int)((unsigned int)watermark_distance / num_online_cpus()));

	return min(125, threshold);
}

/* Grows with the CPUs and with the zone's size in 128 MiB units. */
int calculate_normal_threshold(struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls_long(num_online_cpus()) * (1 + fls_long(mem));

	return min(125, threshold);
}

void refresh_zone_stat_thresholds(void)
{
	unsigned int cpu;
	struct pglist_data *pgdat;
	struct zone *zone;

	/*
	 * The boot sets are shared by every zone and node: they keep the
	 * threshold 0, so updates through them go straight to the totals.
	 */
	for_each_online_pgdat(pgdat) {
		if (pgdat->per_cpu_nodestats == &boot_nodestats)
			continue;
		for_each_online_cpu(cpu)
			per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	}

	for_each_populated_zone(zone) {
		struct pglist_data *zone_pgdat = zone->zone_pgdat;
		unsigned long max_drift, tolerate_drift;
		int threshold;

		if (zone->pageset == &boot_pageset)
			continue;
		threshold = calculate_normal_threshold(zone);
		for_each_online_cpu(cpu) {
			per_cpu_ptr(zone->pageset, cpu)->stat_threshold = (s8)threshold;
			if (zone_pgdat->per_cpu_nodestats != &boot_nodestats) {
				struct per_cpu_nodestat *ns = per_cpu_ptr(zone_pgdat->per_cpu_nodestats, cpu);

				ns->stat_threshold = (s8)max((int)ns->stat_threshold, threshold);
			}
		}

		/* Near the marks, the watermark checks must read the exact free count. */
		tolerate_drift = low_wmark_pages(zone) - min_wmark_pages(zone);
		max_drift = num_online_cpus() * (unsigned long)threshold;
		if (max_drift > tolerate_drift)
			zone->percpu_drift_mark = high_wmark_pages(zone) + max_drift;
	}
}

void set_pgdat_percpu_threshold(pg_data_t *pgdat, int (*calculate_pressure)(struct zone *))
{
	unsigned int cpu;
	for (int i = 0; i < pgdat->nr_zones; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		int threshold;

		if (!zone->percpu_drift_mark)
			continue;
		threshold = (*calculate_pressure)(zone);
		for_each_online_cpu(cpu)
			per_cpu_ptr(zone->pageset, cpu)->stat_threshold = (s8)threshold;
	}
}

/*
 * One update of a differential: the new value, and in *fold what leaves
 * the band for the totals. @overstep_mode 0 folds all; 1 and -1 (steady
 * increments and decrements) overstep by half a threshold, so a steady
 * climb folds every 1.5 thresholds.
 */
static inline s8 step_diff(long v, long t, int overstep_mode, long *fold)
{
	*fold = 0;
	if (unlikely(v > t || v < -t)) {
		long os = overstep_mode * (t >> 1);

		*fold = v + os;
		v = -os;
	}
	return (s8)v;
}

/* With interrupts off: a plain read-modify-write of this CPU's byte. */
static inline long plain_mod_diff(s8 *p, s8 t, long delta, int overstep_mode)
{
	long fold;

	*p = step_diff(delta + *p, t, overstep_mode, &fold);
	return fold;
}

/* Any context: a compare-and-exchange on this CPU's byte instead of disabling interrupts. */
static long mod_diff(s8 *p, const s8 *threshold, long delta, int overstep_mode)
{
	s8 o, n;
	long fold;

	do {
		o = READ_ONCE(*p);
		n = step_diff(delta + o, READ_ONCE(*threshold), overstep_mode, &fold);
	} while (!__atomic_compare_exchange_n(p, &o, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return fold;
}

static void __mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int overstep_mode)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);
	long fold = plain_mod_diff(pcp->vm_stat_diff + item, pcp->stat_threshold, delta, overstep_mode);

	if (fold)
		zone_page_state_add(fold, zone, item);
}

static void __mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta,
			     int overstep_mode)
{
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long fold = plain_mod_diff(pcp->vm_node_stat_diff + item, pcp->stat_threshold, delta, overstep_mode);

	if (fold)
		node_page_state_add(fold, pgdat, item);
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	__mod_zone_state(zone, item, delta, 0);
}

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	__mod_zone_state(zone, item, 1, 1);
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	__mod_zone_state(zone, item, -1, -1);
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__inc_zone_state(page_zone(page), item);
}

void __dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__dec_zone_state(page_zone(page), item);
}

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	__mod_node_state(pgdat, item, delta, 0);
}

void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	__mod_node_state(pgdat, item, 1, 1);
}

void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	__mod_node_state(pgdat, item, -1, -1);
}

void __inc_node_page_state(struct page *page, enum node_stat_item item)
{
	__inc_node_state(page_pgdat(page), item);
}

void __dec_node_page_state(struct page *page, enum node_stat_item item)
{
	__dec_node_state(page_pgdat(page), item);
}

static void mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int overstep_mode)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);
	long z = mod_diff(pcp->vm_stat_diff + item, &pcp->stat_threshold, delta, overstep_mode);

	if (z)
		zone_page_state_add(z, zone, item);
}

static void mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta,
			   int overstep_mode)
{
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long z = mod_diff(pcp->vm_node_stat_diff + item, &pcp->stat_threshold, delta, overstep_mode);

	if (z)
		node_page_state_add(z, pgdat, item);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_state(zone, item, delta, 0);
}

void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, 1, 1);
}

void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, -1, -1);
}

void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, delta, 0);
}

void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	mod_node_state(pgdat, item, 1, 1);
}

void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(page_pgdat(page), item, 1, 1);
}

void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(page_pgdat(page), item, -1, -1);
}

/* NUMA differentials only count up and fold above 65533. */
void __inc_numa_state(struct zone *zone, enum numa_stat_item item)
{
	struct per_cpu_pageset *pcp = this_cpu_ptr(zone->pageset);

	/* The boot sets are shared by every zone: count straight into this zone's totals. */
	if (unlikely(zone->pageset == &boot_pageset)) {
		zone_numa_state_add(1, zone, item);
		return;
	}
	u16 *p = pcp->vm_numa_stat_diff + item;
	u16 v = (u16)(*p + 1);

	if (unlikely(v > NUMA_STATS_THRESHOLD)) {
		zone_numa_state_add(v, zone, item);
		v = 0;
	}
	*p = v;
}

/* Folding */

int fold_diff(int *zone_diff, int *numa_diff, int *node_diff)
{
	int changes = 0;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &vm_zone_stat[i]);
			changes++;
		}
	for (int i = 0; i < NR_VM_NUMA_STAT_ITEMS; i++)
		if (numa_diff[i]) {
			atomic_long_add(numa_diff[i], &vm_numa_stat[i]);
			changes++;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &vm_node_stat[i]);
			changes++;
		}
	return changes;
}

/* Move one pageset's differentials into the zone's totals; @sum collects them for fold_diff. */
static bool fold_pageset(struct zone *zone, struct per_cpu_pageset *p, int *zone_diff, int *numa_diff)
{
	bool changed = false;

	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		int v = __atomic_exchange_n(&p->vm_stat_diff[i], (s8)0, __ATOMIC_RELAXED);

		if (v) {
			atomic_long_add(v, &zone->vm_stat[i]);
			zone_diff[i] += v;
			changed = true;
		}
	}
	for (int i = 0; i < NR_VM_NUMA_STAT_ITEMS; i++) {
		int v = __atomic_exchange_n(&p->vm_numa_stat_diff[i], (u16)0, __ATOMIC_RELAXED);

		if (v) {
			atomic_long_add(v, &zone->vm_numa_stat[i]);
			numa_diff[i] += v;
			changed = true;
		}
	}
	return changed;
}

static void fold_nodestats(unsigned int cpu, int *node_diff)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		struct per_cpu_nodestat *p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);

		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			int v = __atomic_exchange_n(&p->vm_node_stat_diff[i], (s8)0, __ATOMIC_RELAXED);

			if (v) {
				atomic_long_add(v, &pgdat->vm_stat[i]);
				node_diff[i] += v;
			}
		}
	}
}

/*
 * Fold this CPU's differentials. With @do_pagesets, a CPU's cached pages
 * of another node's zone go back on the second consecutive pass without
 * counter changes there.
 */
int refresh_cpu_vm_stats(bool do_pagesets)
{
	int zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int numa_diff[NR_VM_NUMA_STAT_ITEMS] = {};
	int node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct zone *zone;
	int changes = 0;

	for_each_populated_zone(zone) {
		struct per_cpu_pageset *p = this_cpu_ptr(zone->pageset);

		if (fold_pageset(zone, p, zone_diff, numa_diff))
			p->expire = 3;
		if (!do_pagesets)
			continue;
		_cond_resched();
		if (!p->expire || !p->pcp.count)
			continue;
		if (zone_to_nid(zone) == numa_node_id()) {
			p->expire = 0;
			continue;
		}
		if (--p->expire)
			continue;
		if (p->pcp.count) {
			drain_zone_pages(zone, &p->pcp);
			changes++;
		}
	}
	fold_nodestats((unsigned int)smp_processor_id(), node_diff);
	return changes + fold_diff(zone_diff, numa_diff, node_diff);
}

/* A dead CPU's differentials; nobody else uses them any more. */
void cpu_vm_stats_fold(int cpu)
{
	int zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int numa_diff[NR_VM_NUMA_STAT_ITEMS] = {};
	int node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct zone *zone;

	for_each_populated_zone(zone)
		fold_pageset(zone, per_cpu_ptr(zone->pageset, cpu), zone_diff, numa_diff);
	fold_nodestats((unsigned int)cpu, node_diff);
	fold_diff(zone_diff, numa_diff, node_diff);
}

/* A pageset being discarded: its differentials go to the zone's and the global totals. */
void drain_zonestat(struct zone *zone, struct per_cpu_pageset *pset)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (pset->vm_stat_diff[i]) {
			int v = pset->vm_stat_diff[i];

			pset->vm_stat_diff[i] = 0;
			zone_page_state_add(v, zone, (enum zone_stat_item)i);
		}
	for (int i = 0; i < NR_VM_NUMA_STAT_ITEMS; i++)
		if (pset->vm_numa_stat_diff[i]) {
			int v = pset->vm_numa_stat_diff[i];

			pset->vm_numa_stat_diff[i] = 0;
			zone_numa_state_add(v, zone, (enum numa_stat_item)i);
		}
}

/*
 * The statistics work, its hot-plug states and /proc files arrive with
 * the workqueues, CPU hot-plug and /proc; until then mm_percpu_wq stays
 * null and only the node states of the CPUs are set.
 */
void init_mm_internals(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		node_set_state(cpu_to_node((int)cpu), N_CPU);
}
