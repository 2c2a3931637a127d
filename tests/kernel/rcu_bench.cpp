/*
 * Cost of deferred work: one work item queued on the system queue and run
 * by its worker; one call_rcu callback, queued and invoked; and the time a
 * synchronize_rcu takes on an otherwise idle system (with one CPU online it
 * needs no grace-period work), beside the time from call_rcu to its
 * callback, which is what a wait costs once there are more. The first two take
 * the difference of a short and a long run, so that the grace periods and
 * switches every run pays once cancel out.
 */
#include <vemro/kbench.h>
#include <vemro/workqueue.h>
#include <vemro/rcupdate.h>
#include <vemro/completion.h>
#include <vemro/kernel.h>

namespace {

unsigned long work_runs;

void bench_work_fn(struct work_struct *) { work_runs++; }

u64 queue_and_flush(int rounds)
{
	static struct work_struct w;

	INIT_WORK(&w, bench_work_fn);
	u64 t0 = kbench_clock();
	for (int i = 0; i < rounds; i++) {
		queue_work(system_wq, &w);
		flush_work(&w);
	}
	return kbench_clock() - t0;
}

constexpr int MAX_CBS = 2100;
struct rcu_head heads[MAX_CBS];
unsigned long cb_runs;

void bench_cb(struct rcu_head *) { cb_runs++; }

u64 call_and_wait(int n)
{
	rcu_barrier();
	u64 t0 = kbench_clock();
	for (int i = 0; i < n; i++)
		call_rcu(&heads[i], bench_cb);
	rcu_barrier();
	return kbench_clock() - t0;
}

struct gp_waiter {
	struct rcu_head head;
	struct completion done;
};

void gp_waiter_cb(struct rcu_head *h) { complete(&container_of(h, gp_waiter, head)->done); }

} // namespace

KBENCH(workqueue_queue_run)
{
	constexpr int SHORT = 20, LONG = 220;

	u64 short_ticks = queue_and_flush(SHORT);
	u64 long_ticks = queue_and_flush(LONG);
	kbench_report("queue one work item on system_wq and run it (flush_work)", long_ticks - short_ticks,
		      LONG - SHORT);
}

KBENCH(rcu_call_rcu)
{
	constexpr int SHORT = 100;

	u64 short_ticks = call_and_wait(SHORT);
	u64 long_ticks = call_and_wait(MAX_CBS);
	kbench_report("call_rcu: queue one callback and invoke it after its grace period",
		      long_ticks - short_ticks, MAX_CBS - SHORT);
}

KBENCH(rcu_synchronize)
{
	constexpr int ROUNDS = 10;

	rcu_barrier();
	synchronize_rcu();
	u64 t0 = kbench_clock();
	for (int i = 0; i < ROUNDS; i++)
		synchronize_rcu();
	kbench_report("synchronize_rcu on an idle system", kbench_clock() - t0, ROUNDS);
}

KBENCH(rcu_grace_period)
{
	constexpr int ROUNDS = 10;
	static gp_waiter w;

	rcu_barrier();
	u64 t0 = kbench_clock();
	for (int i = 0; i < ROUNDS; i++) {
		init_completion(&w.done);
		call_rcu(&w.head, gp_waiter_cb);
		wait_for_completion(&w.done);
	}
	kbench_report("one grace period on an idle system, call_rcu to its callback", kbench_clock() - t0,
		      ROUNDS);
}
