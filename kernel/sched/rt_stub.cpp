/*
 * The real-time class and the domain records, until they are built: no
 * task has a real-time policy yet, so the class has nothing to queue.
 */
#include "sched.h"

unsigned int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
int sched_rr_timeslice = 25;
struct rt_bandwidth def_rt_bandwidth;
struct root_domain def_root_domain;

static struct task_struct *pick_next_task_rt(struct rq *rq)
{
	return nullptr;
}

static int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return 0;
}

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	BUG();
}

__stub const struct sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.pick_next_task = pick_next_task_rt,
	.balance = balance_rt,
};

__stub void init_rt_rq(struct rt_rq *rt_rq)
{
}

__stub void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = (ktime_t)period;
	rt_b->rt_runtime = runtime;
}

__stub void init_sched_rt_class(void)
{
}

__stub void init_defrootdomain(void)
{
}

__stub void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	rq->rd = rd;
	rq->online = 1;
}

__stub void sched_init_domains(const struct cpumask *cpu_map)
{
}
