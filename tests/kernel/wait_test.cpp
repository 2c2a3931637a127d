/*
 * Wait queues and completions between kernel threads on the boot CPU: two
 * threads hand a turn back and forth through a wait queue, and through a
 * pair of completions; exclusive waiters are released one per wake-up;
 * a timed wait sleeps out its time; a bit lock serialises its holders.
 */
#include <vtest.h>
#include <vemro/wait.h>
#include <vemro/wait_bit.h>
#include <vemro/completion.h>
#include <vemro/swait.h>
#include <vemro/jiffies.h>
#include "sched_test_helpers.h"

namespace {

constexpr int ROUNDS = 200;

/* Each side logs its turns; strict alternation shows that each one slept until woken for its turn. */
struct turn_log {
	int order[2 * ROUNDS];
	int len;
	bool alternates() const
	{
		for (int i = 0; i < len; i++)
			if (order[i] != i % 2)
				return false;
		return len == 2 * ROUNDS;
	}
};

struct wq_pingpong {
	struct wait_queue_head wq;
	volatile int turn;
	turn_log log;
};

int wq_side(struct wq_pingpong *pp, int me)
{
	for (int i = 0; i < ROUNDS; i++) {
		wait_event(pp->wq, __atomic_load_n(&pp->turn, __ATOMIC_SEQ_CST) == me);
		pp->log.order[pp->log.len++] = me;
		__atomic_store_n(&pp->turn, 1 - me, __ATOMIC_SEQ_CST);
		wake_up(&pp->wq);
	}
	return 0;
}

int wq_ping(void *arg) { return wq_side((struct wq_pingpong *)arg, 0); }
int wq_pong(void *arg) { return wq_side((struct wq_pingpong *)arg, 1); }

} // namespace

VTEST(waitq, threads_ping_pong_through_a_wait_queue)
{
	static struct wq_pingpong pp;
	struct ktest_thread a, b;
	unsigned long long before = nr_context_switches();

	pp = {};
	init_waitqueue_head(&pp.wq);
	VASSERT_TRUE(ktest_thread_start(&b, wq_pong, &pp, "pong"));
	VASSERT_TRUE(ktest_thread_start(&a, wq_ping, &pp, "ping"));
	ktest_thread_join(&a);
	ktest_thread_join(&b);
	VEXPECT_TRUE(pp.log.alternates()) << pp.log.len << " turns";
	VEXPECT_GE(nr_context_switches() - before, 2ULL * ROUNDS);
	VEXPECT_FALSE(waitqueue_active(&pp.wq));
}

namespace {

struct completion_pingpong {
	struct completion done[2];
	turn_log log;
};

int completion_side(struct completion_pingpong *pp, int me)
{
	for (int i = 0; i < ROUNDS; i++) {
		/* The first turn is ping's without waiting. */
		if (me || i)
			wait_for_completion(&pp->done[me]);
		pp->log.order[pp->log.len++] = me;
		complete(&pp->done[1 - me]);
	}
	return 0;
}

int completion_ping(void *arg) { return completion_side((struct completion_pingpong *)arg, 0); }
int completion_pong(void *arg) { return completion_side((struct completion_pingpong *)arg, 1); }

} // namespace

VTEST(waitq, threads_ping_pong_through_completions)
{
	static struct completion_pingpong pp;
	struct ktest_thread a, b;
	unsigned long long before = nr_context_switches();

	pp = {};
	init_completion(&pp.done[0]);
	init_completion(&pp.done[1]);
	VASSERT_TRUE(ktest_thread_start(&b, completion_pong, &pp, "pong"));
	VASSERT_TRUE(ktest_thread_start(&a, completion_ping, &pp, "ping"));
	ktest_thread_join(&a);
	ktest_thread_join(&b);
	VEXPECT_TRUE(pp.log.alternates()) << pp.log.len << " turns";
	VEXPECT_GE(nr_context_switches() - before, 2ULL * ROUNDS);
	/* Pong's last announcement is left over; nothing else. */
	VEXPECT_TRUE(try_wait_for_completion(&pp.done[0]));
	VEXPECT_FALSE(completion_done(&pp.done[0]));
	VEXPECT_FALSE(completion_done(&pp.done[1]));
}

namespace {

int queued(struct wait_queue_head *wq)
{
	spin_irqsave_guard guard(&wq->lock);
	int n = 0;
	for (struct list_head *p = wq->head.next; p != &wq->head; p = p->next)
		n++;
	return n;
}

struct exclusive_waiters {
	struct wait_queue_head wq;
	struct completion left;
	volatile bool go;
	volatile int done;
};

int exclusive_waiter(void *arg)
{
	struct exclusive_waiters *w = (struct exclusive_waiters *)arg;
	int r = wait_event_interruptible_exclusive(w->wq, w->go);

	__atomic_fetch_add(&w->done, 1, __ATOMIC_SEQ_CST);
	complete(&w->left);
	return r;
}

} // namespace

VTEST(waitq, each_wake_up_releases_one_exclusive_waiter)
{
	static struct exclusive_waiters w;
	struct ktest_thread t[3];

	w = {};
	init_waitqueue_head(&w.wq);
	init_completion(&w.left);
	for (auto &th : t)
		VASSERT_TRUE(ktest_thread_start(&th, exclusive_waiter, &w, "exclusive"));
	/* The threads run and queue themselves while this one sleeps. */
	for (int i = 0; i < 100 && queued(&w.wq) < 3; i++)
		schedule_timeout_uninterruptible(1);
	VASSERT_EQ(3, queued(&w.wq));

	w.go = true;
	for (int n = 1; n <= 3; n++) {
		wake_up(&w.wq);
		wait_for_completion(&w.left);
		VEXPECT_EQ(n, w.done);
		/* The others were not woken: still asleep in their wait. */
		int asleep = 0;
		for (auto &th : t)
			asleep += !th.done && th.task->state == TASK_INTERRUPTIBLE;
		VEXPECT_EQ(3 - n, asleep) << "after " << n << " wake-ups";
	}
	for (auto &th : t)
		VEXPECT_EQ(0, ktest_thread_join(&th));
	VEXPECT_FALSE(waitqueue_active(&w.wq));
}

VTEST(waitq, timed_waits_sleep_out_their_time)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DECLARE_COMPLETION(x);
	DECLARE_SWAIT_QUEUE_HEAD(sq);
	u64 t0 = sched_clock();

	VEXPECT_EQ(0, wait_event_timeout(wq, false, 2));
	VEXPECT_EQ(0UL, wait_for_completion_timeout(&x, 2));
	VEXPECT_EQ(0, swait_event_timeout_exclusive(sq, false, 2));
	/* Three sleeps of two ticks of 4 ms. */
	VEXPECT_GE(sched_clock() - t0, 3 * 2 * 4000000ULL);
	VEXPECT_FALSE(waitqueue_active(&wq));
	VEXPECT_FALSE(waitqueue_active(&x.wait));
}

namespace {

struct bit_lock_users {
	unsigned long word;
	long counter;
	int inside, most;
};

int bit_lock_user(void *arg)
{
	struct bit_lock_users *u = (struct bit_lock_users *)arg;

	for (int i = 0; i < 30; i++) {
		if (wait_on_bit_lock(&u->word, 2, TASK_UNINTERRUPTIBLE))
			return -1;
		if (++u->inside > u->most)
			u->most = u->inside;
		long c = u->counter;
		/* Sleep now and then while holding the bit: the others must wait for it. */
		if (i % 3 == 0)
			schedule_timeout_uninterruptible(1);
		u->counter = c + 1;
		u->inside--;
		clear_bit_unlock(2, &u->word);
		smp_mb__after_atomic();
		wake_up_bit(&u->word, 2);
	}
	return 0;
}

} // namespace

VTEST(waitq, bit_lock_serialises_its_holders)
{
	static struct bit_lock_users u;
	struct ktest_thread t[3];

	u = {};
	for (auto &th : t)
		VASSERT_TRUE(ktest_thread_start(&th, bit_lock_user, &u, "bitlock"));
	for (auto &th : t)
		VEXPECT_EQ(0, ktest_thread_join(&th));
	VEXPECT_EQ(90, u.counter);
	VEXPECT_EQ(1, u.most);
	VEXPECT_EQ(0UL, u.word);
	VEXPECT_FALSE(waitqueue_active(bit_waitqueue(&u.word, 2)));
}
