/*
 * Completions and simple wait queues on threads that sleep: counted
 * announcements, complete() waking the oldest waiter and complete_all()
 * every one, the results of the timed, interruptible and killable waits,
 * and the arrival order of simple waits.
 */
#include <gtest/gtest.h>
#include <vector>
#include "sleepers.h"
#include <vemro/completion.h>
#include <vemro/swait.h>
#include <vemro/jiffies.h>

namespace {

unsigned int done_of(struct completion *x)
{
	spin_irqsave_guard guard(&x->wait.lock);
	return x->done;
}

} // namespace

TEST(completion, announcements_are_counted_and_consumed)
{
	DECLARE_COMPLETION(x);
	EXPECT_FALSE(completion_done(&x));
	EXPECT_FALSE(try_wait_for_completion(&x));

	complete(&x);
	complete(&x);
	EXPECT_TRUE(completion_done(&x));
	EXPECT_EQ(2U, done_of(&x)) << "completion_done consumes nothing";
	wait_for_completion(&x);
	EXPECT_EQ(1U, wait_for_completion_timeout(&x, 0)) << "taken with no time left: still a success";
	EXPECT_EQ(0U, done_of(&x));
	EXPECT_EQ(0U, wait_for_completion_timeout(&x, 2)) << "a third waits, and times out";
	EXPECT_EQ(0U, wait_for_completion_io_timeout(&x, 0));
	EXPECT_EQ(0, queued(&x.wait));

	complete(&x);
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_FALSE(try_wait_for_completion(&x));
	EXPECT_EQ(TASK_RUNNING, current->state);
}

TEST(completion, complete_all_is_done_for_everyone_until_reinitialised)
{
	struct completion x;
	init_completion(&x);
	complete_all(&x);
	for (int i = 0; i < 5; i++) {
		wait_for_completion(&x);
		wait_for_completion_io(&x);
		EXPECT_EQ(0, wait_for_completion_interruptible(&x));
		EXPECT_EQ(0, wait_for_completion_killable(&x));
		EXPECT_EQ(30, wait_for_completion_killable_timeout(&x, 30));
		EXPECT_TRUE(try_wait_for_completion(&x));
	}
	complete(&x);
	EXPECT_EQ(COMPLETION_ALL_DONE, done_of(&x)) << "saturated: neither complete nor the waits move it";

	reinit_completion(&x);
	EXPECT_FALSE(completion_done(&x));
	EXPECT_EQ(0U, wait_for_completion_timeout(&x, 1));
}

TEST(completion, complete_wakes_the_oldest_waiter_complete_all_the_rest)
{
	DECLARE_COMPLETION(x);
	constexpr int N = 4;
	std::unique_ptr<sleeper> s[N];
	for (int i = 0; i < N; i++) {
		s[i].reset(new sleeper([&] { wait_for_completion(&x); }));
		ASSERT_TRUE(eventually([&] { return queued(&x.wait) == i + 1 && s[i]->asleep(); }));
	}
	for (int n = 1; n <= 2; n++) {
		complete(&x);
		ASSERT_TRUE(eventually([&] { return s[n - 1]->done(); }));
		settle();
		for (int i = 0; i < N; i++)
			EXPECT_EQ(i < n, s[i]->done()) << "after " << n << " announcements, waiter " << i;
		EXPECT_EQ(0U, done_of(&x)) << "each announcement consumed by its waiter";
	}
	complete_all(&x);
	for (auto &t : s)
		t->join();
	EXPECT_EQ(0, queued(&x.wait));
	EXPECT_EQ(COMPLETION_ALL_DONE, done_of(&x));
}

TEST(completion, timed_wait_returns_the_jiffies_left)
{
	DECLARE_COMPLETION(x);
	unsigned long left = 0;
	sleeper s([&] { left = wait_for_completion_timeout(&x, 10 * HZ); });
	ASSERT_TRUE(eventually([&] { return queued(&x.wait) == 1 && s.asleep(); }));
	complete(&x);
	s.join();
	EXPECT_GT(left, 5UL * HZ);
	EXPECT_LE(left, 10UL * HZ);

	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(0, wait_for_completion_interruptible_timeout(&x, 3));
	EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3 * 1000 / HZ));
}

TEST(completion, pending_signal_fails_a_wait_only_without_an_announcement)
{
	DECLARE_COMPLETION(x);
	struct task_struct *me = current;
	set_tsk_thread_flag(me, TF_SIGNAL_PENDING);
	int failed = wait_for_completion_interruptible(&x);
	long failed_timed = wait_for_completion_interruptible_timeout(&x, 100);
	int killable = -1;
	long killable_timed = -1;
	/* A plain signal: the killable waits go on and time out. */
	killable_timed = wait_for_completion_killable_timeout(&x, 1);
	complete(&x);
	int taken = wait_for_completion_interruptible(&x);
	complete(&x);
	killable = wait_for_completion_killable(&x);
	me->pending.signal.sig[0] = sigkill_bit;
	int killed = wait_for_completion_killable(&x);
	clear_signals(me);

	EXPECT_EQ(-ERESTARTSYS, failed);
	EXPECT_EQ(-ERESTARTSYS, failed_timed);
	EXPECT_EQ(0, killable_timed);
	EXPECT_EQ(0, taken) << "the announcement is consumed despite the signal";
	EXPECT_EQ(0, killable);
	EXPECT_EQ(-ERESTARTSYS, killed);
	EXPECT_EQ(0U, done_of(&x));
	EXPECT_EQ(0, queued(&x.wait));
}

TEST(completion, sleeping_waits_end_on_the_signals_their_state_allows)
{
	struct form {
		const char *name;
		bool killable;
		long (*wait)(struct completion *x);
	} forms[] = {
		{"interruptible", false, [](struct completion *x) { return (long)wait_for_completion_interruptible(x); }},
		{"interruptible timeout", false,
		 [](struct completion *x) { return wait_for_completion_interruptible_timeout(x, 100 * HZ); }},
		{"killable", true, [](struct completion *x) { return (long)wait_for_completion_killable(x); }},
		{"killable timeout", true,
		 [](struct completion *x) { return wait_for_completion_killable_timeout(x, 100 * HZ); }},
	};
	for (const form &f : forms) {
		SCOPED_TRACE(f.name);
		DECLARE_COMPLETION(x);
		EXPECT_EQ(-ERESTARTSYS,
			  result_after_signal([&] { return f.wait(&x); }, [&] { return queued(&x.wait); }, f.killable));
		EXPECT_EQ(0, queued(&x.wait));
		/* The announcement that comes later is left for the next waiter. */
		complete(&x);
		EXPECT_EQ(1U, done_of(&x));
	}
}

TEST(completion, ping_pong_between_two_threads)
{
	DECLARE_COMPLETION(ping);
	DECLARE_COMPLETION(pong);
	constexpr int ROUNDS = 200;
	int seen = 0;
	sleeper s([&] {
		for (int i = 0; i < ROUNDS; i++) {
			wait_for_completion(&ping);
			seen++;
			complete(&pong);
		}
	});
	for (int i = 0; i < ROUNDS; i++) {
		complete(&ping);
		wait_for_completion(&pong);
	}
	s.join();
	EXPECT_EQ(ROUNDS, seen);
	EXPECT_FALSE(completion_done(&ping));
	EXPECT_FALSE(completion_done(&pong));
}

/* ---- simple wait queues ---- */

namespace {

int swaiters(struct swait_queue_head *q)
{
	raw_spin_irqsave_guard guard(&q->lock);
	int n = 0;
	for (struct list_head *p = q->task_list.next; p != &q->task_list; p = p->next)
		n++;
	return n;
}

} // namespace

TEST(swait, swake_up_one_wakes_the_oldest_waiter)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	swake_up_one(&q);
	EXPECT_EQ(0, swaiters(&q));

	std::atomic<bool> go{false};
	constexpr int N = 3;
	std::unique_ptr<sleeper> s[N];
	for (int i = 0; i < N; i++) {
		s[i].reset(new sleeper([&] { swait_event_exclusive(q, go.load()); }));
		ASSERT_TRUE(eventually([&] { return swaiters(&q) == i + 1 && s[i]->asleep(); }));
	}
	go = true;
	for (int n = 1; n <= N; n++) {
		swake_up_one(&q);
		ASSERT_TRUE(eventually([&] { return s[n - 1]->done(); }));
		settle();
		for (int i = 0; i < N; i++)
			EXPECT_EQ(i < n, s[i]->done()) << "after " << n << " wake-ups, waiter " << i;
	}
	EXPECT_EQ(0, swaiters(&q));
}

TEST(swait, swake_up_all_wakes_every_waiter)
{
	struct swait_queue_head q;
	init_swait_queue_head(&q);
	std::atomic<bool> go{false};
	std::vector<std::unique_ptr<sleeper>> s;
	for (int i = 0; i < 5; i++)
		s.emplace_back(new sleeper([&] {
			EXPECT_EQ(0, swait_event_interruptible_exclusive(q, go.load()));
		}));
	ASSERT_TRUE(eventually([&] {
		for (auto &t : s)
			if (!t->asleep())
				return false;
		return swaiters(&q) == 5;
	}));
	go = true;
	swake_up_all(&q);
	for (auto &t : s)
		t->join();
	EXPECT_EQ(0, swaiters(&q));
	swake_up_all(&q);
}

TEST(swait, signals_and_timeouts_leave_the_queue)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	EXPECT_EQ(0, swait_event_timeout_exclusive(q, false, 2));
	EXPECT_EQ(9, swait_event_timeout_exclusive(q, true, 9));
	EXPECT_EQ(0, swaiters(&q));

	long r = 1;
	sleeper s([&] { r = swait_event_interruptible_timeout_exclusive(q, false, 100 * HZ); });
	ASSERT_TRUE(eventually([&] { return swaiters(&q) == 1 && s.asleep(); }));
	send_signal(s.task(), false);
	s.join();
	EXPECT_EQ(-ERESTARTSYS, r);
	EXPECT_EQ(0, swaiters(&q));

	/* Already pending: fails without queuing. */
	struct task_struct *me = current;
	set_tsk_thread_flag(me, TF_SIGNAL_PENDING);
	int failed = swait_event_interruptible_exclusive(q, false);
	clear_signals(me);
	EXPECT_EQ(-ERESTARTSYS, failed);
	EXPECT_EQ(0, swaiters(&q));
}

TEST(swait, prepare_and_finish_by_hand)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	DECLARE_SWAITQUEUE(a);
	DECLARE_SWAITQUEUE(b);
	prepare_to_swait_exclusive(&q, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &b, TASK_INTERRUPTIBLE);
	prepare_to_swait_exclusive(&q, &a, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(2, swaiters(&q)) << "queued once";
	EXPECT_EQ(&b.task_list, q.task_list.prev) << "in arrival order";
	EXPECT_EQ(TASK_UNINTERRUPTIBLE, current->state);

	/* The main thread's own task wakes itself: the entry leaves the queue. */
	swake_up_one(&q);
	EXPECT_EQ(TASK_RUNNING, current->state);
	EXPECT_TRUE(list_empty(&a.task_list));
	finish_swait(&q, &a);
	{
		raw_spin_irq_guard guard(&q.lock);
		__finish_swait(&q, &b);
	}
	EXPECT_EQ(0, swaiters(&q));
}
