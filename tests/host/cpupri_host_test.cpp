/*
 * The CPU priority map over 24 fake CPUs: levels of single CPUs, searches
 * against a model (the lowest level below the task's that holds an
 * allowed CPU), and the map's own invariant after every step.
 */
#include <gtest/gtest.h>
#include <random>
#include "cpus_host.h"
#include "../../kernel/sched/sched.h"

namespace {

constexpr int NCPU = VEMRO_HOST_CPUS;

struct fake_task {
	struct task_struct *t;
	explicit fake_task(int prio)
	{
		t = new task_struct();
		t->prio = prio;
		cpumask_clear(&t->cpus_mask);
		for (int cpu = 0; cpu < NCPU; cpu++)
			cpumask_set_cpu(cpu, &t->cpus_mask);
		t->cpus_ptr = &t->cpus_mask;
		t->nr_cpus_allowed = NCPU;
	}
	~fake_task() { delete t; }
	void allow_only(std::initializer_list<int> cpus)
	{
		cpumask_clear(&t->cpus_mask);
		for (int cpu : cpus)
			cpumask_set_cpu(cpu, &t->cpus_mask);
		t->nr_cpus_allowed = (int)cpus.size();
	}
};

struct map {
	struct cpupri cp;
	map()
	{
		vemro_host_percpu_startup();
		EXPECT_EQ(0, cpupri_init(&cp));
	}
	~map() { cpupri_cleanup(&cp); }

	/* Each CPU in exactly the vector its entry names; every count its mask's weight. */
	void check()
	{
		for (int lvl = 0; lvl < CPUPRI_NR_PRIORITIES; lvl++)
			ASSERT_EQ((int)cpumask_weight(&cp.pri_to_cpu[lvl].mask), atomic_read(&cp.pri_to_cpu[lvl].count))
				<< "level " << lvl;
		for (int cpu = 0; cpu < NCPU; cpu++)
			for (int lvl = 0; lvl < CPUPRI_NR_PRIORITIES; lvl++)
				ASSERT_EQ(cp.cpu_to_pri[cpu] == lvl, cpumask_test_cpu(cpu, &cp.pri_to_cpu[lvl].mask))
					<< "cpu " << cpu << " level " << lvl;
	}
};

int level_of(int prio)
{
	if (prio == -1)
		return -1;
	if (prio == MAX_PRIO)
		return 0;
	if (prio >= MAX_RT_PRIO)
		return 1;
	return 101 - prio;
}

TEST(cpupri, fresh_map_finds_nothing)
{
	map m;
	struct cpumask result;
	for (int prio : {0, 1, 50, 98, 99, 100, 120, 139}) {
		fake_task p(prio);
		EXPECT_EQ(0, cpupri_find(&m.cp, p.t, &result)) << "prio " << prio;
		EXPECT_EQ(0, cpupri_find(&m.cp, p.t, nullptr)) << "prio " << prio;
	}
	for (int cpu = 0; cpu < NCPU; cpu++)
		EXPECT_EQ(-1, m.cp.cpu_to_pri[cpu]);
	m.check();
}

TEST(cpupri, levels_of_one_cpu)
{
	map m;
	const struct {
		int prio, level;
	} steps[] = {{140, 0}, {120, 1}, {5, 96}, {5, 96}, {99, 2}, {0, 101}, {100, 1}, {139, 1}, {-1, -1}, {-1, -1}};
	for (auto s : steps) {
		cpupri_set(&m.cp, 3, s.prio);
		EXPECT_EQ(s.level, m.cp.cpu_to_pri[3]) << "prio " << s.prio;
		m.check();
	}
}

TEST(cpupri, equal_priority_is_no_target_idle_is)
{
	map m;
	struct cpumask result;
	fake_task p(50);
	p.allow_only({2, 4, 6});
	for (int cpu = 0; cpu < NCPU; cpu++)
		cpupri_set(&m.cp, cpu, 50);
	EXPECT_EQ(0, cpupri_find(&m.cp, p.t, &result));

	/* Idle CPUs outside the task's mask do not count. */
	cpupri_set(&m.cp, 5, MAX_PRIO);
	EXPECT_EQ(0, cpupri_find(&m.cp, p.t, &result));

	cpupri_set(&m.cp, 4, MAX_PRIO);
	cpupri_set(&m.cp, 6, 120);
	ASSERT_EQ(1, cpupri_find(&m.cp, p.t, &result));
	EXPECT_EQ(1u, cpumask_weight(&result));
	EXPECT_TRUE(cpumask_test_cpu(4, &result));

	/* Without an idle CPU the normal one is next, then lower real-time ones. */
	cpupri_set(&m.cp, 4, 51);
	ASSERT_EQ(1, cpupri_find(&m.cp, p.t, &result));
	EXPECT_EQ(1u, cpumask_weight(&result));
	EXPECT_TRUE(cpumask_test_cpu(6, &result));
	cpupri_set(&m.cp, 6, 49);
	ASSERT_EQ(1, cpupri_find(&m.cp, p.t, &result));
	EXPECT_EQ(1u, cpumask_weight(&result));
	EXPECT_TRUE(cpumask_test_cpu(4, &result));
	m.check();
}

TEST(cpupri, deadline_and_idle_priorities_find_nothing)
{
	map m;
	for (int cpu = 0; cpu < NCPU; cpu++)
		cpupri_set(&m.cp, cpu, MAX_PRIO);
	fake_task dl(-1), idle(MAX_PRIO);
	EXPECT_EQ(0, cpupri_find(&m.cp, dl.t, nullptr));
	EXPECT_EQ(0, cpupri_find(&m.cp, idle.t, nullptr));
	fake_task normal(120);
	EXPECT_EQ(1, cpupri_find(&m.cp, normal.t, nullptr));
}

/* Random levels and affinities against a model of the search. */
TEST(cpupri, random_against_model)
{
	map m;
	std::mt19937 rng(12);
	int prio_of[NCPU];
	const int prios[] = {-1, MAX_PRIO, 120, 100, 139, 0, 1, 10, 49, 50, 51, 98, 99};
	for (int cpu = 0; cpu < NCPU; cpu++)
		prio_of[cpu] = -1;

	for (int step = 0; step < 3000; step++) {
		int cpu = (int)(rng() % NCPU);
		prio_of[cpu] = prios[rng() % (sizeof(prios) / sizeof(prios[0]))];
		cpupri_set(&m.cp, cpu, prio_of[cpu]);
		if (step % 50 == 0)
			m.check();

		fake_task p(prios[2 + rng() % (sizeof(prios) / sizeof(prios[0]) - 2)]);
		cpumask_clear(&p.t->cpus_mask);
		for (int c = 0; c < NCPU; c++)
			if (rng() % 3)
				cpumask_set_cpu(c, &p.t->cpus_mask);

		int best = -1;
		for (int c = 0; c < NCPU; c++) {
			int lvl = level_of(prio_of[c]);
			if (cpumask_test_cpu(c, &p.t->cpus_mask) && lvl >= 0 && lvl < level_of(p.t->prio) &&
			    (best < 0 || lvl < best))
				best = lvl;
		}
		struct cpumask result;
		int found = cpupri_find(&m.cp, p.t, &result);
		ASSERT_EQ(best >= 0, found == 1) << "step " << step;
		if (!found)
			continue;
		for (int c = 0; c < NCPU; c++) {
			bool expect = cpumask_test_cpu(c, &p.t->cpus_mask) && level_of(prio_of[c]) == best;
			ASSERT_EQ(expect, cpumask_test_cpu(c, &result)) << "step " << step << " cpu " << c;
		}
	}
	m.check();
}

} // namespace
