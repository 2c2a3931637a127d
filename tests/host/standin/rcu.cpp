/*
 * Grace periods for the host tests, which have no grace-period thread:
 * there is no preemption inside readers, so once every queued callback
 * is taken off the list at an explicit point, no reader that could see
 * the objects is still running. Callbacks queued while others run wait
 * for the next point, as they would wait for the next grace period.
 */
#include <vemro/rcupdate.h>
#include <vemro/spinlock.h>
#include <vemro/slab.h>

static DEFINE_RAW_SPINLOCK(rcu_cb_lock);
static struct rcu_head *rcu_cb_head __guarded_by(rcu_cb_lock);
static struct rcu_head **rcu_cb_tail __guarded_by(rcu_cb_lock) = &rcu_cb_head;
static unsigned long rcu_cb_count __guarded_by(rcu_cb_lock);

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;

	head->func = func;
	head->next = nullptr;
	raw_spin_lock_irqsave(&rcu_cb_lock, flags);
	*rcu_cb_tail = head;
	rcu_cb_tail = &head->next;
	rcu_cb_count++;
	raw_spin_unlock_irqrestore(&rcu_cb_lock, flags);
}

void kfree_call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

unsigned long rcu_pending_callbacks(void)
{
	unsigned long flags, n;

	raw_spin_lock_irqsave(&rcu_cb_lock, flags);
	n = rcu_cb_count;
	raw_spin_unlock_irqrestore(&rcu_cb_lock, flags);
	return n;
}

/* Runs the callbacks queued before the call; returns how many ran. */
static unsigned long rcu_run_queued(void)
{
	unsigned long flags, n = 0;
	struct rcu_head *list;

	raw_spin_lock_irqsave(&rcu_cb_lock, flags);
	list = rcu_cb_head;
	rcu_cb_head = nullptr;
	rcu_cb_tail = &rcu_cb_head;
	rcu_cb_count = 0;
	raw_spin_unlock_irqrestore(&rcu_cb_lock, flags);

	while (list) {
		struct rcu_head *next = list->next;
		unsigned long offset = (unsigned long)list->func;

		if (__is_kfree_rcu_offset(offset))
			kfree((char *)list - offset);
		else
			list->func(list);
		list = next;
		n++;
	}
	return n;
}

void synchronize_rcu(void)
{
	rcu_run_queued();
}

void synchronize_rcu_expedited(void)
{
	rcu_run_queued();
}

/* Callbacks may queue more callbacks; run until none is left. */
void rcu_barrier(void)
{
	while (rcu_run_queued())
		;
}

/* CPUs coming and going: with grace periods only at explicit points there is nothing to track. */
int rcutree_prepare_cpu(unsigned int cpu) { return 0; }
void rcu_cpu_starting(unsigned int cpu) {}
int rcutree_online_cpu(unsigned int cpu) { return 0; }
int rcutree_offline_cpu(unsigned int cpu) { return 0; }
int rcutree_dying_cpu(unsigned int cpu) { return 0; }
int rcutree_dead_cpu(unsigned int cpu) { return 0; }
void rcu_report_dead(unsigned int cpu) {}
void rcutree_migrate_callbacks(int cpu) {}
