/*
 * The shape of the RCU node tree and the forcing delays: pure arithmetic
 * on the boot parameters, kept apart from the grace-period machinery so
 * that it can be checked on its own.
 */
#define pr_fmt(fmt) "rcu: " fmt
#define MODULE_PARAM_PREFIX "rcutree."
#include "rcu.h"
#include <vemro/moduleparam.h>
#include <vemro/kstrtox.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/cpumask.h>

/* One second: the longest sensible pause between forcing passes. */
#define RCU_JIFFIES_FQS_MAX (HZ)
#define RCU_JIFFIES_TILL_FORCE_QS_DEFAULT(n) (1 + (n) / 256)

unsigned long jiffies_till_first_fqs = ~0UL;
unsigned long jiffies_till_next_fqs = ~0UL;
unsigned long jiffies_till_sched_qs = ~0UL;
unsigned long jiffies_to_sched_qs;
module_param(jiffies_till_sched_qs, ulong, 0444);
module_param(jiffies_to_sched_qs, ulong, 0444);

bool rcu_compute_geometry(int fanout_leaf, unsigned int nr_cpus, struct rcu_geometry *g)
{
	int cap[RCU_NUM_LVLS];
	int i;

	g->fanout_leaf = RCU_FANOUT_LEAF;
	g->num_lvls = RCU_NUM_LVLS;
	g->num_lvl[0] = 1;
	g->num_lvl[1] = RCU_MAX_CPUS / RCU_FANOUT_LEAF;
	g->num_lvl[2] = 0;
	g->num_nodes = RCU_NUM_NODES;
	if (fanout_leaf == RCU_FANOUT_LEAF && nr_cpus == RCU_MAX_CPUS)
		return true;
	if (fanout_leaf < 2 || fanout_leaf > (int)(sizeof(unsigned long) * 8))
		return false;
	cap[0] = fanout_leaf;
	cap[1] = cap[0] * RCU_FANOUT;
	if (nr_cpus > (unsigned int)cap[RCU_NUM_LVLS - 1])
		return false;
	for (i = 0; nr_cpus > (unsigned int)cap[i]; i++)
		;
	g->num_lvls = i + 1;
	g->fanout_leaf = fanout_leaf;
	g->num_nodes = 0;
	for (i = 0; i <= RCU_NUM_LVLS; i++)
		g->num_lvl[i] = 0;
	for (i = 0; i < g->num_lvls; i++) {
		int c = cap[g->num_lvls - 1 - i];

		g->num_lvl[i] = (int)DIV_ROUND_UP(nr_cpus, (unsigned int)c);
		g->num_nodes += g->num_lvl[i];
	}
	return true;
}

void rcu_compute_spread(const struct rcu_geometry *g, bool exact, unsigned int nr_cpus, int *spread)
{
	int i;

	if (exact) {
		spread[g->num_lvls - 1] = g->fanout_leaf;
		for (i = g->num_lvls - 2; i >= 0; i--)
			spread[i] = RCU_FANOUT;
		return;
	}
	int ccur = (int)nr_cpus;
	for (i = g->num_lvls - 1; i >= 0; i--) {
		int levelcnt = g->num_lvl[i];

		spread[i] = (int)DIV_ROUND_UP(ccur, levelcnt);
		ccur = levelcnt;
	}
}

unsigned long rcu_clamp_first_fqs(unsigned long j)
{
	return j > RCU_JIFFIES_FQS_MAX ? RCU_JIFFIES_FQS_MAX : j;
}

unsigned long rcu_clamp_next_fqs(unsigned long j)
{
	if (j < 1)
		j = 1;
	return j > RCU_JIFFIES_FQS_MAX ? RCU_JIFFIES_FQS_MAX : j;
}

unsigned long rcu_sched_qs_delay(unsigned long first, unsigned long next, unsigned int nr_cpus)
{
	unsigned long j = first + 2 * next;
	unsigned long floor = HZ / 10 + nr_cpus / 256;

	return j < floor ? floor : j;
}

void adjust_jiffies_till_sched_qs(bool report)
{
	if (jiffies_till_sched_qs != ~0UL) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	unsigned long j = rcu_sched_qs_delay(READ_ONCE(jiffies_till_first_fqs),
					     READ_ONCE(jiffies_till_next_fqs), nr_cpu_ids);
	if (report)
		pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", (long)j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

static int param_set_fqs_jiffies(const char *val, const struct kernel_param *kp, bool next)
{
	unsigned long long j;
	int ret = kstrtoull(val ? val : "", 0, &j);

	if (ret)
		return ret;
	WRITE_ONCE(*(unsigned long *)kp->arg,
		   next ? rcu_clamp_next_fqs((unsigned long)j) : rcu_clamp_first_fqs((unsigned long)j));
	adjust_jiffies_till_sched_qs(false);
	return 0;
}

static int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	return param_set_fqs_jiffies(val, kp, false);
}

static int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	return param_set_fqs_jiffies(val, kp, true);
}

static const struct kernel_param_ops first_fqs_jiffies_ops = {
	0, param_set_first_fqs_jiffies, param_get_ulong, nullptr,
};
static const struct kernel_param_ops next_fqs_jiffies_ops = {
	0, param_set_next_fqs_jiffies, param_get_ulong, nullptr,
};
module_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644);
