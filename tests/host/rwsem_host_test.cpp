/*
 * Read-write semaphores on real threads: the count word through
 * queueing and wake-up, reader batches, the writer's bounded spin on
 * readers, hand-off on a killed writer, downgrade, and exclusion under
 * contention. The tests steer the shim's
 * tick (jiffies) and clock (sched_clock_cpu) and put them back.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>
#include "lock_threads.h"
#include <vemro/rwsem.h>
#include <vemro/jiffies.h>
#include <vemro/errno.h>

extern "C" u64 vemro_host_clock_ns;

namespace {

unsigned long count_of(const struct rw_semaphore *sem)
{
	return __atomic_load_n((const unsigned long *)&sem->count.counter, __ATOMIC_SEQ_CST);
}

unsigned long owner_of(const struct rw_semaphore *sem)
{
	return __atomic_load_n((const unsigned long *)&sem->owner.counter, __ATOMIC_SEQ_CST);
}

/* Puts the tick and the clock back as a test found them. */
struct time_restore {
	unsigned long j = jiffies;
	u64 clock = vemro_host_clock_ns;
	~time_restore()
	{
		jiffies = j;
		vemro_host_clock_ns = clock;
	}
};

class rwsem_host : public ::testing::Test {
protected:
	void SetUp() override
	{
		vemro_host_percpu_startup();
		init_rwsem(&sem);
	}
	struct rw_semaphore sem;
	time_restore times;
};

} // namespace

TEST_F(rwsem_host, uncontended_counts)
{
	down_read(&sem);
	down_read(&sem);
	EXPECT_EQ(0x200UL, count_of(&sem));
	EXPECT_EQ((unsigned long)current | RWSEM_READER_OWNED, owner_of(&sem));
	EXPECT_EQ(0, down_write_trylock(&sem));
	EXPECT_EQ(1, down_read_trylock(&sem));
	up_read(&sem);
	up_read(&sem);
	up_read(&sem);
	EXPECT_EQ(0UL, count_of(&sem));

	down_write(&sem);
	EXPECT_EQ(RWSEM_WRITER_LOCKED, count_of(&sem));
	EXPECT_EQ((unsigned long)current, owner_of(&sem));
	EXPECT_EQ(0, down_read_trylock(&sem));
	EXPECT_EQ(0, down_write_trylock(&sem));
	downgrade_write(&sem);
	EXPECT_EQ(0x100UL, count_of(&sem));
	EXPECT_EQ((unsigned long)current | RWSEM_READER_OWNED, owner_of(&sem));
	up_read(&sem);

	ASSERT_EQ(0, down_write_killable(&sem));
	up_write(&sem);
	ASSERT_EQ(0, down_read_killable(&sem));
	up_read(&sem);
	{
		rwsem_write_guard w(&sem);
		EXPECT_EQ(RWSEM_WRITER_LOCKED, count_of(&sem));
	}
	{
		rwsem_read_guard r(&sem);
		EXPECT_EQ(0x100UL, count_of(&sem));
	}
	EXPECT_EQ(0UL, count_of(&sem));
	/* The last reader stays named: a hint for spinners, not cleared on release. */
	EXPECT_EQ((unsigned long)current | RWSEM_READER_OWNED, owner_of(&sem));
}

/*
 * Ten readers hold it; a writer spins on them until the clock passes
 * (20 + 10) / 2 = 15 microseconds, marks the semaphore not spinnable and
 * queues; the last reader out wakes it and it takes the lock.
 */
TEST_F(rwsem_host, a_writer_spins_on_readers_for_a_bounded_time_then_queues)
{
	vemro_host_clock_ns = 1000000;
	for (int i = 0; i < 10; i++)
		down_read(&sem);
	EXPECT_EQ(0xa00UL, count_of(&sem));

	std::atomic<unsigned long> count_held{0}, owner_held{0};
	std::atomic<bool> release{false};
	task_thread writer(1, [&] {
		on_cpu_mark mark;
		down_write(&sem);
		count_held = count_of(&sem);
		owner_held = owner_of(&sem);
		wait_until([&] { return release.load(); });
		up_write(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return osq_is_locked(&sem.osq); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	vemro_host_clock_ns = 1000000 + 14000;
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(0xa00UL, count_of(&sem)) << "gave up spinning before its time";

	vemro_host_clock_ns = 1000000 + 15001;
	ASSERT_TRUE(wait_until([&] { return count_of(&sem) == 0xa02UL && writer.sleeping(); }));
	EXPECT_EQ((unsigned long)current | RWSEM_READER_OWNED | RWSEM_NONSPINNABLE, owner_of(&sem));

	for (int i = 0; i < 9; i++)
		up_read(&sem);
	EXPECT_EQ(0x102UL, count_of(&sem));
	up_read(&sem);
	ASSERT_TRUE(wait_until([&] { return count_held.load() != 0; }));
	/* The only waiter: the waiters bit went with it. Readers are told not to spin on it. */
	EXPECT_EQ(RWSEM_WRITER_LOCKED, count_held.load());
	EXPECT_EQ((unsigned long)writer.task() | RWSEM_RD_NONSPINNABLE, owner_held.load());
	release = true;
	writer.join();
	EXPECT_EQ(0UL, count_of(&sem));
}

/* The writer's release wakes every queued reader at once, also the one behind a writer. */
TEST_F(rwsem_host, up_write_lets_all_queued_readers_in_and_leaves_the_writer_queued)
{
	down_write(&sem);
	std::atomic<int> in{0};
	std::atomic<bool> release{false}, writer_in{false};
	std::deque<std::unique_ptr<task_thread>> threads;
	auto reader = [&] {
		down_read(&sem);
		in++;
		wait_until([&] { return release.load(); });
		up_read(&sem);
	};
	for (int i = 0; i < 5; i++) {
		if (i == 3)
			threads.push_back(std::make_unique<task_thread>(i + 1, [&] {
				down_write(&sem);
				writer_in = true;
				up_write(&sem);
			}));
		else
			threads.push_back(std::make_unique<task_thread>(i + 1, reader));
		ASSERT_TRUE(wait_until([&] { return threads.back()->sleeping(); }));
	}
	EXPECT_EQ(RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS, count_of(&sem));

	up_write(&sem);
	EXPECT_EQ(0x400UL | RWSEM_FLAG_WAITERS, count_of(&sem));
	ASSERT_TRUE(wait_until([&] { return in.load() == 4; }));
	EXPECT_FALSE(writer_in.load());

	release = true;
	for (auto &t : threads)
		t->join();
	EXPECT_TRUE(writer_in.load());
	EXPECT_EQ(0UL, count_of(&sem));
}

TEST_F(rwsem_host, three_hundred_queued_readers_come_in_two_batches)
{
	const int nreaders = 300;
	down_write(&sem);
	std::atomic<int> in{0};
	std::atomic<bool> release{false};
	std::deque<std::unique_ptr<task_thread>> threads;
	for (int i = 0; i < nreaders; i++) {
		threads.push_back(std::make_unique<task_thread>(i % (VEMRO_HOST_CPUS - 1) + 1, [&] {
			down_read(&sem);
			in++;
			wait_until([&] { return release.load(); });
			up_read(&sem);
		}));
		ASSERT_TRUE(wait_until([&] { return threads.back()->sleeping(); }));
	}

	up_write(&sem);
	EXPECT_EQ(256UL * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS, count_of(&sem));
	ASSERT_TRUE(wait_until([&] { return in.load() == 256; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(256, in.load());

	/* The last of the first batch to leave wakes the other 44. */
	release = true;
	ASSERT_TRUE(wait_until([&] { return in.load() == nreaders; }));
	for (auto &t : threads)
		t->join();
	EXPECT_EQ(0UL, count_of(&sem));
}

TEST_F(rwsem_host, read_trylock_fails_under_a_writer_or_with_waiters)
{
	down_read(&sem);
	int got = -1;
	auto try_read = [&] {
		task_thread t(1, [&] {
			got = down_read_trylock(&sem);
			if (got)
				up_read(&sem);
		});
		t.join();
		return got;
	};
	EXPECT_EQ(1, try_read());

	/* A writer queues (told not to spin on these readers). */
	__atomic_fetch_or((unsigned long *)&sem.owner.counter, RWSEM_WR_NONSPINNABLE, __ATOMIC_SEQ_CST);
	std::atomic<bool> release{false};
	task_thread writer(2, [&] {
		down_write(&sem);
		wait_until([&] { return release.load(); });
		up_write(&sem);
	});
	ASSERT_TRUE(wait_until([&] { return writer.sleeping(); }));
	EXPECT_EQ(0x102UL, count_of(&sem));
	EXPECT_EQ(0, try_read());

	up_read(&sem);
	ASSERT_TRUE(wait_until([&] { return count_of(&sem) == RWSEM_WRITER_LOCKED; }));
	EXPECT_EQ(0, try_read());
	release = true;
	writer.join();
	EXPECT_EQ(1, try_read());
	EXPECT_EQ(0UL, count_of(&sem));
}

TEST_F(rwsem_host, downgrade_lets_queued_readers_in_beside_the_downgrader)
{
	down_write(&sem);
	std::atomic<int> in{0};
	std::atomic<bool> release{false};
	std::deque<std::unique_ptr<task_thread>> threads;
	for (int i = 0; i < 2; i++) {
		threads.push_back(std::make_unique<task_thread>(i + 1, [&] {
			down_read(&sem);
			in++;
			wait_until([&] { return release.load(); });
			up_read(&sem);
		}));
		ASSERT_TRUE(wait_until([&] { return threads.back()->sleeping(); }));
	}
	downgrade_write(&sem);
	EXPECT_EQ(0x300UL, count_of(&sem));
	ASSERT_TRUE(wait_until([&] { return in.load() == 2; }));
	EXPECT_EQ(0, down_write_trylock(&sem));
	release = true;
	for (auto &t : threads)
		t->join();
	up_read(&sem);
	EXPECT_EQ(0UL, count_of(&sem));
}

/* A writer that waited past its tick sets hand-off; killed, it takes the bit away again. */
TEST_F(rwsem_host, a_killed_writer_removes_its_hand_off)
{
	down_write(&sem);
	int ret = 1;
	task_thread writer(1, [&] { ret = down_write_killable(&sem); });
	ASSERT_TRUE(wait_until([&] { return writer.sleeping(); }));
	EXPECT_EQ(RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS, count_of(&sem));

	/* A plain signal does not end it. */
	writer.signal(false);
	jiffies = jiffies + 10;
	wake_up_process(writer.task());
	ASSERT_TRUE(wait_until([&] {
		return count_of(&sem) == (RWSEM_WRITER_LOCKED | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF) &&
		       writer.sleeping();
	}));
	EXPECT_FALSE(writer.done());

	writer.signal(true);
	writer.join();
	EXPECT_EQ(-EINTR, ret);
	EXPECT_EQ(RWSEM_WRITER_LOCKED, count_of(&sem));

	int rret = 1;
	task_thread reader(2, [&] { rret = down_read_killable(&sem); });
	ASSERT_TRUE(wait_until([&] { return reader.sleeping(); }));
	reader.signal(true);
	reader.join();
	EXPECT_EQ(-EINTR, rret);
	EXPECT_EQ(RWSEM_WRITER_LOCKED, count_of(&sem));
	up_write(&sem);
	EXPECT_EQ(0UL, count_of(&sem));
}

/*
 * Exclusion and progress: writers keep two words equal only under the
 * write lock, readers check them, while a ticker moves the tick and the
 * clock so that hand-off and the bounded spins come into play. With the
 * tasks marked running, both kinds spin too.
 */
class rwsem_contention : public ::testing::TestWithParam<bool> {};

TEST_P(rwsem_contention, readers_never_see_a_half_done_write)
{
	vemro_host_percpu_startup();
	time_restore times;
	const bool spin = GetParam();
	struct rw_semaphore sem;
	init_rwsem(&sem);
	volatile long a = 0, b = 0;
	std::atomic<long> torn{0}, writes{0}, reads{0};
	std::atomic<int> writers_inside{0}, overlap{0};
	std::atomic<bool> stop{false}, go{false};

	std::thread ticker([&] {
		while (!stop.load()) {
			std::this_thread::sleep_for(std::chrono::microseconds(500));
			__atomic_fetch_add(&vemro_host_clock_ns, 20000, __ATOMIC_SEQ_CST);
			__atomic_fetch_add((unsigned long *)&jiffies, 1, __ATOMIC_SEQ_CST);
		}
	});
	{
		std::deque<std::unique_ptr<task_thread>> threads;
		for (int t = 0; t < 8; t++)
			threads.push_back(std::make_unique<task_thread>(t + 1, [&, t] {
				std::unique_ptr<on_cpu_mark> mark;
				if (spin)
					mark = std::make_unique<on_cpu_mark>();
				wait_until([&] { return go.load(); });
				for (int r = 0; r < 3000; r++) {
					int kind = (t * 7 + r) % 8;
					if (kind < 2) {
						if (kind == 0) {
							down_write(&sem);
						} else if (down_write_killable(&sem)) {
							abort();
						}
						if (writers_inside.fetch_add(1))
							overlap++;
						a = a + 1;
						b = b + 1;
						writes++;
						writers_inside--;
						if (r % 3 == 0) {
							downgrade_write(&sem);
							if (a != b)
								torn++;
							up_read(&sem);
						} else {
							up_write(&sem);
						}
					} else {
						if (kind == 2) {
							while (!down_read_trylock(&sem))
								std::this_thread::yield();
						} else if (kind == 3) {
							if (down_read_killable(&sem))
								abort();
						} else {
							down_read(&sem);
						}
						if (writers_inside.load())
							overlap++;
						if (a != b)
							torn++;
						reads++;
						up_read(&sem);
					}
				}
			}));
		go = true;
	}
	stop = true;
	ticker.join();
	EXPECT_EQ(0, torn.load());
	EXPECT_EQ(0, overlap.load());
	EXPECT_EQ(writes.load(), (long)a);
	EXPECT_EQ(8 * 3000L, writes.load() + reads.load());
	EXPECT_EQ(0UL, count_of(&sem));
	EXPECT_FALSE(osq_is_locked(&sem.osq));
}

INSTANTIATE_TEST_SUITE_P(spin, rwsem_contention, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? std::string("owners_running") : std::string("owners_asleep");
			 });
