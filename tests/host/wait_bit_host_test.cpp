/*
 * Bit and variable waits on the shared table: waiting for a bit to clear,
 * bit locks under contention, the actions' results (signals, deadlines),
 * the lock taken even when the action fails, and waits that share a
 * queue without waking each other.
 */
#include <gtest/gtest.h>
#include <vector>
#include "sleepers.h"
#include <vemro/wait_bit.h>
#include <vemro/jiffies.h>

namespace {

class wait_bit_test : public testing::Test {
protected:
	void SetUp() override { wait_bit_init(); }
};

/* Clears the bit the way an owner releases it. */
void clear_and_wake(unsigned long *word, int bit)
{
	clear_bit_unlock(bit, word);
	smp_mb__after_atomic();
	wake_up_bit(word, bit);
}

} // namespace

TEST_F(wait_bit_test, waiter_returns_once_its_bit_clears)
{
	unsigned long word = 1UL << 5 | 1UL << 6;
	EXPECT_EQ(0, wait_on_bit(&word, 7, TASK_UNINTERRUPTIBLE)) << "clear already";

	int r = 1;
	sleeper s([&] { r = wait_on_bit(&word, 5, TASK_UNINTERRUPTIBLE); });
	struct wait_queue_head *wq = bit_waitqueue(&word, 5);
	ASSERT_TRUE(eventually([&] { return queued(wq) == 1 && s.asleep(); }));

	/* Another bit of the same word: no match, the waiter sleeps on. */
	clear_and_wake(&word, 6);
	settle();
	EXPECT_FALSE(s.done());
	/* Its own bit woken while still set: it goes back to sleep. */
	__wake_up_bit(wq, &word, 5);
	settle();
	EXPECT_FALSE(s.done());

	clear_and_wake(&word, 5);
	s.join();
	EXPECT_EQ(0, r);
	EXPECT_EQ(0, queued(wq));
}

TEST_F(wait_bit_test, signal_ends_the_wait_only_in_an_interruptible_mode)
{
	unsigned long word = 1;
	auto waiters = [&] { return queued(bit_waitqueue(&word, 0)); };
	EXPECT_EQ(-EINTR, result_after_signal([&] { return wait_on_bit(&word, 0, TASK_INTERRUPTIBLE); }, waiters, false));
	EXPECT_EQ(0, waiters());
	EXPECT_EQ(-EINTR, result_after_signal([&] { return wait_on_bit_io(&word, 0, TASK_KILLABLE); }, waiters, true));
	EXPECT_EQ(0, waiters());
	EXPECT_EQ(1UL, word);
}

TEST_F(wait_bit_test, bit_lock_admits_one_owner_at_a_time)
{
	constexpr int THREADS = 4, ROUNDS = 100;
	unsigned long word = 0;
	long counter = 0;
	std::atomic<int> inside{0}, most{0};
	std::vector<std::unique_ptr<sleeper>> threads;
	for (int t = 0; t < THREADS; t++)
		threads.emplace_back(new sleeper([&] {
			for (int i = 0; i < ROUNDS; i++) {
				ASSERT_EQ(0, wait_on_bit_lock(&word, 3, TASK_UNINTERRUPTIBLE));
				int n = ++inside;
				if (n > most)
					most = n;
				counter++;
				if (i % 16 == 0)
					std::this_thread::yield();
				--inside;
				clear_and_wake(&word, 3);
			}
		}));
	for (auto &t : threads)
		t->join();
	EXPECT_EQ(THREADS * ROUNDS, counter);
	EXPECT_EQ(1, most.load());
	EXPECT_EQ(0UL, word);
	EXPECT_EQ(0, queued(bit_waitqueue(&word, 3)));
}

namespace {

/* An action that fails; it may also clear the bit first, as a release racing with it would. */
bool action_clears;
int failing_action(struct wait_bit_key *key, int mode)
{
	if (action_clears)
		clear_bit(key->bit_nr, (unsigned long *)key->flags);
	return -EINTR;
}

} // namespace

TEST_F(wait_bit_test, lock_taken_when_the_bit_clears_as_the_action_fails)
{
	for (bool clears : {true, false}) {
		SCOPED_TRACE(clears ? "bit cleared meanwhile" : "bit still set");
		unsigned long word = 1UL << 9;
		action_clears = clears;
		struct wait_queue_head *wq = bit_waitqueue(&word, 9);
		DEFINE_WAIT_BIT(e, &word, 9);
		int r = __wait_on_bit_lock(wq, &e, failing_action, TASK_INTERRUPTIBLE);
		EXPECT_EQ(clears ? 0 : -EINTR, r);
		EXPECT_TRUE(test_bit(9, &word)) << "set: by the caller, or still by its owner";
		EXPECT_EQ(0, queued(wq));
		EXPECT_TRUE(list_empty(&e.wq_entry.entry));
		EXPECT_EQ(TASK_RUNNING, current->state);
	}
}

TEST_F(wait_bit_test, timed_waits_give_up_at_their_deadline)
{
	unsigned long word = 1;
	/* Past the deadline: -EAGAIN without sleeping. */
	struct wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(&word, 0);
	for (long offset : {0L, -1L, -1000L}) {
		key.timeout = jiffies + offset;
		auto t0 = std::chrono::steady_clock::now();
		EXPECT_EQ(-EAGAIN, bit_wait_timeout(&key, TASK_UNINTERRUPTIBLE)) << offset;
		EXPECT_EQ(-EAGAIN, bit_wait_io_timeout(&key, TASK_UNINTERRUPTIBLE)) << offset;
		EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000 / HZ));
	}
	EXPECT_EQ(-EAGAIN, wait_on_bit_timeout(&word, 0, TASK_UNINTERRUPTIBLE, 0));
	EXPECT_EQ(0, wait_on_bit_timeout(&word, 1, TASK_UNINTERRUPTIBLE, 0)) << "clear bit";

	/* The deadline is absolute: sleeps in between do not move it. */
	int r = 1;
	unsigned long start = jiffies;
	sleeper s([&] { r = wait_on_bit_timeout(&word, 0, TASK_UNINTERRUPTIBLE, 3); });
	ASSERT_TRUE(eventually([&] { return queued(bit_waitqueue(&word, 0)) == 1; }));
	settle();
	EXPECT_FALSE(s.done()) << "jiffies has not moved";
	jiffies = start + 3;
	s.join();
	EXPECT_EQ(-EAGAIN, r);
	EXPECT_EQ(0, queued(bit_waitqueue(&word, 0)));
}

TEST_F(wait_bit_test, bit_and_variable_sharing_a_queue_wake_only_their_own)
{
	/* A variable and a bit whose waits hash to the same queue. */
	static unsigned long words[64];
	static long vars[64];
	void *var = nullptr;
	unsigned long *word = nullptr;
	int bit = -1;
	for (int v = 0; v < 64 && !var; v++)
		for (int w = 0; w < 64 && !var; w++)
			for (int b = 0; b < 64; b++)
				if (bit_waitqueue(&words[w], b) == __var_waitqueue(&vars[v])) {
					var = &vars[v], word = &words[w], bit = b;
					break;
				}
	ASSERT_NE(nullptr, var);

	set_bit(bit, word);
	std::atomic<bool> var_ready{false};
	sleeper on_var([&] { wait_var_event(var, var_ready.load()); });
	sleeper on_bit([&] { EXPECT_EQ(0, wait_on_bit(word, bit, TASK_UNINTERRUPTIBLE)); });
	struct wait_queue_head *wq = __var_waitqueue(var);
	ASSERT_TRUE(eventually([&] { return queued(wq) == 2 && on_var.asleep() && on_bit.asleep(); }));

	clear_and_wake(word, bit);
	on_bit.join();
	settle();
	EXPECT_FALSE(on_var.done());
	EXPECT_EQ(1, queued(wq));

	var_ready = true;
	smp_mb();
	wake_up_var(var);
	on_var.join();
	EXPECT_EQ(0, queued(wq));
	/* Nobody waits: the wake-ups find the queue empty and do nothing. */
	wake_up_var(var);
	wake_up_bit(word, bit);
}

TEST_F(wait_bit_test, variable_waits_time_out_and_end_on_fatal_signals)
{
	long v = 0;
	EXPECT_EQ(0, wait_var_event_timeout(&v, v == 1, 2));
	EXPECT_EQ(7, wait_var_event_timeout(&v, v == 0, 7));

	auto waiters = [&] { return queued(__var_waitqueue(&v)); };
	EXPECT_EQ(-ERESTARTSYS,
		  result_after_signal([&] { return wait_var_event_killable(&v, __atomic_load_n(&v, __ATOMIC_SEQ_CST) == 1); },
				      waiters, true));
	EXPECT_EQ(0, waiters());

	int r = 1;

	sleeper t([&] { r = wait_var_event_interruptible(&v, __atomic_load_n(&v, __ATOMIC_SEQ_CST) == 1); });
	ASSERT_TRUE(eventually([&] { return queued(__var_waitqueue(&v)) == 1 && t.asleep(); }));
	__atomic_store_n(&v, 1, __ATOMIC_SEQ_CST);
	wake_up_var(&v);
	t.join();
	EXPECT_EQ(0, r);
}
