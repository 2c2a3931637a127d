/*
 * The update side beside the tree: the switches that make grace-period
 * waits expedited or normal (everything is expedited while the kernel
 * boots), the stall-timeout parameters, and waiting for grace periods
 * through on-stack callbacks.
 */
#define MODULE_PARAM_PREFIX "rcupdate."
#include "rcu.h"
#include <vemro/rcupdate.h>
#include <vemro/rcupdate_wait.h>
#include <vemro/moduleparam.h>
#include <vemro/completion.h>
#include <vemro/sched.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/atomic.h>
#include <vemro/kernel.h>

int rcu_expedited;
module_param(rcu_expedited, int, 0);
int rcu_normal;
module_param(rcu_normal, int, 0);
static int rcu_normal_after_boot;
module_param(rcu_normal_after_boot, int, 0);
int rcu_cpu_stall_timeout = 21;
module_param(rcu_cpu_stall_timeout, int, 0644);
int rcu_cpu_stall_suppress;
module_param(rcu_cpu_stall_suppress, int, 0644);
int rcu_cpu_stall_ftrace_dump;
module_param(rcu_cpu_stall_ftrace_dump, int, 0644);

/* Boot is expedited until rcu_end_inkernel_boot. */
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);

#define RCU_STALL_MIN_TIMEOUT 3
#define RCU_STALL_MAX_TIMEOUT 300

int rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	if (till_stall_check < RCU_STALL_MIN_TIMEOUT) {
		WRITE_ONCE(rcu_cpu_stall_timeout, RCU_STALL_MIN_TIMEOUT);
		till_stall_check = RCU_STALL_MIN_TIMEOUT;
	} else if (till_stall_check > RCU_STALL_MAX_TIMEOUT) {
		WRITE_ONCE(rcu_cpu_stall_timeout, RCU_STALL_MAX_TIMEOUT);
		till_stall_check = RCU_STALL_MAX_TIMEOUT;
	}
	return till_stall_check * HZ + RCU_STALL_DELAY_DELTA;
}

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != RCU_SCHEDULER_INIT;
}

void rcu_expedite_gp(void)
{
	atomic_inc(&rcu_expedited_nesting);
}

void rcu_unexpedite_gp(void)
{
	atomic_dec(&rcu_expedited_nesting);
}

void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
}

void rcu_test_sync_prims(void)
{
}

void rcu_early_boot_tests(void)
{
}

void do_trace_rcu_torture_read(const char *rcutorturename, struct rcu_head *rhp, unsigned long secs,
			       unsigned long c_old, unsigned long c)
{
}

extern "C" int __init rcu_set_runtime_mode(void);
extern "C" int __init rcu_set_runtime_mode(void)
{
	rcu_test_sync_prims();
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	rcu_test_sync_prims();
	return 0;
}
core_initcall(rcu_set_runtime_mode);

void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}

void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	int i, j;

	for (i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu) {
			cond_resched();
			continue;
		}
		init_completion(&rs_array[i].completion);
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i)
			(crcu_array[i])(&rs_array[i].head, wakeme_after_rcu);
	}
	for (i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu)
			continue;
		for (j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				break;
		if (j == i)
			wait_for_completion(&rs_array[i].completion);
	}
}

void rcu_bootup_announce_oddness_update(void)
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 21)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n",
			rcu_cpu_stall_timeout);
}
