/*
 * The scheduling-domain builder on made-up topologies: which levels each
 * CPU keeps, their spans, flags and groups, the records shared between
 * CPUs, and the failures (masks that overlap, allocation failure).
 */
#include <gtest/gtest.h>
#include <string>
#include "cpus_host.h"
#include "host_hooks.h"
#include "../../kernel/sched/sched.h"

namespace {

constexpr int MAXC = 16;

/* One topology for a test: threads per core, CPUs per package, packages (all CPUs one node). */
struct machine {
	static int threads, per_pkg;
	static struct cpumask smt[MAXC], pkg[MAXC], all;

	static const struct cpumask *smt_mask(int cpu) { return &smt[cpu]; }
	static const struct cpumask *pkg_mask(int cpu) { return &pkg[cpu]; }
	static const struct cpumask *all_mask(int cpu) { return &all; }

	static void set(int ncpus, int t, int p)
	{
		threads = t;
		per_pkg = p;
		cpumask_clear(&all);
		for (int cpu = 0; cpu < MAXC; cpu++) {
			cpumask_clear(&smt[cpu]);
			cpumask_clear(&pkg[cpu]);
		}
		for (int cpu = 0; cpu < ncpus; cpu++) {
			cpumask_set_cpu(cpu, &all);
			for (int o = 0; o < ncpus; o++) {
				if (o / t == cpu / t)
					cpumask_set_cpu(o, &smt[cpu]);
				if (o / p == cpu / p)
					cpumask_set_cpu(o, &pkg[cpu]);
			}
		}
	}
};
int machine::threads, machine::per_pkg;
struct cpumask machine::smt[MAXC], machine::pkg[MAXC], machine::all;

struct sched_domain_topology_level table[] = {
	{machine::smt_mask, cpu_smt_flags, 0, 0, {}, "SMT"},
	{machine::pkg_mask, cpu_core_flags, 0, 0, {}, "MC"},
	{machine::all_mask, nullptr, 0, 0, {}, "DIE"},
	{nullptr, nullptr, 0, 0, {}, nullptr},
};

std::string list(const struct cpumask *m)
{
	char buf[128];
	snprintf(buf, sizeof(buf), "%*pbl", cpumask_pr_args(m));
	return buf;
}

std::string names(struct sched_domain *sd)
{
	std::string s;
	for (; sd; sd = sd->parent)
		s += std::string(s.empty() ? "" : ",") + sd->name;
	return s;
}

std::string groups(struct sched_domain *sd)
{
	std::string s;
	struct sched_group *sg = sd->groups;
	do {
		s += "{" + list(sched_group_span(sg)) + "}";
		sg = sg->next;
	} while (sg != sd->groups);
	return s;
}

struct chains {
	struct sched_domain *bottom[NR_CPUS] = {};
	struct cpumask map;
	int ret;

	chains(int ncpus, struct sched_domain_attr *attr = nullptr, struct sched_domain_topology_level *tl = table)
	{
		vemro_host_percpu_startup();
		cpumask_clear(&map);
		for (int cpu = 0; cpu < ncpus; cpu++)
			cpumask_set_cpu(cpu, &map);
		ret = sched_domains_build_chains(tl, &map, attr, bottom);
	}
	chains(const struct cpumask *m)
	{
		vemro_host_percpu_startup();
		cpumask_copy(&map, m);
		ret = sched_domains_build_chains(table, &map, nullptr, bottom);
	}
	~chains()
	{
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			sched_domains_free_chain(bottom[cpu]);
	}
};

constexpr int BASE_FLAGS = SD_LOAD_BALANCE | SD_NEWIDLE_BALANCE | SD_EXEC_BALANCE | SD_FORK_BALANCE |
			   SD_AFFINE_WAKE | SD_SIBLING_FIRST;

/* One socket, two threads per core, one cache: SMT and MC; MC spans everything. */
TEST(sched_domains, smt_and_mc_on_one_socket)
{
	machine::set(4, 2, 4);
	chains c(4);
	ASSERT_EQ(0, c.ret);
	for (int cpu = 0; cpu < 4; cpu++) {
		struct sched_domain *smt = c.bottom[cpu];
		ASSERT_NE(nullptr, smt);
		EXPECT_EQ("SMT,MC", names(smt)) << "cpu " << cpu;
		EXPECT_EQ(BASE_FLAGS | SD_SHARED_CAPACITY | SD_SHARED_CACHE, smt->flags);
		EXPECT_EQ(110u, smt->imbalance_pct);
		EXPECT_EQ(0, smt->level);
		EXPECT_EQ(2u, smt->span_weight);

		struct sched_domain *mc = smt->parent;
		EXPECT_EQ(BASE_FLAGS | SD_SHARED_CACHE, mc->flags);
		EXPECT_EQ(117u, mc->imbalance_pct);
		EXPECT_EQ(1u, mc->cache_nice_tries);
		EXPECT_EQ(1, mc->level);
		EXPECT_EQ("0-3", list(sched_domain_span(mc)));
		EXPECT_EQ(mc, smt->parent);
		EXPECT_EQ(smt, mc->child);
		EXPECT_EQ(4u, mc->min_interval);
		EXPECT_EQ(8u, mc->max_interval);
		EXPECT_EQ(32u, mc->busy_factor);
	}
	/* Groups start at the owning CPU and follow the walk round the span. */
	EXPECT_EQ("{0}{1}", groups(c.bottom[0]));
	EXPECT_EQ("{1}{0}", groups(c.bottom[1]));
	EXPECT_EQ("{0-1}{2-3}", groups(c.bottom[0]->parent));
	EXPECT_EQ("{2-3}{0-1}", groups(c.bottom[3]->parent));

	/* Groups, capacities and the cache record are shared between the CPUs' chains. */
	EXPECT_EQ(c.bottom[0]->parent->groups, c.bottom[1]->parent->groups);
	EXPECT_EQ(c.bottom[0]->parent->groups, c.bottom[3]->parent->groups->next);
	struct sched_group *g = c.bottom[0]->parent->groups;
	EXPECT_EQ(2u, g->group_weight);
	EXPECT_EQ(2048ul, g->sgc->capacity);
	EXPECT_EQ(1024ul, g->sgc->max_capacity);
	EXPECT_EQ(0u, group_balance_cpu(g));
	EXPECT_EQ(c.bottom[0]->parent->shared, c.bottom[2]->parent->shared);
	EXPECT_EQ(4, atomic_read(&c.bottom[0]->parent->shared->nr_busy_cpus));
	EXPECT_EQ(c.bottom[0]->shared, c.bottom[1]->shared);
	EXPECT_NE(c.bottom[0]->shared, c.bottom[2]->shared);
}

/* Two packages: every CPU keeps all three levels. */
TEST(sched_domains, two_packages_keep_die)
{
	machine::set(8, 2, 4);
	chains c(8);
	ASSERT_EQ(0, c.ret);
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ("SMT,MC,DIE", names(c.bottom[cpu])) << "cpu " << cpu;
	struct sched_domain *die = c.bottom[5]->parent->parent;
	EXPECT_EQ("0-7", list(sched_domain_span(die)));
	EXPECT_EQ("{4-7}{0-3}", groups(die));
	EXPECT_EQ(BASE_FLAGS, die->flags);
	EXPECT_EQ(125u, die->imbalance_pct);
	EXPECT_EQ(1u, die->cache_nice_tries);
	EXPECT_EQ(2, die->level);
	EXPECT_EQ(4096ul, die->groups->sgc->capacity);
}

/* No hardware threads: the SMT level spans one CPU and goes; so does a DIE equal to MC. */
TEST(sched_domains, degenerate_levels_removed)
{
	machine::set(4, 1, 4);
	chains c(4);
	ASSERT_EQ(0, c.ret);
	for (int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ("MC", names(c.bottom[cpu])) << "cpu " << cpu;
		EXPECT_EQ(nullptr, c.bottom[cpu]->child);
	}
	EXPECT_EQ("{0}{1}{2}{3}", groups(c.bottom[0]));

	/* One CPU alone has no domain at all. */
	machine::set(1, 1, 1);
	chains one(1);
	ASSERT_EQ(0, one.ret);
	EXPECT_EQ(nullptr, one.bottom[0]);
}

/* A partition of part of the machine: spans stay inside it, levels stop where it is covered. */
TEST(sched_domains, partition_of_one_package)
{
	machine::set(8, 2, 4);
	struct cpumask map;
	cpumask_clear(&map);
	for (int cpu = 4; cpu < 8; cpu++)
		cpumask_set_cpu(cpu, &map);
	chains c(&map);
	ASSERT_EQ(0, c.ret);
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(nullptr, c.bottom[cpu]);
	for (int cpu = 4; cpu < 8; cpu++) {
		EXPECT_EQ("SMT,MC", names(c.bottom[cpu])) << "cpu " << cpu;
		EXPECT_EQ("4-7", list(sched_domain_span(c.bottom[cpu]->parent)));
	}
}

/* A relax level of 0 stops wake-up and new-idle balancing above the lowest level. */
TEST(sched_domains, relax_domain_level)
{
	machine::set(8, 2, 4);
	struct sched_domain_attr attr = {0};
	chains c(8, &attr);
	ASSERT_EQ(0, c.ret);
	struct sched_domain *sd = c.bottom[0];
	EXPECT_TRUE(sd->flags & SD_NEWIDLE_BALANCE);
	for (sd = sd->parent; sd; sd = sd->parent)
		EXPECT_FALSE(sd->flags & (SD_NEWIDLE_BALANCE | SD_WAKE_BALANCE)) << sd->name;
}

/* Masks that overlap without being equal are refused; nothing is left allocated. */
TEST(sched_domains, overlapping_masks_refused)
{
	machine::set(4, 2, 4);
	/* CPU 1's package {1,2} overlaps CPU 0's {0-3}. */
	cpumask_clear(&machine::pkg[1]);
	cpumask_set_cpu(1, &machine::pkg[1]);
	cpumask_set_cpu(2, &machine::pkg[1]);
	chains c(4);
	EXPECT_EQ(-ENOMEM, c.ret);
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(nullptr, c.bottom[cpu]);
}

/* A level that does not hold its child is widened, with the report. */
TEST(sched_domains, child_outside_parent_widened)
{
	machine::set(8, 2, 4);
	/* The cache level groups even and odd CPUs of a package: it misses each CPU's sibling. */
	for (int cpu = 0; cpu < 8; cpu++) {
		cpumask_clear(&machine::pkg[cpu]);
		for (int o = 0; o < 8; o++)
			if (o / 4 == cpu / 4 && o % 2 == cpu % 2)
				cpumask_set_cpu(o, &machine::pkg[cpu]);
	}
	vemro_host_reset_reports();
	chains c(8);
	ASSERT_EQ(0, c.ret);
	EXPECT_NE(nullptr, strstr(vemro_host_log(), "BUG: arch topology borken"));
	EXPECT_NE(nullptr, strstr(vemro_host_log(), "the SMT domain not a subset of the MC domain"));
	for (struct sched_domain *sd = c.bottom[0]; sd && sd->parent; sd = sd->parent)
		EXPECT_TRUE(cpumask_subset(sched_domain_span(sd), sched_domain_span(sd->parent)));
}

/* An empty level mask (a platform that has not enumerated its threads) still holds its own CPU. */
TEST(sched_domains, empty_level_mask_holds_its_cpu)
{
	machine::set(2, 1, 2);
	for (int cpu = 0; cpu < 2; cpu++)
		cpumask_clear(&machine::smt[cpu]);
	chains c(2);
	ASSERT_EQ(0, c.ret);
	EXPECT_EQ("MC", names(c.bottom[0]));
	EXPECT_EQ("{0}{1}", groups(c.bottom[0]));
}

/* NUMA-like overlapping levels over four CPUs in a line, one per node. */
struct line {
	static struct cpumask self[4], near[4], all;
	static const struct cpumask *self_mask(int cpu) { return &self[cpu]; }
	static const struct cpumask *near_mask(int cpu) { return &near[cpu]; }
	static const struct cpumask *all_mask(int cpu) { return &all; }
};
struct cpumask line::self[4], line::near[4], line::all;

TEST(sched_domains, overlapping_groups)
{
	cpumask_clear(&line::all);
	for (int cpu = 0; cpu < 4; cpu++) {
		cpumask_clear(&line::self[cpu]);
		cpumask_clear(&line::near[cpu]);
		cpumask_set_cpu(cpu, &line::self[cpu]);
		cpumask_set_cpu(cpu, &line::all);
		for (int o = cpu - 1; o <= cpu + 1; o++)
			if (o >= 0 && o < 4)
				cpumask_set_cpu(o, &line::near[cpu]);
	}
	struct sched_domain_topology_level numa[] = {
		{line::self_mask, nullptr, 0, 0, {}, "NODE"},
		{line::near_mask, cpu_numa_flags, SDTL_GROUPS_OVERLAP, 1, {}, "NUMA"},
		{line::all_mask, cpu_numa_flags, SDTL_GROUPS_OVERLAP, 2, {}, "NUMA"},
		{nullptr, nullptr, 0, 0, {}, nullptr},
	};
	chains c(4, nullptr, numa);
	ASSERT_EQ(0, c.ret);

	/* The one-CPU NODE level goes; CPU 0 sees {0,1} then everything. */
	EXPECT_EQ("NUMA,NUMA", names(c.bottom[0]));
	struct sched_domain *sd = c.bottom[0];
	EXPECT_EQ("0-1", list(sched_domain_span(sd)));
	EXPECT_TRUE(sd->flags & SD_OVERLAPPING);
	EXPECT_TRUE(sd->flags & SD_ONE_BALANCER);
	EXPECT_FALSE(sd->flags & SD_SIBLING_FIRST);
	EXPECT_EQ(2u, sd->cache_nice_tries);

	/* CPU 1's top level: a group per neighbour's span one level down; the groups overlap. */
	sd = c.bottom[1]->parent;
	EXPECT_EQ("0-3", list(sched_domain_span(sd)));
	EXPECT_EQ("{0-2}{2-3}", groups(sd));
	struct cpumask cover;
	cpumask_clear(&cover);
	struct sched_group *sg = sd->groups;
	do {
		cpumask_or(&cover, &cover, sched_group_span(sg));
		EXPECT_FALSE(cpumask_empty(group_balance_mask(sg)));
		EXPECT_TRUE(cpumask_subset(group_balance_mask(sg), sched_group_span(sg)));
		sg = sg->next;
	} while (sg != sd->groups);
	EXPECT_TRUE(cpumask_equal(&cover, sched_domain_span(sd)));
}

/* Every allocation failure fails the build cleanly (the sanitizer sees any leak or double free). */
TEST(sched_domains, allocation_failures)
{
	machine::set(8, 2, 4);
	int failed = 0;
	for (long n = 0; n < 400; n++) {
		vemro_host_alloc_fail_after(n);
		chains c(8);
		vemro_host_alloc_fail_after(-1);
		if (c.ret == 0)
			break;
		EXPECT_EQ(-ENOMEM, c.ret);
		for (int cpu = 0; cpu < 8; cpu++)
			EXPECT_EQ(nullptr, c.bottom[cpu]);
		failed++;
	}
	EXPECT_GT(failed, 10);
}

} // namespace
