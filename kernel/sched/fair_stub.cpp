/*
 * The fair class, until it is built: a round-robin list of the runnable
 * tasks of a CPU, each woken or new task asked to run at once. Enough for
 * the core's switch, sleep and wake-up paths; weights and fairness come
 * with the class itself.
 */
#include "sched.h"

#define task_of_se(se) container_of((se), struct task_struct, se)

__stub void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = 0xfffffffffff00000ULL;
	raw_spin_lock_init(&cfs_rq->removed.lock);
}

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	list_add_tail(&p->se.group_node, &rq->cfs_tasks);
	p->se.on_rq = 1;
	rq->cfs.nr_running++;
	rq->cfs.h_nr_running++;
	add_nr_running(rq, 1);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	list_del_init(&p->se.group_node);
	p->se.on_rq = 0;
	rq->cfs.nr_running--;
	rq->cfs.h_nr_running--;
	sub_nr_running(rq, 1);
}

static void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	list_move_tail(&curr->se.group_node, &rq->cfs_tasks);
}

static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	resched_curr(rq);
}

static void account(struct rq *rq, struct task_struct *p)
{
	u64 now = rq_clock_task(rq);

	if (p->se.exec_start && now > p->se.exec_start)
		p->se.sum_exec_runtime += now - p->se.exec_start;
	p->se.exec_start = now;
}

static void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	p->se.prev_sum_exec_runtime = p->se.sum_exec_runtime;
}

static struct task_struct *pick_first(struct rq *rq)
{
	struct sched_entity *se;
	struct task_struct *p;

	if (list_empty(&rq->cfs_tasks))
		return nullptr;
	se = list_first_entry(&rq->cfs_tasks, struct sched_entity, group_node);
	p = task_of_se(se);
	set_next_task_fair(rq, p, true);
	return p;
}

static struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_first(rq);
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	account(rq, prev);
	if (prev->se.on_rq)
		list_move_tail(&prev->se.group_node, &rq->cfs_tasks);
}

__stub struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	if (list_empty(&rq->cfs_tasks))
		return nullptr;
	put_prev_task(rq, prev);
	return pick_first(rq);
}

static int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return rq->cfs.nr_running > 0;
}

static int select_task_rq_fair(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	return prev_cpu;
}

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	account(rq, curr);
	if (rq->cfs.nr_running > 1)
		resched_curr(rq);
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
{
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
}

static unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
{
	return 1;
}

static void update_curr_fair(struct rq *rq)
{
	account(rq, rq->curr);
}

__stub const struct sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = balance_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = nullptr,
};

__stub void reweight_task(struct task_struct *p, int prio)
{
	p->se.load.weight = scale_load(sched_prio_to_weight[prio]);
	p->se.load.inv_weight = sched_prio_to_wmult[prio];
}

__stub void init_entity_runnable_average(struct sched_entity *se)
{
}

__stub void post_init_entity_util_avg(struct task_struct *p)
{
}

__stub void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
}

__stub void sched_init_granularity(void)
{
}

__stub void init_sched_fair_class(void)
{
}

__stub void update_max_interval(void)
{
}

__stub void trigger_load_balance(struct rq *rq)
{
}
