/*
 * The real-time queue's bookkeeping on this CPU's run queue: the priority
 * lists and bitmap, the most important priorities, the pushable list,
 * overload marking and the priority map. Tasks here are records that
 * never run: they are queued and taken off again under the run-queue
 * lock with interrupts off, so that nothing picks them meanwhile.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include "../../kernel/sched/sched.h"

namespace {

constexpr int NFAKE = 6;
struct task_struct fakes[NFAKE];

/* A queueable record of priority @prio that may run on @ncpus CPUs. */
struct task_struct *fake(int i, int prio, int policy, int ncpus)
{
	struct task_struct *p = &fakes[i];

	memset(p, 0, sizeof(*p));
	p->prio = p->normal_prio = prio;
	p->policy = (unsigned int)policy;
	p->rt_priority = (unsigned int)(MAX_RT_PRIO - 1 - prio);
	p->sched_class = &rt_sched_class;
	p->cpu = smp_processor_id();
	p->nr_cpus_allowed = ncpus;
	cpumask_clear(&p->cpus_mask);
	cpumask_set_cpu((unsigned int)p->cpu, &p->cpus_mask);
	p->cpus_ptr = &p->cpus_mask;
	INIT_LIST_HEAD(&p->rt.run_list);
	plist_node_init(&p->pushable_tasks, prio);
	refcount_set(&p->usage, 1);
	return p;
}

/* Holds this CPU's run queue for the length of a case. */
struct locked_rq {
	struct rq *rq;
	struct rq_flags rf;
	unsigned int nr_running;
	locked_rq() : rq(this_rq())
	{
		rq_lock_irqsave(rq, &rf);
		nr_running = rq->nr_running;
	}
	~locked_rq() { rq_unlock_irqrestore(rq, &rf); }
	void enqueue(struct task_struct *p, int flags = 0)
	{
		rt_sched_class.enqueue_task(rq, p, flags);
		p->on_rq = ON_RQ_QUEUED;
	}
	void dequeue(struct task_struct *p, int flags = 0)
	{
		rt_sched_class.dequeue_task(rq, p, flags);
		p->on_rq = 0;
	}
};

bool bit(const struct rt_rq *rt, int prio)
{
	return rt->active.bitmap[prio / 64] & (1ULL << (prio % 64));
}

/* The tasks of one priority's list, in order, by index into fakes. */
int order(struct rt_rq *rt, int prio, int *out)
{
	int n = 0;
	struct sched_rt_entity *se;
	list_for_each_entry(se, &rt->active.queue[prio], run_list)
		out[n++] = (int)(container_of(se, struct task_struct, rt) - fakes);
	return n;
}

} // namespace

VTEST(sched_rt_queue, priority_array_and_highest)
{
	locked_rq l;
	struct rt_rq *rt = &l.rq->rt;
	if (rt->rt_nr_running)
		VSKIP("real-time tasks are queued on this CPU");

	VEXPECT_EQ(MAX_RT_PRIO, rt->highest_prio.curr);
	VEXPECT_TRUE(bit(rt, MAX_RT_PRIO));

	struct task_struct *a = fake(0, 50, SCHED_FIFO, 1), *b = fake(1, 10, SCHED_FIFO, 1),
			   *c = fake(2, 10, SCHED_RR, 1), *d = fake(3, 10, SCHED_FIFO, 1);
	l.enqueue(a);
	VEXPECT_EQ(50, rt->highest_prio.curr);
	l.enqueue(b);
	l.enqueue(c);
	VEXPECT_EQ(10, rt->highest_prio.curr);
	VEXPECT_EQ(3u, rt->rt_nr_running);
	VEXPECT_EQ(1u, rt->rr_nr_running);
	VEXPECT_TRUE(bit(rt, 10));
	VEXPECT_TRUE(bit(rt, 50));
	VEXPECT_EQ(1, rt->rt_queued);
	VEXPECT_EQ(l.nr_running + 3, l.rq->nr_running);

	/* FIFO within a priority; a head enqueue goes first. */
	l.enqueue(d, ENQ_HEAD);
	int idx[NFAKE];
	VASSERT_EQ(3, order(rt, 10, idx));
	VEXPECT_EQ(3, idx[0]);
	VEXPECT_EQ(1, idx[1]);
	VEXPECT_EQ(2, idx[2]);

	/* A save without a move keeps the place in the list. */
	l.dequeue(b, DEQ_SAVE);
	VEXPECT_EQ(1, b->rt.on_list);
	l.enqueue(b, ENQ_RESTORE);
	VASSERT_EQ(3, order(rt, 10, idx));
	VEXPECT_EQ(1, idx[1]);

	/* Emptying the top list moves the highest priority down to the next set bit. */
	l.dequeue(b);
	l.dequeue(d);
	VEXPECT_EQ(10, rt->highest_prio.curr);
	l.dequeue(c);
	VEXPECT_FALSE(bit(rt, 10));
	VEXPECT_EQ(50, rt->highest_prio.curr);
	l.dequeue(a);
	VEXPECT_EQ(MAX_RT_PRIO, rt->highest_prio.curr);
	VEXPECT_EQ(0u, rt->rt_nr_running);
	VEXPECT_EQ(0u, rt->rr_nr_running);
	VEXPECT_EQ(0, rt->rt_queued);
	VEXPECT_EQ(l.nr_running, l.rq->nr_running);
	VEXPECT_EQ(0ull, rt->active.bitmap[0]);
	VEXPECT_TRUE(bit(rt, MAX_RT_PRIO));
}

VTEST(sched_rt_queue, pushable_order_and_overload)
{
	locked_rq l;
	struct rt_rq *rt = &l.rq->rt;
	struct root_domain *rd = l.rq->rd;
	if (rt->rt_nr_running)
		VSKIP("real-time tasks are queued on this CPU");
	int count = atomic_read(&rd->rto_count);

	/* Tasks that may run on one CPU only are never pushable and never overload. */
	struct task_struct *pinned = fake(0, 20, SCHED_FIFO, 1);
	struct task_struct *m1 = fake(1, 60, SCHED_FIFO, 2), *m2 = fake(2, 30, SCHED_FIFO, 2),
			   *m3 = fake(3, 30, SCHED_RR, 2);
	l.enqueue(pinned);
	VEXPECT_TRUE(plist_head_empty(&rt->pushable_tasks));
	VEXPECT_EQ(MAX_RT_PRIO, rt->highest_prio.next);
	VEXPECT_EQ(0, rt->overloaded);

	/* One movable task beside a pinned one: two real-time tasks, one could go: overloaded. */
	l.enqueue(m1);
	VEXPECT_EQ(60, rt->highest_prio.next);
	VEXPECT_EQ(1, rt->overloaded);
	VEXPECT_EQ(1ul, rt->rt_nr_migratory);
	VEXPECT_EQ(2ul, rt->rt_nr_total);
	if (l.rq->online) {
		VEXPECT_TRUE(cpumask_test_cpu(l.rq->cpu, &rd->rto_mask));
		VEXPECT_EQ(count + 1, atomic_read(&rd->rto_count));
	}

	l.enqueue(m2);
	l.enqueue(m3);
	VEXPECT_EQ(30, rt->highest_prio.next);
	/* By priority, and in arrival order within one. */
	int expect[] = {2, 3, 1}, n = 0;
	struct task_struct *p;
	plist_for_each_entry(p, &rt->pushable_tasks, pushable_tasks) {
		VASSERT_LT(n, 3);
		VEXPECT_EQ(expect[n], (int)(p - fakes));
		n++;
	}
	VEXPECT_EQ(3, n);

	l.dequeue(m2);
	VEXPECT_EQ(30, rt->highest_prio.next);
	l.dequeue(m3);
	VEXPECT_EQ(60, rt->highest_prio.next);
	l.dequeue(pinned);
	/* One task left: nothing to gain by moving it. */
	VEXPECT_EQ(0, rt->overloaded);
	VEXPECT_EQ(count, atomic_read(&rd->rto_count));
	VEXPECT_FALSE(cpumask_test_cpu(l.rq->cpu, &rd->rto_mask));
	l.dequeue(m1);
	VEXPECT_EQ(MAX_RT_PRIO, rt->highest_prio.next);
	VEXPECT_TRUE(plist_head_empty(&rt->pushable_tasks));
	VEXPECT_EQ(0ul, rt->rt_nr_total);
}

VTEST(sched_rt_queue, priority_map_follows_the_top)
{
	locked_rq l;
	struct rt_rq *rt = &l.rq->rt;
	if (rt->rt_nr_running)
		VSKIP("real-time tasks are queued on this CPU");
	if (!l.rq->online)
		VSKIP("this CPU's run queue is not online");
	int *level = &l.rq->rd->cpupri.cpu_to_pri[l.rq->cpu];
	int before = *level;

	struct task_struct *a = fake(0, 40, SCHED_FIFO, 1), *b = fake(1, 5, SCHED_FIFO, 1);
	l.enqueue(a);
	VEXPECT_EQ(101 - 40, *level);
	l.enqueue(b);
	VEXPECT_EQ(101 - 5, *level);
	l.dequeue(b);
	VEXPECT_EQ(101 - 40, *level);
	l.dequeue(a);
	/* No real-time task: the CPU counts as running a normal one. */
	VEXPECT_EQ(CPUPRI_NORMAL, *level);
	(void)before;
}

/* The equal-priority rule: a woken task that could go elsewhere does not preempt. */
VTEST(sched_rt_queue, wakeup_preemption_rule)
{
	locked_rq l;
	struct task_struct *curr = l.rq->curr;
	bool was = test_tsk_need_resched(curr);
	int prio = curr->prio;
	if (rt_task(curr))
		VSKIP("the test runs in a real-time task");

	/* A more important task preempts. */
	clear_tsk_need_resched(curr);
	struct task_struct *p = fake(0, 50, SCHED_FIFO, 1);
	rt_sched_class.check_preempt_curr(l.rq, p, 0);
	VEXPECT_TRUE(test_tsk_need_resched(curr));

	/* Equal priority, current pinned: no preemption. */
	clear_tsk_need_resched(curr);
	curr->prio = 50;
	int ncpus = curr->nr_cpus_allowed;
	curr->nr_cpus_allowed = 1;
	rt_sched_class.check_preempt_curr(l.rq, p, 0);
	VEXPECT_FALSE(test_tsk_need_resched(curr));

	/* A less important one never preempts. */
	struct task_struct *q = fake(1, 70, SCHED_FIFO, 1);
	rt_sched_class.check_preempt_curr(l.rq, q, 0);
	VEXPECT_FALSE(test_tsk_need_resched(curr));

	curr->nr_cpus_allowed = ncpus;
	curr->prio = prio;
	if (was)
		set_tsk_need_resched(curr);
	else
		clear_tsk_need_resched(curr);
}

/* The bandwidth tunables: refused writes leave the old values in force. */
VTEST(sched_rt_tunables, bandwidth_validation)
{
	unsigned int period = sysctl_sched_rt_period;
	int runtime = sysctl_sched_rt_runtime;

	const struct {
		unsigned int period;
		int runtime, ret;
	} cases[] = {
		{0, 950000, -EINVAL},	     /* no period */
		{1000000, 1000001, -EINVAL}, /* more than the period */
		{1000000, -2, -EINVAL},	     /* negative, not "unlimited" */
		{1000000, 1000000, 0},	     /* a whole period */
		{500000, 100000, 0},
		{1000000, -1, 0},	     /* unlimited */
		{period, runtime, 0},	     /* the defaults again */
	};
	for (auto &c : cases) {
		unsigned int old_period = sysctl_sched_rt_period;
		int old_runtime = sysctl_sched_rt_runtime;
		u64 old_ns = def_rt_bandwidth.rt_runtime;

		VEXPECT_EQ(c.ret, sched_rt_set_bandwidth(c.period, c.runtime)) << c.period << " " << c.runtime;
		if (c.ret) {
			VEXPECT_EQ(old_period, sysctl_sched_rt_period);
			VEXPECT_EQ(old_runtime, sysctl_sched_rt_runtime);
			VEXPECT_EQ(old_ns, def_rt_bandwidth.rt_runtime);
			continue;
		}
		VEXPECT_EQ(global_rt_runtime(), def_rt_bandwidth.rt_runtime);
		VEXPECT_EQ((s64)c.period * 1000, ktime_to_ns(def_rt_bandwidth.rt_period));
		int cpu;
		for_each_possible_cpu(cpu)
			VEXPECT_EQ(global_rt_runtime(), cpu_rq(cpu)->rt.rt_runtime) << "cpu " << cpu;
	}
	VEXPECT_EQ(950000ull * 1000, def_rt_bandwidth.rt_runtime);
}

VTEST(sched_rt_tunables, rr_timeslice)
{
	const struct {
		int ms, ticks;
	} cases[] = {{0, 25}, {-7, 25}, {10, 3}, {1, 1}, {4, 1}, {5, 2}, {100, 25}, {1000, 250}};
	for (auto &c : cases) {
		VEXPECT_EQ(0, sched_rr_set_timeslice(c.ms));
		VEXPECT_EQ(c.ticks, sched_rr_timeslice) << c.ms << " ms";
		/* The file keeps the value written. */
		VEXPECT_EQ(c.ms, sysctl_sched_rr_timeslice);
	}
	VEXPECT_EQ(0, sched_rr_set_timeslice(100));
	VEXPECT_EQ(RR_TIMESLICE, sched_rr_timeslice);
}
