/*
 * Expedited grace periods: instead of waiting for CPUs to pass quiescent
 * states by themselves, ask every CPU that may be inside a reader with a
 * cross-CPU call and wait only for those. A CPU that is idle, or the
 * caller's own CPU (which is about to sleep), owes nothing.
 */
#include "tree.h"
#include <vemro/rcupdate.h>
#include <vemro/rcupdate_wait.h>
#include <vemro/percpu-defs.h>
#include <vemro/cpumask.h>
#include <vemro/smp.h>
#include <vemro/sched.h>
#include <vemro/preempt.h>
#include <vemro/kernel.h>

DECLARE_PER_CPU(struct rcu_data, rcu_data);

static bool sync_exp_work_done(unsigned long s)
{
	if (rcu_seq_done(&rcu_state.expedited_sequence, s)) {
		smp_mb();
		return true;
	}
	return false;
}

static bool rcu_exp_all_reported(void)
{
	struct rcu_node *rnp;

	for (rnp = rcu_state.level[rcu_num_lvls - 1]; rnp < &rcu_state.node[rcu_num_nodes]; rnp++)
		if (READ_ONCE(rnp->expmask))
			return false;
	return true;
}

/* Clears this CPU's bit; wakes the waiter once no CPU owes anything. */
void rcu_report_exp_rdp(struct rcu_data *rdp)
{
	unsigned long flags;
	struct rcu_node *rnp = rdp->mynode;
	bool done;

	WRITE_ONCE(rdp->exp_deferred_qs, false);
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (!(rnp->expmask & rdp->grpmask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rnp->expmask, rnp->expmask & ~rdp->grpmask);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	done = rcu_exp_all_reported();
	if (done)
		swake_up_one(&rcu_state.expedited_wq);
}

/*
 * On the asked CPU, in interrupt context: a CPU interrupted in idle or
 * outside any non-preemptible stretch reports at once; otherwise it owes
 * the report to its next context switch, which it is asked to make soon.
 */
static void rcu_exp_handler(void *unused)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (!rcu_is_watching() || is_idle_task(current)) {
		rcu_report_exp_rdp(rdp);
		return;
	}
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
	set_tsk_need_resched(current);
	set_preempt_need_resched();
}

static void sync_rcu_exp_select_cpus(void)
{
	unsigned long flags;
	struct rcu_node *rnp;
	int self = raw_smp_processor_id();

	for (rnp = rcu_state.level[rcu_num_lvls - 1]; rnp < &rcu_state.node[rcu_num_nodes]; rnp++) {
		unsigned long mask;

		raw_spin_lock_irqsave(&rnp->lock, flags);
		rnp->expmaskinit = rnp->expmaskinitnext;
		mask = rnp->expmaskinit & rnp->qsmaskinitnext;
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			unsigned long bit = 1UL << (cpu - rnp->grplo);
			struct rcu_data *rdp;

			if (!(mask & bit))
				continue;
			rdp = per_cpu_ptr(&rcu_data, cpu);
			rdp->exp_dynticks_snap = rcu_dynticks_snap(rdp);
			/* This CPU is about to sleep; an idle CPU holds no reader. */
			if (cpu == self || !(rdp->exp_dynticks_snap & 0x2))
				mask &= ~bit;
		}
		WRITE_ONCE(rnp->expmask, mask);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);

		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			if (!(mask & (1UL << (cpu - rnp->grplo))))
				continue;
			if (smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0))
				rcu_report_exp_rdp(per_cpu_ptr(&rcu_data, cpu));
		}
	}
}

static void rcu_exp_wait_locked(unsigned long s) __requires(rcu_state.exp_mutex)
{
	if (sync_exp_work_done(s))
		return;
	rcu_seq_start(&rcu_state.expedited_sequence);
	rcu_state.ncpus_snap = READ_ONCE(rcu_state.ncpus);
	sync_rcu_exp_select_cpus();
	swait_event_idle_exclusive(rcu_state.expedited_wq, rcu_exp_all_reported());
	rcu_seq_end(&rcu_state.expedited_sequence);
}

void synchronize_rcu_expedited(void)
{
	unsigned long s;

	if (rcu_gp_is_normal()) {
		wait_rcu_gp(call_rcu);
		return;
	}
	/* One CPU about to sleep is itself a quiescent state. */
	if (num_online_cpus() <= 1 || rcu_scheduler_active == RCU_SCHEDULER_INIT)
		return;
	s = rcu_seq_snap(&rcu_state.expedited_sequence);
	mutex_guard guard(&rcu_state.exp_mutex);
	rcu_exp_wait_locked(s);
}
