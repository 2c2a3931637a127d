/*
 * Grace periods and work items: queued callbacks never run inside the
 * call that queues them, run in order at the next explicit point, and
 * may queue more.
 */
#include <vtest.h>
#include <vemro/rcupdate.h>
#include <vemro/workqueue.h>
#include <vemro/kernel.h>

namespace {

struct rcu_probe {
	struct rcu_head head;
	int id;
};

int rcu_order[8];
int rcu_ran;
rcu_probe rcu_probes[4];

void rcu_record(struct rcu_head *h)
{
	rcu_order[rcu_ran++] = container_of(h, rcu_probe, head)->id;
}

void rcu_requeue(struct rcu_head *h)
{
	rcu_record(h);
	if (container_of(h, rcu_probe, head)->id == 1) {
		rcu_probes[3].id = 4;
		call_rcu(&rcu_probes[3].head, rcu_record);
	}
}

int work_ran;
int work_requeues;
struct work_struct work_a, work_b;

void count_work(struct work_struct *w)
{
	work_ran++;
}

void requeue_once(struct work_struct *w)
{
	work_ran++;
	if (work_requeues++ == 0)
		schedule_work(w);
}

} // namespace

VTEST(deferred, rcu_callbacks_wait_for_a_grace_period)
{
	rcu_barrier();
	rcu_ran = 0;
	for (int i = 0; i < 3; i++) {
		rcu_probes[i].id = i + 1;
		call_rcu(&rcu_probes[i].head, i == 0 ? rcu_requeue : rcu_record);
	}
	VEXPECT_EQ(0, rcu_ran);
	VEXPECT_EQ(3UL, rcu_pending_callbacks());
	synchronize_rcu();
	/* One grace period: the three queued before it, in order; not the one they queued. */
	VASSERT_EQ(3, rcu_ran);
	VEXPECT_EQ(1, rcu_order[0]);
	VEXPECT_EQ(2, rcu_order[1]);
	VEXPECT_EQ(3, rcu_order[2]);
	VEXPECT_EQ(1UL, rcu_pending_callbacks());
	rcu_barrier();
	VEXPECT_EQ(4, rcu_ran);
	VEXPECT_EQ(4, rcu_order[3]);
	VEXPECT_EQ(0UL, rcu_pending_callbacks());
}

VTEST(deferred, work_runs_at_flush_points_only)
{
	flush_workqueue(system_wq);
	work_ran = 0;
	INIT_WORK(&work_a, count_work);
	INIT_WORK(&work_b, count_work);
	VEXPECT_TRUE(schedule_work(&work_a));
	VEXPECT_FALSE(schedule_work(&work_a));
	VEXPECT_TRUE(work_pending(&work_a));
	VEXPECT_EQ(0, work_ran);

	/* Cancelled work never runs; flushing one item leaves the rest queued. */
	VEXPECT_TRUE(schedule_work(&work_b));
	VEXPECT_TRUE(cancel_work_sync(&work_b));
	VEXPECT_FALSE(work_pending(&work_b));
	VEXPECT_TRUE(flush_work(&work_a));
	VEXPECT_EQ(1, work_ran);
	VEXPECT_FALSE(flush_work(&work_a));
	VEXPECT_FALSE(cancel_work_sync(&work_b));
	/* Neither is left on a queue (the count would also see items queued elsewhere meanwhile). */
	VEXPECT_TRUE(list_empty(&work_a.entry));
	VEXPECT_TRUE(list_empty(&work_b.entry));

	/* An item that queues itself again runs again within the same flush. */
	work_ran = 0;
	work_requeues = 0;
	INIT_WORK(&work_a, requeue_once);
	schedule_work(&work_a);
	flush_workqueue(system_wq);
	VEXPECT_EQ(2, work_ran);
	VEXPECT_FALSE(work_pending(&work_a));
}
