/*
 * Mutexes and wound/wait mutexes on real threads: the owner word through
 * waiting, hand-off and pick-up, FIFO waiters, signals, exclusion under
 * contention with and without owner spinning, and the back-off rules of
 * both ww algorithms.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>
#include "lock_threads.h"
#include <vemro/mutex.h>
#include <vemro/ww_mutex.h>
#include <vemro/errno.h>

namespace {

unsigned long word(const struct mutex *m)
{
	return __atomic_load_n(&m->owner.counter, __ATOMIC_SEQ_CST);
}

unsigned long me()
{
	return (unsigned long)current;
}

class mutex_host : public ::testing::Test {
protected:
	void SetUp() override
	{
		vemro_host_percpu_startup();
		mutex_init(&m);
	}
	struct mutex m;
};

} // namespace

TEST_F(mutex_host, uncontended_lock_leaves_the_word_at_the_task_then_zero)
{
	mutex_lock(&m);
	EXPECT_EQ(me(), word(&m));
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(MUTEX_TRYLOCK_RECURSIVE, mutex_trylock_recursive(&m));
	EXPECT_EQ(me(), word(&m));
	mutex_unlock(&m);
	EXPECT_EQ(0UL, word(&m));

	EXPECT_EQ(MUTEX_TRYLOCK_SUCCESS, mutex_trylock_recursive(&m));
	mutex_unlock(&m);
	ASSERT_EQ(0, mutex_lock_interruptible(&m));
	mutex_unlock(&m);
	ASSERT_EQ(0, mutex_lock_killable(&m));
	mutex_unlock(&m);
	mutex_lock_io(&m);
	EXPECT_EQ(0u, (unsigned)current->in_iowait);
	mutex_unlock(&m);
	EXPECT_EQ(0UL, word(&m));
}

TEST_F(mutex_host, trylock_by_another_task_fails)
{
	mutex_lock(&m);
	int got = -1;
	task_thread t(1, [&] { got = mutex_trylock(&m); });
	t.join();
	EXPECT_EQ(0, got);
	mutex_unlock(&m);
	EXPECT_EQ(1, mutex_trylock(&m));
	mutex_unlock(&m);
}

TEST_F(mutex_host, a_blocked_waiter_sets_the_waiters_flag_and_takes_the_lock_after_unlock)
{
	mutex_lock(&m);
	std::atomic<unsigned long> seen{0};
	task_thread t(1, [&] {
		mutex_lock(&m);
		seen = word(&m);
		mutex_unlock(&m);
	});
	ASSERT_TRUE(wait_until([&] { return t.sleeping(); }));
	EXPECT_EQ(me() | MUTEX_FLAG_WAITERS, word(&m));
	mutex_unlock(&m);
	t.join();
	/* It left the list as it took the lock: no flag is left. */
	EXPECT_EQ((unsigned long)t.task(), seen.load());
	EXPECT_EQ(0UL, word(&m));
}

TEST_F(mutex_host, the_first_waiter_asks_for_hand_off_and_the_unlock_passes_it_the_lock)
{
	mutex_lock(&m);
	std::atomic<int> held{0};
	std::atomic<bool> release{false};
	task_thread t(1, [&] {
		mutex_lock(&m);
		held = 1;
		wait_until([&] { return release.load(); });
		mutex_unlock(&m);
	});
	ASSERT_TRUE(wait_until([&] { return t.sleeping(); }));

	/* Woken while the lock is still held: it finds itself first and asks for hand-off. */
	wake_up_process(t.task());
	ASSERT_TRUE(wait_until([&] { return word(&m) == (me() | MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF); }));
	ASSERT_TRUE(wait_until([&] { return t.sleeping(); }));

	mutex_unlock(&m);
	/* The word names the waiter now (with pick-up until it runs): nobody else can take it. */
	unsigned long w = word(&m);
	EXPECT_EQ((unsigned long)t.task(), w & ~MUTEX_FLAGS);
	EXPECT_EQ(0, mutex_trylock(&m));
	ASSERT_TRUE(wait_until([&] { return held.load() == 1; }));
	EXPECT_EQ((unsigned long)t.task(), word(&m));
	release = true;
	t.join();
	EXPECT_EQ(0UL, word(&m));
}

TEST_F(mutex_host, sleeping_waiters_get_the_lock_in_arrival_order)
{
	mutex_lock(&m);
	std::mutex order_lock;
	std::vector<int> order;
	std::deque<std::unique_ptr<task_thread>> threads;
	for (int i = 0; i < 5; i++) {
		threads.push_back(std::make_unique<task_thread>(i + 1, [&, i] {
			mutex_lock(&m);
			{
				std::lock_guard<std::mutex> g(order_lock);
				order.push_back(i);
			}
			mutex_unlock(&m);
		}));
		ASSERT_TRUE(wait_until([&] { return threads.back()->sleeping(); }));
	}
	mutex_unlock(&m);
	for (auto &t : threads)
		t->join();
	EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
	EXPECT_EQ(0UL, word(&m));
}

TEST_F(mutex_host, signals_end_interruptible_and_killable_waits_and_the_lock_stays_usable)
{
	mutex_lock(&m);

	/* Pending before the call: it queues once, sees the signal and leaves. */
	int ret = 0;
	task_thread early(1, [&] {
		set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
		ret = mutex_lock_interruptible(&m);
	});
	early.join();
	EXPECT_EQ(-EINTR, ret);
	EXPECT_EQ(me(), word(&m));

	/* Arriving while it sleeps. */
	int iret = 0, kret = 0;
	task_thread sleeper(2, [&] { iret = mutex_lock_interruptible(&m); });
	ASSERT_TRUE(wait_until([&] { return sleeper.sleeping(); }));
	task_thread killable(3, [&] { kret = mutex_lock_killable(&m); });
	ASSERT_TRUE(wait_until([&] { return killable.sleeping(); }));

	/* A plain signal does not end a killable wait. */
	killable.signal(false);
	sleeper.signal(false);
	sleeper.join();
	EXPECT_EQ(-EINTR, iret);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(killable.done());
	killable.signal(true);
	killable.join();
	EXPECT_EQ(-EINTR, kret);

	/* Both left the list: the flags went with them. */
	EXPECT_EQ(me(), word(&m) & ~MUTEX_FLAG_HANDOFF);
	mutex_unlock(&m);
	EXPECT_EQ(0UL, word(&m));
	mutex_lock(&m);
	mutex_unlock(&m);
}

TEST_F(mutex_host, atomic_dec_and_mutex_lock_takes_the_mutex_only_for_the_last_reference)
{
	atomic_t cnt = ATOMIC_INIT(3);
	EXPECT_EQ(0, atomic_dec_and_mutex_lock(&cnt, &m));
	EXPECT_EQ(2, atomic_read(&cnt));
	EXPECT_FALSE(mutex_is_locked(&m));

	atomic_set(&cnt, 1);
	EXPECT_EQ(1, atomic_dec_and_mutex_lock(&cnt, &m));
	EXPECT_EQ(0, atomic_read(&cnt));
	EXPECT_EQ(me(), word(&m));
	mutex_unlock(&m);
}

/*
 * Exclusion: a counter that is not atomic, bumped under the mutex by
 * threads that use every way of taking it. With the owners marked as
 * running, contenders spin on them through the spin queue too.
 */
class mutex_contention : public ::testing::TestWithParam<bool> {};

TEST_P(mutex_contention, every_increment_under_the_mutex_is_kept)
{
	vemro_host_percpu_startup();
	const bool spin = GetParam();
	const int nthreads = 8, rounds = 4000;
	struct mutex m;
	mutex_init(&m);
	long counter = 0;
	std::atomic<int> inside{0}, overlap{0};
	std::atomic<bool> go{false};
	{
		std::deque<std::unique_ptr<task_thread>> threads;
		for (int i = 0; i < nthreads; i++)
			threads.push_back(std::make_unique<task_thread>(i + 1, [&, i] {
				std::unique_ptr<on_cpu_mark> mark;
				if (spin)
					mark = std::make_unique<on_cpu_mark>();
				wait_until([&] { return go.load(); });
				for (int r = 0; r < rounds; r++) {
					switch ((i + r) % 4) {
					case 0:
						mutex_lock(&m);
						break;
					case 1:
						if (mutex_lock_interruptible(&m))
							abort();
						break;
					case 2:
						while (!mutex_trylock(&m))
							std::this_thread::yield();
						break;
					default: {
						mutex_guard g(&m);
						if (inside.fetch_add(1))
							overlap++;
						counter++;
						inside--;
						continue;
					}
					}
					if (inside.fetch_add(1))
						overlap++;
					counter++;
					inside--;
					mutex_unlock(&m);
				}
			}));
		go = true;
	}
	EXPECT_EQ((long)nthreads * rounds, counter);
	EXPECT_EQ(0, overlap.load());
	EXPECT_EQ(0UL, word(&m));
	EXPECT_FALSE(osq_is_locked(&m.osq));
}

INSTANTIATE_TEST_SUITE_P(spin, mutex_contention, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? std::string("owners_running") : std::string("owners_asleep");
			 });

namespace {

/* CPU 1 at the head of a spin queue (tail 2) until released. */
struct osq_head {
	struct optimistic_spin_queue q;
	std::atomic<int> stage{0};
	std::unique_ptr<task_thread> thread;

	osq_head()
	{
		vemro_host_percpu_startup();
		osq_lock_init(&q);
		thread = std::make_unique<task_thread>(1, [this] {
			if (!osq_lock(&q))
				abort();
			stage = 1;
			wait_until([this] { return stage.load() == 2; });
			osq_unlock(&q);
		});
		wait_until([this] { return stage.load() == 1; });
	}
	void release()
	{
		stage = 2;
		thread->join();
	}
};

} // namespace

/* The spin queue: a second spinner waits on its node and becomes head when the first leaves. */
TEST(osq_host, the_second_spinner_becomes_head_when_the_first_unlocks)
{
	osq_head head;
	EXPECT_EQ(2, atomic_read(&head.q.tail));

	std::atomic<bool> second_head{false};
	task_thread second(2, [&] {
		EXPECT_TRUE(osq_lock(&head.q));
		second_head = true;
		osq_unlock(&head.q);
	});
	ASSERT_TRUE(wait_until([&] { return atomic_read(&head.q.tail) == 3; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(second_head.load());
	head.release();
	second.join();
	EXPECT_TRUE(second_head.load());
	EXPECT_FALSE(osq_is_locked(&head.q));
}

/* A queued spinner asked to reschedule leaves the queue, and the queue still works. */
TEST(osq_host, a_spinner_that_must_reschedule_unqueues)
{
	osq_head head;
	bool got = true;
	task_thread quitter(2, [&] { got = osq_lock(&head.q); });
	ASSERT_TRUE(wait_until([&] { return atomic_read(&head.q.tail) == 3; }));
	set_tsk_need_resched(quitter.task());
	quitter.join();
	EXPECT_FALSE(got);
	/* It moved the tail back to the head's node. */
	EXPECT_EQ(2, atomic_read(&head.q.tail));
	head.release();
	EXPECT_FALSE(osq_is_locked(&head.q));
}

namespace {

DEFINE_WD_CLASS(wd_class);
DEFINE_WW_CLASS(wound_class);

} // namespace

TEST(ww_mutex_host, locking_twice_under_one_context_is_already)
{
	vemro_host_percpu_startup();
	struct ww_mutex a;
	struct ww_acquire_ctx ctx;
	ww_mutex_init(&a, &wound_class);
	ww_acquire_init(&ctx, &wound_class);
	ASSERT_EQ(0, ww_mutex_lock(&a, &ctx));
	EXPECT_EQ(-EALREADY, ww_mutex_lock(&a, &ctx));
	EXPECT_EQ(-EALREADY, ww_mutex_lock_interruptible(&a, &ctx));
	EXPECT_EQ(1u, ctx.acquired);
	EXPECT_EQ(&ctx, a.ctx);
	ww_mutex_unlock(&a);
	EXPECT_EQ(0u, ctx.acquired);
	EXPECT_EQ(nullptr, a.ctx);
	ww_acquire_fini(&ctx);

	/* Without a context it is a plain mutex. */
	ASSERT_EQ(0, ww_mutex_lock(&a, nullptr));
	EXPECT_EQ(nullptr, a.ctx);
	ww_mutex_unlock(&a);
}

TEST(ww_mutex_host, wait_die_a_younger_holder_behind_an_older_waiter_dies_an_empty_one_waits)
{
	vemro_host_percpu_startup();
	struct ww_mutex a, b;
	ww_mutex_init(&a, &wd_class);
	ww_mutex_init(&b, &wd_class);
	ASSERT_EQ(0, ww_mutex_lock(&a, nullptr));

	int older_ret = 1, empty_ret = 1, holder_ret = 1;
	task_thread older(1, [&] {
		struct ww_acquire_ctx ctx;
		ww_acquire_init(&ctx, &wd_class);
		older_ret = ww_mutex_lock(&a, &ctx);
		ww_mutex_unlock(&a);
		ww_acquire_fini(&ctx);
	});
	ASSERT_TRUE(wait_until([&] { return older.sleeping(); }));

	task_thread holder(2, [&] {
		struct ww_acquire_ctx ctx;
		ww_acquire_init(&ctx, &wd_class);
		if (ww_mutex_lock(&b, &ctx))
			abort();
		holder_ret = ww_mutex_lock(&a, &ctx);
		ww_mutex_unlock(&b);
		ww_acquire_fini(&ctx);
	});
	holder.join();
	EXPECT_EQ(-EDEADLK, holder_ret);

	task_thread empty(3, [&] {
		struct ww_acquire_ctx ctx;
		ww_acquire_init(&ctx, &wd_class);
		empty_ret = ww_mutex_lock(&a, &ctx);
		ww_mutex_unlock(&a);
		ww_acquire_fini(&ctx);
	});
	ASSERT_TRUE(wait_until([&] { return empty.sleeping(); }));
	EXPECT_FALSE(empty.done());

	ww_mutex_unlock(&a);
	older.join();
	empty.join();
	EXPECT_EQ(0, older_ret);
	EXPECT_EQ(0, empty_ret);
	EXPECT_EQ(0UL, word(&a.base));
}

TEST(ww_mutex_host, wound_wait_an_older_waiter_wounds_the_younger_holder)
{
	vemro_host_percpu_startup();
	struct ww_mutex a, b;
	ww_mutex_init(&a, &wound_class);
	ww_mutex_init(&b, &wound_class);
	struct ww_acquire_ctx old_ctx, young_ctx;
	std::atomic<int> stage{0};
	int old_ret = 1, young_ret = 1;

	ww_acquire_init(&old_ctx, &wound_class);
	task_thread young(2, [&] {
		ww_acquire_init(&young_ctx, &wound_class);
		if (ww_mutex_lock(&a, &young_ctx))
			abort();
		stage = 1;
		wait_until([&] { return stage.load() == 2; });
		/* Its next wait: it must back off. */
		young_ret = ww_mutex_lock(&b, &young_ctx);
		ww_mutex_unlock(&a);
		ww_acquire_fini(&young_ctx);
	});
	ASSERT_TRUE(wait_until([&] { return stage.load() == 1; }));

	task_thread old(1, [&] {
		old_ctx.task = current;
		if (ww_mutex_lock(&b, &old_ctx))
			abort();
		old_ret = ww_mutex_lock(&a, &old_ctx);
		ww_mutex_unlock(&a);
		ww_mutex_unlock(&b);
		ww_acquire_fini(&old_ctx);
	});
	ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&young_ctx.wounded, __ATOMIC_SEQ_CST) == 1; }));
	ASSERT_TRUE(wait_until([&] { return old.sleeping(); }));
	stage = 2;
	young.join();
	old.join();
	EXPECT_EQ(-EDEADLK, young_ret);
	EXPECT_EQ(0, old_ret);
	EXPECT_EQ(0UL, word(&a.base));
	EXPECT_EQ(0UL, word(&b.base));
}

/*
 * Deadlock avoidance: threads take three of four ww mutexes in random
 * order, backing off on -EDEADLK, under both algorithms. Without the
 * back-off rules this deadlocks; every round must finish, exclusively.
 */
class ww_mutex_contention : public ::testing::TestWithParam<bool> {};

TEST_P(ww_mutex_contention, random_order_acquisitions_all_complete)
{
	vemro_host_percpu_startup();
	struct ww_class *cls = GetParam() ? &wd_class : &wound_class;
	const int nlocks = 4, nthreads = 6, rounds = 300;
	struct ww_mutex locks[nlocks];
	long counters[nlocks] = {};
	std::atomic<long> backoffs{0};
	std::atomic<bool> go{false};
	for (auto &l : locks)
		ww_mutex_init(&l, cls);
	{
		std::deque<std::unique_ptr<task_thread>> threads;
		for (int t = 0; t < nthreads; t++)
			threads.push_back(std::make_unique<task_thread>(t + 1, [&, t] {
				std::mt19937 rng(t);
				wait_until([&] { return go.load(); });
				for (int r = 0; r < rounds; r++) {
					int order[nlocks] = {0, 1, 2, 3};
					std::shuffle(order, order + nlocks, rng);
					struct ww_acquire_ctx ctx;
					ww_acquire_init(&ctx, cls);
					int held[3], nheld = 0, first = -1;
				retry:
					nheld = 0;
					if (first >= 0) {
						/* Holding nothing, we never have to back off. */
						if (ww_mutex_lock(&locks[first], &ctx))
							abort();
						held[nheld++] = first;
					}
					for (int i = 0; i < 3; i++) {
						int l = order[i];
						if (l == first)
							continue;
						int ret = ww_mutex_lock(&locks[l], &ctx);
						if (ret == -EDEADLK) {
							backoffs++;
							while (nheld)
								ww_mutex_unlock(&locks[held[--nheld]]);
							first = l;
							goto retry;
						}
						if (ret)
							abort();
						held[nheld++] = l;
					}
					for (int i = 0; i < nheld; i++)
						counters[held[i]]++;
					while (nheld)
						ww_mutex_unlock(&locks[held[--nheld]]);
					ww_acquire_fini(&ctx);
				}
			}));
		go = true;
	}
	long total = 0;
	for (int i = 0; i < nlocks; i++) {
		total += counters[i];
		EXPECT_EQ(0UL, word(&locks[i].base));
	}
	EXPECT_EQ((long)nthreads * rounds * 3, total);
	RecordProperty("backoffs", (int)backoffs.load());
}

INSTANTIATE_TEST_SUITE_P(algorithms, ww_mutex_contention, ::testing::Values(true, false),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? std::string("wait_die") : std::string("wound_wait");
			 });
