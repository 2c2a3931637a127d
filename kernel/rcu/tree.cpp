/*
 * Tree RCU for a kernel whose code is never preempted involuntarily: a
 * read-side section is any stretch that does not block, and a CPU passes
 * a quiescent state when it switches context, idles, runs in user mode
 * or passes a voluntary rescheduling point.
 *
 * CPUs report quiescent states up a tree of rcu_node records, one lock
 * per node; the "rcu_sched" thread starts each grace period, forces
 * quiescent states from CPUs that are slow to report, and cleans up.
 * Callbacks wait on each CPU's segmented list and run in the RCU softirq
 * in bounded batches once their grace period has ended.
 */
#define pr_fmt(fmt) "rcu: " fmt
#define MODULE_PARAM_PREFIX "rcutree."
#include "rcu.h"
#include "tree.h"
#include <vemro/rcupdate.h>
#include <vemro/rcupdate_wait.h>
#include <vemro/moduleparam.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>
#include <vemro/irqflags.h>
#include <vemro/percpu-defs.h>
#include <vemro/cpumask.h>
#include <vemro/cpu.h>
#include <vemro/smp.h>
#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include <vemro/kthread.h>
#include <vemro/smpboot.h>
#include <vemro/jiffies.h>
#include <vemro/slab.h>
#include <vemro/printk.h>
#include <vemro/workqueue.h>
#include <vemro/init.h>
#include <vemro/hardirq.h>
#include <vemro/preempt.h>
#include <vemro/notifier.h>
#include <vemro/kernel.h>
#include <vemro/bitops.h>

#define DYNTICK_IRQ_NONIDLE ((__LONG_MAX__ / 2) + 1)
#define RCU_DYNTICK_CTRL_MASK 0x1
#define RCU_DYNTICK_CTRL_CTR (RCU_DYNTICK_CTRL_MASK + 1)

/* Batch-limit ceiling, and the limits of a long batch. */
#define DEFAULT_MAX_RCU_BLIMIT 10000
#define RCU_LONG_BATCH 100

static bool dump_tree;
module_param(dump_tree, bool, 0444);
static bool use_softirq = true;
module_param(use_softirq, bool, 0444);
static bool rcu_fanout_exact;
module_param(rcu_fanout_exact, bool, 0444);
static int rcu_fanout_leaf = RCU_FANOUT_LEAF;
module_param(rcu_fanout_leaf, int, 0444);
static int kthread_prio;
module_param(kthread_prio, int, 0444);
static int gp_preinit_delay;
module_param(gp_preinit_delay, int, 0444);
static int gp_init_delay;
module_param(gp_init_delay, int, 0444);
static int gp_cleanup_delay;
module_param(gp_cleanup_delay, int, 0444);
static long blimit = 10;
module_param(blimit, long, 0444);
static long qhimark = 10000;
module_param(qhimark, long, 0444);
static long qlowmark = 100;
module_param(qlowmark, long, 0444);
static int rcu_divisor = 7;
module_param(rcu_divisor, int, 0644);
static long rcu_resched_ns = 3000000;
module_param(rcu_resched_ns, long, 0644);
bool rcu_kick_kthreads;
module_param(rcu_kick_kthreads, bool, 0644);

int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS + 1] = {1, RCU_MAX_CPUS / RCU_FANOUT_LEAF, 0};
int rcu_num_nodes = RCU_NUM_NODES;
int rcu_scheduler_active;
int rcu_scheduler_fully_active;

/* The root node is level 0; the other levels follow it at rcu_init. */
struct rcu_state rcu_state = {
	.level = {&rcu_state.node[0]},
	.gp_seq = RCU_GP_SEQ_INIT,
	.barrier_mutex = __MUTEX_INITIALIZER(rcu_state.barrier_mutex),
	.exp_mutex = __MUTEX_INITIALIZER(rcu_state.exp_mutex),
	.name = "rcu_sched",
	.abbr = 's',
	.ofl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.ofl_lock),
};
/* Every CPU starts outside idle, at process level. */
DEFINE_PER_CPU(struct rcu_data, rcu_data) = {
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = DYNTICK_IRQ_NONIDLE,
	.dynticks = ATOMIC_INIT(RCU_DYNTICK_CTRL_CTR),
};
/* Set by the first scheduling-clock interrupt; until then idle entry does its work. */
static bool rcu_tick_seen;
static DEFINE_PER_CPU(int, rcu_cpu_started);

enum {
	RCU_KTHREAD_STOPPED = 0,
	RCU_KTHREAD_RUNNING = 1,
	RCU_KTHREAD_WAITING = 2,
	RCU_KTHREAD_OFFCPU = 3,
	RCU_KTHREAD_YIELDING = 4,
};

static const char *const gp_state_names[] = {
	"RCU_GP_IDLE", "RCU_GP_WAIT_GPS", "RCU_GP_DONE_GPS", "RCU_GP_ONOFF", "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP", "RCU_GP_CLEANED",
};

const char *gp_state_getname(short gs)
{
	if (gs < 0 || gs >= (short)ARRAY_SIZE(gp_state_names))
		return "???";
	return gp_state_names[gs];
}

static struct rcu_node *rcu_get_root(void) { return &rcu_state.node[0]; }

static bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

static bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp)                                            \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; \
	     (rnp)++)

unsigned long rcu_rnp_online_cpus(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->qsmaskinitnext);
}

unsigned long rcu_get_gp_seq(void) { return READ_ONCE(rcu_state.gp_seq); }
unsigned long rcu_exp_batches_completed(void) { return rcu_state.expedited_sequence; }
int rcu_get_gp_kthreads_prio(void) { return kthread_prio; }

void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

/* ---- Extended quiescent states ---- */

static void rcu_dynticks_eqs_enter(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	atomic_add_return(RCU_DYNTICK_CTRL_CTR, &rdp->dynticks);
}

static void rcu_dynticks_eqs_exit(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	int seq = atomic_add_return(RCU_DYNTICK_CTRL_CTR, &rdp->dynticks);

	if (seq & RCU_DYNTICK_CTRL_MASK)
		atomic_andnot(RCU_DYNTICK_CTRL_MASK, &rdp->dynticks);
}

static bool rcu_dynticks_curr_cpu_in_eqs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	return !(atomic_read(&rdp->dynticks) & RCU_DYNTICK_CTRL_CTR);
}

int rcu_dynticks_snap(struct rcu_data *rdp)
{
	int snap = atomic_add_return(0, &rdp->dynticks);

	return snap & ~RCU_DYNTICK_CTRL_MASK;
}

static bool rcu_dynticks_in_eqs(int snap) { return !(snap & RCU_DYNTICK_CTRL_CTR); }

static bool rcu_dynticks_in_eqs_since(struct rcu_data *rdp, int snap)
{
	return snap != rcu_dynticks_snap(rdp);
}

bool rcu_eqs_special_set(int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	int old, new_;

	do {
		old = atomic_read(&rdp->dynticks);
		if (old & RCU_DYNTICK_CTRL_CTR)
			return false;
		new_ = old | RCU_DYNTICK_CTRL_MASK;
	} while (atomic_cmpxchg(&rdp->dynticks, old, new_) != old);
	return true;
}

void rcu_momentary_dyntick_idle(void)
{
	int special;

	WRITE_ONCE(this_cpu_ptr(&rcu_data)->rcu_need_heavy_qs, false);
	special = atomic_add_return(2 * RCU_DYNTICK_CTRL_CTR, &this_cpu_ptr(&rcu_data)->dynticks);
	WARN_ON_ONCE(!(special & RCU_DYNTICK_CTRL_CTR));
}

bool rcu_is_watching(void)
{
	bool ret;

	preempt_disable_notrace();
	ret = !rcu_dynticks_curr_cpu_in_eqs();
	preempt_enable_notrace();
	return ret;
}

static void rcu_idle_kick(void);

void rcu_idle_enter(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	/* Until the tick does it, the idle entry looks for work of its own. */
	rcu_idle_kick();
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting != DYNTICK_IRQ_NONIDLE);
	WRITE_ONCE(rdp->dynticks_nmi_nesting, 0);
	if (rdp->dynticks_nesting != 1) {
		WRITE_ONCE(rdp->dynticks_nesting, rdp->dynticks_nesting - 1);
		return;
	}
	WRITE_ONCE(rdp->dynticks_nesting, 0);
	rcu_dynticks_eqs_enter();
}

void rcu_idle_exit(void)
{
	struct rcu_data *rdp;
	unsigned long flags;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	if (rdp->dynticks_nesting) {
		rdp->dynticks_nesting++;
		local_irq_restore(flags);
		return;
	}
	rcu_dynticks_eqs_exit();
	WRITE_ONCE(rdp->dynticks_nesting, 1);
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting);
	WRITE_ONCE(rdp->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
	local_irq_restore(flags);
}

static void rcu_nmi_enter_common(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	long incby = 2;

	WARN_ON_ONCE(rdp->dynticks_nmi_nesting < 0);
	if (rcu_dynticks_curr_cpu_in_eqs()) {
		rcu_dynticks_eqs_exit();
		incby = 1;
	}
	WRITE_ONCE(rdp->dynticks_nmi_nesting, rdp->dynticks_nmi_nesting + incby);
	barrier();
}

static void rcu_nmi_exit_common(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	WARN_ON_ONCE(rdp->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(rcu_dynticks_curr_cpu_in_eqs());
	if (rdp->dynticks_nmi_nesting != 1) {
		WRITE_ONCE(rdp->dynticks_nmi_nesting, rdp->dynticks_nmi_nesting - 2);
		return;
	}
	WRITE_ONCE(rdp->dynticks_nmi_nesting, 0);
	rcu_dynticks_eqs_enter();
}

void rcu_nmi_enter(void) { rcu_nmi_enter_common(); }
void rcu_nmi_exit(void) { rcu_nmi_exit_common(); }
void rcu_irq_enter(void) { rcu_nmi_enter_common(); }
void rcu_irq_exit(void) { rcu_nmi_exit_common(); }

void rcu_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_irq_enter();
	local_irq_restore(flags);
}

void rcu_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_irq_exit();
	local_irq_restore(flags);
}

static bool rcu_is_cpu_rrupt_from_idle(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	return rdp->dynticks_nmi_nesting == 1 && rdp->dynticks_nesting == 0;
}

/* ---- Quiescent-state reports from this CPU ---- */

void rcu_report_exp_rdp(struct rcu_data *rdp);

void rcu_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (!READ_ONCE(rdp->cpu_no_qs.s))
		return;
	WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
	if (READ_ONCE(rdp->cpu_no_qs.b.exp)) {
		WRITE_ONCE(rdp->cpu_no_qs.b.exp, false);
		rcu_report_exp_rdp(rdp);
	}
}

void rcu_softirq_qs(void)
{
	rcu_qs();
}


void rcu_note_context_switch(bool preempt)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	rcu_qs();
	rcu_idle_kick();
	if (!smp_load_acquire(&rdp->rcu_urgent_qs))
		return;
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	if (READ_ONCE(rdp->rcu_need_heavy_qs))
		rcu_momentary_dyntick_idle();
}

void rcu_all_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	unsigned long flags;

	if (!READ_ONCE(rdp->rcu_urgent_qs))
		return;
	preempt_disable();
	if (!smp_load_acquire(&this_cpu_ptr(&rcu_data)->rcu_urgent_qs)) {
		preempt_enable();
		return;
	}
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	if (READ_ONCE(rdp->rcu_need_heavy_qs)) {
		local_irq_save(flags);
		rcu_momentary_dyntick_idle();
		local_irq_restore(flags);
	}
	rcu_qs();
	preempt_enable();
}

void rcu_request_urgent_qs_task(struct task_struct *t)
{
	int cpu;

	barrier();
	cpu = task_cpu(t);
	if (!task_curr(t))
		return;
	smp_store_release(&per_cpu_ptr(&rcu_data, cpu)->rcu_urgent_qs, true);
}

/* ---- Grace-period thread wake-ups ---- */

static void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	if ((current == t && !in_irq() && !(preempt_count() & (1UL << SOFTIRQ_SHIFT))) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one(&rcu_state.gp_wq);
}

/* ---- Requesting grace periods ---- */

/* Copies a request found further up back to the start node and the CPU. */
static void rcu_gp_req_fixup(struct rcu_node *rnp, struct rcu_node *rnp_start, struct rcu_data *rdp,
			     unsigned long gp_seq_req)
{
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
}

/*
 * Records the request in one node: true when the walk must stop here
 * (already recorded further on, or a grace period in progress will see it).
 */
static bool rcu_gp_req_record(struct rcu_node *rnp, bool ancestor, unsigned long gp_seq_req)
{
	if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
	    (ancestor && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
		return true;
	WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
	return rcu_seq_state(rcu_seq_current(&rnp->gp_seq));
}

/* At the root with no grace period in progress: ask the thread for one. */
static bool rcu_gp_req_root(void)
{
	if (rcu_gp_in_progress())
		return false;
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	return READ_ONCE(rcu_state.gp_kthread) != nullptr;
}

/* Returns whether the grace-period thread must be woken. */
static bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
	__requires(rnp_start->lock)
{
	bool ret = false;

	if (rcu_gp_req_record(rnp_start, false, gp_seq_req)) {
		rcu_gp_req_fixup(rnp_start, rnp_start, rdp, gp_seq_req);
		return false;
	}
	if (!rnp_start->parent) {
		ret = rcu_gp_req_root();
		rcu_gp_req_fixup(rnp_start, rnp_start, rdp, gp_seq_req);
		return ret;
	}
	for (struct rcu_node *rnp = rnp_start->parent; rnp; rnp = rnp->parent) {
		raw_spin_lock(&rnp->lock);
		if (rcu_gp_req_record(rnp, true, gp_seq_req)) {
			rcu_gp_req_fixup(rnp, rnp_start, rdp, gp_seq_req);
			raw_spin_unlock(&rnp->lock);
			return false;
		}
		if (!rnp->parent) {
			ret = rcu_gp_req_root();
			rcu_gp_req_fixup(rnp, rnp_start, rdp, gp_seq_req);
			raw_spin_unlock(&rnp->lock);
			return ret;
		}
		raw_spin_unlock(&rnp->lock);
	}
	return false;
}

static bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp) __requires(rnp->lock)
{
	unsigned long gp_seq_req;
	bool ret = false;

	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		ret = rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return ret;
}

static void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c;
	bool needwake;

	c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock(&rnp->lock);
	needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock(&rnp->lock);
	if (needwake)
		rcu_gp_kthread_wake();
}

static bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp) __requires(rnp->lock)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

static void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (ULONG_CMP_LT(rcu_seq_current(&rdp->gp_seq) + __LONG_MAX__ / 4, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + __LONG_MAX__ / 4, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + __LONG_MAX__ / 4;
}

static unsigned int rcu_softirq_count(int cpu)
{
	return kstat_softirqs_cpu(RCU_SOFTIRQ, (unsigned int)cpu);
}

static bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp) __requires(rnp->lock)
{
	bool ret = false;
	bool need_qs;

	if (rdp->gp_seq == rnp->gp_seq)
		return false;

	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap)))
		ret = rcu_advance_cbs(rnp, rdp);
	else
		ret = rcu_accelerate_cbs(rnp, rdp);

	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		need_qs = !!(rnp->qsmask & rdp->grpmask);
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, need_qs);
		rdp->core_needs_qs = need_qs;
		rdp->ticks_this_gp = 0;
		rdp->softirq_snap = rcu_softirq_count(smp_processor_id());
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

static void note_gp_changes(struct rcu_data *rdp)
{
	unsigned long flags;
	bool needwake;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->mynode;
	if (rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) {
		local_irq_restore(flags);
		return;
	}
	if (!raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* ---- Reporting up the tree ---- */

static void rcu_report_qs_rsp(struct rcu_node *root, unsigned long flags) __releases(root->lock)
{
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&root->lock, flags);
	rcu_gp_kthread_wake();
}

/*
 * Clears mask from rnp and walks up while a node has nothing left to
 * wait for. Called with rnp's lock held and interrupts saved in flags;
 * returns with no lock held.
 */
static void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps,
			      unsigned long flags) __releases(rnp->lock)
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		oldmask = rnp_c->qsmask;
	}
	rcu_report_qs_rsp(rnp, flags);
}

static void rcu_report_qs_rdp(int cpu, struct rcu_data *rdp)
{
	unsigned long flags;
	unsigned long mask;
	bool needwake = false;
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		/* The state belonged to an older grace period: owe a new one. */
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	mask = rdp->grpmask;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	needwake = rcu_accelerate_cbs(rnp, rdp);
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

static void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp->cpu, rdp);
}

/* ---- Forcing quiescent states ---- */

/*
 * Asks for a forcing pass. The trees built here for up to 16 CPUs have
 * one node, so the funnel is the root's fqslock alone: whoever loses the
 * trylock knows someone else is asking already.
 */
/* Trades the funnel for the node's lock, so no other asker slips in between. */
static unsigned long rcu_fqs_funnel_to_node(struct rcu_node *rnp) __releases(rnp->fqslock) __acquires(rnp->lock)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	raw_spin_unlock(&rnp->fqslock);
	return flags;
}

void rcu_force_quiescent_state(void)
{
	unsigned long flags;
	struct rcu_node *rnp = rcu_get_root();

	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS)
		return;
	if (!raw_spin_trylock(&rnp->fqslock))
		return;
	flags = rcu_fqs_funnel_to_node(rnp);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_gp_kthread_wake();
}

static int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp);
	if (rcu_dynticks_in_eqs(rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

static void rcu_iw_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, rcu_iw);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock(&rnp->lock);
	if (!WARN_ON_ONCE(!rdp->rcu_iw_pending)) {
		rdp->rcu_iw_gp_seq = rnp->gp_seq;
		rdp->rcu_iw_pending = false;
	}
	raw_spin_unlock(&rnp->lock);
}

static int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	unsigned long jtsq;
	struct rcu_node *rnp = rdp->mynode;

	if (rcu_dynticks_in_eqs_since(rdp, rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}

	if (WARN_ON_ONCE(!(rdp->grpmask & rcu_rnp_online_cpus(rnp))) &&
	    time_after(jiffies, rcu_state.gp_start + HZ)) {
		pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__,
			rnp->grplo, rnp->grphi, rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
		for (struct rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
			pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit,
				rnp1->qsmaskinitnext, rnp1->rcu_gp_init_mask);
		pr_info("%s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu,
			".o"[!!(rdp->grpmask & rnp->qsmaskinitnext)], (long)rdp->rcu_onl_gp_seq,
			rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
		return 1;
	}

	jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) ||
	     time_after(jiffies, rcu_state.jiffies_resched))) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		smp_store_release(&rdp->rcu_urgent_qs, true);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}

	if (time_after(jiffies, rcu_state.jiffies_resched)) {
		if (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
			resched_cpu(rdp->cpu);
			WRITE_ONCE(rdp->last_fqs_resched, jiffies);
		}
		if (!rdp->rcu_iw_pending && rdp->rcu_iw_gp_seq != rnp->gp_seq &&
		    (rnp->ffmask & rdp->grpmask)) {
			init_irq_work(&rdp->rcu_iw, rcu_iw_handler);
			rdp->rcu_iw_pending = true;
			rdp->rcu_iw_gp_seq = rnp->gp_seq;
			irq_work_queue_on(&rdp->rcu_iw, rdp->cpu);
		}
	}
	return 0;
}

static void force_qs_rnp(int (*f)(struct rcu_data *rdp))
{
	int cpu;
	unsigned long flags;
	unsigned long mask;
	struct rcu_node *rnp;

	rcu_for_each_leaf_node(rnp) {
		cond_resched();
		mask = 0;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->qsmask == 0) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			unsigned long bit = 1UL << (cpu - rnp->grplo);

			if (!cpu_possible(cpu) || !(rnp->qsmask & bit))
				continue;
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			if (f(rdp)) {
				mask |= bit;
				WRITE_ONCE(rdp->rcu_urgent_qs, false);
				WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
			}
		}
		if (mask != 0)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

/* ---- The grace-period thread ---- */

static void rcu_gp_slow(int delay)
{
	if (delay > 0 &&
	    !(rcu_seq_ctr(rcu_state.gp_seq) % (unsigned long)(rcu_num_nodes * 3 * delay)))
		schedule_timeout_uninterruptible(delay);
}

static void record_gp_stall_check_time(void)
{
	unsigned long j = jiffies;
	unsigned long j1;

	rcu_state.gp_start = j;
	j1 = (unsigned long)rcu_jiffies_till_stall_check();
	smp_store_release(&rcu_state.jiffies_stall, j + j1);
	rcu_state.jiffies_resched = j + j1 / 2;
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);
}

static void rcu_init_new_rnp(struct rcu_node *rnp_leaf)
{
	long mask;
	long oldmask;
	struct rcu_node *rnp = rnp_leaf;

	for (;;) {
		if (!rnp->parent)
			return;
		mask = rnp->grpmask;
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit |= mask;
		raw_spin_unlock(&rnp->lock);
		if (oldmask)
			return;
	}
}

static void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf)
{
	long mask;
	struct rcu_node *rnp = rnp_leaf;

	if (WARN_ON_ONCE(rnp_leaf->qsmaskinit))
		return;
	for (;;) {
		mask = rnp->grpmask;
		rnp = rnp->parent;
		if (!rnp)
			break;
		raw_spin_lock(&rnp->lock);
		rnp->qsmaskinit &= ~mask;
		WARN_ON_ONCE(rnp->qsmask);
		if (rnp->qsmaskinit) {
			raw_spin_unlock(&rnp->lock);
			return;
		}
		raw_spin_unlock(&rnp->lock);
	}
}

static bool rcu_gp_init(void)
{
	unsigned long flags;
	unsigned long oldmask;
	unsigned long mask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	record_gp_stall_check_time();
	rcu_seq_start(&rcu_state.gp_seq);
	raw_spin_unlock_irq(&rnp->lock);

	rcu_state.gp_state = RCU_GP_ONOFF;
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock(&rcu_state.ofl_lock);
		raw_spin_lock_irq(&rnp->lock);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock_irq(&rnp->lock);
			raw_spin_unlock(&rcu_state.ofl_lock);
			continue;
		}
		oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask)
				rcu_init_new_rnp(rnp);
			else
				rcu_cleanup_dead_rnp(rnp);
		}
		raw_spin_unlock_irq(&rnp->lock);
		raw_spin_unlock(&rcu_state.ofl_lock);
	}
	rcu_gp_slow(gp_preinit_delay);

	rcu_state.gp_state = RCU_GP_INIT;
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rdp = this_cpu_ptr(&rcu_data);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmaskinit);
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if (mask && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

static bool rcu_gp_fqs_check_wake(int *gfp)
{
	struct rcu_node *rnp = rcu_get_root();

	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	if (!READ_ONCE(rnp->qsmask))
		return true;
	return false;
}

static void rcu_gp_fqs(bool first_time)
{
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	rcu_state.n_force_qs++;
	if (first_time)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq(&rnp->lock);
	}
}

static void rcu_gp_fqs_loop(void)
{
	bool first_gp_fqs = true;
	int gf = 0;
	unsigned long j;
	int ret = 0;
	struct rcu_node *rnp = rcu_get_root();

	j = READ_ONCE(jiffies_till_first_fqs);
	for (;;) {
		if (!ret) {
			rcu_state.jiffies_force_qs = jiffies + j;
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		ret = (int)swait_event_idle_timeout_exclusive(rcu_state.gp_wq, rcu_gp_fqs_check_wake(&gf),
							     (long)j);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask))
			break;
		if (ULONG_CMP_GE(jiffies, rcu_state.jiffies_force_qs) || (gf & RCU_GP_FLAG_FQS)) {
			rcu_gp_fqs(first_gp_fqs);
			first_gp_fqs = false;
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
			ret = 1;
			j = jiffies;
			if (time_after(jiffies, rcu_state.jiffies_force_qs))
				j = 1;
			else
				j = rcu_state.jiffies_force_qs - j;
		}
	}
}

static void rcu_gp_cleanup(void)
{
	unsigned long gp_duration;
	bool needgp = false;
	unsigned long new_gp_seq;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	rcu_state.gp_end = jiffies;
	gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	raw_spin_unlock_irq(&rnp->lock);

	new_gp_seq = rcu_state.gp_seq;
	rcu_seq_end(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq(&rnp->lock);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		rdp = this_cpu_ptr(&rcu_data);
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed) || needgp;
		if (!needgp)
			WRITE_ONCE(rnp->gp_seq_needed, rnp->gp_seq);
		raw_spin_unlock_irq(&rnp->lock);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irq(&rnp->lock);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_cpu_ptr(&rcu_data);
	if (!rcu_accelerate_cbs(rnp, rdp) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq(&rnp->lock);
}

static int rcu_gp_kthread(void *unused)
{
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			swait_event_idle_exclusive(rcu_state.gp_wq,
						   READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT);
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

extern "C" int __init rcu_spawn_gp_kthread(void);
extern "C" int __init rcu_spawn_gp_kthread(void)
{
	unsigned long flags;
	int kthread_prio_in = kthread_prio;
	struct rcu_node *rnp;
	struct sched_param sp;
	struct task_struct *t;

	if (kthread_prio < 0)
		kthread_prio = 0;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("rcu_spawn_gp_kthread(): Limited prio to %d from %d\n", kthread_prio,
			 kthread_prio_in);

	rcu_scheduler_fully_active = 1;
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	if (kthread_prio) {
		sp.sched_priority = kthread_prio;
		sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rcu_state.gp_kthread, t);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	wake_up_process(t);
	rcu_spawn_core_kthreads();
	/* Requests made before the thread existed were recorded without a wake-up. */
	rcu_gp_kthread_wake();
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

/* ---- Callbacks ---- */

static void invoke_rcu_core(void);

static void __call_rcu_core(struct rcu_data *rdp, struct rcu_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (irqs_disabled_flags(flags) || !cpu_online(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			rdp->blimit = DEFAULT_MAX_RCU_BLIMIT;
			if (rcu_state.n_force_qs == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = rcu_state.n_force_qs;
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

static void __call_rcu(struct rcu_head *head, rcu_callback_t func, bool lazy)
{
	unsigned long flags;
	struct rcu_data *rdp;

	/* Misaligned records are queued all the same. */
	WARN_ON_ONCE((unsigned long)head & (sizeof(void *) - 1));
	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		/* Very early boot, before rcu_init. */
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}
	rcu_segcblist_enqueue(&rdp->cblist, head, lazy);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	__call_rcu(head, func, false);
}

void kfree_call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	__call_rcu(head, func, true);
}

unsigned long rcu_pending_callbacks(void)
{
	unsigned long n = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		n += (unsigned long)rcu_segcblist_n_cbs(&per_cpu_ptr(&rcu_data, cpu)->cblist);
	return n;
}

static bool __rcu_reclaim(struct rcu_head *head)
{
	unsigned long offset = (unsigned long)head->func;

	if (__is_kfree_rcu_offset(offset)) {
		kfree((char *)head - offset);
		return true;
	}
	rcu_callback_t f = head->func;
	WRITE_ONCE(head->func, (rcu_callback_t) nullptr);
	f(head);
	return false;
}

static void rcu_do_batch(struct rcu_data *rdp)
{
	unsigned long flags;
	struct rcu_head *rhp;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	long bl, count;
	long pending, tlimit = 0;

	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;

	local_irq_save(flags);
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	pending = rcu_segcblist_n_cbs(&rdp->cblist);
	bl = max(rdp->blimit, pending >> rcu_divisor);
	if (unlikely(bl > RCU_LONG_BATCH))
		tlimit = (long)local_clock() + rcu_resched_ns;
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	rhp = rcu_cblist_dequeue(&rcl);
	for (; rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		if (__rcu_reclaim(rhp))
			rcu_cblist_dequeued_lazy(&rcl);
		if (-rcl.len >= bl && (need_resched() || !is_idle_task(current)))
			break;
		if (unlikely(tlimit)) {
			if (likely((-rcl.len & 31) || (long)local_clock() < tlimit))
				continue;
			break;
		}
	}

	local_irq_save(flags);
	count = -rcl.len;
	(void)count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	smp_mb();
	rcu_segcblist_insert_count(&rdp->cblist, &rcl);

	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= DEFAULT_MAX_RCU_BLIMIT && count <= qlowmark)
		rdp->blimit = blimit;
	if (count == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = rcu_state.n_force_qs;
	} else if (count < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = count;
	}
	WARN_ON_ONCE(count == 0 && !rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(count != 0 && rcu_segcblist_empty(&rdp->cblist));
	local_irq_restore(flags);

	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		invoke_rcu_core();
}

static int rcu_pending(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	check_cpu_stall(rdp);
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && rcu_gp_in_progress())
		return 1;
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		return 1;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return 1;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return 1;
	return 0;
}

static void rcu_core(void)
{
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);
	rcu_check_quiescent_state(rdp);
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist)) {
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
			rcu_accelerate_cbs_unlocked(rnp, rdp);
		local_irq_restore(flags);
	}
	(void)rcu_jiffies_till_stall_check();
	if (rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active)))
		rcu_do_batch(rdp);
}

static void rcu_core_si(struct softirq_action *h)
{
	rcu_core();
}

static void invoke_rcu_core_kthread(void)
{
	struct task_struct *t;
	unsigned long flags;
	struct rcu_data *rdp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	rdp->rcu_cpu_has_work = 1;
	t = rdp->rcu_cpu_kthread_task;
	if (t && current != t && (rdp->rcu_cpu_kthread_status != RCU_KTHREAD_YIELDING || is_idle_task(current)))
		wake_up_process(t);
	local_irq_restore(flags);
}

static void invoke_rcu_core(void)
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	else
		invoke_rcu_core_kthread();
}

/*
 * Until a scheduling-clock interrupt drives it, the CPU looks for RCU
 * work at each context switch and on its way into idle: what
 * rcu_sched_clock_irq would find there.
 */
static void rcu_idle_kick(void)
{
	if (!READ_ONCE(rcu_scheduler_fully_active) || READ_ONCE(rcu_tick_seen))
		return;
	if (rcu_pending())
		invoke_rcu_core();
}

void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	WRITE_ONCE(rcu_tick_seen, true);
	rdp->ticks_this_gp++;
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		if (!rcu_is_cpu_rrupt_from_idle() && !user) {
			set_tsk_need_resched(current);
			set_preempt_need_resched();
		}
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
	}
	if (user || rcu_is_cpu_rrupt_from_idle())
		rcu_qs();
	if (rcu_pending())
		invoke_rcu_core();
}

int rcu_needs_cpu(u64 basemono, u64 *nextevt)
{
	*nextevt = (u64)__LONG_LONG_MAX__;
	return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->cblist);
}

void exit_rcu(void)
{
}

/* ---- Per-CPU callback threads ---- */

static DEFINE_PER_CPU(struct task_struct *, rcu_cpu_kthread_task);

static int rcu_cpu_kthread_should_run(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_has_work);
}

static void rcu_cpu_kthread_park(unsigned int cpu)
{
	per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_kthread_status = RCU_KTHREAD_OFFCPU;
}

static void rcu_cpu_kthread_setup(unsigned int cpu)
{
}

static void rcu_cpu_kthread(unsigned int cpu)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	char work;

	for (int spincnt = 0; spincnt < 10; spincnt++) {
		local_bh_disable();
		rdp->rcu_cpu_kthread_status = RCU_KTHREAD_RUNNING;
		local_irq_disable();
		work = rdp->rcu_cpu_has_work;
		rdp->rcu_cpu_has_work = 0;
		local_irq_enable();
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(rdp->rcu_cpu_has_work)) {
			rdp->rcu_cpu_kthread_status = RCU_KTHREAD_WAITING;
			return;
		}
	}
	rdp->rcu_cpu_kthread_status = RCU_KTHREAD_YIELDING;
	schedule_timeout_idle(2);
	rdp->rcu_cpu_kthread_status = RCU_KTHREAD_WAITING;
}

static struct smp_hotplug_thread rcu_cpu_thread_spec = {
	.store = &rcu_cpu_kthread_task,
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.setup = rcu_cpu_kthread_setup,
	.park = rcu_cpu_kthread_park,
	.thread_comm = "rcuc/%u",
};

void rcu_spawn_core_kthreads(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_has_work = 0;
	if (use_softirq)
		return;
	WARN_ONCE(smpboot_register_percpu_thread(&rcu_cpu_thread_spec),
		  "%s: Could not start rcuc kthread, OOM is now expected behavior\n", __func__);
	for_each_possible_cpu(cpu)
		per_cpu_ptr(&rcu_data, cpu)->rcu_cpu_kthread_task = per_cpu(rcu_cpu_kthread_task, cpu);
}

/* ---- Waiting ---- */

void synchronize_rcu(void)
{
	if (num_online_cpus() <= 1)
		return;
	if (rcu_gp_is_expedited())
		synchronize_rcu_expedited();
	else
		wait_rcu_gp(call_rcu);
}

unsigned long get_state_synchronize_rcu(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq);
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (ULONG_CMP_LT(rcu_seq_current(&rcu_state.gp_seq), oldstate))
		synchronize_rcu();
	else
		smp_mb();
}

static void rcu_barrier_callback(struct rcu_head *rhp)
{
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
}

static void rcu_barrier_func(void *unused)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	rdp->barrier_head.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head, false))
		atomic_inc(&rcu_state.barrier_cpu_count);
}

static void rcu_barrier_entrain_all(void) __requires(rcu_state.barrier_mutex)
{
	int cpu;

	rcu_seq_start(&rcu_state.barrier_sequence);
	init_completion(&rcu_state.barrier_completion);
	atomic_set(&rcu_state.barrier_cpu_count, 1);
	cpus_read_lock();
	for_each_possible_cpu(cpu) {
		if (!cpu_online(cpu))
			continue;
		if (rcu_segcblist_n_cbs(&per_cpu_ptr(&rcu_data, cpu)->cblist))
			smp_call_function_single(cpu, rcu_barrier_func, nullptr, 1);
	}
	cpus_read_unlock();
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);
	rcu_seq_end(&rcu_state.barrier_sequence);
}

void rcu_barrier(void)
{
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);

	mutex_guard guard(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		/* A whole barrier ran after this call began. */
		smp_mb();
		return;
	}
	rcu_barrier_entrain_all();
}

/* ---- CPU hot-plug ---- */

int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = rcu_state.n_force_qs;
	rdp->blimit = blimit;
	if (rcu_segcblist_empty(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);
	rdp->dynticks_nesting = 1;
	raw_spin_unlock(&rnp->lock);

	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	rdp->beenonline = true;
	rdp->gp_seq = rnp->gp_seq;
	rdp->gp_seq_needed = rnp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw_gp_seq = rnp->gp_seq - 1;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

void rcu_cpu_starting(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	int nbits;
	unsigned long oldmask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	if (per_cpu(rcu_cpu_started, cpu))
		return;
	per_cpu(rcu_cpu_started, cpu) = 1;
	mask = rdp->grpmask;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	oldmask = rnp->expmaskinitnext;
	rnp->expmaskinitnext |= mask;
	oldmask ^= rnp->expmaskinitnext;
	nbits = (int)hweight64(oldmask);
	smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + nbits);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		/* An offline CPU held no reader: it owes nothing. */
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	} else {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	smp_mb();
}

int rcutree_online_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask |= rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

int rcutree_dying_cpu(unsigned int cpu)
{
	return 0;
}

int rcutree_dead_cpu(unsigned int cpu)
{
	return 0;
}

static void rcu_report_dead_locked(struct rcu_data *rdp, unsigned long mask)
	__requires(rcu_state.ofl_lock)
{
	unsigned long flags;
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		raw_spin_lock_irqsave(&rnp->lock, flags);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

void rcu_report_dead(unsigned int cpu)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	rdp->exp_deferred_qs = false;
	rcu_report_exp_rdp(rdp);
	raw_spin_lock(&rcu_state.ofl_lock);
	rcu_report_dead_locked(rdp, rdp->grpmask);
	raw_spin_unlock(&rcu_state.ofl_lock);
	per_cpu(rcu_cpu_started, cpu) = 0;
}

void rcutree_migrate_callbacks(int cpu)
{
	unsigned long flags;
	struct rcu_data *my_rdp;
	struct rcu_node *my_rnp;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	bool needwake;

	if (rcu_segcblist_empty(&rdp->cblist))
		return;
	local_irq_save(flags);
	my_rdp = this_cpu_ptr(&rcu_data);
	my_rnp = my_rdp->mynode;
	raw_spin_lock(&my_rnp->lock);
	needwake = rcu_advance_cbs(my_rnp, rdp) || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	if (!needwake)
		needwake = rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_disable(&rdp->cblist);
	WARN_ON_ONCE(rcu_segcblist_empty(&my_rdp->cblist) != !rcu_segcblist_n_cbs(&my_rdp->cblist));
	raw_spin_unlock_irqrestore(&my_rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist), rcu_segcblist_first_cb(&rdp->cblist));
}

enum {
	PM_HIBERNATION_PREPARE = 1,
	PM_POST_HIBERNATION = 2,
	PM_SUSPEND_PREPARE = 3,
	PM_POST_SUSPEND = 4,
};

static int rcu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	switch (action) {
	case PM_HIBERNATION_PREPARE:
	case PM_SUSPEND_PREPARE:
		rcu_expedite_gp();
		break;
	case PM_POST_HIBERNATION:
	case PM_POST_SUSPEND:
		rcu_unexpedite_gp();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

/* ---- Boot ---- */

static void __init rcu_init_geometry(void)
{
	struct rcu_geometry g;
	unsigned long d = 1 + nr_cpu_ids / 256;

	if (jiffies_till_first_fqs == ~0UL)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == ~0UL)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs(true);

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == RCU_MAX_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	if (!rcu_compute_geometry(rcu_fanout_leaf, nr_cpu_ids, &g)) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
	rcu_num_lvls = g.num_lvls;
	for (int i = 0; i <= RCU_NUM_LVLS; i++)
		num_rcu_lvl[i] = g.num_lvl[i];
	rcu_num_nodes = g.num_nodes;
}

static void __init rcu_init_one(void)
{
	int levelspread[RCU_NUM_LVLS];
	struct rcu_geometry g;
	int cpustride = 1;
	int i, j;
	struct rcu_node *rnp;

	if (rcu_num_lvls <= 0 || rcu_num_lvls > RCU_NUM_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");

	for (i = 1; i < rcu_num_lvls; i++)
		rcu_state.level[i] = rcu_state.level[i - 1] + num_rcu_lvl[i - 1];
	g.num_lvls = rcu_num_lvls;
	for (i = 0; i <= RCU_NUM_LVLS; i++)
		g.num_lvl[i] = num_rcu_lvl[i];
	g.num_nodes = rcu_num_nodes;
	g.fanout_leaf = rcu_fanout_leaf;
	rcu_compute_spread(&g, rcu_fanout_exact, nr_cpu_ids, levelspread);

	for (i = rcu_num_lvls - 1; i >= 0; i--) {
		cpustride *= levelspread[i];
		rnp = rcu_state.level[i];
		for (j = 0; j < num_rcu_lvl[i]; j++, rnp++) {
			raw_spin_lock_init(&rnp->lock);
			raw_spin_lock_init(&rnp->fqslock);
			rnp->gp_seq = rcu_state.gp_seq;
			rnp->gp_seq_needed = rcu_state.gp_seq;
			rnp->completedqs = rcu_state.gp_seq;
			rnp->qsmask = 0;
			rnp->qsmaskinit = 0;
			rnp->grplo = j * cpustride;
			rnp->grphi = (j + 1) * cpustride - 1;
			if (rnp->grphi >= (int)nr_cpu_ids)
				rnp->grphi = (int)nr_cpu_ids - 1;
			if (i == 0) {
				rnp->grpnum = 0;
				rnp->grpmask = 0;
				rnp->parent = nullptr;
			} else {
				rnp->grpnum = (u8)(j % levelspread[i - 1]);
				rnp->grpmask = 1UL << rnp->grpnum;
				rnp->parent = rcu_state.level[i - 1] + j / levelspread[i - 1];
			}
			rnp->level = (u8)i;
			INIT_LIST_HEAD(&rnp->blkd_tasks);
		}
	}

	init_swait_queue_head(&rcu_state.gp_wq);
	init_swait_queue_head(&rcu_state.expedited_wq);
	rnp = rcu_state.level[rcu_num_lvls - 1];
	for_each_possible_cpu(i) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, i);

		while (i > rnp->grphi)
			rnp++;
		rdp->mynode = rnp;
		rdp->grpmask = 1UL << (i - rnp->grplo);
		WARN_ON_ONCE(rdp->dynticks_nesting != 1);
		WARN_ON_ONCE(rcu_dynticks_in_eqs(rcu_dynticks_snap(rdp)));
		rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
		rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
		rdp->cpu = i;
	}
}

static void __init rcu_dump_rcu_node_tree(void)
{
	int level = 0;
	struct rcu_node *rnp;

	pr_info("rcu_node tree layout dump\n");
	pr_info(" ");
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info(" ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

static void __init rcu_bootup_announce_oddness(void)
{
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_MAX_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_MAX_CPUS, nr_cpu_ids);
	if (blimit != 10)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != 10000)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != 100)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (jiffies_till_first_fqs != ~0UL)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != ~0UL)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ~0UL)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			(long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (!use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
}

/* Registered once a suspend notifier chain exists; nothing here suspends yet. */
static struct notifier_block rcu_pm_nb = {rcu_pm_notify, nullptr, 0};
struct workqueue_struct *rcu_gp_wq;
struct workqueue_struct *rcu_par_gp_wq;

void __init rcu_init(void)
{
	int cpu;

	rcu_early_boot_tests();
	pr_info("Hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();
	rcu_bootup_announce_oddness_update();
	rcu_init_geometry();
	rcu_init_one();
	if (dump_tree)
		rcu_dump_rcu_node_tree();
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);
	(void)rcu_pm_nb;
	for_each_online_cpu(cpu) {
		rcutree_prepare_cpu((unsigned int)cpu);
		rcu_cpu_starting((unsigned int)cpu);
		rcutree_online_cpu((unsigned int)cpu);
	}
	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_gp_wq);
	rcu_par_gp_wq = alloc_workqueue("rcu_par_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_par_gp_wq);
	srcu_init();
}


void __init rcu_scheduler_starting(void)
{
	WARN_ON(num_online_cpus() != 1);
	rcu_test_sync_prims();
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
	rcu_test_sync_prims();
}
