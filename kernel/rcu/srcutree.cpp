/*
 * Sleepable RCU domains. A grace period runs under the domain's mutex:
 * wait for the inactive rank to drain (readers that entered it before
 * the previous flip), flip, then wait for the rank just left. Callbacks
 * of a domain wait on its list and are run by a work item after a grace
 * period of their own domain only.
 */
#define pr_fmt(fmt) "rcu: " fmt
#include "rcu.h"
#include <vemro/srcu.h>
#include <vemro/rcupdate.h>
#include <vemro/rcupdate_wait.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/sched.h>
#include <vemro/bottom_half.h>
#include <vemro/slab.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kernel.h>

static bool srcu_init_done;
extern struct workqueue_struct *rcu_gp_wq;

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

static void srcu_wait_idx(struct srcu_struct *ssp, int idx)
{
	while (!srcu_readers_active_idx_check(ssp, idx))
		schedule_timeout_uninterruptible(1);
}

static void srcu_work_fn(struct work_struct *work);

int init_srcu_struct(struct srcu_struct *ssp)
{
	mutex_init(&ssp->srcu_gp_mutex);
	raw_spin_lock_init(&ssp->lock);
	ssp->srcu_idx = 0;
	ssp->srcu_gp_seq = 0;
	{
		raw_spin_irqsave_guard guard(&ssp->lock);
		rcu_cblist_init(&ssp->srcu_cblist);
		ssp->srcu_work_queued = false;
	}
	INIT_WORK(&ssp->work, srcu_work_fn);
	ssp->sda = alloc_percpu(struct srcu_data);
	return ssp->sda ? 0 : -ENOMEM;
}

static bool srcu_readers_active(struct srcu_struct *ssp)
{
	return srcu_readers_lock_idx(ssp, 0) != srcu_readers_unlock_idx(ssp, 0) ||
	       srcu_readers_lock_idx(ssp, 1) != srcu_readers_unlock_idx(ssp, 1);
}

/*
 * A busy domain is leaked with a warning, never freed under its users:
 * readers are looked at first, since the flush would wait for a grace
 * period that one of them (perhaps the caller) holds up; callbacks still
 * queued after the flush would run against freed counters.
 */
void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	unsigned long flags;
	bool queued;

	if (WARN_ON(srcu_readers_active(ssp)))
		return;
	flush_work(&ssp->work);
	raw_spin_lock_irqsave(&ssp->lock, flags);
	queued = ssp->srcu_cblist.head != nullptr;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	if (WARN_ON(queued))
		return;
	free_percpu(ssp->sda);
	ssp->sda = nullptr;
}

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

static void srcu_gp_locked(struct srcu_struct *ssp) __requires(ssp->srcu_gp_mutex)
{
	int idx;

	rcu_seq_start(&ssp->srcu_gp_seq);
	idx = (int)(ssp->srcu_idx & 0x1);
	/* Readers that entered the other rank before the last flip. */
	srcu_wait_idx(ssp, idx ^ 1);
	smp_mb();
	WRITE_ONCE(ssp->srcu_idx, ssp->srcu_idx + 1);
	smp_mb();
	rcu_seq_set_state(&ssp->srcu_gp_seq, 2);
	srcu_wait_idx(ssp, idx);
	rcu_seq_end(&ssp->srcu_gp_seq);
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	unsigned long s = rcu_seq_snap(&ssp->srcu_gp_seq);

	mutex_guard guard(&ssp->srcu_gp_mutex);
	/* Someone else's grace period that began after this call covers it. */
	if (rcu_seq_done(&ssp->srcu_gp_seq, s))
		return;
	srcu_gp_locked(ssp);
}

void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	synchronize_srcu(ssp);
}

unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return rcu_seq_ctr(READ_ONCE(ssp->srcu_gp_seq));
}

/* Runs the callbacks queued before its grace period, in order; requeues itself for later ones. */
static void srcu_work_fn(struct work_struct *work)
{
	struct srcu_struct *ssp = container_of(work, struct srcu_struct, work);
	struct rcu_cblist ready;
	struct rcu_head *rhp;
	unsigned long flags;
	bool more;

	rcu_cblist_init(&ready);
	raw_spin_lock_irqsave(&ssp->lock, flags);
	rcu_cblist_flush_enqueue(&ready, &ssp->srcu_cblist, nullptr);
	raw_spin_unlock_irqrestore(&ssp->lock, flags);

	synchronize_srcu(ssp);

	local_bh_disable();
	while ((rhp = rcu_cblist_dequeue(&ready)) != nullptr) {
		rcu_callback_t f = rhp->func;

		rhp->func = nullptr;
		f(rhp);
	}
	local_bh_enable();

	raw_spin_lock_irqsave(&ssp->lock, flags);
	more = ssp->srcu_cblist.head != nullptr;
	if (!more)
		ssp->srcu_work_queued = false;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	if (more)
		queue_work(rcu_gp_wq ? rcu_gp_wq : system_wq, &ssp->work);
}

void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, void (*func)(struct rcu_head *head))
{
	unsigned long flags;
	bool queue;

	rhp->func = func;
	rhp->next = nullptr;
	raw_spin_lock_irqsave(&ssp->lock, flags);
	rcu_cblist_enqueue(&ssp->srcu_cblist, rhp);
	queue = !ssp->srcu_work_queued;
	ssp->srcu_work_queued = true;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	if (queue)
		queue_work(rcu_gp_wq ? rcu_gp_wq : system_wq, &ssp->work);
}

static void srcu_barrier_cb(struct rcu_head *rhp)
{
	wakeme_after_rcu(rhp);
}

void srcu_barrier(struct srcu_struct *ssp)
{
	struct rcu_synchronize rs;

	init_completion(&rs.completion);
	/* Queued behind every callback so far; the list runs in order. */
	call_srcu(ssp, &rs.head, srcu_barrier_cb);
	wait_for_completion(&rs.completion);
}

void __init srcu_init(void)
{
	srcu_init_done = true;
}
