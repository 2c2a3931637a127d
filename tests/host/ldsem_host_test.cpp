/*
 * The line-discipline semaphore on real threads: readers share it, a
 * waiting writer makes new readers queue, a writer that gives up lets the
 * readers behind it in, and time-outs leave the count as it was.
 */
#include <gtest/gtest.h>
#include <atomic>
#include "lock_threads.h"
#include <vemro/tty_ldisc.h>
#include <vemro/jiffies.h>

namespace {

long count_of(struct ld_semaphore *sem)
{
	return atomic_long_read(&sem->count);
}

unsigned int readers_waiting(struct ld_semaphore *sem) __no_thread_safety
{
	raw_spin_irq_guard g(&sem->wait_lock);
	return sem->wait_readers;
}

} // namespace

TEST(ldsem_host, readers_share_and_any_holder_stops_a_writer_trylock)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);

	EXPECT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
	EXPECT_EQ(1, ldsem_down_read_trylock(&sem));
	EXPECT_EQ(2, count_of(&sem));
	EXPECT_EQ(0, ldsem_down_write_trylock(&sem));
	ldsem_up_read(&sem);
	EXPECT_EQ(0, ldsem_down_write_trylock(&sem));
	ldsem_up_read(&sem);
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));

	EXPECT_EQ(1, ldsem_down_write_trylock(&sem));
	EXPECT_EQ(LDSEM_WRITE_BIAS, count_of(&sem));
	EXPECT_EQ(0, ldsem_down_read_trylock(&sem));
	EXPECT_EQ(0, ldsem_down_write_trylock(&sem));
	/* No time to wait: both sides give up at once and leave the count as it was. */
	EXPECT_EQ(0, ldsem_down_read(&sem, 0));
	EXPECT_EQ(0, ldsem_down_write(&sem, 0));
	EXPECT_EQ(LDSEM_WRITE_BIAS, count_of(&sem));
	ldsem_up_write(&sem);
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));
}

TEST(ldsem_host, a_waiting_writer_queues_new_readers_and_gets_it_before_them)
{
	struct ld_semaphore sem;
	std::atomic<int> order{0}, writer_at{0}, reader_at{0};
	init_ldsem(&sem);

	ASSERT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
	ASSERT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));

	task_thread writer(1, [&] {
		EXPECT_EQ(1, ldsem_down_write(&sem, MAX_SCHEDULE_TIMEOUT));
		writer_at = ++order;
		ldsem_up_write(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return writer.sleeping(); }));
	EXPECT_LT(count_of(&sem), 0);

	/* A reader arriving now waits behind the writer, although readers hold it. */
	task_thread reader(2, [&] {
		EXPECT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
		reader_at = ++order;
		ldsem_up_read(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return readers_waiting(&sem) == 1; }));
	EXPECT_EQ(0, ldsem_down_read_trylock(&sem));

	ldsem_up_read(&sem);
	EXPECT_EQ(0, writer_at.load());
	ldsem_up_read(&sem);
	writer.join();
	reader.join();
	EXPECT_EQ(1, writer_at.load());
	EXPECT_EQ(2, reader_at.load());
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));
}

TEST(ldsem_host, a_writer_that_times_out_lets_the_queued_readers_in)
{
	struct ld_semaphore sem;
	std::atomic<int> readers_in{0};
	std::atomic<bool> release{false};
	init_ldsem(&sem);

	/*
	 * A reader holds it for the whole test; the writer behind it waits two
	 * seconds, long enough for a loaded machine to queue the readers first.
	 */
	ASSERT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
	task_thread writer(1, [&] { EXPECT_EQ(0, ldsem_down_write(&sem, 2 * HZ)); });
	ASSERT_TRUE(wait_until([&] { return writer.sleeping(); }));

	auto read_and_hold = [&] {
		EXPECT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
		readers_in++;
		while (!release.load())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ldsem_up_read(&sem);
	};
	task_thread r1(2, read_and_hold);
	task_thread r2(3, read_and_hold);
	EXPECT_TRUE(wait_until([&] { return readers_waiting(&sem) == 2; }));

	writer.join();
	ASSERT_TRUE(wait_until([&] { return readers_in.load() == 2; }));
	EXPECT_EQ(0u, readers_waiting(&sem));
	EXPECT_EQ(3, count_of(&sem));
	release = true;
	r1.join();
	r2.join();
	ldsem_up_read(&sem);
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));
}

TEST(ldsem_host, a_reader_that_times_out_leaves_the_writer_alone)
{
	struct ld_semaphore sem;
	init_ldsem(&sem);

	ASSERT_EQ(1, ldsem_down_write(&sem, MAX_SCHEDULE_TIMEOUT));
	task_thread reader(1, [&] { EXPECT_EQ(0, ldsem_down_read(&sem, 5)); });
	reader.join();
	EXPECT_EQ(0u, readers_waiting(&sem));
	EXPECT_EQ(LDSEM_WRITE_BIAS, count_of(&sem));

	/* Readers still waiting when the writer leaves are all granted. */
	std::atomic<int> in{0};
	task_thread r1(1, [&] {
		EXPECT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
		in++;
	});
	task_thread r2(2, [&] {
		EXPECT_EQ(1, ldsem_down_read(&sem, MAX_SCHEDULE_TIMEOUT));
		in++;
	});
	ASSERT_TRUE(wait_until([&] { return readers_waiting(&sem) == 2; }));
	ldsem_up_write(&sem);
	r1.join();
	r2.join();
	EXPECT_EQ(2, in.load());
	EXPECT_EQ(2, count_of(&sem));
	ldsem_up_read(&sem);
	ldsem_up_read(&sem);
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));
}

TEST(ldsem_host, readers_and_writers_never_overlap)
{
	struct ld_semaphore sem;
	std::atomic<int> readers{0}, writers{0}, bad{0};
	init_ldsem(&sem);

	auto worker = [&](int id) {
		for (int i = 0; i < 2000; i++) {
			if ((i + id) % 5 == 0) {
				if (!ldsem_down_write(&sem, (i & 1) ? 1 : MAX_SCHEDULE_TIMEOUT))
					continue;
				if (writers.fetch_add(1) != 0 || readers.load() != 0)
					bad++;
				writers--;
				ldsem_up_write(&sem);
			} else {
				if (!ldsem_down_read(&sem, (i & 2) ? 1 : MAX_SCHEDULE_TIMEOUT))
					continue;
				readers++;
				if (writers.load() != 0)
					bad++;
				readers--;
				ldsem_up_read(&sem);
			}
		}
	};
	task_thread a(0, [&] { worker(0); });
	task_thread b(1, [&] { worker(1); });
	task_thread c(2, [&] { worker(2); });
	task_thread d(3, [&] { worker(3); });
	a.join();
	b.join();
	c.join();
	d.join();
	EXPECT_EQ(0, bad.load());
	EXPECT_EQ(LDSEM_UNLOCKED, count_of(&sem));
	raw_spin_irq_guard g(&sem.wait_lock);
	EXPECT_TRUE(list_empty(&sem.read_wait));
	EXPECT_TRUE(list_empty(&sem.write_wait));
}
