/*
 * The scheduler core on the boot CPU: kernel threads switch, sleep and
 * wake; a sleep that a pending signal may end does not sleep; a wake-up
 * of a task in another state does nothing; sleeping with a count held is
 * reported and repaired.
 */
#include <vtest.h>
#include <vemro/sched.h>
#include <vemro/panic.h>
#include <vemro/bottom_half.h>
#include <vemro/jiffies.h>
#include "sched_test_helpers.h"

namespace {

/* Two threads hand a token back and forth, each sleeping until it holds it. */
struct pingpong {
	struct task_struct *tasks[2];
	volatile int turn;
	int rounds;
	int seen[2];
};

int pingpong_side(struct pingpong *pp, int me)
{
	for (int i = 0; i < pp->rounds; i++) {
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (__atomic_load_n(&pp->turn, __ATOMIC_SEQ_CST) == me)
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		pp->seen[me]++;
		__atomic_store_n(&pp->turn, 1 - me, __ATOMIC_SEQ_CST);
		while (!__atomic_load_n(&pp->tasks[1 - me], __ATOMIC_SEQ_CST))
			schedule();
		wake_up_process(pp->tasks[1 - me]);
	}
	return 0;
}

int ping(void *arg)
{
	struct pingpong *pp = (struct pingpong *)arg;
	__atomic_store_n(&pp->tasks[0], current, __ATOMIC_SEQ_CST);
	return pingpong_side(pp, 0);
}

int pong(void *arg)
{
	struct pingpong *pp = (struct pingpong *)arg;
	__atomic_store_n(&pp->tasks[1], current, __ATOMIC_SEQ_CST);
	return pingpong_side(pp, 1);
}

} // namespace

VTEST(sched_core, threads_ping_pong_through_sleep_and_wake)
{
	static struct pingpong pp;
	struct ktest_thread a, b;
	unsigned long long before = nr_context_switches();

	pp = {};
	pp.rounds = 200;
	VASSERT_TRUE(ktest_thread_start(&a, ping, &pp, "ping"));
	VASSERT_TRUE(ktest_thread_start(&b, pong, &pp, "pong"));
	ktest_thread_join(&a);
	ktest_thread_join(&b);
	VEXPECT_EQ(200, pp.seen[0]);
	VEXPECT_EQ(200, pp.seen[1]);
	/* Every hand-over is a switch: at least one per round and side. */
	VEXPECT_GE(nr_context_switches() - before, 400ULL);
}

namespace {
int sleeper_with_signal(void *arg)
{
	unsigned long nvcsw = current->nvcsw;

	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	*(long *)arg = current->state;
	clear_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	/* Not dequeued: still queued and running, and this pass counts as voluntary only if it switched. */
	return current->on_rq == 1 && current->nvcsw - nvcsw <= 1 ? 0 : -1;
}

int uninterruptible_ignores_signal(void *arg)
{
	set_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	set_current_state(TASK_UNINTERRUPTIBLE);
	/* Nobody wakes it but the timer: a pending signal does not end this sleep. */
	long left = schedule_timeout(2);
	clear_tsk_thread_flag(current, TF_SIGNAL_PENDING);
	*(long *)arg = left;
	return 0;
}
} // namespace

VTEST(sched_core, pending_signal_ends_only_interruptible_sleeps)
{
	struct ktest_thread t;
	long state = -1, left = -1;

	VASSERT_TRUE(ktest_thread_start(&t, sleeper_with_signal, &state, "sigsleep"));
	VEXPECT_EQ(0, ktest_thread_join(&t));
	VEXPECT_EQ((long)TASK_RUNNING, state);

	VASSERT_TRUE(ktest_thread_start(&t, uninterruptible_ignores_signal, &left, "dsleep"));
	VEXPECT_EQ(0, ktest_thread_join(&t));
	VEXPECT_EQ(0L, left);
}

namespace {
int wait_for_flag(void *arg)
{
	volatile int *flag = (volatile int *)arg;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (*flag)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}
} // namespace

VTEST(sched_core, wake_up_matches_the_sleep_state)
{
	static volatile int flag;
	struct ktest_thread t;

	/* Waking oneself while running: matched without a lock. */
	set_current_state(TASK_INTERRUPTIBLE);
	VEXPECT_EQ(1, wake_up_process(current));
	VEXPECT_EQ((long)TASK_RUNNING, current->state);
	VEXPECT_EQ(0, wake_up_process(current));

	flag = 0;
	VASSERT_TRUE(ktest_thread_start(&t, wait_for_flag, (void *)&flag, "waiter"));
	/* Let it go to sleep. */
	while (t.task->on_rq)
		schedule_timeout_uninterruptible(1);
	VEXPECT_EQ((long)TASK_INTERRUPTIBLE, t.task->state);
	/* A mask without its state leaves it asleep. */
	VEXPECT_EQ(0, wake_up_state(t.task, TASK_UNINTERRUPTIBLE));
	VEXPECT_EQ((long)TASK_INTERRUPTIBLE, t.task->state);
	flag = 1;
	VEXPECT_EQ(1, wake_up_state(t.task, TASK_INTERRUPTIBLE));
	ktest_thread_join(&t);
}

/*
 * Counted in jiffies: never fewer than asked, and seldom more than one tick
 * over. The clock in nanoseconds cannot bound it from below, since jiffies
 * fall behind when the host stalls the emulator and catch up in one step.
 */
VTEST(sched_core, timed_sleep_ends_after_its_ticks)
{
	const int rounds = 4;
	int in_bounds = 0;

	for (int i = 0; i < rounds; i++) {
		unsigned long j0 = jiffies;
		long left = schedule_timeout_uninterruptible(5);
		unsigned long slept = jiffies - j0;

		VEXPECT_EQ(0L, left);
		VEXPECT_GE(slept, 5ul) << "round " << i;
		if (slept <= 6)
			in_bounds++;
	}
	VEXPECT_GE(in_bounds, rounds - 1);
}

VTEST(sched_core, boot_task_is_the_idle_task)
{
	VEXPECT_EQ(&init_task, idle_task(0));
	VEXPECT_STREQ("swapper/0", init_task.comm);
	VEXPECT_TRUE(is_idle_task(&init_task));
	VEXPECT_TRUE(in_sched_functions((unsigned long)schedule));
	VEXPECT_FALSE(in_sched_functions((unsigned long)wake_up_process));
}

namespace {
int sleep_in_atomic(void *arg)
{
	/* Bottom halves off: this kernel's only count a task can hold. */
	__preempt_count_add(0x200);
	schedule_timeout_uninterruptible(1);
	/* The switch reported the count and reset it. */
	return preempt_count();
}
} // namespace

/* Prints "BUG: scheduling while atomic" and taints: only when named. */
VTEST(sched_atomic, sleeping_with_a_count_is_reported_and_repaired)
{
	struct ktest_thread t;

	if (!ktest_suite_named("sched_atomic")) {
		ktest_skip("prints a BUG report: run as ktest=sched_atomic");
		return;
	}
	VASSERT_TRUE(ktest_thread_start(&t, sleep_in_atomic, nullptr, "atomic"));
	VEXPECT_EQ(0, ktest_thread_join(&t));
	VEXPECT_TRUE(test_taint(TAINT_WARN));
}
