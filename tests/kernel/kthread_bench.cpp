/*
 * Cost of a kernel thread's whole life: kthreadd forks it for its
 * creator, it runs its function and exits, and its creator reaps it
 * with kthread_stop().
 */
#include <vemro/kbench.h>
#include <vemro/kthread.h>
#include <vemro/completion.h>
#include <vemro/printk.h>
#include "sched_test_helpers.h"

namespace {

int say_done(void *arg)
{
	complete((struct completion *)arg);
	return 0;
}

/* One life: false if the thread could not be created. */
bool one_thread(struct completion *ran)
{
	struct task_struct *k = kthread_create(say_done, ran, "kbench-life");

	if (IS_ERR(k))
		return false;
	/* It exits before the stop: the reference keeps its task until then. */
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(ran);
	kthread_stop(k);
	put_task_struct(k);
	return true;
}

} // namespace

KBENCH(kthread_life)
{
	constexpr int WARM = 20, ROUNDS = 500;
	static DECLARE_COMPLETION(ran);

	for (int i = 0; i < WARM; i++)
		if (!one_thread(&ran)) {
			pr_err("BENCH kthread_life: no kernel threads\n");
			return;
		}
	u64 t0 = kbench_clock();
	for (int i = 0; i < ROUNDS; i++)
		if (!one_thread(&ran)) {
			pr_err("BENCH kthread_life: no kernel threads\n");
			return;
		}
	kbench_report("kernel thread create, run, exit and reap", kbench_clock() - t0, ROUNDS);
}
