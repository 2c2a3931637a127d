/* The deadline class, until it is built: no task has the deadline policy yet. */
#include "sched.h"

struct dl_bandwidth def_dl_bandwidth;

static struct task_struct *pick_next_task_dl(struct rq *rq)
{
	return nullptr;
}

static int balance_dl(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return 0;
}

__stub const struct sched_class dl_sched_class = {
	.next = &rt_sched_class,
	.pick_next_task = pick_next_task_dl,
	.balance = balance_dl,
};

__stub void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
}

__stub void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

__stub void init_sched_dl_class(void)
{
}

__stub void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
}

__stub void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
}

__stub void __dl_clear_params(struct task_struct *p)
{
	p->dl.dl_runtime = 0;
	p->dl.dl_deadline = 0;
	p->dl.dl_period = 0;
	p->dl.flags = 0;
	p->dl.dl_bw = 0;
	p->dl.dl_density = 0;
}

/* No deadline task is admitted yet: any bandwidth is free, and nothing is left to check. */
__stub void init_dl_bw(struct dl_bw *dl_b)
{
	raw_spin_lock_init(&dl_b->lock);
	dl_b->bw = (u64)-1;
	dl_b->total_bw = 0;
}

__stub int sched_dl_global_validate(void)
{
	return 0;
}

__stub void sched_dl_do_global(void)
{
}

/* The deadline CPU heap: nothing to order without deadline tasks. */
__stub int cpudl_init(struct cpudl *cp)
{
	raw_spin_lock_init(&cp->lock);
	cp->size = 0;
	cp->elements = nullptr;
	cpumask_clear(&cp->free_cpus);
	return 0;
}

__stub void cpudl_cleanup(struct cpudl *cp)
{
}

/* No parameters pass: until the class exists the deadline policy is refused as invalid. */
__stub bool __checkparam_dl(const struct sched_attr *attr)
{
	return false;
}

__stub void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
}

__stub void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
}

__stub bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	return false;
}

__stub int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	return 0;
}
