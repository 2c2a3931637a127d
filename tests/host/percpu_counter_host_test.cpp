/*
 * Per-CPU counters across CPUs: concurrent adds summing exactly, the
 * comparison with deltas on several CPUs, and CPU hot-plug (the batch
 * follows the online CPUs, a dead CPU's delta is folded).
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "cpus_host.h"
#include <vemro/percpu_counter.h>
#include <asm/percpu.h>

TEST(percpu_counter_cpus, concurrent_adds_on_eight_cpus_sum_exactly)
{
	online_cpus cpus(8);
	struct percpu_counter c;
	ASSERT_EQ(0, percpu_counter_init(&c, 0, GFP_KERNEL));

	std::vector<std::thread> threads;
	for (int cpu = 0; cpu < 8; cpu++)
		threads.emplace_back([&c, cpu] {
			vemro_host_set_cpu(cpu);
			/* Runs that cross the batch in both directions. */
			for (int i = 0; i < 20000; i++)
				percpu_counter_add(&c, (i * 7 + cpu) % 41 - 17);
		});
	for (auto &t : threads)
		t.join();

	s64 want = 0;
	for (int cpu = 0; cpu < 8; cpu++)
		for (int i = 0; i < 20000; i++)
			want += (i * 7 + cpu) % 41 - 17;
	EXPECT_EQ(want, percpu_counter_sum(&c));
	s64 off = percpu_counter_read(&c) - want;
	EXPECT_LT(off < 0 ? -off : off, (s64)percpu_counter_batch * 8);
	percpu_counter_destroy(&c);
}

TEST(percpu_counter_cpus, compare_near_the_error_bound_with_deltas_on_four_cpus)
{
	online_cpus cpus(4);
	struct percpu_counter c;
	ASSERT_EQ(0, percpu_counter_init(&c, 1000, GFP_KERNEL));
	for (int cpu = 0; cpu < 4; cpu++)
		on_cpu(cpu, [&] { percpu_counter_add_batch(&c, 31, 32); });
	ASSERT_EQ(1000, percpu_counter_read(&c));
	ASSERT_EQ(1124, percpu_counter_sum(&c));

	/* The error bound is 32 x 4 = 128. */
	const struct {
		s64 rhs;
		int result;
	} cases[] = {
		{1100, 1},   /* rough says below, the sum says above */
		{1124, 0},
		{1125, -1},
		{1128, -1},  /* distance 128: summed */
		{1129, -1},  /* rough */
		{872, 1},
		{871, 1},
	};
	for (const auto &k : cases)
		EXPECT_EQ(k.result, __percpu_counter_compare(&c, k.rhs, 32)) << "rhs " << k.rhs;
	percpu_counter_destroy(&c);
}

TEST(percpu_counter_cpus, the_batch_follows_the_online_cpus)
{
	{
		online_cpus four(4);
		EXPECT_EQ(32, percpu_counter_batch);
		{
			online_cpus twenty(20);
			EXPECT_EQ(40, percpu_counter_batch);
		}
		EXPECT_EQ(32, percpu_counter_batch);
	}
	EXPECT_EQ(32, percpu_counter_batch);
}

TEST(percpu_counter_cpus, a_dead_cpus_delta_moves_into_the_count)
{
	online_cpus cpus(3);
	struct percpu_counter a, b;
	ASSERT_EQ(0, percpu_counter_init(&a, 100, GFP_KERNEL));
	ASSERT_EQ(0, percpu_counter_init(&b, 0, GFP_KERNEL));
	ASSERT_EQ(0, cpu_up(3));
	on_cpu(3, [&] {
		percpu_counter_add(&a, 17);
		percpu_counter_add(&b, -5);
	});
	on_cpu(1, [&] { percpu_counter_add(&a, 4); });
	ASSERT_EQ(121, percpu_counter_sum(&a));

	ASSERT_EQ(0, cpu_down(3));
	EXPECT_EQ(117, percpu_counter_read(&a));
	EXPECT_EQ(0, *per_cpu_addr(a.counters, 3));
	EXPECT_EQ(121, percpu_counter_sum(&a));
	EXPECT_EQ(-5, percpu_counter_read(&b));
	EXPECT_EQ(-5, percpu_counter_sum(&b));
	/* CPU 1 is still online: its delta stays. */
	EXPECT_EQ(4, *per_cpu_addr(a.counters, 1));
	percpu_counter_destroy(&a);
	percpu_counter_destroy(&b);
}
