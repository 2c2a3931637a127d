/*
 * Wait queues: the wake-up walk (exclusive counts, order, early stop,
 * batches at a bookmark) on stand-in tasks, the signal rule of
 * prepare_to_wait_event, and the wait_event family on threads that really
 * sleep: timeouts and their remainders, signals, exclusive waiters, the
 * locked forms and wait_woken.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "sleepers.h"
#include <vemro/wait.h>
#include <vemro/jiffies.h>

namespace {

/* Entries of stand-in tasks, woken by the default function (they stay queued). */
struct stand_in_waiter {
	stand_in_task task;
	struct wait_queue_entry entry;
	stand_in_waiter() { init_waitqueue_entry(&entry, task.get()); }
};

struct walk_case {
	int non_exclusive, exclusive, nr_exclusive;
	int woken_exclusive;	/* the first ones, in queue order */
};

} // namespace

TEST(wait_walk, exclusive_count_limits_only_exclusive_waiters)
{
	const walk_case cases[] = {
		{3, 2, 1, 1}, {3, 2, 0, 2}, {3, 2, 2, 2}, {0, 3, 2, 2}, {2, 0, 1, 0}, {0, 4, 1, 1}, {1, 3, 5, 3},
	};
	for (const walk_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.non_exclusive << " non-exclusive, " << c.exclusive
						<< " exclusive, nr_exclusive " << c.nr_exclusive);
		DECLARE_WAIT_QUEUE_HEAD(wq);
		std::vector<std::unique_ptr<stand_in_waiter>> shared, excl;
		/* Interleaved: where each kind lands does not depend on the order of adding. */
		for (int i = 0; i < std::max(c.non_exclusive, c.exclusive); i++) {
			if (i < c.exclusive) {
				excl.emplace_back(new stand_in_waiter);
				add_wait_queue_exclusive(&wq, &excl.back()->entry);
			}
			if (i < c.non_exclusive) {
				shared.emplace_back(new stand_in_waiter);
				add_wait_queue(&wq, &shared.back()->entry);
			}
		}
		__wake_up(&wq, TASK_NORMAL, c.nr_exclusive, nullptr);
		for (auto &w : shared)
			EXPECT_TRUE(w->task.woken());
		for (int i = 0; i < c.exclusive; i++)
			EXPECT_EQ(i < c.woken_exclusive, excl[i]->task.woken()) << "exclusive waiter " << i;
		EXPECT_EQ(c.non_exclusive + c.exclusive, queued(&wq)) << "default entries stay queued";
	}
}

TEST(wait_walk, only_successful_wakes_count_against_the_limit)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	stand_in_waiter running, sleeping, later;
	running.task.t->state = TASK_RUNNING;
	sleeping.task.t->state = TASK_INTERRUPTIBLE;
	add_wait_queue_exclusive(&wq, &running.entry);
	add_wait_queue_exclusive(&wq, &sleeping.entry);
	add_wait_queue_exclusive(&wq, &later.entry);

	/* Uninterruptible only: the interruptible sleeper does not match, so the third is woken. */
	__wake_up(&wq, TASK_UNINTERRUPTIBLE, 1, nullptr);
	EXPECT_FALSE(sleeping.task.woken());
	EXPECT_TRUE(later.task.woken());

	sleeping.task.t->state = TASK_INTERRUPTIBLE;
	later.task.t->state = TASK_UNINTERRUPTIBLE;
	wake_up_interruptible(&wq);
	EXPECT_TRUE(sleeping.task.woken());
	EXPECT_FALSE(later.task.woken());
}

namespace {

/* Entries that record their calls; the result each returns is chosen per entry. */
struct recording_entry {
	struct wait_queue_entry entry;
	int id;
	int result;
	std::vector<int> *log;
};

int record_call(struct wait_queue_entry *e, unsigned int mode, int flags, void *key)
{
	auto *r = container_of(e, recording_entry, entry);
	r->log->push_back(r->id);
	EXPECT_EQ((void *)0x1234, key);
	return r->result;
}

void init_recording(recording_entry &r, int id, int result, std::vector<int> *log)
{
	init_waitqueue_func_entry(&r.entry, record_call);
	r.id = id;
	r.result = result;
	r.log = log;
}

} // namespace

TEST(wait_walk, non_exclusive_first_newest_first_exclusive_in_arrival_order)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	std::vector<int> log;
	recording_entry e[6];
	for (int i = 0; i < 6; i++) {
		init_recording(e[i], i, 1, &log);
		if (i % 2)
			add_wait_queue_exclusive(&wq, &e[i].entry);
		else
			add_wait_queue(&wq, &e[i].entry);
	}
	__wake_up(&wq, TASK_NORMAL, 0, (void *)0x1234);
	EXPECT_EQ((std::vector<int>{4, 2, 0, 1, 3, 5}), log);

	/* A negative result ends the walk there. */
	log.clear();
	e[0].result = -1;
	__wake_up(&wq, TASK_NORMAL, 0, (void *)0x1234);
	EXPECT_EQ((std::vector<int>{4, 2, 0}), log);

	/* Removal leaves the others in place. */
	log.clear();
	e[0].result = 1;
	remove_wait_queue(&wq, &e[2].entry);
	remove_wait_queue(&wq, &e[3].entry);
	__wake_up(&wq, TASK_NORMAL, 0, (void *)0x1234);
	EXPECT_EQ((std::vector<int>{4, 0, 1, 5}), log);
}

namespace {

struct counted_queue {
	static constexpr int N = 200;
	struct wait_queue_head wq;
	struct wait_queue_entry e[N];
	int calls[N];

	static int count(struct wait_queue_entry *e, unsigned int mode, int flags, void *key)
	{
		auto *q = (counted_queue *)key;
		q->calls[e - q->e]++;
		return 1;
	}
	counted_queue()
	{
		init_waitqueue_head(&wq);
		for (int i = 0; i < N; i++) {
			calls[i] = 0;
			init_waitqueue_func_entry(&e[i], count);
			add_wait_queue(&wq, &e[i]);
		}
	}
	int total() const
	{
		int n = 0;
		for (int c : calls)
			n += c;
		return n;
	}
	bool each_once() const
	{
		for (int c : calls)
			if (c != 1)
				return false;
		return true;
	}
};

} // namespace

TEST(wait_walk, long_queue_is_walked_in_batches_resumed_at_the_bookmark)
{
	auto q = std::make_unique<counted_queue>();
	struct wait_queue_entry bookmark;
	init_waitqueue_func_entry(&bookmark, nullptr);

	const int batches[] = {65, 65, 65, 5};
	int before = 0;
	for (int batch : batches) {
		unsigned long flags;
		spin_lock_irqsave(&q->wq.lock, flags);
		__wake_up_locked_key_bookmark(&q->wq, TASK_NORMAL, q.get(), &bookmark);
		spin_unlock_irqrestore(&q->wq.lock, flags);
		EXPECT_EQ(before + batch, q->total());
		before += batch;
		/* Left in the queue while more entries follow it. */
		EXPECT_EQ(batch == 5 ? 0U : (unsigned)WQ_FLAG_BOOKMARK, bookmark.flags);
		EXPECT_EQ(batch == 5 ? 200 : 201, queued(&q->wq));
	}
	EXPECT_TRUE(q->each_once());
}

TEST(wait_walk, every_form_calls_each_of_200_entries_once)
{
	struct form {
		const char *name;
		void (*wake)(counted_queue *q);
	} forms[] = {
		{"__wake_up", [](counted_queue *q) { __wake_up(&q->wq, TASK_NORMAL, 0, q); }},
		{"__wake_up_sync_key", [](counted_queue *q) { __wake_up_sync_key(&q->wq, TASK_NORMAL, q); }},
		{"__wake_up_locked_key",
		 [](counted_queue *q) {
			 spin_irqsave_guard guard(&q->wq.lock);
			 __wake_up_locked_key(&q->wq, TASK_NORMAL, q);
		 }},
	};
	for (const form &f : forms) {
		SCOPED_TRACE(f.name);
		auto q = std::make_unique<counted_queue>();
		f.wake(q.get());
		EXPECT_TRUE(q->each_once());
		EXPECT_EQ(200, queued(&q->wq)) << "no bookmark left behind";
	}
	/* A null head is allowed for the synchronous forms. */
	__wake_up_sync(nullptr, TASK_NORMAL);
	__wake_up_sync_key(nullptr, TASK_NORMAL, nullptr);
}

namespace {

struct prepare_case {
	const char *name;
	int state;
	bool signal, fatal;
	bool fails;
};

} // namespace

TEST(wait_prepare, signals_end_only_the_sleeps_their_state_allows)
{
	const prepare_case cases[] = {
		{"interruptible, no signal", TASK_INTERRUPTIBLE, false, false, false},
		{"interruptible, signal", TASK_INTERRUPTIBLE, true, false, true},
		{"interruptible, SIGKILL", TASK_INTERRUPTIBLE, true, true, true},
		{"killable, signal", TASK_KILLABLE, true, false, false},
		{"killable, SIGKILL", TASK_KILLABLE, true, true, true},
		{"uninterruptible, SIGKILL", TASK_UNINTERRUPTIBLE, true, true, false},
		{"idle, SIGKILL", TASK_IDLE, true, true, false},
	};
	struct task_struct *me = current;
	for (const prepare_case &c : cases) {
		for (bool already_queued : {false, true}) {
			SCOPED_TRACE(testing::Message() << c.name << (already_queued ? ", queued before" : ""));
			DECLARE_WAIT_QUEUE_HEAD(wq);
			struct wait_queue_entry other, e;
			init_wait_entry(&other, 0);
			add_wait_queue(&wq, &other);
			init_wait_entry(&e, WQ_FLAG_EXCLUSIVE);
			if (already_queued)
				add_wait_queue_exclusive(&wq, &e);
			if (c.signal) {
				set_tsk_thread_flag(me, TF_SIGNAL_PENDING);
				me->pending.signal.sig[0] = c.fatal ? sigkill_bit : 1;
			}
			long r = prepare_to_wait_event(&wq, &e, c.state);
			long state = me->state;
			clear_signals(me);
			__set_current_state(TASK_RUNNING);

			if (c.fails) {
				EXPECT_EQ(-ERESTARTSYS, r);
				EXPECT_EQ(TASK_RUNNING, state) << "the state is left alone";
				EXPECT_TRUE(list_empty(&e.entry));
				EXPECT_EQ(1, queued(&wq));
			} else {
				EXPECT_EQ(0, r);
				EXPECT_EQ(c.state, state);
				EXPECT_EQ(2, queued(&wq));
				EXPECT_EQ(&e.entry, wq.head.prev) << "exclusive: at the back";
				finish_wait(&wq, &e);
				EXPECT_TRUE(list_empty(&e.entry));
			}
			remove_wait_queue(&wq, &other);
		}
	}
}

TEST(wait_prepare, prepare_queues_once_at_its_end_and_sets_the_state)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DEFINE_WAIT(a);
	DEFINE_WAIT(b);
	prepare_to_wait(&wq, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_wait_exclusive(&wq, &b, TASK_INTERRUPTIBLE);
	EXPECT_EQ(TASK_INTERRUPTIBLE, current->state);
	prepare_to_wait(&wq, &a, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(2, queued(&wq));
	EXPECT_EQ(&a.entry, wq.head.next);
	EXPECT_EQ(&b.entry, wq.head.prev);
	EXPECT_EQ((unsigned)WQ_FLAG_EXCLUSIVE, b.flags);
	finish_wait(&wq, &a);
	finish_wait(&wq, &b);
	EXPECT_EQ(TASK_RUNNING, current->state);
	EXPECT_EQ(0, queued(&wq));
}

/* ---- waiters that sleep ---- */

TEST(wait_event, sleeps_until_woken_with_the_condition_true)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	std::atomic<bool> cond{false};
	sleeper s([&] { wait_event(wq, cond.load()); });

	ASSERT_TRUE(eventually([&] { return queued(&wq) == 1 && s.asleep(); }));
	/* A wake-up with the condition still false: back to sleep, queued again. */
	wake_up(&wq);
	settle();
	ASSERT_TRUE(eventually([&] { return queued(&wq) == 1 && s.asleep(); }));
	EXPECT_FALSE(s.done());

	cond = true;
	wake_up(&wq);
	s.join();
	EXPECT_TRUE(s.done());
	EXPECT_EQ(0, queued(&wq));
}

TEST(wait_event, timed_forms_return_the_jiffies_left)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	/* Condition already true: the whole timeout, or 1 for none. */
	EXPECT_EQ(100, wait_event_timeout(wq, true, 100));
	EXPECT_EQ(1, wait_event_timeout(wq, true, 0));
	EXPECT_EQ(0, wait_event_timeout(wq, false, 0));

	/* 5 jiffies pass. */
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(0, wait_event_timeout(wq, false, 5));
	EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5 * 1000 / HZ));
	EXPECT_EQ(0, queued(&wq));
	EXPECT_EQ(TASK_RUNNING, current->state);

	/* Woken early: most of 10 seconds is left, at least 1. */
	std::atomic<bool> cond{false};
	long left = -1;
	sleeper s([&] { left = wait_event_interruptible_timeout(wq, cond.load(), 10 * HZ); });
	ASSERT_TRUE(eventually([&] { return queued(&wq) == 1 && s.asleep(); }));
	cond = true;
	wake_up_interruptible(&wq);
	s.join();
	EXPECT_GT(left, 5 * HZ);
	EXPECT_LE(left, 10 * HZ);
}

TEST(wait_event, signals_end_interruptible_and_killable_waits)
{
	struct form {
		const char *name;
		bool killable;
		long (*wait)(struct wait_queue_head *wq);
	} forms[] = {
		{"interruptible", false, [](struct wait_queue_head *wq) { return (long)wait_event_interruptible(*wq, false); }},
		{"interruptible timeout", false,
		 [](struct wait_queue_head *wq) { return wait_event_interruptible_timeout(*wq, false, 100 * HZ); }},
		{"interruptible exclusive", false,
		 [](struct wait_queue_head *wq) { return (long)wait_event_interruptible_exclusive(*wq, false); }},
		{"killable", true, [](struct wait_queue_head *wq) { return (long)wait_event_killable(*wq, false); }},
		{"killable timeout", true,
		 [](struct wait_queue_head *wq) { return wait_event_killable_timeout(*wq, false, 100 * HZ); }},
	};
	for (const form &f : forms) {
		SCOPED_TRACE(f.name);
		DECLARE_WAIT_QUEUE_HEAD(wq);
		EXPECT_EQ(-ERESTARTSYS,
			  result_after_signal([&] { return f.wait(&wq); }, [&] { return queued(&wq); }, f.killable));
		EXPECT_EQ(0, queued(&wq)) << "off the queue";
	}
}

TEST(wait_event, pending_signal_fails_at_once_unless_the_condition_holds)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct task_struct *me = current;
	set_tsk_thread_flag(me, TF_SIGNAL_PENDING);
	int failed = wait_event_interruptible(wq, false);
	int held = wait_event_interruptible(wq, true);
	long uninterruptible = wait_event_timeout(wq, false, 1);
	clear_signals(me);
	EXPECT_EQ(-ERESTARTSYS, failed);
	EXPECT_EQ(0, held);
	EXPECT_EQ(0, uninterruptible) << "an uninterruptible wait ignores the signal and times out";
	EXPECT_EQ(0, queued(&wq));
}

TEST(wait_event, each_wake_up_releases_one_exclusive_waiter_in_arrival_order)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	std::atomic<bool> go{false};
	std::unique_ptr<sleeper> s[3];
	for (int i = 0; i < 3; i++) {
		s[i].reset(new sleeper([&] { (void)wait_event_interruptible_exclusive(wq, go.load()); }));
		ASSERT_TRUE(eventually([&] { return queued(&wq) == i + 1 && s[i]->asleep(); }));
	}
	go = true;
	for (int n = 1; n <= 3; n++) {
		wake_up(&wq);
		ASSERT_TRUE(eventually([&] { return s[n - 1]->done(); }));
		settle();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(i < n, s[i]->done()) << "after " << n << " wake-ups, waiter " << i;
	}
}

TEST(wait_event, locked_forms_hold_the_lock_except_while_asleep)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	bool cond = false;	/* guarded by the queue's lock */
	int r = 1;
	bool held_after = false;
	sleeper s([&] {
		spin_lock_irq(&wq.lock);
		r = wait_event_interruptible_locked_irq(wq, cond);
		held_after = raw_spin_is_locked(&wq.lock);
		spin_unlock_irq(&wq.lock);
	});
	ASSERT_TRUE(eventually([&] { return queued(&wq) == 1 && s.asleep(); }));
	{
		spin_irqsave_guard guard(&wq.lock);
		cond = true;
		wake_up_locked(&wq);
	}
	s.join();
	EXPECT_EQ(0, r);
	EXPECT_TRUE(held_after);
	EXPECT_EQ(0, queued(&wq));

	/* A signal: -ERESTARTSYS, with the lock held and the entry gone. */
	cond = false;
	sleeper t([&] {
		spin_lock(&wq.lock);
		r = wait_event_interruptible_exclusive_locked(wq, cond);
		held_after = raw_spin_is_locked(&wq.lock);
		spin_unlock(&wq.lock);
	});
	ASSERT_TRUE(eventually([&] { return queued(&wq) == 1 && t.asleep(); }));
	send_signal(t.task(), false);
	t.join();
	EXPECT_EQ(-ERESTARTSYS, r);
	EXPECT_TRUE(held_after);
	EXPECT_EQ(0, queued(&wq));
}

TEST(wait_woken, wake_up_while_running_is_kept_for_the_next_call)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DEFINE_WAIT_FUNC(e, woken_wake_function);
	add_wait_queue(&wq, &e);

	/* Woken while running: the next call returns at once, with all its time. */
	wake_up(&wq);
	EXPECT_EQ((unsigned)WQ_FLAG_WOKEN, e.flags & WQ_FLAG_WOKEN);
	EXPECT_EQ(100, wait_woken(&e, TASK_UNINTERRUPTIBLE, 100));
	EXPECT_EQ(0U, e.flags & WQ_FLAG_WOKEN);
	EXPECT_EQ(TASK_RUNNING, current->state);
	/* Nothing since: the call sleeps out its time. */
	EXPECT_EQ(0, wait_woken(&e, TASK_UNINTERRUPTIBLE, 2));
	EXPECT_EQ(1, queued(&wq)) << "the entry stays queued between calls";
	remove_wait_queue(&wq, &e);
}

TEST(wait_woken, waiter_loop_sees_every_event)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	std::atomic<int> events{0};
	int seen = 0;
	sleeper s([&] {
		DEFINE_WAIT_FUNC(e, woken_wake_function);
		add_wait_queue(&wq, &e);
		while (seen < 100) {
			if (events.load() > seen) {
				seen++;
				continue;
			}
			wait_woken(&e, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		}
		remove_wait_queue(&wq, &e);
	});
	for (int i = 0; i < 100; i++) {
		events++;
		wake_up_interruptible(&wq);
		if (i % 10 == 0)
			std::this_thread::yield();
	}
	s.join();
	EXPECT_EQ(100, seen);
}
