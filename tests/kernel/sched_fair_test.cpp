/*
 * The fair class with real kernel threads: CPU-bound threads share the
 * CPU by weight under the (simulated) tick, and a sleeper that wakes
 * preempts a long runner at once.
 */
#include <vtest.h>
#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include "sched_test_helpers.h"

namespace {

/* Each hog spins, ticking, until the shared deadline; then reports what it ran. */
struct hog {
	int nice;
	u64 deadline;
	u64 ran;
};

int hog_main(void *arg)
{
	struct hog *h = (struct hog *)arg;

	if (h->nice)
		set_user_nice(current, h->nice);
	while (sched_clock() < h->deadline)
		ktest_sched_tick();
	/* Charge the last stretch before reading the total. */
	ktest_sched_tick();
	schedule();
	h->ran = current->se.sum_exec_runtime;
	return 0;
}

/* Runs two hogs of the given nice values for @ms; their run times. */
void run_hogs(int nice_a, int nice_b, u64 ms, u64 *ran_a, u64 *ran_b)
{
	static struct hog a, b;
	struct ktest_thread ta, tb;
	u64 deadline = sched_clock() + ms * 1000000ULL;

	a = {nice_a, deadline, 0};
	b = {nice_b, deadline, 0};
	*ran_a = *ran_b = 0;
	if (!ktest_thread_start(&ta, hog_main, &a, "hog_a"))
		return;
	if (!ktest_thread_start(&tb, hog_main, &b, "hog_b")) {
		ktest_thread_join(&ta);
		return;
	}
	ktest_thread_join(&ta);
	ktest_thread_join(&tb);
	*ran_a = a.ran;
	*ran_b = b.ran;
}

} // namespace

VTEST(sched_fair, two_nice0_threads_split_the_cpu_evenly)
{
	u64 a, b;

	run_hogs(0, 0, 400, &a, &b);
	VASSERT_GT(a, 0ULL);
	VASSERT_GT(b, 0ULL);
	u64 diff = a > b ? a - b : b - a;
	/* Within a tenth of the total: a few 4 ms ticks either way. */
	VEXPECT_LE(diff * 10, a + b);
}

VTEST(sched_fair, nice0_against_nice5_splits_1024_to_335)
{
	u64 a, b;

	run_hogs(0, 5, 1000, &a, &b);
	VASSERT_GT(b, 0ULL);
	/* 1024 / 335 = 3.06; allow a tenth either way. */
	u64 ratio_x100 = a * 100 / b;
	VEXPECT_GE(ratio_x100, 275ULL);
	VEXPECT_LE(ratio_x100, 337ULL);
}

namespace {

struct wake_race {
	struct task_struct *sleeper;
	volatile bool woken;
	volatile bool sleeper_ran;
	bool resched_after_wake;
	bool sleeper_ran_before_runner;
};

int sleeper_main(void *arg)
{
	struct wake_race *w = (struct wake_race *)arg;

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&w->woken, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	__atomic_store_n(&w->sleeper_ran, true, __ATOMIC_SEQ_CST);
	return 0;
}

int runner_main(void *arg)
{
	struct wake_race *w = (struct wake_race *)arg;
	u64 until = sched_clock() + 60 * 1000000ULL;

	/* A long run alone: the sleeper's virtual time falls far behind. */
	while (sched_clock() < until)
		ktest_sched_tick();

	__atomic_store_n(&w->woken, true, __ATOMIC_SEQ_CST);
	wake_up_process(w->sleeper);
	w->resched_after_wake = need_resched();
	/* The next preemption point hands the CPU over. */
	cond_resched();
	w->sleeper_ran_before_runner = __atomic_load_n(&w->sleeper_ran, __ATOMIC_SEQ_CST);
	return 0;
}

} // namespace

VTEST(sched_fair, a_woken_sleeper_preempts_a_long_runner)
{
	static struct wake_race w;
	struct ktest_thread ts, tr;

	w = {};
	VASSERT_TRUE(ktest_thread_start(&ts, sleeper_main, &w, "sleeper"));
	w.sleeper = ts.task;
	VASSERT_TRUE(ktest_thread_start(&tr, runner_main, &w, "runner"));
	ktest_thread_join(&tr);
	ktest_thread_join(&ts);
	VEXPECT_TRUE(w.resched_after_wake);
	VEXPECT_TRUE(w.sleeper_ran_before_runner);
}
