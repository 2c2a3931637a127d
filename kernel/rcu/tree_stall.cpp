/*
 * Stall warnings: a grace period that lasts longer than the stall
 * timeout is reported, by the CPU that owes the quiescent state itself
 * (self-detected) or by another CPU, with the state of every CPU still
 * owing and of the grace-period thread.
 */
#define pr_fmt(fmt) "rcu: " fmt
#include "tree.h"
#include <vemro/rcupdate.h>
#include <vemro/interrupt.h>
#include <vemro/percpu-defs.h>
#include <vemro/cpumask.h>
#include <vemro/sched.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/nmi.h>
#include <vemro/panic.h>
#include <vemro/kernel.h>
#include <vemro/notifier.h>
#include <vemro/init.h>

DECLARE_PER_CPU(struct rcu_data, rcu_data);
void rcu_force_quiescent_state(void);

int sysctl_panic_on_rcu_stall;
extern bool rcu_kick_kthreads;

static unsigned long rcu_total_qlen(void)
{
	unsigned long n = 0;
	int cpu;

	for_each_possible_cpu(cpu) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (rcu_segcblist_is_enabled(&rdp->cblist))
			n += (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist);
	}
	return n;
}

static void rcu_stall_kick_kthreads(void)
{
	unsigned long j;

	if (!rcu_kick_kthreads)
		return;
	j = READ_ONCE(rcu_state.jiffies_kick_kthreads);
	if (time_after(jiffies, j) && rcu_state.gp_kthread &&
	    (rcu_seq_state(READ_ONCE(rcu_state.gp_seq)) || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(rcu_state.gp_kthread);
		WRITE_ONCE(rcu_state.jiffies_kick_kthreads, j + HZ);
	}
}

static void print_cpu_stall_info(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;
	unsigned long ticks_value;
	const char *ticks_title;
	char fast_no_hz[] = "";
	char iwp;

	touch_nmi_watchdog();
	ticks_value = rcu_seq_ctr(rcu_state.gp_seq - rdp->gp_seq);
	if (ticks_value) {
		ticks_title = "GPs behind";
	} else {
		ticks_title = "ticks this GP";
		ticks_value = rdp->ticks_this_gp;
	}
	unsigned long iw = rcu_seq_ctr(rnp->gp_seq - rdp->rcu_iw_gp_seq);
	if (rdp->rcu_iw_pending)
		iwp = (char)('0' + (iw > 9 ? 9 : iw));
	else
		iwp = iw ? '!' : '.';
	pr_err("\t%d-%c%c%c%c: (%lu %s) idle=%03x/%ld/%#lx softirq=%u/%u fqs=%ld %s\n", cpu,
	       "O."[!!cpu_online(cpu)], "o."[!!(rdp->grpmask & rnp->qsmaskinit)],
	       "N."[!!(rdp->grpmask & rnp->qsmaskinitnext)], iwp, ticks_value, ticks_title,
	       rcu_dynticks_snap(rdp) & 0xfff, rdp->dynticks_nesting, rdp->dynticks_nmi_nesting,
	       rdp->softirq_snap, kstat_softirqs_cpu(RCU_SOFTIRQ, (unsigned int)cpu),
	       (long)(READ_ONCE(rcu_state.n_force_qs) - rcu_state.n_force_qs_gpstart), fast_no_hz);
}

static void rcu_check_gp_kthread_starvation(void)
{
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);

	if (j <= 2 * HZ)
		return;
	pr_err("%s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#lx ->cpu=%d\n",
	       rcu_state.name, (long)j, (long)rcu_state.gp_seq, (unsigned int)rcu_state.gp_flags,
	       gp_state_getname(rcu_state.gp_state), rcu_state.gp_state,
	       gpk ? (unsigned long)gpk->state : ~0UL, gpk ? task_cpu(gpk) : -1);
	if (gpk) {
		pr_err("RCU grace-period kthread stack dump:\n");
		sched_show_task(gpk);
		wake_up_process(gpk);
	}
}

static void rcu_dump_cpu_stacks(void)
{
	/* Backtraces of other CPUs need the NMI back-trace path; this CPU's is shown. */
	dump_stack();
}

static unsigned long rcu_stall_restart(void)
{
	return jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3;
}

static void print_cpu_stall(void)
{
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rcu_state.level[0];

	rcu_stall_kick_kthreads();
	if (rcu_cpu_stall_suppress)
		return;
	pr_err("INFO: %s self-detected stall on CPU\n", rcu_state.name);
	raw_spin_lock_irqsave(&rdp->mynode->lock, flags);
	print_cpu_stall_info(smp_processor_id());
	raw_spin_unlock_irqrestore(&rdp->mynode->lock, flags);
	pr_err("\t(t=%lu jiffies g=%ld q=%lu)\n", jiffies - rcu_state.gp_start, (long)rcu_state.gp_seq,
	       rcu_total_qlen());
	rcu_check_gp_kthread_starvation();
	rcu_dump_cpu_stacks();

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, rcu_stall_restart());
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
	set_tsk_need_resched(current);
	set_preempt_need_resched();
}

static void print_other_cpu_stall(unsigned long gp_seq)
{
	int cpu;
	unsigned long flags;
	int ndetected = 0;
	struct rcu_node *rnp;

	rcu_stall_kick_kthreads();
	if (rcu_cpu_stall_suppress)
		return;
	pr_err("INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	for (rnp = rcu_state.level[rcu_num_lvls - 1]; rnp < &rcu_state.node[rcu_num_nodes]; rnp++) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			if (cpu_possible(cpu) && (rnp->qsmask & (1UL << (cpu - rnp->grplo)))) {
				print_cpu_stall_info(cpu);
				ndetected++;
			}
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	pr_err("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu)\n", smp_processor_id(),
	       (long)(jiffies - rcu_state.gp_start), (long)rcu_state.gp_seq, rcu_total_qlen());
	if (ndetected) {
		rcu_dump_cpu_stacks();
	} else if (READ_ONCE(rcu_state.gp_seq) != gp_seq) {
		pr_err("INFO: Stall ended before state dump start\n");
	} else {
		unsigned long j = jiffies;
		unsigned long gpa = READ_ONCE(rcu_state.gp_activity);

		pr_err("All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
		       rcu_state.name, (long)(j - gpa), (long)j, (long)gpa, (long)jiffies_till_next_fqs,
		       rcu_state.level[0]->qsmask);
		sched_show_task(current);
	}
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, rcu_stall_restart());
	rcu_check_gp_kthread_starvation();
	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
	rcu_force_quiescent_state();
}

void check_cpu_stall(struct rcu_data *rdp)
{
	unsigned long gs1, gs2, gps, j, jn, js;
	struct rcu_node *rnp;

	if ((rcu_cpu_stall_suppress && !rcu_kick_kthreads) || !rcu_seq_state(READ_ONCE(rcu_state.gp_seq)))
		return;
	rcu_stall_kick_kthreads();
	j = jiffies;
	gs1 = READ_ONCE(rcu_state.gp_seq);
	smp_rmb();
	js = READ_ONCE(rcu_state.jiffies_stall);
	smp_rmb();
	gps = READ_ONCE(rcu_state.gp_start);
	smp_rmb();
	gs2 = READ_ONCE(rcu_state.gp_seq);
	if (gs1 != gs2 || ULONG_CMP_LT(j, js) || ULONG_CMP_GE(gps, js))
		return;
	rnp = rdp->mynode;
	jn = jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3;
	if (rcu_seq_state(READ_ONCE(rcu_state.gp_seq)) && (READ_ONCE(rnp->qsmask) & rdp->grpmask) &&
	    __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST)) {
		print_cpu_stall();
	} else if (rcu_seq_state(READ_ONCE(rcu_state.gp_seq)) && ULONG_CMP_GE(j, js + 2) &&
		   __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST,
					       __ATOMIC_SEQ_CST)) {
		print_other_cpu_stall(gs2);
	}
}

/* A paravirtual clock jumped: no report for the grace period in progress. */
void rcu_cpu_stall_reset(void)
{
	WRITE_ONCE(rcu_state.jiffies_stall, jiffies + (unsigned long)__LONG_MAX__);
}

/* Around system-request handling, which may hold a CPU for long. */
void rcu_sysrq_start(void)
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

void rcu_sysrq_end(void)
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

/* A panicking system reports no stalls: its CPUs are stopped on purpose. */
static int rcu_panic(struct notifier_block *nb, unsigned long ev, void *ptr)
{
	rcu_cpu_stall_suppress = 1;
	return NOTIFY_DONE;
}

static struct notifier_block rcu_panic_block = {
	.notifier_call = rcu_panic,
	.next = nullptr,
	.priority = 0,
};

extern "C" int __init check_cpu_stall_init(void);
extern "C" int __init check_cpu_stall_init(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
	return 0;
}
early_initcall(check_cpu_stall_init);

void show_rcu_gp_kthreads(void)
{
	unsigned long j = jiffies;
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);
	struct rcu_node *rnp;

	pr_info("%s: wait state: %s(%d) ->state: %#lx delta ->gp_activity %lu ->gp_req_activity %lu "
		"->gp_wake_time %lu ->gp_wake_seq %ld ->gp_seq %ld ->gp_seq_needed %ld ->gp_flags %#x\n",
		rcu_state.name, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state,
		t ? (unsigned long)t->state : 0x1ffffUL, j - READ_ONCE(rcu_state.gp_activity),
		j - READ_ONCE(rcu_state.gp_req_activity), j - READ_ONCE(rcu_state.gp_wake_time),
		(long)READ_ONCE(rcu_state.gp_wake_seq), (long)READ_ONCE(rcu_state.gp_seq),
		(long)READ_ONCE(rcu_state.level[0]->gp_seq_needed), (unsigned int)READ_ONCE(rcu_state.gp_flags));
	/* Nodes are laid out breadth-first. */
	for (rnp = &rcu_state.node[0]; rnp < &rcu_state.node[rcu_num_nodes]; rnp++) {
		if (ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rnp->gp_seq_needed)))
			continue;
		pr_info("\trcu_node %d:%d ->gp_seq %ld ->gp_seq_needed %ld\n", rnp->grplo, rnp->grphi,
			(long)READ_ONCE(rnp->gp_seq), (long)READ_ONCE(rnp->gp_seq_needed));
		if (rnp < rcu_state.level[rcu_num_lvls - 1])
			continue;
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			struct rcu_data *rdp;

			if (!cpu_possible(cpu))
				continue;
			rdp = per_cpu_ptr(&rcu_data, cpu);
			if (READ_ONCE(rdp->gpwrap) ||
			    ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rdp->gp_seq_needed)))
				continue;
			pr_info("\tcpu %d ->gp_seq_needed %ld\n", cpu, (long)READ_ONCE(rdp->gp_seq_needed));
		}
	}
}

void rcu_fwd_progress_check(unsigned long j)
{
	unsigned long cbs;
	int cpu;
	bool any = false;

	if (rcu_seq_state(READ_ONCE(rcu_state.gp_seq))) {
		pr_info("%s: GP age %lu jiffies\n", __func__, jiffies - READ_ONCE(rcu_state.gp_start));
		show_rcu_gp_kthreads();
	} else {
		pr_info("%s: Last GP end %lu jiffies ago\n", __func__, jiffies - READ_ONCE(rcu_state.gp_end));
	}
	for_each_possible_cpu(cpu) {
		cbs = (unsigned long)rcu_segcblist_n_cbs(&per_cpu_ptr(&rcu_data, cpu)->cblist);
		if (!cbs)
			continue;
		if (!any)
			pr_info("%s: callbacks", __func__);
		pr_cont(" %d: %lu", cpu, cbs);
		any = true;
	}
	if (any)
		pr_cont("\n");
}
