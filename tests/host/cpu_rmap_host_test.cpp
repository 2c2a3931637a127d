/*
 * CPU reverse maps over a topology of eight CPUs: hyper-thread pairs
 * {0,1} {2,3} ..., packages {0-3} and {4-7}, one node.
 */
#include <gtest/gtest.h>
#include "cpus_host.h"
#include <vemro/cpu_rmap.h>
#include <vemro/topology.h>

namespace {

/* Builds the topology for the test and takes it away afterwards. */
struct eight_cpus {
	online_cpus cpus{8};
	struct cpumask saved_node;

	eight_cpus()
	{
		saved_node = node_to_cpumask_map[0];
		cpumask_clear(&node_to_cpumask_map[0]);
		for (unsigned int cpu = 0; cpu < 8; cpu++) {
			struct cpumask *sib = topology_sibling_cpumask(cpu), *core = topology_core_cpumask(cpu);
			cpumask_clear(sib);
			cpumask_clear(core);
			for (unsigned int other = 0; other < 8; other++) {
				if (other / 2 == cpu / 2)
					cpumask_set_cpu(other, sib);
				if (other / 4 == cpu / 4)
					cpumask_set_cpu(other, core);
			}
			cpumask_set_cpu(cpu, &node_to_cpumask_map[0]);
		}
	}
	~eight_cpus()
	{
		for (unsigned int cpu = 0; cpu < 8; cpu++) {
			cpumask_clear(topology_sibling_cpumask(cpu));
			cpumask_clear(topology_core_cpumask(cpu));
		}
		node_to_cpumask_map[0] = saved_node;
	}
};

struct cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	struct cpumask m;
	cpumask_clear(&m);
	for (unsigned int cpu : cpus)
		cpumask_set_cpu(cpu, &m);
	return m;
}

struct near_entry {
	u16 index, dist;
};

void expect_near(struct cpu_rmap *rmap, const near_entry (&want)[8], const char *step)
{
	for (int cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(want[cpu].index, rmap->near[cpu].index) << step << ", cpu " << cpu;
		EXPECT_EQ(want[cpu].dist, rmap->near[cpu].dist) << step << ", cpu " << cpu;
	}
}

} // namespace

TEST(cpu_rmap_topology, updates_spread_by_sibling_package_and_node)
{
	eight_cpus topo;
	struct cpu_rmap *rmap = alloc_cpu_rmap(4, GFP_KERNEL);
	ASSERT_NE(nullptr, rmap);
	int objs[4];
	for (auto &o : objs)
		cpu_rmap_add(rmap, &o);
	const u16 INF = CPU_RMAP_DIST_INF;
	expect_near(rmap, {{0, INF}, {1, INF}, {2, INF}, {3, INF}, {0, INF}, {1, INF}, {2, INF}, {3, INF}},
		    "at first");

	struct cpumask m = mask_of({5});
	cpu_rmap_update(rmap, 2, &m);
	expect_near(rmap, {{2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 1}, {2, 0}, {2, 2}, {2, 2}},
		    "object 2 on CPU 5");
	EXPECT_EQ(&objs[2], cpu_rmap_lookup_obj(rmap, 0));

	m = mask_of({0});
	cpu_rmap_update(rmap, 0, &m);
	expect_near(rmap, {{0, 0}, {0, 1}, {0, 2}, {0, 2}, {2, 1}, {2, 0}, {2, 2}, {2, 2}},
		    "object 0 on CPU 0");

	/* Object 2 goes away: its CPUs take the nearest of what is left. */
	m = mask_of({});
	cpu_rmap_update(rmap, 2, &m);
	expect_near(rmap, {{0, 0}, {0, 1}, {0, 2}, {0, 2}, {0, 3}, {0, 3}, {0, 3}, {0, 3}},
		    "object 2 nowhere");

	/* Two CPUs at once. */
	m = mask_of({6, 7});
	cpu_rmap_update(rmap, 3, &m);
	expect_near(rmap, {{0, 0}, {0, 1}, {0, 2}, {0, 2}, {3, 2}, {3, 2}, {3, 0}, {3, 0}},
		    "object 3 on CPUs 6 and 7");
	EXPECT_EQ(1, cpu_rmap_put(rmap));
}

TEST(cpu_rmap_topology, each_cpu_alone_gets_only_its_own_objects)
{
	online_cpus cpus(4);
	struct cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(nullptr, rmap);
	int objs[2];
	cpu_rmap_add(rmap, &objs[0]);
	cpu_rmap_add(rmap, &objs[1]);
	struct cpumask saved_node = node_to_cpumask_map[0];
	cpumask_clear(&node_to_cpumask_map[0]);

	struct cpumask m = mask_of({2});
	cpu_rmap_update(rmap, 1, &m);
	/* No siblings, package or node: the others keep their first spread. */
	const u16 INF = CPU_RMAP_DIST_INF;
	EXPECT_EQ(1, rmap->near[2].index);
	EXPECT_EQ(0, rmap->near[2].dist);
	EXPECT_EQ(1, rmap->near[1].index);
	EXPECT_EQ(INF, rmap->near[1].dist);
	EXPECT_EQ(1, rmap->near[3].index);
	EXPECT_EQ(INF, rmap->near[3].dist);
	EXPECT_EQ(0, rmap->near[0].index);
	EXPECT_EQ(INF, rmap->near[0].dist);
	node_to_cpumask_map[0] = saved_node;
	EXPECT_EQ(1, cpu_rmap_put(rmap));
}
