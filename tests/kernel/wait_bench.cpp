/*
 * Cost of a switch between two kernel threads through a wait queue: each
 * side sleeps in wait_event() until the turn is its own, then hands the
 * turn over and wakes the queue. Every hand-over is one wake-up and one
 * switch.
 */
#include <vemro/kbench.h>
#include <vemro/wait.h>
#include <vemro/printk.h>
#include "sched_test_helpers.h"

namespace {

struct bench_pingpong {
	struct wait_queue_head wq;
	volatile int turn;
	int rounds;
};

int bench_side(struct bench_pingpong *pp, int me)
{
	for (int i = 0; i < pp->rounds; i++) {
		wait_event(pp->wq, __atomic_load_n(&pp->turn, __ATOMIC_SEQ_CST) == me);
		__atomic_store_n(&pp->turn, 1 - me, __ATOMIC_SEQ_CST);
		wake_up(&pp->wq);
	}
	return 0;
}

int bench_ping(void *arg) { return bench_side((struct bench_pingpong *)arg, 0); }
int bench_pong(void *arg) { return bench_side((struct bench_pingpong *)arg, 1); }

/* Both sides for rounds turns each; the clock ticks of the whole exchange. */
bool run_pingpong(int rounds, u64 *ticks)
{
	static struct bench_pingpong pp;
	struct ktest_thread a, b;

	pp.turn = 0;
	pp.rounds = rounds;
	init_waitqueue_head(&pp.wq);
	u64 t0 = kbench_clock();
	if (!ktest_thread_start(&b, bench_pong, &pp, "bench_pong"))
		return false;
	if (!ktest_thread_start(&a, bench_ping, &pp, "bench_ping")) {
		/* Pong waits for a turn that never comes: give it its rounds so it ends. */
		pp.rounds = 0;
		__atomic_store_n(&pp.turn, 1, __ATOMIC_SEQ_CST);
		wake_up(&pp.wq);
		ktest_thread_join(&b);
		return false;
	}
	ktest_thread_join(&a);
	ktest_thread_join(&b);
	*ticks = kbench_clock() - t0;
	return true;
}

} // namespace

KBENCH(waitq_switch)
{
	/*
	 * The difference of a long and a short exchange leaves out what both
	 * have once: starting, joining and ending the threads.
	 */
	constexpr int SHORT = 100, LONG = 2100;
	u64 short_ticks, long_ticks;

	if (!run_pingpong(SHORT, &short_ticks) || !run_pingpong(LONG, &long_ticks)) {
		pr_err("BENCH waitq_switch: no kernel threads\n");
		return;
	}
	/* Two hand-overs a round, each a switch. */
	kbench_report("wait queue switch between two kernel threads", long_ticks - short_ticks,
		      2ULL * (LONG - SHORT));
}
