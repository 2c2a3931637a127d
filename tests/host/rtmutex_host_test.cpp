/*
 * Priority-inheriting mutexes on real threads: the order in which waiters
 * of every kind of priority get the lock, the owner word on the fast and
 * slow paths, exclusion under contention with the priority bookkeeping
 * left clean, and the chain-depth report.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "lock_threads.h"
#include <vemro/rtmutex.h>
#include <vemro/errno.h>

namespace {

unsigned long word(const struct rt_mutex *m)
{
	return (unsigned long)__atomic_load_n(&m->owner, __ATOMIC_SEQ_CST);
}

unsigned long me()
{
	return (unsigned long)current;
}

/* Runs the calling task at @prio (and @deadline, for a deadline priority). */
void run_at(int prio, u64 deadline)
{
	current->prio = current->normal_prio = prio;
	current->dl.deadline = deadline;
}

void run_at_default()
{
	run_at(DEFAULT_PRIO, 0);
}

bool pi_state_clean(struct task_struct *t)
{
	return RB_EMPTY_ROOT(&t->pi_waiters.rb_root) && !t->pi_blocked_on && !t->pi_top_task &&
	       t->prio == t->normal_prio;
}

class rtmutex_host : public ::testing::Test {
protected:
	void SetUp() override
	{
		vemro_host_percpu_startup();
		run_at_default();
		rt_mutex_init(&m);
	}
	void TearDown() override { run_at_default(); }
	struct rt_mutex m;
};

} // namespace

TEST_F(rtmutex_host, the_fast_paths_leave_the_word_at_the_task_then_zero)
{
	rt_mutex_lock(&m);
	EXPECT_EQ(me(), word(&m));
	rt_mutex_unlock(&m);
	EXPECT_EQ(0UL, word(&m));

	ASSERT_EQ(1, rt_mutex_trylock(&m));
	EXPECT_EQ(me(), word(&m));
	int got = -1;
	unsigned long seen = 0;
	task_thread t(1, [&] {
		got = rt_mutex_trylock(&m);
		seen = word(&m);
	});
	t.join();
	EXPECT_EQ(0, got);
	/* A failed trylock on an owned lock leaves no stale waiter bit. */
	EXPECT_EQ(me(), seen);
	rt_mutex_unlock(&m);
	EXPECT_EQ(0UL, word(&m));
	EXPECT_TRUE(pi_state_clean(current));
}

/*
 * Waiters queued in arrival order with the priorities of the table get the
 * lock by priority, deadline tasks by deadline, equals in arrival order;
 * the holder runs at the best waiter's priority meanwhile.
 */
TEST_F(rtmutex_host, waiters_get_the_lock_by_priority_then_deadline_then_arrival)
{
	struct waiter_kind {
		int prio;
		u64 deadline;
	};
	static const waiter_kind arrivals[] = {
		{DEFAULT_PRIO, 0}, {50, 0}, {-1, 300}, {50, 0}, {-1, 100}, {10, 0}, {-1, 200}, {DEFAULT_PRIO + 5, 0},
	};
	static const int expected[] = {4, 6, 2, 5, 1, 3, 0, 7};
	constexpr int n = sizeof(arrivals) / sizeof(arrivals[0]);
	std::atomic<int> next{0};
	int order[n];
	std::vector<std::unique_ptr<task_thread>> threads;

	rt_mutex_lock(&m);
	for (int i = 0; i < n; i++) {
		threads.push_back(std::make_unique<task_thread>(1 + i, [&, i] {
			run_at(arrivals[i].prio, arrivals[i].deadline);
			rt_mutex_lock(&m);
			order[next++] = i;
			rt_mutex_unlock(&m);
			run_at_default();
		}));
		ASSERT_TRUE(wait_until([&, i] { return threads[i]->task()->pi_blocked_on && threads[i]->sleeping(); }));
	}
	EXPECT_EQ(me() | RT_MUTEX_HAS_WAITERS, word(&m));
	EXPECT_TRUE(wait_until([] { return __atomic_load_n(&current->prio, __ATOMIC_SEQ_CST) == -1; }));
	EXPECT_EQ(threads[4]->task(), current->pi_top_task);

	rt_mutex_unlock(&m);
	EXPECT_TRUE(pi_state_clean(current));
	for (auto &t : threads)
		t->join();
	ASSERT_EQ(n, next.load());
	for (int i = 0; i < n; i++)
		EXPECT_EQ(expected[i], order[i]) << "place " << i;
	EXPECT_EQ(0UL, word(&m));
}

/* Threads of mixed priorities increment a plain counter under the lock; nothing is lost or left boosted. */
TEST_F(rtmutex_host, contention_excludes_and_leaves_no_priority_state_behind)
{
	constexpr int nthreads = 6, rounds = 3000;
	static const int prios[nthreads] = {DEFAULT_PRIO, 90, 50, 50, 10, DEFAULT_PRIO + 10};
	long counter = 0;
	std::atomic<int> clean{0};
	std::vector<std::unique_ptr<task_thread>> threads;

	for (int i = 0; i < nthreads; i++) {
		threads.push_back(std::make_unique<task_thread>(1 + i, [&, i] {
			run_at(prios[i], 0);
			for (int r = 0; r < rounds; r++) {
				if (r % 3 == 0) {
					while (!rt_mutex_trylock(&m))
						std::this_thread::yield();
				} else {
					rt_mutex_lock(&m);
				}
				long v = counter;
				if (r % 64 == i)
					std::this_thread::yield();
				counter = v + 1;
				rt_mutex_unlock(&m);
			}
			if (pi_state_clean(current))
				clean++;
			run_at_default();
		}));
	}
	for (auto &t : threads)
		t->join();
	EXPECT_EQ((long)nthreads * rounds, counter);
	EXPECT_EQ(nthreads, clean.load());
	EXPECT_EQ(0UL, word(&m));
}

namespace {

/* One link of a chain: holds its lock and waits for the next one, or (the last) for the release. */
void chain_link(struct rt_mutex *own, struct rt_mutex *next, std::atomic<bool> *release)
{
	rt_mutex_lock(own);
	if (next) {
		rt_mutex_lock(next);
		rt_mutex_unlock(next);
	} else {
		while (!release->load())
			std::this_thread::yield();
	}
	rt_mutex_unlock(own);
}

int count_of(const std::string &hay, const std::string &needle)
{
	int n = 0;
	for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
		n++;
	return n;
}

} // namespace

/*
 * A full walk along five owners with a limit below that gives -EDEADLK and
 * one report for each value of the limit, however often it is hit.
 */
TEST_F(rtmutex_host, the_depth_report_comes_once_for_each_limit)
{
	constexpr int links = 5;
	struct rt_mutex locks[links];
	std::atomic<bool> release{false};
	std::vector<std::unique_ptr<task_thread>> threads;
	const int saved = max_lock_depth;

	for (auto &l : locks)
		rt_mutex_init(&l);
	for (int i = links - 1; i >= 0; i--) {
		struct rt_mutex *next = i + 1 < links ? &locks[i + 1] : nullptr;
		threads.push_back(std::make_unique<task_thread>(1 + i, [&, i, next] {
			chain_link(&locks[i], next, &release);
		}));
		if (next)
			ASSERT_TRUE(wait_until([&] { return threads.back()->task()->pi_blocked_on != nullptr; }));
		else
			ASSERT_TRUE(wait_until([&] { return word(&locks[i]) != 0; }));
	}

	vemro_host_reset_reports();
	/* Ends on a value it does not start with, so that it holds when repeated in one process. */
	static const int limits[] = {2, 2, 2, 3, 3, 2, 1};
	for (int limit : limits) {
		struct rt_mutex_waiter w;

		max_lock_depth = limit;
		rt_mutex_init_waiter(&w);
		EXPECT_EQ(-EDEADLK, rt_mutex_start_proxy_lock(&locks[0], &w, current));
		EXPECT_TRUE(current->pi_blocked_on == nullptr);
	}
	max_lock_depth = saved;
	std::string log = vemro_host_log();
	EXPECT_EQ(2, count_of(log, "Maximum lock depth 2 reached task: "));
	EXPECT_EQ(1, count_of(log, "Maximum lock depth 3 reached task: "));
	EXPECT_EQ(1, count_of(log, "Maximum lock depth 1 reached task: "));

	release = true;
	for (auto &t : threads)
		t->join();
	for (auto &l : locks)
		EXPECT_EQ(0UL, word(&l));
}
