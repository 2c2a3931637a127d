/*
 * Counting semaphores on real threads: direct hand-over to the first
 * waiter, FIFO order, the trylock's reversed result, time-outs and
 * signals, and the holder limit under contention.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include "lock_threads.h"
#include <vemro/semaphore.h>
#include <vemro/errno.h>

namespace {

unsigned int count_of(struct semaphore *sem) __no_thread_safety
{
	raw_spin_guard g(&sem->lock);
	return sem->count;
}

bool no_waiters(struct semaphore *sem) __no_thread_safety
{
	raw_spin_guard g(&sem->lock);
	return list_empty(&sem->wait_list);
}

} // namespace

TEST(semaphore_host, up_hands_the_semaphore_to_the_sleeper_without_touching_the_count)
{
	struct semaphore sem;
	sema_init(&sem, 2);
	down(&sem);
	down(&sem);
	EXPECT_EQ(0u, count_of(&sem));

	std::atomic<bool> in{false};
	task_thread third(1, [&] {
		down(&sem);
		in = true;
	});
	ASSERT_TRUE(wait_until([&] { return third.sleeping(); }));
	EXPECT_FALSE(in.load());
	up(&sem);
	third.join();
	EXPECT_TRUE(in.load());
	EXPECT_EQ(0u, count_of(&sem));
	EXPECT_TRUE(no_waiters(&sem));

	/* Nobody waits: up counts. */
	up(&sem);
	up(&sem);
	up(&sem);
	EXPECT_EQ(3u, count_of(&sem));
}

TEST(semaphore_host, trylock_answers_zero_when_taken_and_one_when_not)
{
	struct semaphore sem;
	sema_init(&sem, 0);
	EXPECT_EQ(1, down_trylock(&sem));
	EXPECT_EQ(0u, count_of(&sem));
	up(&sem);
	EXPECT_EQ(1u, count_of(&sem));
	EXPECT_EQ(0, down_trylock(&sem));
	EXPECT_EQ(0u, count_of(&sem));
}

TEST(semaphore_host, waits_that_end_without_the_semaphore_leave_it_unchanged)
{
	struct semaphore sem;
	sema_init(&sem, 0);

	/* No time at all: -ETIME at once, without queueing for good. */
	EXPECT_EQ(-ETIME, down_timeout(&sem, 0));
	EXPECT_EQ(-ETIME, down_timeout(&sem, -5));
	EXPECT_TRUE(no_waiters(&sem));
	/* Two ticks pass. */
	EXPECT_EQ(-ETIME, down_timeout(&sem, 2));
	EXPECT_TRUE(no_waiters(&sem));

	int iret = 0, kret = 0, plain_kill = 0;
	task_thread pending(1, [&] {
		set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
		iret = down_interruptible(&sem);
		/* An uninterruptible wait ignores the signal: it times out. */
		plain_kill = down_timeout(&sem, 1);
	});
	pending.join();
	EXPECT_EQ(-EINTR, iret);
	EXPECT_EQ(-ETIME, plain_kill);

	task_thread killed(2, [&] { kret = down_killable(&sem); });
	ASSERT_TRUE(wait_until([&] { return killed.sleeping(); }));
	killed.signal(true);
	killed.join();
	EXPECT_EQ(-EINTR, kret);
	EXPECT_TRUE(no_waiters(&sem));
	EXPECT_EQ(0u, count_of(&sem));

	/* The count was not spent on the waiters that left. */
	up(&sem);
	EXPECT_EQ(0, down_timeout(&sem, 0));
}

TEST(semaphore_host, waiters_are_served_in_arrival_order)
{
	struct semaphore sem;
	sema_init(&sem, 0);
	std::mutex order_lock;
	std::vector<int> order;
	std::deque<std::unique_ptr<task_thread>> threads;
	for (int i = 0; i < 5; i++) {
		threads.push_back(std::make_unique<task_thread>(i + 1, [&, i] {
			if (i % 2) {
				if (down_interruptible(&sem))
					abort();
			} else {
				down(&sem);
			}
			std::lock_guard<std::mutex> g(order_lock);
			order.push_back(i);
		}));
		ASSERT_TRUE(wait_until([&] { return threads.back()->sleeping(); }));
	}
	for (int i = 0; i < 5; i++) {
		up(&sem);
		ASSERT_TRUE(wait_until([&] { return threads[i]->done(); }));
	}
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
	EXPECT_EQ(0u, count_of(&sem));
}

TEST(semaphore_host, never_more_holders_than_the_count)
{
	struct semaphore sem;
	sema_init(&sem, 3);
	std::atomic<int> inside{0}, most{0};
	std::atomic<long> entries{0};
	std::atomic<bool> go{false};
	{
		std::deque<std::unique_ptr<task_thread>> threads;
		for (int t = 0; t < 8; t++)
			threads.push_back(std::make_unique<task_thread>(t + 1, [&, t] {
				wait_until([&] { return go.load(); });
				for (int r = 0; r < 3000; r++) {
					if (t % 2) {
						while (down_trylock(&sem))
							std::this_thread::yield();
					} else {
						down(&sem);
					}
					int now = inside.fetch_add(1) + 1;
					int seen = most.load();
					while (now > seen && !most.compare_exchange_weak(seen, now)) {
					}
					entries++;
					inside--;
					up(&sem);
				}
			}));
		go = true;
	}
	EXPECT_EQ(8 * 3000L, entries.load());
	EXPECT_LE(most.load(), 3);
	EXPECT_EQ(3u, count_of(&sem));
	EXPECT_TRUE(no_waiters(&sem));
}
