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
	/* Never inside call_rcu; the caller has not passed a quiescent state yet. */
	VEXPECT_EQ(0, rcu_ran);
	VEXPECT_GE(rcu_pending_callbacks(), 3UL);
	rcu_barrier();
	/* In queueing order; the one the first queued may wait for the next grace period. */
	VASSERT_GE(rcu_ran, 3);
	VEXPECT_EQ(1, rcu_order[0]);
	VEXPECT_EQ(2, rcu_order[1]);
	VEXPECT_EQ(3, rcu_order[2]);
	rcu_barrier();
	VEXPECT_EQ(4, rcu_ran);
	VEXPECT_EQ(4, rcu_order[3]);
}

VTEST(deferred, work_runs_once_per_queueing)
{
	flush_workqueue(system_wq);
	work_ran = 0;
	INIT_WORK(&work_a, count_work);
	INIT_WORK(&work_b, count_work);
	VEXPECT_TRUE(schedule_work(&work_a));
	VEXPECT_FALSE(schedule_work(&work_a));
	VEXPECT_TRUE(work_pending(&work_a));
	/* Not run by the call that queued it. */
	VEXPECT_EQ(0, work_ran);

	/* Cancelled work never runs; flushing one item waits for it (if it has not run yet). */
	VEXPECT_TRUE(schedule_work(&work_b));
	VEXPECT_TRUE(cancel_work_sync(&work_b));
	VEXPECT_FALSE(work_pending(&work_b));
	flush_work(&work_a);
	VEXPECT_EQ(1, work_ran);
	VEXPECT_FALSE(flush_work(&work_a));
	VEXPECT_FALSE(cancel_work_sync(&work_b));
	VEXPECT_EQ(1, work_ran);

	/* An item that queues itself again runs again; flushing it waits for the last instance. */
	work_ran = 0;
	work_requeues = 0;
	INIT_WORK(&work_a, requeue_once);
	schedule_work(&work_a);
	flush_workqueue(system_wq);
	flush_work(&work_a);
	VEXPECT_EQ(2, work_ran);
	VEXPECT_FALSE(work_pending(&work_a));
}
