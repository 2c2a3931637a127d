/*
 * Cost of a kernel thread's whole life as its parent sees it: create it,
 * let it exit at once, reap it with kernel_wait4. The deferred frees run
 * outside the measured stretches, as the idle CPU would run them.
 */
#include <vemro/kbench.h>
#include <vemro/sched/task.h>
#include <vemro/signal.h>
#include <vemro/rcupdate.h>
#include <vemro/printk.h>

namespace {

int bench_exit_at_once(void *unused)
{
	do_exit(0);
}

} // namespace

KBENCH(kthread_create_exit_reap)
{
	constexpr int BATCH = 64, BATCHES = 32;
	u64 ticks = 0;

	for (int b = 0; b <= BATCHES; b++) {
		u64 t0 = kbench_clock();
		for (int i = 0; i < BATCH; i++) {
			pid_t pid = kernel_thread(bench_exit_at_once, nullptr, SIGCHLD);

			if (pid <= 0 || kernel_wait4(pid, nullptr, 0, nullptr) != pid) {
				pr_err("BENCH kthread_create_exit_reap: cycle failed\n");
				return;
			}
		}
		u64 t1 = kbench_clock();
		rcu_barrier();
		/* The first batch warms the caches. */
		if (b)
			ticks += t1 - t0;
	}
	kbench_report("kernel thread create + exit + reap", ticks, (u64)BATCH * BATCHES);
}
