/*
 * Sleepable RCU domains.
 *
 * A domain's grace period is a small state machine run by its work item
 * on "rcu_gp": idle, scan 1 (wait for readers of the rank new readers no
 * longer use), flip, scan 2 (wait for readers of the rank just left),
 * idle again. The balance checks give up after a try or two and the item
 * comes back a jiffy later (at once while an expedited request waits),
 * so a blocked reader costs its own domain time and nothing else.
 *
 * Callbacks wait on per-CPU segmented lists numbered in the domain's
 * grace periods. Requests climb a node tree shaped like tree RCU's, where
 * those for the same grace period meet and only the first one reaches the
 * domain lock; at the end of a grace period the tree says which CPUs have
 * callbacks to run.
 */
#define pr_fmt(fmt) "rcu: " fmt
#define MODULE_PARAM_PREFIX "srcutree."
#include "rcu.h"
#include "tree.h"
#include <vemro/srcu.h>
#include <vemro/rcupdate.h>
#include <vemro/rcupdate_wait.h>
#include <vemro/moduleparam.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/sched.h>
#include <vemro/sched/clock.h>
#include <vemro/bottom_half.h>
#include <vemro/irqflags.h>
#include <asm/processor.h>
#include <vemro/list.h>
#include <vemro/slab.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kernel.h>

#define SRCU_STATE_IDLE 0
#define SRCU_STATE_SCAN1 1
#define SRCU_STATE_SCAN2 2
/* Jiffies between steps of a normal grace period, and before its callbacks run. */
#define SRCU_INTERVAL 1
#define DEFAULT_SRCU_EXP_HOLDOFF 25000UL

/* A grace period ending this soon (ns) after the last one is not taken as a sign of idleness. */
static unsigned long exp_holdoff = DEFAULT_SRCU_EXP_HOLDOFF;
module_param(exp_holdoff, ulong, 0444);
/* Grace periods between refreshes of the CPUs' request numbers, which could look new after a wrap. */
static unsigned long counter_wrap_check = ULONG_MAX >> 2;
module_param(counter_wrap_check, ulong, 0444);

static bool srcu_init_done;
/* Domains that asked for a grace period before the workqueues existed. */
static LIST_HEAD(srcu_boot_list);
extern struct workqueue_struct *rcu_gp_wq;

static void srcu_invoke_callbacks(struct work_struct *work);

#define srcu_for_each_node_breadth_first(ssp, snp) \
	for ((snp) = &(ssp)->node[0]; (snp) < &(ssp)->node[rcu_num_nodes]; (snp)++)

static bool srcu_node_is_leaf(struct srcu_struct *ssp, struct srcu_node *snp)
{
	return snp >= ssp->level[rcu_num_lvls - 1];
}

/* Slot of the per-node arrays that grace period s uses. */
static int srcu_slot(unsigned long s)
{
	return (int)(rcu_seq_ctr(s) % SRCU_GP_SLOTS);
}

/* ---- Set-up and tear-down ---- */

/* Children per node at each level, balanced whatever tree RCU was told about exact fan-outs. */
static void srcu_levelspread(int *levelspread)
{
	struct rcu_geometry g = {};

	g.num_lvls = rcu_num_lvls;
	for (int i = 0; i <= RCU_NUM_LVLS; i++)
		g.num_lvl[i] = num_rcu_lvl[i];
	g.num_nodes = rcu_num_nodes;
	rcu_compute_spread(&g, false, nr_cpu_ids, levelspread);
}

static void init_srcu_struct_nodes(struct srcu_struct *ssp, bool is_static)
{
	int levelspread[RCU_NUM_LVLS];
	struct srcu_node *snp;
	int cpu, level = 0;

	ssp->level[0] = &ssp->node[0];
	for (int i = 1; i < rcu_num_lvls; i++)
		ssp->level[i] = ssp->level[i - 1] + num_rcu_lvl[i - 1];
	srcu_levelspread(levelspread);

	srcu_for_each_node_breadth_first(ssp, snp) {
		raw_spin_lock_init(&snp->lock);
		{
			raw_spin_irqsave_guard guard(&snp->lock);

			for (int i = 0; i < SRCU_GP_SLOTS; i++) {
				snp->srcu_have_cbs[i] = 0;
				snp->srcu_data_have_cbs[i] = 0;
			}
		}
		snp->srcu_gp_seq_needed_exp = 0;
		snp->grplo = -1;
		snp->grphi = -1;
		if (snp == &ssp->node[0]) {
			snp->srcu_parent = nullptr;
			continue;
		}
		if (level + 1 < rcu_num_lvls && snp == ssp->level[level + 1])
			level++;
		snp->srcu_parent = ssp->level[level - 1] + (snp - ssp->level[level]) / levelspread[level - 1];
	}

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		raw_spin_lock_init(&sdp->lock);
		{
			raw_spin_irqsave_guard guard(&sdp->lock);

			rcu_segcblist_init(&sdp->srcu_cblist);
			sdp->srcu_cblist_invoking = false;
			sdp->srcu_gp_seq_needed = ssp->srcu_gp_seq;
			sdp->srcu_gp_seq_needed_exp = ssp->srcu_gp_seq;
		}
		sdp->mynode = &ssp->level[rcu_num_lvls - 1][cpu / levelspread[rcu_num_lvls - 1]];
		for (snp = sdp->mynode; snp; snp = snp->srcu_parent) {
			if (snp->grplo < 0)
				snp->grplo = cpu;
			snp->grphi = cpu;
		}
		sdp->cpu = cpu;
		INIT_DELAYED_WORK(&sdp->work, srcu_invoke_callbacks);
		sdp->ssp = ssp;
		sdp->grpmask = 1UL << (cpu - sdp->mynode->grplo);
		/* A static domain may have had readers before its first update. */
		if (is_static)
			continue;
		for (int i = 0; i < 2; i++) {
			sdp->srcu_lock_count[i] = 0;
			sdp->srcu_unlock_count[i] = 0;
		}
	}
}

static int init_srcu_struct_fields(struct srcu_struct *ssp, bool is_static)
{
	mutex_init(&ssp->srcu_cb_mutex);
	mutex_init(&ssp->srcu_gp_mutex);
	ssp->srcu_idx = 0;
	ssp->srcu_gp_seq = 0;
	ssp->srcu_barrier_seq = 0;
	mutex_init(&ssp->srcu_barrier_mutex);
	init_completion(&ssp->srcu_barrier_completion);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 0);
	INIT_DELAYED_WORK(&ssp->work, process_srcu);
	if (!is_static)
		ssp->sda = alloc_percpu(struct srcu_data);
	if (!ssp->sda)
		return -ENOMEM;
	init_srcu_struct_nodes(ssp, is_static);
	ssp->srcu_gp_seq_needed_exp = 0;
	ssp->srcu_last_gp_end = local_clock();
	/* Last: the domain counts as initialised once its state bits clear. */
	smp_store_release(&ssp->srcu_gp_seq_needed, 0UL);
	return 0;
}

int init_srcu_struct(struct srcu_struct *ssp)
{
	raw_spin_lock_init(&ssp->lock);
	return init_srcu_struct_fields(ssp, false);
}

/* A static domain is set up on its first update-side use. */
static void check_init_srcu_struct(struct srcu_struct *ssp)
{
	unsigned long flags;

	if (!rcu_seq_state(smp_load_acquire(&ssp->srcu_gp_seq_needed)))
		return;
	raw_spin_lock_irqsave(&ssp->lock, flags);
	if (rcu_seq_state(ssp->srcu_gp_seq_needed))
		init_srcu_struct_fields(ssp, true);
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
}

static unsigned long srcu_readers_lock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_lock_count[idx]);
	return sum;
}

static unsigned long srcu_readers_unlock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_unlock_count[idx]);
	return sum;
}

/* Unlocks first: a reader that moves on between the two sums is then counted as still inside. */
static bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx)
{
	unsigned long unlocks = srcu_readers_unlock_idx(ssp, idx);

	smp_mb();
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

/* Only the difference matters: the counters may wrap. */
static bool srcu_readers_active(struct srcu_struct *ssp)
{
	unsigned long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		sum += READ_ONCE(sdp->srcu_lock_count[0]) + READ_ONCE(sdp->srcu_lock_count[1]);
		sum -= READ_ONCE(sdp->srcu_unlock_count[0]) + READ_ONCE(sdp->srcu_unlock_count[1]);
	}
	return sum != 0;
}

/* Jiffies until the state machine's next step: none while an expedited request waits. */
static unsigned long srcu_get_delay(struct srcu_struct *ssp)
{
	if (ULONG_CMP_LT(READ_ONCE(ssp->srcu_gp_seq), READ_ONCE(ssp->srcu_gp_seq_needed_exp)))
		return 0;
	return SRCU_INTERVAL;
}

static bool srcu_cpu_has_cbs(struct srcu_data *sdp)
{
	unsigned long flags;
	bool has;

	raw_spin_lock_irqsave(&sdp->lock, flags);
	has = !rcu_segcblist_empty(&sdp->srcu_cblist);
	raw_spin_unlock_irqrestore(&sdp->lock, flags);
	return has;
}

/*
 * A busy domain is leaked with a warning, never freed under its users:
 * readers and a waiting expedited request are looked at first, since the
 * flush would wait for a grace period that a reader (perhaps the
 * caller's own) holds up; callbacks still queued would run against freed
 * counters.
 */
void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	int cpu, state;

	if (WARN_ON(!srcu_get_delay(ssp)))
		return;
	if (WARN_ON(srcu_readers_active(ssp)))
		return;
	flush_delayed_work(&ssp->work);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		flush_delayed_work(&sdp->work);
		if (WARN_ON(srcu_cpu_has_cbs(sdp)))
			return;
	}
	state = rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq));
	if (WARN_ON(state != SRCU_STATE_IDLE) || WARN_ON(srcu_readers_active(ssp))) {
		pr_info("%s: Active srcu_struct %p state: %d\n", __func__, ssp, state);
		return;
	}
	free_percpu(ssp->sda);
	ssp->sda = nullptr;
}

/* ---- Readers ---- */

int __srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = (int)(READ_ONCE(ssp->srcu_idx) & 0x1);

	/* Interrupts on this CPU may enter readers too: one untorn add. */
	__atomic_fetch_add(&this_cpu_ptr(ssp->sda)->srcu_lock_count[idx], 1UL, __ATOMIC_RELAXED);
	smp_mb();
	return idx;
}

void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	smp_mb();
	__atomic_fetch_add(&this_cpu_ptr(ssp->sda)->srcu_unlock_count[idx], 1UL, __ATOMIC_RELAXED);
}

/* ---- Grace periods ---- */

/* Starts a grace period: this CPU's callbacks so far wait for it. */
static void srcu_gp_start(struct srcu_struct *ssp) __requires(ssp->lock)
{
	struct srcu_data *sdp = this_cpu_ptr(ssp->sda);

	WARN_ON_ONCE(ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed));
	raw_spin_lock(&sdp->lock);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	(void)rcu_segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	raw_spin_unlock(&sdp->lock);
	smp_mb();
	rcu_seq_start(&ssp->srcu_gp_seq);
	WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq) != SRCU_STATE_SCAN1);
}

/* Runs one CPU's ready callbacks after delay jiffies (a later request never pushes it back). */
static void srcu_schedule_cbs_sdp(struct srcu_data *sdp, unsigned long delay)
{
	if (delay)
		queue_delayed_work_on(sdp->cpu, rcu_gp_wq, &sdp->work, delay);
	else
		mod_delayed_work_on(sdp->cpu, rcu_gp_wq, &sdp->work, 0);
}

static void srcu_schedule_cbs_snp(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long mask,
				  unsigned long delay)
{
	if (snp->grplo < 0)
		return;
	for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
		if (!(mask & (1UL << (cpu - snp->grplo))))
			continue;
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, cpu), delay);
	}
}

/*
 * Marks the ended grace period gpseq in every node and hands out the
 * callbacks the leaves recorded for it. Once in a long while the CPUs'
 * request numbers are brought forward, so that old ones do not look new
 * after the counter wraps.
 */
static void srcu_schedule_ended_cbs(struct srcu_struct *ssp, unsigned long gpseq, unsigned long cbdelay)
	__requires(ssp->srcu_cb_mutex)
{
	int idx = srcu_slot(gpseq);
	struct srcu_node *snp;

	srcu_for_each_node_breadth_first(ssp, snp) {
		bool leaf = srcu_node_is_leaf(ssp, snp), cbs = false;
		unsigned long mask;

		raw_spin_lock_irq(&snp->lock);
		if (leaf)
			cbs = snp->srcu_have_cbs[idx] == gpseq;
		snp->srcu_have_cbs[idx] = gpseq;
		rcu_seq_set_state(&snp->srcu_have_cbs[idx], 1);
		if (ULONG_CMP_LT(snp->srcu_gp_seq_needed_exp, gpseq))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, gpseq);
		mask = snp->srcu_data_have_cbs[idx];
		snp->srcu_data_have_cbs[idx] = 0;
		raw_spin_unlock_irq(&snp->lock);
		if (cbs)
			srcu_schedule_cbs_snp(ssp, snp, mask, cbdelay);
		if (!leaf || (gpseq & counter_wrap_check) || snp->grplo < 0)
			continue;
		for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
			struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

			raw_spin_lock_irq(&sdp->lock);
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed + 100))
				sdp->srcu_gp_seq_needed = gpseq;
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed_exp + 100))
				sdp->srcu_gp_seq_needed_exp = gpseq;
			raw_spin_unlock_irq(&sdp->lock);
		}
	}
}

static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay);

/* Ends the grace period in scan 2, and lets the next one start before the callbacks are out. */
static void srcu_gp_end(struct srcu_struct *ssp) __releases(ssp->srcu_gp_mutex)
{
	unsigned long cbdelay, gpseq;
	bool again;

	mutex_lock(&ssp->srcu_cb_mutex);
	raw_spin_lock_irq(&ssp->lock);
	WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq) != SRCU_STATE_SCAN2);
	cbdelay = srcu_get_delay(ssp);
	WRITE_ONCE(ssp->srcu_last_gp_end, local_clock());
	rcu_seq_end(&ssp->srcu_gp_seq);
	gpseq = rcu_seq_current(&ssp->srcu_gp_seq);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, gpseq))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, gpseq);
	raw_spin_unlock_irq(&ssp->lock);
	mutex_unlock(&ssp->srcu_gp_mutex);

	srcu_schedule_ended_cbs(ssp, gpseq, cbdelay);
	mutex_unlock(&ssp->srcu_cb_mutex);

	raw_spin_lock_irq(&ssp->lock);
	again = rcu_seq_state(ssp->srcu_gp_seq) == SRCU_STATE_IDLE &&
		ULONG_CMP_LT(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed);
	if (again)
		srcu_gp_start(ssp);
	raw_spin_unlock_irq(&ssp->lock);
	if (again)
		srcu_reschedule(ssp, 0);
}

/* Raises the expedited requests from snp up to the domain; stops where one as far is recorded. */
static void srcu_funnel_exp_start(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long s)
{
	unsigned long flags;

	for (; snp; snp = snp->srcu_parent) {
		if (rcu_seq_done(&ssp->srcu_gp_seq, s) || ULONG_CMP_GE(READ_ONCE(snp->srcu_gp_seq_needed_exp), s))
			return;
		raw_spin_lock_irqsave(&snp->lock, flags);
		if (ULONG_CMP_GE(snp->srcu_gp_seq_needed_exp, s)) {
			raw_spin_unlock_irqrestore(&snp->lock, flags);
			return;
		}
		WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
		raw_spin_unlock_irqrestore(&snp->lock, flags);
	}
	raw_spin_lock_irqsave(&ssp->lock, flags);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
}

/*
 * Records from the CPU's leaf up that it has callbacks for grace period
 * s, and starts that grace period unless another request on the way got
 * there first. Before the workqueues exist, the domain waits on the boot
 * list for its work item to be queued.
 */
static void srcu_funnel_gp_start(struct srcu_struct *ssp, struct srcu_data *sdp, unsigned long s, bool do_norm)
{
	int idx = srcu_slot(s);
	struct srcu_node *snp, *snp_leaf = sdp->mynode;
	unsigned long flags, snp_seq;

	for (snp = snp_leaf; snp; snp = snp->srcu_parent) {
		if (rcu_seq_done(&ssp->srcu_gp_seq, s) && snp != snp_leaf)
			return;
		raw_spin_lock_irqsave(&snp->lock, flags);
		if (ULONG_CMP_GE(snp->srcu_have_cbs[idx], s)) {
			snp_seq = snp->srcu_have_cbs[idx];
			if (snp == snp_leaf && snp_seq == s)
				snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
			raw_spin_unlock_irqrestore(&snp->lock, flags);
			/* That grace period ended and its callbacks were handed out already. */
			if (snp == snp_leaf && snp_seq != s) {
				srcu_schedule_cbs_sdp(sdp, do_norm ? SRCU_INTERVAL : 0);
				return;
			}
			if (!do_norm)
				srcu_funnel_exp_start(ssp, snp, s);
			return;
		}
		snp->srcu_have_cbs[idx] = s;
		if (snp == snp_leaf)
			snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
		if (!do_norm && ULONG_CMP_LT(snp->srcu_gp_seq_needed_exp, s))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
		raw_spin_unlock_irqrestore(&snp->lock, flags);
	}

	raw_spin_lock_irqsave(&ssp->lock, flags);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed, s))
		smp_store_release(&ssp->srcu_gp_seq_needed, s);
	if (!do_norm && ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);
	if (!rcu_seq_done(&ssp->srcu_gp_seq, s) && rcu_seq_state(ssp->srcu_gp_seq) == SRCU_STATE_IDLE) {
		WARN_ON_ONCE(ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed));
		srcu_gp_start(ssp);
		if (likely(srcu_init_done))
			queue_delayed_work(rcu_gp_wq, &ssp->work, srcu_get_delay(ssp));
		else if (list_empty(&ssp->work.work.entry))
			list_add(&ssp->work.work.entry, &srcu_boot_list);
	}
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
}

/* Waits about us microseconds on the CPU's own clock (no interrupt needed). */
static void srcu_spin_us(unsigned int us)
{
	u64 end = local_clock() + us * 1000ULL;

	while (local_clock() < end)
		cpu_relax();
}

/* Whether the readers of rank idx are gone, looking trycount times (once more when in a hurry). */
static bool try_check_zero(struct srcu_struct *ssp, int idx, int trycount)
{
	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if (--trycount + !srcu_get_delay(ssp) <= 0)
			return false;
		srcu_spin_us(5);
	}
}

/* New readers take the other rank; the barriers pair with those of the readers. */
static void srcu_flip(struct srcu_struct *ssp)
{
	smp_mb();
	WRITE_ONCE(ssp->srcu_idx, ssp->srcu_idx + 1);
	smp_mb();
}

static void srcu_set_state(struct srcu_struct *ssp, int state)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ssp->lock, flags);
	rcu_seq_set_state(&ssp->srcu_gp_seq, state);
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
}

/* One step (or several, when the readers are gone already) of the grace-period state machine. */
static void srcu_advance_state(struct srcu_struct *ssp)
{
	int state;

	mutex_lock(&ssp->srcu_gp_mutex);
	state = rcu_seq_state(smp_load_acquire(&ssp->srcu_gp_seq));
	if (state == SRCU_STATE_IDLE) {
		raw_spin_lock_irq(&ssp->lock);
		if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
			/* Nothing asked for. */
			WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq));
			raw_spin_unlock_irq(&ssp->lock);
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		state = rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq));
		if (state == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		raw_spin_unlock_irq(&ssp->lock);
		if (state != SRCU_STATE_IDLE) {
			/* Someone else started it. */
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
	}

	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) == SRCU_STATE_SCAN1) {
		if (!try_check_zero(ssp, 1 ^ (int)(ssp->srcu_idx & 1), 1)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		srcu_flip(ssp);
		srcu_set_state(ssp, SRCU_STATE_SCAN2);
	}

	/* The rank just left, now that new readers take the other. */
	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) != SRCU_STATE_SCAN2 ||
	    !try_check_zero(ssp, 1 ^ (int)(ssp->srcu_idx & 1), 2)) {
		mutex_unlock(&ssp->srcu_gp_mutex);
		return;
	}
	srcu_gp_end(ssp);
}

/* Comes back after delay jiffies while a grace period is wanted; goes idle otherwise. */
static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay)
{
	bool pushgp = true;

	raw_spin_lock_irq(&ssp->lock);
	if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
		if (!WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq)))
			pushgp = false;
	} else if (!rcu_seq_state(ssp->srcu_gp_seq)) {
		srcu_gp_start(ssp);
	}
	raw_spin_unlock_irq(&ssp->lock);
	if (pushgp)
		queue_delayed_work(rcu_gp_wq, &ssp->work, delay);
}

void process_srcu(struct work_struct *work)
{
	struct srcu_struct *ssp = container_of(to_delayed_work(work), struct srcu_struct, work);

	srcu_advance_state(ssp);
	srcu_reschedule(ssp, srcu_get_delay(ssp));
}

/* ---- Callbacks ---- */

/* Runs this CPU's ready callbacks of the domain, one invocation at a time. */
static void srcu_invoke_callbacks(struct work_struct *work)
{
	struct srcu_data *sdp = container_of(to_delayed_work(work), struct srcu_data, work);
	struct srcu_struct *ssp = sdp->ssp;
	struct rcu_cblist ready_cbs;
	struct rcu_head *rhp;
	bool more;

	rcu_cblist_init(&ready_cbs);
	raw_spin_lock_irq(&sdp->lock);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	if (sdp->srcu_cblist_invoking || !rcu_segcblist_ready_cbs(&sdp->srcu_cblist)) {
		raw_spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->srcu_cblist_invoking = true;
	rcu_segcblist_extract_done_cbs(&sdp->srcu_cblist, &ready_cbs);
	raw_spin_unlock_irq(&sdp->lock);

	for (rhp = rcu_cblist_dequeue(&ready_cbs); rhp; rhp = rcu_cblist_dequeue(&ready_cbs)) {
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
	}

	raw_spin_lock_irq(&sdp->lock);
	rcu_segcblist_insert_count(&sdp->srcu_cblist, &ready_cbs);
	(void)rcu_segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	sdp->srcu_cblist_invoking = false;
	more = rcu_segcblist_ready_cbs(&sdp->srcu_cblist);
	raw_spin_unlock_irq(&sdp->lock);
	if (more)
		srcu_schedule_cbs_sdp(sdp, 0);
}

/*
 * Queues a callback on this CPU's list and asks for the grace period it
 * needs. The caller enters a reader of the domain meanwhile, so that no
 * grace period can end between the list's numbering and the request.
 */
static void __call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func, bool do_norm)
{
	unsigned long flags, s;
	bool needgp = false, needexp = false;
	struct srcu_data *sdp;
	int idx;

	check_init_srcu_struct(ssp);
	rhp->func = func;
	rhp->next = nullptr;
	idx = srcu_read_lock(ssp);
	local_irq_save(flags);
	sdp = this_cpu_ptr(ssp->sda);
	raw_spin_lock(&sdp->lock);
	rcu_segcblist_enqueue(&sdp->srcu_cblist, rhp, false);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	s = rcu_seq_snap(&ssp->srcu_gp_seq);
	(void)rcu_segcblist_accelerate(&sdp->srcu_cblist, s);
	if (ULONG_CMP_LT(sdp->srcu_gp_seq_needed, s)) {
		sdp->srcu_gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && ULONG_CMP_LT(sdp->srcu_gp_seq_needed_exp, s)) {
		sdp->srcu_gp_seq_needed_exp = s;
		needexp = true;
	}
	raw_spin_unlock_irqrestore(&sdp->lock, flags);
	if (needgp)
		srcu_funnel_gp_start(ssp, sdp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, sdp->mynode, s);
	srcu_read_unlock(ssp, idx);
}

void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, void (*func)(struct rcu_head *head))
{
	__call_srcu(ssp, rhp, func, true);
}

static void __synchronize_srcu(struct srcu_struct *ssp, bool do_norm)
{
	struct rcu_synchronize rcu;

	/* One task before the scheduler runs: no reader can be inside. */
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return;
	cond_resched();
	check_init_srcu_struct(ssp);
	init_completion(&rcu.completion);
	__call_srcu(ssp, &rcu.head, wakeme_after_rcu, do_norm);
	wait_for_completion(&rcu.completion);
	smp_mb();
}

void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	__synchronize_srcu(ssp, rcu_gp_is_normal());
}

/*
 * Whether the domain looks idle: no callbacks waiting on this CPU, the
 * last grace period over for a while, none asked for since. A wait on an
 * idle domain is expedited: nobody else is there to share it with.
 */
static bool srcu_might_be_idle(struct srcu_struct *ssp)
{
	unsigned long curseq;
	u64 t, end;

	check_init_srcu_struct(ssp);
	{
		raw_spin_irqsave_guard guard(&this_cpu_ptr(ssp->sda)->lock);

		if (rcu_segcblist_pend_cbs(&this_cpu_ptr(ssp->sda)->srcu_cblist))
			return false;
	}
	t = local_clock();
	end = READ_ONCE(ssp->srcu_last_gp_end);
	if (exp_holdoff == 0 || (t >= end && t < end + exp_holdoff))
		return false;
	curseq = rcu_seq_current(&ssp->srcu_gp_seq);
	smp_mb();
	if (ULONG_CMP_LT(curseq, READ_ONCE(ssp->srcu_gp_seq_needed)))
		return false;
	smp_mb();
	return curseq == rcu_seq_current(&ssp->srcu_gp_seq);
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return READ_ONCE(ssp->srcu_idx);
}

static void srcu_barrier_cb(struct rcu_head *rhp)
{
	struct srcu_data *sdp = container_of(rhp, struct srcu_data, srcu_barrier_head);
	struct srcu_struct *ssp = sdp->ssp;

	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
}

/* Puts a barrier callback behind the last callback of every CPU that has any. */
static void srcu_barrier_entrain_all(struct srcu_struct *ssp) __requires(ssp->srcu_barrier_mutex)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		raw_spin_lock_irq(&sdp->lock);
		atomic_inc(&ssp->srcu_barrier_cpu_cnt);
		sdp->srcu_barrier_head.func = srcu_barrier_cb;
		if (!rcu_segcblist_entrain(&sdp->srcu_cblist, &sdp->srcu_barrier_head, false))
			atomic_dec(&ssp->srcu_barrier_cpu_cnt);
		raw_spin_unlock_irq(&sdp->lock);
	}
}

void srcu_barrier(struct srcu_struct *ssp)
{
	unsigned long s = rcu_seq_snap(&ssp->srcu_barrier_seq);

	check_init_srcu_struct(ssp);
	mutex_lock(&ssp->srcu_barrier_mutex);
	if (rcu_seq_done(&ssp->srcu_barrier_seq, s)) {
		/* A whole barrier ran after this call began. */
		smp_mb();
		mutex_unlock(&ssp->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&ssp->srcu_barrier_seq);
	reinit_completion(&ssp->srcu_barrier_completion);
	/* The count stays above zero until every CPU has been looked at. */
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 1);
	srcu_barrier_entrain_all(ssp);
	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_barrier_completion);
	rcu_seq_end(&ssp->srcu_barrier_seq);
	mutex_unlock(&ssp->srcu_barrier_mutex);
}

/* ---- Diagnostics ---- */

void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	if (test_type != SRCU_FLAVOR)
		return;
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->srcu_gp_seq);
}

/* Readers inside per CPU, on the rank not in use and on the current one; 'C' where callbacks wait. */
void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf)
{
	int idx = (int)(READ_ONCE(ssp->srcu_idx) & 0x1);
	long s0 = 0, s1 = 0;
	int cpu;

	pr_alert("%s%s Tree SRCU g%ld per-CPU(idx=%d):", tt, tf, (long)rcu_seq_current(&ssp->srcu_gp_seq), idx);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
		unsigned long u0, u1, l0, l1;
		long c0, c1;

		u0 = READ_ONCE(sdp->srcu_unlock_count[!idx]);
		u1 = READ_ONCE(sdp->srcu_unlock_count[idx]);
		smp_rmb();
		l0 = READ_ONCE(sdp->srcu_lock_count[!idx]);
		l1 = READ_ONCE(sdp->srcu_lock_count[idx]);
		c0 = (long)(l0 - u0);
		c1 = (long)(l1 - u1);
		pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, srcu_cpu_has_cbs(sdp) ? 'C' : '.');
		s0 += c0;
		s1 += c1;
	}
	pr_cont(" T(%ld,%ld)\n", s0, s1);
}

/* ---- Start-up ---- */

extern "C" int __init srcu_bootup_announce(void);
extern "C" int __init srcu_bootup_announce(void)
{
	pr_info("Hierarchical SRCU implementation.\n");
	if (exp_holdoff != DEFAULT_SRCU_EXP_HOLDOFF)
		pr_info("\tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	return 0;
}
early_initcall(srcu_bootup_announce);

/* The workqueues exist: queue the work of every domain that asked for a grace period before. */
void __init srcu_init(void)
{
	struct srcu_struct *ssp;

	srcu_init_done = true;
	while (!list_empty(&srcu_boot_list)) {
		ssp = list_first_entry(&srcu_boot_list, struct srcu_struct, work.work.entry);
		check_init_srcu_struct(ssp);
		list_del_init(&ssp->work.work.entry);
		queue_delayed_work(rcu_gp_wq, &ssp->work, 0);
	}
}
