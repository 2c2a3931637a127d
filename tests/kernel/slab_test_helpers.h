/* Helpers of the object-allocator suites in the image. */
#pragma once

#include <vtest.h>
#include <vemro/slab.h>
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/cpumask.h>
#include <vemro/cpu.h>
#include <vemro/smp.h>
#include <vemro/memory_hotplug.h>
#include "../../mm/slab.h"
#include "sched_test_helpers.h"

#define REQUIRE_SLAB()                                        \
	do {                                                  \
		if (!slab_is_available())                     \
			VSKIP("no allocator yet");            \
	} while (0)

/* Cases whose orders and object counts are worked out for the default slab orders. */
#define REQUIRE_DEFAULT_SLAB_ORDERS()                                                     \
	do {                                                                              \
		if (slub_min_order != 0 || slub_max_order != 3)                           \
			VSKIP("worked out for the default slub_min_order and slub_max_order"); \
	} while (0)

/* A node counter with the CPUs' unfolded differences. */
static inline long test_node_count(int nid, enum node_stat_item item)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	long x = atomic_long_read(&pgdat->vm_stat[item]);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_online(cpu))
			x += per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->vm_node_stat_diff[item];
	return x;
}

/*
 * Memory as a leak check should count it: every RCU callback run and every
 * cache's empty slabs given back, so that only objects in use hold slab
 * pages (how many empty ones a cache keeps depends on when frees came).
 * Slabs of caches freed by RCU go a grace period later, hence the second settle.
 * The per-CPU differentials of the counters are folded in last.
 */
static inline void ktest_settle_memory(void)
{
	struct kmem_cache *s;

	ktest_rcu_settle();
	cpus_read_lock();
	get_online_mems();
	{
		mutex_guard guard(&slab_mutex);
		list_for_each_entry (s, &slab_caches, list)
			__kmem_cache_shrink(s);
	}
	put_online_mems();
	cpus_read_unlock();
	ktest_rcu_settle();
	/* The totals as they are, not as last folded: what is held per CPU depends on when frees came. */
	on_each_cpu([](void *) { refresh_cpu_vm_stats(false); }, nullptr, 1);
}
