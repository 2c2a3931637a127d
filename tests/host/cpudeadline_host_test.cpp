/*
 * The deadline CPU heap over many fake CPUs: fixed cases, then random
 * inserts, updates and removals against a model (a deadline per CPU and a
 * free mask), with the heap shape and the position index checked after
 * every step. Deadlines sit around the 64-bit wrap so that every ordering
 * goes through the wrap-safe comparison.
 */
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include "host_names.h"
#include "../../kernel/sched/sched.h"
#include "warn_hook.h"

namespace {

constexpr unsigned int NCPU = 64;
/* Near the wrap: a later deadline may be numerically smaller. */
constexpr u64 BASE = U64_MAX - 5000;

/* The heap of a test, with its CPUs present for as long as it lives. */
struct heap_fixture {
	struct cpudl cp;
	bool was_present[NCPU];

	heap_fixture()
	{
		for (unsigned int cpu = 0; cpu < NCPU; cpu++) {
			was_present[cpu] = cpu_present(cpu);
			set_cpu_present(cpu, true);
		}
		EXPECT_EQ(0, cpudl_init(&cp));
	}
	~heap_fixture()
	{
		cpudl_cleanup(&cp);
		for (unsigned int cpu = 0; cpu < NCPU; cpu++)
			set_cpu_present(cpu, was_present[cpu]);
	}
	int root_cpu() const { return cp.size ? cp.elements[0].cpu : -1; }
};

/* A task that may run on @allowed, with absolute deadline @deadline. */
struct fake_task {
	std::unique_ptr<task_struct> t{new task_struct()};
	explicit fake_task(u64 deadline, std::initializer_list<unsigned int> allowed = {})
	{
		cpumask_clear(&t->cpus_mask);
		if (allowed.size() == 0)
			for (unsigned int cpu = 0; cpu < NCPU; cpu++)
				cpumask_set_cpu(cpu, &t->cpus_mask);
		for (unsigned int cpu : allowed)
			cpumask_set_cpu(cpu, &t->cpus_mask);
		t->cpus_ptr = &t->cpus_mask;
		t->nr_cpus_allowed = (int)cpumask_weight(&t->cpus_mask);
		t->dl.deadline = deadline;
	}
};

/* The heap's invariants, and its agreement with the model; null when all hold. */
const char *check_heap(const struct cpudl &cp, const bool in_heap[], const u64 dl[], const bool free_cpu[])
{
	int count = 0;
	for (unsigned int cpu = 0; cpu < NCPU; cpu++) {
		if (in_heap[cpu]) {
			count++;
			int idx = cp.elements[cpu].idx;
			if (idx < 0 || idx >= cp.size)
				return "a CPU of the model has no slot";
			if (cp.elements[idx].cpu != (int)cpu || cp.elements[idx].dl != dl[cpu])
				return "the slot of a CPU holds another CPU or deadline";
		} else if (cp.elements[cpu].idx != -1) {
			return "a CPU not in the model has a slot";
		}
		if (cpumask_test_cpu(cpu, &cp.free_cpus) != free_cpu[cpu])
			return "free_cpus differs from the model";
	}
	if (count != cp.size)
		return "size differs from the model";
	for (int k = 1; k < cp.size; k++)
		if (dl_time_before(cp.elements[(k - 1) / 2].dl, cp.elements[k].dl))
			return "a child is later than its parent";
	return nullptr;
}

TEST(cpudl, fixed_cases)
{
	heap_fixture h;
	struct cpudl *cp = &h.cp;

	/* 100, 300, 200: the latest is at the root; clearing it promotes the next latest. */
	cpudl_set(cp, 0, BASE + 100);
	cpudl_set(cp, 1, BASE + 300);
	cpudl_set(cp, 2, BASE + 200);
	EXPECT_EQ(1, h.root_cpu());
	EXPECT_FALSE(cpumask_test_cpu(1, &cp->free_cpus));
	cpudl_clear(cp, 1);
	EXPECT_EQ(2, h.root_cpu());
	EXPECT_TRUE(cpumask_test_cpu(1, &cp->free_cpus));
	EXPECT_EQ(-1, cp->elements[1].idx);

	/* An earlier deadline moves the root down, a later one moves a leaf up (across the wrap). */
	cpudl_set(cp, 2, BASE + 50);
	EXPECT_EQ(0, h.root_cpu());
	cpudl_set(cp, 2, BASE + 6000); /* wraps to a small number, still the latest */
	EXPECT_EQ(2, h.root_cpu());
	EXPECT_LT(cp->elements[0].dl, BASE);

	/* Clearing a CPU that is not in the heap changes nothing, free_cpus included. */
	struct cpumask before = cp->free_cpus;
	int size = cp->size;
	cpudl_clear(cp, 7);
	EXPECT_TRUE(cpumask_equal(&before, &cp->free_cpus));
	EXPECT_EQ(size, cp->size);
	EXPECT_FALSE(cpumask_test_cpu(7, &cp->free_cpus));

	/* With free allowed CPUs the search answers all of them and ignores the heap. */
	cpudl_set_freecpu(cp, 5);
	cpudl_set_freecpu(cp, 9);
	fake_task early(BASE, {1, 5, 9, 11});
	struct cpumask later;
	cpumask_clear(&later);
	EXPECT_EQ(1, cpudl_find(cp, early.t.get(), &later));
	EXPECT_EQ(3u, cpumask_weight(&later));
	EXPECT_TRUE(cpumask_test_cpu(1, &later) && cpumask_test_cpu(5, &later) && cpumask_test_cpu(9, &later));

	/* No free CPU allowed: the root is the answer when the task's deadline is earlier. */
	fake_task bound(BASE, {0, 2});
	cpumask_clear(&later);
	EXPECT_EQ(1, cpudl_find(cp, bound.t.get(), &later));
	EXPECT_EQ(1u, cpumask_weight(&later));
	EXPECT_TRUE(cpumask_test_cpu(2, &later));
	EXPECT_EQ(1, cpudl_find(cp, bound.t.get(), nullptr));

	/* Equal to the root's deadline, or not allowed there: no candidate. */
	fake_task equal(cp->elements[0].dl, {0, 2});
	EXPECT_EQ(0, cpudl_find(cp, equal.t.get(), nullptr));
	fake_task elsewhere(BASE, {0});
	EXPECT_EQ(0, cpudl_find(cp, elsewhere.t.get(), nullptr));
}

TEST(cpudl, random_operations_keep_heap_and_index)
{
	heap_fixture h;
	struct cpudl *cp = &h.cp;
	bool in_heap[NCPU] = {}, free_cpu[NCPU] = {};
	u64 dl[NCPU] = {};
	std::mt19937_64 rng(142);

	for (int step = 0; step < 20000; step++) {
		unsigned int cpu = rng() % NCPU;
		unsigned int op = rng() % 8;
		if (op < 5) {
			/* Insert or update; small ranges make equal deadlines common. */
			dl[cpu] = BASE + rng() % (step & 1 ? 64 : 10000);
			cpudl_set(cp, (int)cpu, dl[cpu]);
			/* Only an insertion takes the CPU out of the free mask. */
			if (!in_heap[cpu])
				free_cpu[cpu] = false;
			in_heap[cpu] = true;
		} else if (op < 7) {
			cpudl_clear(cp, (int)cpu);
			if (in_heap[cpu])
				free_cpu[cpu] = true;
			in_heap[cpu] = false;
		} else {
			bool set = rng() & 1;
			if (set)
				cpudl_set_freecpu(cp, (int)cpu);
			else
				cpudl_clear_freecpu(cp, (int)cpu);
			free_cpu[cpu] = set;
		}
		const char *err = check_heap(*cp, in_heap, dl, free_cpu);
		ASSERT_TRUE(err == nullptr) << err << " at step " << step << ", cpu " << cpu << ", op " << op;

		/* The root holds a latest deadline of the model. */
		if (cp->size) {
			for (unsigned int c = 0; c < NCPU; c++) {
				if (!in_heap[c])
					continue;
				ASSERT_FALSE(dl_time_before(cp->elements[0].dl, dl[c])) << "step " << step;
			}
		}
	}
}

TEST(cpudl, init_and_cpus_outside_the_array)
{
	heap_fixture h;
	struct cpudl *cp = &h.cp;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		ASSERT_EQ(-1, cp->elements[cpu].idx);
	EXPECT_EQ(0, cp->size);
	EXPECT_TRUE(cpumask_empty(&cp->free_cpus));

	/* A CPU number beyond the array is warned about and refused, never written. */
	size_t warned = host_warn_count();
	cpudl_set(cp, (int)nr_cpu_ids, BASE);
	cpudl_clear(cp, -1);
	EXPECT_EQ(warned + 2, host_warn_count());
	EXPECT_EQ(0, cp->size);
}

} // namespace
