/*
 * Per-CPU read-write semaphores on real threads: readers that move CPUs,
 * a writer that waits for readers to drain and holds new ones off, and
 * the set-up and tear-down failure paths.
 */
#include <gtest/gtest.h>
#include <atomic>
#include "lock_threads.h"
#include <vemro/percpu-rwsem.h>
#include <vemro/errno.h>
#include <vemro/string.h>

namespace {

int cpu_count(struct percpu_rw_semaphore *sem, int cpu)
{
	return __atomic_load_n(per_cpu_ptr(sem->read_count, cpu), __ATOMIC_SEQ_CST);
}

} // namespace

TEST(percpu_rwsem_host, a_reader_moving_cpus_leaves_counts_that_sum_to_zero)
{
	vemro_host_percpu_startup();
	struct percpu_rw_semaphore sem;
	ASSERT_EQ(0, percpu_init_rwsem(&sem));

	task_thread r(1, [&] {
		percpu_down_read(&sem);
		vemro_host_set_cpu(2);
		percpu_up_read(&sem);
	});
	r.join();
	EXPECT_EQ(1, cpu_count(&sem, 1));
	EXPECT_EQ(-1, cpu_count(&sem, 2));

	/* The writer sees no reader and goes on. */
	percpu_down_write(&sem);
	EXPECT_EQ(1, sem.readers_block);
	EXPECT_FALSE(rcu_sync_is_idle(&sem.rss));
	percpu_up_write(&sem);
	EXPECT_EQ(0, sem.readers_block);
	/* The fast path comes back after a grace period. */
	synchronize_rcu();
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
	EXPECT_EQ(nullptr, sem.read_count);
}

TEST(percpu_rwsem_host, the_writer_waits_for_readers_and_blocks_new_ones)
{
	vemro_host_percpu_startup();
	struct percpu_rw_semaphore sem;
	ASSERT_EQ(0, percpu_init_rwsem(&sem));

	task_thread holder(1, [&] { percpu_down_read(&sem); });
	holder.join();

	std::atomic<bool> written{false}, release{false};
	task_thread writer(2, [&] {
		percpu_down_write(&sem);
		written = true;
		wait_until([&] { return release.load(); });
		percpu_up_write(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return writer.sleeping() && __atomic_load_n(&sem.readers_block, __ATOMIC_SEQ_CST); }));
	EXPECT_FALSE(written.load());

	/* A read trylock now backs out and leaves the counts as they were. */
	int got = -1;
	task_thread tryer(3, [&] { got = percpu_down_read_trylock(&sem); });
	tryer.join();
	EXPECT_EQ(0, got);
	EXPECT_EQ(1, cpu_count(&sem, 1));
	EXPECT_EQ(0, cpu_count(&sem, 3));

	/* The reader leaves (from another CPU): the writer is woken and goes in. */
	task_thread leaver(4, [&] { percpu_up_read(&sem); });
	leaver.join();
	ASSERT_TRUE(wait_until([&] { return written.load(); }));

	/* A new reader sleeps behind the writer until it leaves. */
	std::atomic<bool> read_in{false};
	task_thread late(5, [&] {
		percpu_down_read(&sem);
		read_in = true;
		percpu_up_read(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return late.sleeping(); }));
	EXPECT_FALSE(read_in.load());
	release = true;
	writer.join();
	late.join();
	EXPECT_TRUE(read_in.load());

	int sum = 0;
	for (int cpu = 0; cpu < VEMRO_HOST_CPUS; cpu++)
		sum += cpu_count(&sem, cpu);
	EXPECT_EQ(0, sum);
	percpu_free_rwsem(&sem);
}

TEST(percpu_rwsem_host, init_failure_and_free_of_a_never_initialised_semaphore)
{
	vemro_host_percpu_startup();
	struct percpu_rw_semaphore sem;
	memset(&sem, 0, sizeof(sem));
	percpu_free_rwsem(&sem);
	EXPECT_EQ(nullptr, sem.read_count);

	vemro_host_alloc_fail_after(0);
	int ret = percpu_init_rwsem(&sem);
	vemro_host_alloc_fail_after(-1);
	EXPECT_EQ(-ENOMEM, ret);
	percpu_free_rwsem(&sem);
	EXPECT_EQ(nullptr, sem.read_count);
}
