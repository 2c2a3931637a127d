/*
 * Priority-inheriting mutexes with kernel threads on the boot CPU. Nothing
 * preempts the test thread, so it looks at priorities and lock words
 * between the steps; the other threads run only while it sleeps or when
 * it calls the scheduler.
 */
#include <vtest.h>
#include <vemro/rtmutex.h>
#include <vemro/hrtimer.h>
#include <vemro/hardirq.h>
#include <vemro/bottom_half.h>
#include <vemro/preempt.h>
#include <vemro/errno.h>
#include "sched_test_helpers.h"

namespace {

void start(struct ktest_thread *t, int (*fn)(void *), void *arg, const char *name)
{
	if (!ktest_thread_start(t, fn, arg, name))
		panic("rtmutex: cannot start a thread %s\n", name);
}

/* Lets the other threads run until @t has gone to sleep (off the run queue). */
void wait_asleep(struct ktest_thread *t)
{
	while (__atomic_load_n(&t->task->on_rq, __ATOMIC_SEQ_CST))
		schedule_timeout_uninterruptible(1);
}

int set_fifo(struct task_struct *p, int rt_priority)
{
	struct sched_param sp = {rt_priority};
	return sched_setscheduler_nocheck(p, SCHED_FIFO, &sp);
}

/* The effective priority of a FIFO task of @rt_priority. */
constexpr int fifo_prio(int rt_priority)
{
	return MAX_RT_PRIO - 1 - rt_priority;
}

unsigned long word(const struct rt_mutex *m)
{
	return (unsigned long)__atomic_load_n(&m->owner, __ATOMIC_SEQ_CST);
}

unsigned long me()
{
	return (unsigned long)current;
}

void signal_without_wake(struct task_struct *p)
{
	set_tsk_thread_flag(p, TF_SIGNAL_PENDING);
}

/* Who did what, in the order it happened. */
struct event_log {
	int n;
	int ev[16];
	void add(int e)
	{
		if (n < 16)
			ev[n++] = e;
	}
};

struct locker {
	struct rt_mutex *m;
	struct event_log *log;
	int id;
};

int lock_once(void *data)
{
	struct locker *a = (struct locker *)data;

	rt_mutex_lock(a->m);
	a->log->add(a->id);
	rt_mutex_unlock(a->m);
	return 0;
}

int log_event(void *data)
{
	struct locker *a = (struct locker *)data;

	a->log->add(a->id);
	return 0;
}

/* Sleeps until *flag is set, uninterruptibly. */
void sleep_until(volatile bool *flag)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(flag, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

} // namespace

/*
 * The inversion: a fair holder, a FIFO waiter, and a FIFO task of middle
 * priority that would take the CPU from an unboosted holder. The holder
 * keeps the CPU through calls to the scheduler, releases first, and is
 * itself again after the unlock.
 */
VTEST(rtmutex, holder_runs_at_its_waiters_priority_until_it_unlocks)
{
	static struct rt_mutex m;
	static struct event_log log;
	static struct locker high_arg, mid_arg;
	struct ktest_thread high, mid;
	const int own_prio = current->prio;

	rt_mutex_init(&m);
	log = {};
	high_arg = {&m, &log, 1};
	mid_arg = {&m, &log, 2};

	rt_mutex_lock(&m);
	VEXPECT_EQ(me(), word(&m));
	start(&high, lock_once, &high_arg, "rt_high");
	VEXPECT_EQ(0, set_fifo(high.task, 50));
	wait_asleep(&high);
	VEXPECT_EQ(me() | RT_MUTEX_HAS_WAITERS, word(&m));
	VEXPECT_EQ(fifo_prio(50), current->prio);
	VEXPECT_TRUE(current->pi_top_task == high.task);
	VEXPECT_TRUE(rt_task(current));

	start(&mid, log_event, &mid_arg, "rt_mid");
	VEXPECT_EQ(0, set_fifo(mid.task, 30));
	for (int i = 0; i < 3; i++)
		schedule();
	log.add(0);
	rt_mutex_unlock(&m);

	VEXPECT_EQ(own_prio, current->prio);
	VEXPECT_TRUE(current->pi_top_task == nullptr);
	VEXPECT_FALSE(rt_task(current));
	ktest_thread_join(&high);
	ktest_thread_join(&mid);
	VASSERT_EQ(3, log.n);
	VEXPECT_EQ(0, log.ev[0]);
	VEXPECT_EQ(1, log.ev[1]);
	VEXPECT_EQ(2, log.ev[2]);
	VEXPECT_EQ(0UL, word(&m));
}

namespace {

struct chain_arg {
	struct rt_mutex *outer, *inner;
	int prio_holding_both;
};

/* Holds outer while it waits for inner. */
int lock_nested(void *data)
{
	struct chain_arg *a = (struct chain_arg *)data;

	rt_mutex_lock(a->outer);
	rt_mutex_lock(a->inner);
	a->prio_holding_both = current->prio;
	rt_mutex_unlock(a->inner);
	rt_mutex_unlock(a->outer);
	return 0;
}

} // namespace

/*
 * H waits for L1, held by M, which waits for L2, held by the test thread:
 * both owners run at H's priority, and follow H's priority when it changes
 * while H is blocked, up and down.
 */
VTEST(rtmutex, chains_boost_transitively_and_follow_priority_changes)
{
	static struct rt_mutex l1, l2;
	static struct chain_arg mid_arg;
	static struct event_log log;
	static struct locker high_arg;
	struct ktest_thread mid, high;
	const int own_prio = current->prio;

	rt_mutex_init(&l1);
	rt_mutex_init(&l2);
	log = {};
	mid_arg = {&l1, &l2, 0};
	high_arg = {&l1, &log, 1};

	rt_mutex_lock(&l2);
	start(&mid, lock_nested, &mid_arg, "rt_chain_mid");
	wait_asleep(&mid);
	VEXPECT_TRUE(mid.task->pi_blocked_on != nullptr);
	VEXPECT_EQ(own_prio, mid.task->prio);

	start(&high, lock_once, &high_arg, "rt_chain_high");
	VEXPECT_EQ(0, set_fifo(high.task, 50));
	wait_asleep(&high);
	VEXPECT_EQ(fifo_prio(50), mid.task->prio);
	VEXPECT_EQ(fifo_prio(50), current->prio);

	static const struct {
		int rt_priority;
	} changes[] = {{60}, {10}, {55}};
	for (const auto &c : changes) {
		VEXPECT_EQ(0, set_fifo(high.task, c.rt_priority));
		VEXPECT_EQ(fifo_prio(c.rt_priority), mid.task->prio);
		VEXPECT_EQ(fifo_prio(c.rt_priority), current->prio);
	}

	rt_mutex_unlock(&l2);
	VEXPECT_EQ(own_prio, current->prio);
	ktest_thread_join(&mid);
	ktest_thread_join(&high);
	VEXPECT_EQ(fifo_prio(55), mid_arg.prio_holding_both);
	VEXPECT_EQ(1, log.n);
	VEXPECT_EQ(0UL, word(&l1));
	VEXPECT_EQ(0UL, word(&l2));
}

namespace {

struct thief_arg {
	struct locker l;
	volatile bool *release;
};

int wait_then_lock(void *data)
{
	struct thief_arg *a = (struct thief_arg *)data;

	sleep_until(a->release);
	return lock_once(&a->l);
}

} // namespace

/*
 * Waiters are served by priority, first come first served among equals.
 * An unlock leaves the word at bit 0 alone until the woken waiter takes
 * the lock: a less important task cannot take it meanwhile, a more
 * important one can.
 */
VTEST(rtmutex, waiters_are_served_by_priority_and_only_the_more_important_steal)
{
	static struct rt_mutex m;
	static struct event_log log;
	static struct locker args[5];
	static struct thief_arg thief_arg;
	static volatile bool release;
	/* Arrival order; 0 stays fair. */
	static const int rt_priorities[] = {0, 10, 30, 30, 20};
	constexpr int n = sizeof(rt_priorities) / sizeof(rt_priorities[0]);
	struct ktest_thread t[n], thief;

	rt_mutex_init(&m);
	log = {};
	rt_mutex_lock(&m);
	for (int i = 0; i < n; i++) {
		args[i] = {&m, &log, i};
		start(&t[i], lock_once, &args[i], "rt_waiter");
		if (rt_priorities[i]) {
			VEXPECT_EQ(0, set_fifo(t[i].task, rt_priorities[i]));
		}
		wait_asleep(&t[i]);
	}
	VEXPECT_EQ(fifo_prio(30), current->prio);
	VEXPECT_TRUE(current->pi_top_task == t[2].task);

	/* FIFO 40, ready before the unlock and woken after it: it runs before the woken FIFO 30 waiter. */
	release = false;
	thief_arg = {{&m, &log, 9}, &release};
	start(&thief, wait_then_lock, &thief_arg, "rt_thief");
	VEXPECT_EQ(0, set_fifo(thief.task, 40));
	wait_asleep(&thief);

	rt_mutex_unlock(&m);
	VEXPECT_EQ(RT_MUTEX_HAS_WAITERS, word(&m));
	VEXPECT_EQ(0, rt_mutex_trylock(&m));
	VEXPECT_EQ(RT_MUTEX_HAS_WAITERS, word(&m));
	release = true;
	wake_up_process(thief.task);
	ktest_thread_join(&thief);
	for (int i = 0; i < n; i++)
		ktest_thread_join(&t[i]);

	static const int expected[] = {9, 2, 3, 4, 1, 0};
	VASSERT_EQ(6, log.n);
	for (int i = 0; i < 6; i++)
		VEXPECT_EQ(expected[i], log.ev[i]);
	VEXPECT_EQ(0UL, word(&m));
}

namespace {

struct ab_arg {
	struct rt_mutex *held, *wanted;
};

int hold_then_wait(void *data)
{
	struct ab_arg *a = (struct ab_arg *)data;

	rt_mutex_lock(a->held);
	rt_mutex_lock(a->wanted);
	rt_mutex_unlock(a->wanted);
	rt_mutex_unlock(a->held);
	return 0;
}

} // namespace

/*
 * Deadlocks, found by the full chain walk that queuing on behalf of a task
 * does: the task owns the lock itself, or the lock's owner waits for a
 * lock the task holds. Nothing stays queued or boosted.
 */
VTEST(rtmutex, deadlocks_are_reported_to_a_caller_that_asks)
{
	static struct rt_mutex l1, l2;
	static struct ab_arg b_arg;
	struct rt_mutex_waiter w;
	struct ktest_thread b;

	rt_mutex_init(&l1);
	rt_mutex_init(&l2);

	rt_mutex_lock(&l1);
	rt_mutex_init_waiter(&w);
	VEXPECT_EQ(-EDEADLK, rt_mutex_start_proxy_lock(&l1, &w, current));
	VEXPECT_TRUE(RB_EMPTY_NODE(&w.tree_entry));
	VEXPECT_TRUE(current->pi_blocked_on == nullptr);

	b_arg = {&l2, &l1};
	start(&b, hold_then_wait, &b_arg, "rt_ab");
	wait_asleep(&b);
	rt_mutex_init_waiter(&w);
	VEXPECT_EQ(-EDEADLK, rt_mutex_start_proxy_lock(&l2, &w, current));
	VEXPECT_TRUE(RB_EMPTY_NODE(&w.tree_entry));
	VEXPECT_TRUE(RB_EMPTY_NODE(&w.pi_tree_entry));
	VEXPECT_TRUE(current->pi_blocked_on == nullptr);
	VEXPECT_TRUE(RB_EMPTY_ROOT(&b.task->pi_waiters.rb_root));
	VEXPECT_EQ((unsigned long)b.task, word(&l2) & ~RT_MUTEX_HAS_WAITERS);

	rt_mutex_unlock(&l1);
	ktest_thread_join(&b);
	VEXPECT_EQ(0UL, word(&l1));
	VEXPECT_EQ(0UL, word(&l2));
}

namespace {

struct link_arg {
	struct rt_mutex *own, *next;
	volatile bool *release;
};

/* One link of a chain: holds its lock and waits for the next, or (the last) for the release. */
int chain_link(void *data)
{
	struct link_arg *a = (struct link_arg *)data;

	rt_mutex_lock(a->own);
	if (a->next) {
		rt_mutex_lock(a->next);
		rt_mutex_unlock(a->next);
	} else {
		sleep_until(a->release);
	}
	rt_mutex_unlock(a->own);
	return 0;
}

} // namespace

/*
 * A chain of five owners, each blocked on the next one's lock: a walk
 * that must go further than max_lock_depth gives up with -EDEADLK (the
 * console says so once for each value of the limit); within the limit the
 * waiter is queued, and cleaning up after the wait takes it out again.
 */
VTEST(rtmutex, chains_longer_than_the_limit_end_in_edeadlk)
{
	constexpr int links = 5;
	static struct rt_mutex locks[links];
	static struct link_arg args[links];
	static volatile bool release;
	struct ktest_thread t[links];
	struct rt_mutex_waiter w;
	const int saved = max_lock_depth;

	release = false;
	for (int i = 0; i < links; i++)
		rt_mutex_init(&locks[i]);
	for (int i = links - 1; i >= 0; i--) {
		args[i] = {&locks[i], i + 1 < links ? &locks[i + 1] : nullptr, &release};
		start(&t[i], chain_link, &args[i], "rt_link");
		wait_asleep(&t[i]);
	}

	static const struct {
		int limit;
		int result;
	} cases[] = {{2, -EDEADLK}, {2, -EDEADLK}, {3, -EDEADLK}, {4, 0}};
	for (const auto &c : cases) {
		max_lock_depth = c.limit;
		rt_mutex_init_waiter(&w);
		VEXPECT_EQ(c.result, rt_mutex_start_proxy_lock(&locks[0], &w, current));
		if (c.result == 0) {
			VEXPECT_TRUE(current->pi_blocked_on == &w);
			VEXPECT_TRUE(rt_mutex_cleanup_proxy_lock(&locks[0], &w));
		}
		VEXPECT_TRUE(RB_EMPTY_NODE(&w.tree_entry));
		VEXPECT_TRUE(current->pi_blocked_on == nullptr);
		VEXPECT_TRUE(RB_EMPTY_ROOT(&t[0].task->pi_waiters.rb_root));
	}
	max_lock_depth = saved;

	release = true;
	wake_up_process(t[links - 1].task);
	for (int i = 0; i < links; i++)
		ktest_thread_join(&t[i]);
	for (int i = 0; i < links; i++)
		VEXPECT_EQ(0UL, word(&locks[i]));
}

namespace {

enum class wait_kind { interruptible, timed };
/* What the test does to the blocked waiter. */
enum class event { signal, expiry, signal_then_expiry, unlock };

struct timed_arg {
	struct rt_mutex *m;
	wait_kind kind;
	u64 timeout_ns;
	int ret;
};

int wait_for_lock(void *data)
{
	struct timed_arg *a = (struct timed_arg *)data;

	if (a->kind == wait_kind::interruptible) {
		const int ret = rt_mutex_lock_interruptible(a->m);
		if (ret == 0)
			rt_mutex_unlock(a->m);
		a->ret = ret;
	} else {
		struct hrtimer_sleeper sl;

		hrtimer_init_sleeper(&sl, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&sl.timer, ktime_add_ns(ktime_get(), a->timeout_ns));
		const int ret = rt_mutex_timed_lock(a->m, &sl);
		if (ret == 0)
			rt_mutex_unlock(a->m);
		a->ret = ret;
	}
	return 0;
}

} // namespace

/*
 * The interruptible waits end on a signal (-EINTR) or the sleeper's expiry
 * (-ETIMEDOUT, also when both come in one wake-up); the lock stays the
 * holder's, with no waiter left behind.
 */
VTEST(rtmutex, interruptible_and_timed_waits_end_on_signals_and_expiry)
{
	static struct rt_mutex m;
	static struct timed_arg arg;
	/* Soon, but late enough that this thread sees the waiter queued even on a loaded host. */
	constexpr u64 soon = 300 * NSEC_PER_MSEC, never = 60000 * NSEC_PER_MSEC;
	static const struct {
		wait_kind kind;
		u64 timeout_ns;
		event ev;
		int ret;
	} cases[] = {
		{wait_kind::interruptible, 0, event::signal, -EINTR},
		{wait_kind::interruptible, 0, event::unlock, 0},
		{wait_kind::timed, soon, event::expiry, -ETIMEDOUT},
		{wait_kind::timed, soon, event::signal_then_expiry, -ETIMEDOUT},
		{wait_kind::timed, never, event::signal, -EINTR},
		{wait_kind::timed, never, event::unlock, 0},
	};

	rt_mutex_init(&m);
	for (const auto &c : cases) {
		struct ktest_thread t;

		arg = {&m, c.kind, c.timeout_ns, 1};
		rt_mutex_lock(&m);
		start(&t, wait_for_lock, &arg, "rt_timed");
		wait_asleep(&t);
		VEXPECT_EQ(me() | RT_MUTEX_HAS_WAITERS, word(&m));
		switch (c.ev) {
		case event::signal:
			signal_without_wake(t.task);
			wake_up_process(t.task);
			break;
		case event::signal_then_expiry:
			/* Pending, but only the timer wakes the waiter. */
			signal_without_wake(t.task);
			break;
		case event::unlock:
		case event::expiry:
			break;
		}
		if (c.ev == event::unlock) {
			rt_mutex_unlock(&m);
			ktest_thread_join(&t);
		} else {
			ktest_thread_join(&t);
			VEXPECT_EQ(me(), word(&m));
			rt_mutex_unlock(&m);
		}
		VEXPECT_EQ(c.ret, arg.ret);
		VEXPECT_EQ(0UL, word(&m));
	}
}

namespace {

struct holder_arg {
	struct rt_mutex *m;
	volatile bool *release;
};

int hold_until_released(void *data)
{
	struct holder_arg *a = (struct holder_arg *)data;

	rt_mutex_lock(a->m);
	sleep_until(a->release);
	rt_mutex_unlock(a->m);
	return 0;
}

} // namespace

/* Trylock takes a free lock, fails on a held one, and refuses interrupt context (warning once). */
VTEST(rtmutex, trylock_takes_only_a_free_lock_from_task_context)
{
	static struct rt_mutex m;
	static volatile bool release;
	static struct holder_arg arg;
	struct ktest_thread t;
	unsigned long flags;

	rt_mutex_init(&m);
	const bool got = rt_mutex_trylock(&m);
	VEXPECT_TRUE(got);
	if (got) {
		VEXPECT_EQ(me(), word(&m));
		VEXPECT_EQ(0, rt_mutex_trylock(&m));
		rt_mutex_unlock(&m);
	}
	VEXPECT_EQ(0UL, word(&m));

	release = false;
	arg = {&m, &release};
	start(&t, hold_until_released, &arg, "rt_holder");
	wait_asleep(&t);
	VEXPECT_EQ(0, rt_mutex_trylock(&m));
	VEXPECT_EQ((unsigned long)t.task, word(&m));
	release = true;
	wake_up_process(t.task);
	ktest_thread_join(&t);

	/* A free lock, and still refused: hard interrupt twice (one warning), then a softirq being served. */
	for (int i = 0; i < 2; i++) {
		local_irq_save(flags);
		irq_enter();
		VEXPECT_EQ(0, rt_mutex_trylock(&m));
		irq_exit();
		local_irq_restore(flags);
	}
	__preempt_count_add(SOFTIRQ_OFFSET);
	VEXPECT_EQ(0, rt_mutex_trylock(&m));
	__preempt_count_sub(SOFTIRQ_OFFSET);
	VEXPECT_EQ(0UL, word(&m));

	/* Bottom halves merely disabled are task context. */
	local_bh_disable();
	const bool got_bh = rt_mutex_trylock(&m);
	local_bh_enable();
	VEXPECT_TRUE(got_bh);
	if (got_bh)
		rt_mutex_unlock(&m);
	VEXPECT_EQ(0UL, word(&m));
}

namespace {

struct proxy_arg {
	struct rt_mutex *m;
	bool interrupt;
	int start_ret, wait_ret;
	bool cleaned;
	unsigned long word_owned;
};

/* What a priority-inheriting futex lock does: queue itself, wait, clean up after a failed wait. */
int proxy_waiter(void *data)
{
	struct proxy_arg *a = (struct proxy_arg *)data;
	struct rt_mutex_waiter w;

	rt_mutex_init_waiter(&w);
	a->start_ret = rt_mutex_start_proxy_lock(a->m, &w, current);
	if (a->start_ret)
		return 0;
	a->wait_ret = rt_mutex_wait_proxy_lock(a->m, nullptr, &w);
	if (a->wait_ret) {
		a->cleaned = rt_mutex_cleanup_proxy_lock(a->m, &w);
		return 0;
	}
	a->word_owned = word(a->m);
	rt_mutex_futex_unlock(a->m);
	return 0;
}

} // namespace

/*
 * The futex side: a lock made owned by a task, a waiter that queues itself
 * and is handed the lock by the futex unlock, or is interrupted and cleans
 * up; a free lock is taken at once.
 */
VTEST(rtmutex, proxy_locking_hands_over_and_cleans_up)
{
	static struct rt_mutex m;
	static struct proxy_arg arg;
	struct ktest_thread t;
	struct rt_mutex_waiter w;

	static const bool interrupts[] = {false, true};
	for (bool interrupt : interrupts) {
		rt_mutex_init_proxy_locked(&m, current);
		VEXPECT_EQ(me(), word(&m));
		arg = {&m, interrupt, 1, 1, false, 0};
		start(&t, proxy_waiter, &arg, "rt_proxy");
		wait_asleep(&t);
		VEXPECT_EQ(0, arg.start_ret);
		VEXPECT_EQ(me() | RT_MUTEX_HAS_WAITERS, word(&m));
		{
			raw_spin_irq_guard guard(&m.wait_lock);
			VEXPECT_TRUE(rt_mutex_next_owner(&m) == t.task);
		}
		if (interrupt) {
			signal_without_wake(t.task);
			wake_up_process(t.task);
			ktest_thread_join(&t);
			VEXPECT_EQ(-EINTR, arg.wait_ret);
			VEXPECT_TRUE(arg.cleaned);
			VEXPECT_EQ(me(), word(&m));
			raw_spin_irq_guard guard(&m.wait_lock);
			rt_mutex_proxy_unlock(&m, current);
		} else {
			unsigned long waiter_task = (unsigned long)t.task;

			rt_mutex_futex_unlock(&m);
			VEXPECT_EQ(RT_MUTEX_HAS_WAITERS, word(&m));
			ktest_thread_join(&t);
			VEXPECT_EQ(0, arg.wait_ret);
			VEXPECT_EQ(waiter_task, arg.word_owned);
		}
		VEXPECT_EQ(0UL, word(&m));
	}

	rt_mutex_init_waiter(&w);
	VEXPECT_EQ(1, rt_mutex_start_proxy_lock(&m, &w, current));
	VEXPECT_EQ(me(), word(&m));
	VEXPECT_TRUE(RB_EMPTY_NODE(&w.tree_entry));
	VEXPECT_EQ(0, rt_mutex_futex_trylock(&m));
	rt_mutex_futex_unlock(&m);
	VEXPECT_EQ(1, rt_mutex_futex_trylock(&m));
	rt_mutex_futex_unlock(&m);
	VEXPECT_EQ(0UL, word(&m));
}

namespace {

/* Two names for one lock: the analysis would refuse the second lock of the same name, rightly. */
__noreturn int lock_twice(void *data)
{
	struct rt_mutex *first = (struct rt_mutex *)data, *again = (struct rt_mutex *)data;

	rt_mutex_lock(first);
	rt_mutex_lock(again);
	panic("rtmutex: a self-deadlock returned\n");
}

} // namespace

/*
 * A task that locks what it owns, without asking for deadlocks to be
 * reported, is warned about and parked for good; the lock stays owned,
 * with nobody queued on it. The thread is never reaped: only when named.
 */
VTEST(rtmutex_deadlock, a_self_deadlock_parks_the_task)
{
	static struct rt_mutex m;
	static struct ktest_thread t;

	if (!ktest_suite_named("rtmutex_deadlock")) {
		ktest_skip("prints a warning and parks a thread for good: run as ktest=rtmutex_deadlock");
		return;
	}
	rt_mutex_init(&m);
	start(&t, lock_twice, &m, "rt_self");
	for (int round = 0; round < 2; round++) {
		wait_asleep(&t);
		VEXPECT_EQ(TASK_INTERRUPTIBLE, (long)__atomic_load_n(&t.task->state, __ATOMIC_SEQ_CST));
		VEXPECT_EQ((unsigned long)t.task, word(&m));
		VEXPECT_TRUE(t.task->pi_blocked_on == nullptr);
		VEXPECT_FALSE(t.done);
		/* A wake-up does not end it. */
		wake_up_process(t.task);
	}
}
