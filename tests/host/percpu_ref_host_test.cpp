/*
 * Per-CPU reference counts across CPUs: gets and puts on different CPUs,
 * and a kill racing with threads that keep taking and dropping references.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include "cpus_host.h"
#include <vemro/percpu-refcount.h>
#include <vemro/barrier.h>
#include <vemro/kernel.h>

namespace {

std::atomic<int> released;

void count_release(struct percpu_ref *ref)
{
	released++;
}

unsigned long percpu_value(struct percpu_ref *ref, int cpu)
{
	unsigned long *counters = (unsigned long *)(ref->percpu_count_ptr & ~3UL);
	return *per_cpu_addr(counters, (unsigned int)cpu);
}

} // namespace

TEST(percpu_ref_cpus, get_on_one_cpu_kill_on_another_put_on_a_third)
{
	online_cpus cpus(3);
	struct percpu_ref ref;
	released = 0;
	ASSERT_EQ(0, percpu_ref_init(&ref, count_release, 0, GFP_KERNEL));

	on_cpu(0, [&] { percpu_ref_get(&ref); });
	on_cpu(1, [&] { percpu_ref_kill(&ref); });
	synchronize_rcu();
	EXPECT_EQ(1, atomic_long_read(&ref.count));
	EXPECT_EQ(0, released);
	on_cpu(2, [&] { percpu_ref_put(&ref); });
	EXPECT_EQ(1, released);
	percpu_ref_exit(&ref);
}

TEST(percpu_ref_cpus, gets_and_puts_on_different_cpus_cancel_in_the_sum)
{
	online_cpus cpus(5);
	struct percpu_ref ref;
	released = 0;
	ASSERT_EQ(0, percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL));

	on_cpu(3, [&] { percpu_ref_get_many(&ref, 5); });
	on_cpu(4, [&] { percpu_ref_put_many(&ref, 5); });
	/* The counters wrap: 5 on one CPU, -5 on the other. */
	EXPECT_EQ(5UL, percpu_value(&ref, 3));
	EXPECT_EQ(0UL - 5, percpu_value(&ref, 4));

	percpu_ref_kill(&ref);
	synchronize_rcu();
	EXPECT_EQ(1, released);
	EXPECT_EQ(0, atomic_long_read(&ref.count));
	percpu_ref_exit(&ref);
}

/*
 * Workers on CPUs 1 to 4 take and drop references, some dropped on the
 * next worker's CPU, while the test kills the reference. The stand-in
 * grace period runs callbacks without waiting for other threads' readers,
 * so the test waits for each worker to pass a point outside its read-side
 * sections (an epoch bump) before it ends the grace period.
 */
TEST(percpu_ref_cpus, kill_racing_with_gets_and_puts_releases_exactly_once)
{
	constexpr int WORKERS = 4;
	online_cpus cpus(WORKERS + 1);
	struct percpu_ref ref;
	std::atomic<unsigned long> epoch[WORKERS];
	std::atomic<int> handoff[WORKERS]; /* references parked for the next worker to drop */
	std::atomic<bool> stop{false};
	released = 0;
	ASSERT_EQ(0, percpu_ref_init(&ref, count_release, 0, GFP_KERNEL));
	percpu_ref_get(&ref); /* the test's own, dropped last */
	for (int i = 0; i < WORKERS; i++) {
		epoch[i] = 0;
		handoff[i] = 0;
	}

	std::vector<std::thread> workers;
	for (int i = 0; i < WORKERS; i++) {
		percpu_ref_get(&ref); /* the worker's own, dropped as it ends */
		workers.emplace_back([&, i] {
			vemro_host_set_cpu(i + 1);
			unsigned long n = 0;
			while (!stop.load()) {
				unsigned long k = 1 + n % 3;
				percpu_ref_get_many(&ref, k);
				percpu_ref_put_many(&ref, k);
				if (n % 4 == 0) {
					percpu_ref_get(&ref);
					handoff[i]++;
				}
				int prev = (i + WORKERS - 1) % WORKERS;
				if (handoff[prev].load() > 0) {
					handoff[prev]--;
					percpu_ref_put(&ref);
				}
				epoch[i].fetch_add(1); /* outside any read-side section */
				n++;
			}
			percpu_ref_put(&ref);
		});
	}

	auto quiesce = [&] {
		unsigned long seen[WORKERS];
		smp_mb();
		for (int i = 0; i < WORKERS; i++)
			seen[i] = epoch[i].load();
		for (int i = 0; i < WORKERS; i++)
			while (epoch[i].load() < seen[i] + 2)
				std::this_thread::yield();
	};

	quiesce();
	percpu_ref_kill(&ref);
	quiesce();
	synchronize_rcu();
	EXPECT_TRUE(ref.confirm_switch == nullptr);
	EXPECT_EQ(0, released);
	/* On the shared count now; keep going for a while. */
	quiesce();
	quiesce();
	stop = true;
	for (auto &t : workers)
		t.join();
	EXPECT_EQ(0, released);
	for (int i = 0; i < WORKERS; i++)
		for (; handoff[i] > 0; handoff[i]--)
			percpu_ref_put(&ref);
	EXPECT_EQ(0, released);
	EXPECT_EQ(1, atomic_long_read(&ref.count));
	percpu_ref_put(&ref);
	EXPECT_EQ(1, released);
	EXPECT_EQ(0, atomic_long_read(&ref.count));
	percpu_ref_exit(&ref);
}
