/*
 * The real-time class: FIFO and round-robin tasks (and tasks boosted into
 * the real-time range), one FIFO list per priority on each CPU with a
 * bitmap for a constant-time pick, pushed to and pulled from other CPUs
 * so that the most important runnable tasks of a root domain run, and
 * held to a system-wide share of every period by a periodic timer.
 *
 * Every queue operation runs under the owning run queue's lock with
 * interrupts off; rt_runtime_lock nests inside it.
 */
#include "sched.h"
#include <vemro/errno.h>
#include <vemro/irq_work.h>
#include <vemro/mutex.h>
#include <vemro/rcupdate.h>

int sched_rr_timeslice = RR_TIMESLICE;
int sysctl_sched_rr_timeslice = (MSEC_PER_SEC / HZ) * RR_TIMESLICE;
unsigned int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;

struct rt_bandwidth def_rt_bandwidth;

/* Scratch mask of the lowest-priority search, one per CPU. */
static DEFINE_PER_CPU(struct cpumask, local_cpu_mask);
static DEFINE_PER_CPU(struct balance_callback, rt_push_head);
static DEFINE_PER_CPU(struct balance_callback, rt_pull_head);

static enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer);

static inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

static inline struct rq *rq_of_rt_rq(struct rt_rq *rt_rq)
{
	return container_of(rt_rq, struct rq, rt);
}

static inline struct rt_rq *rt_rq_of_se(struct sched_rt_entity *rt_se)
{
	return &task_rq(rt_task_of(rt_se))->rt;
}

static inline int rt_se_prio(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->prio;
}

static inline bool on_rt_rq(const struct sched_rt_entity *rt_se)
{
	return rt_se->on_rq;
}

static inline bool rt_rq_throttled(const struct rt_rq *rt_rq)
{
	return rt_rq->rt_throttled;
}

static inline u64 sched_rt_runtime(const struct rt_rq *rt_rq)
{
	return rt_rq->rt_runtime;
}

static inline u64 sched_rt_period(void)
{
	return (u64)ktime_to_ns(def_rt_bandwidth.rt_period);
}

/* The first set bit of the priority bitmap; 100 (always set) when the array is empty. */
static inline int sched_find_first_bit(const u64 *bitmap)
{
	if (bitmap[0])
		return (int)__ffs(bitmap[0]);
	return 64 + (int)__ffs(bitmap[1]);
}

static inline void prio_bit_set(struct rt_prio_array *array, int prio)
{
	array->bitmap[prio / 64] |= 1ULL << (prio % 64);
}

static inline void prio_bit_clear(struct rt_prio_array *array, int prio)
{
	array->bitmap[prio / 64] &= ~(1ULL << (prio % 64));
}

void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = ns_to_ktime(period);
	rt_b->rt_runtime = runtime;
	raw_spin_lock_init(&rt_b->rt_runtime_lock);
	{
		raw_spin_guard g(&rt_b->rt_runtime_lock);
		rt_b->rt_period_active = 0;
	}
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
}

/*
 * Arms the period timer unless it runs: it expires at once, so that its
 * first expiry opens a fresh period.
 */
static void start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return;

	raw_spin_guard g(&rt_b->rt_runtime_lock);
	if (!rt_b->rt_period_active) {
		rt_b->rt_period_active = 1;
		hrtimer_forward_now(&rt_b->rt_period_timer, ns_to_ktime(0));
		hrtimer_start_expires(&rt_b->rt_period_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	}
}

void init_rt_rq(struct rt_rq *rt_rq)
{
	struct rt_prio_array *array = &rt_rq->active;

	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(array->queue + i);
	array->bitmap[0] = 0;
	array->bitmap[1] = 0;
	/* The delimiter: a search of an empty array ends here. */
	prio_bit_set(array, MAX_RT_PRIO);

	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->highest_prio.curr = MAX_RT_PRIO;
	rt_rq->highest_prio.next = MAX_RT_PRIO;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->rt_queued = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

/* Real-time groups are not built: every task is charged to its CPU's one queue. */
void free_rt_sched_group(struct task_group *tg)
{
}

int alloc_rt_sched_group(struct task_group *tg, struct task_group *parent)
{
	return 1;
}

/* Overload: more than one real-time task here, and one of them could run elsewhere. */

static inline int rt_overloaded(struct rq *rq)
{
	return atomic_read(&rq->rd->rto_count);
}

static inline void rt_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;

	cpumask_set_cpu(rq->cpu, &rq->rd->rto_mask);
	/* A reader that sees the count finds the bit (pull_rt_task reads the count first). */
	smp_wmb();
	atomic_inc(&rq->rd->rto_count);
}

static inline void rt_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;

	/* The count falls before the bit goes, the reverse of the setting order. */
	atomic_dec(&rq->rd->rto_count);
	cpumask_clear_cpu(rq->cpu, &rq->rd->rto_mask);
}

static void update_rt_migration(struct rt_rq *rt_rq)
{
	if (rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1) {
		if (!rt_rq->overloaded) {
			rt_set_overload(rq_of_rt_rq(rt_rq));
			rt_rq->overloaded = 1;
		}
	} else if (rt_rq->overloaded) {
		rt_clear_overload(rq_of_rt_rq(rt_rq));
		rt_rq->overloaded = 0;
	}
}

static void inc_rt_migration(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	rt_rq->rt_nr_total++;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory++;
	update_rt_migration(rt_rq);
}

static void dec_rt_migration(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	rt_rq->rt_nr_total--;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory--;
	update_rt_migration(rt_rq);
}

static inline int has_pushable_tasks(struct rq *rq)
{
	return !plist_head_empty(&rq->rt.pushable_tasks);
}

static inline void rt_queue_push_tasks(struct rq *rq)
{
	if (!has_pushable_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(rt_push_head, rq->cpu), push_rt_tasks);
}

static inline void rt_queue_pull_task(struct rq *rq)
{
	queue_balance_callback(rq, &per_cpu(rt_pull_head, rq->cpu), pull_rt_task);
}

static void enqueue_pushable_task(struct rq *rq, struct task_struct *p)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	plist_node_init(&p->pushable_tasks, p->prio);
	plist_add(&p->pushable_tasks, &rq->rt.pushable_tasks);

	if (p->prio < rq->rt.highest_prio.next)
		rq->rt.highest_prio.next = p->prio;
}

static void dequeue_pushable_task(struct rq *rq, struct task_struct *p)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);

	if (has_pushable_tasks(rq)) {
		p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
		rq->rt.highest_prio.next = p->prio;
	} else {
		rq->rt.highest_prio.next = MAX_RT_PRIO;
	}
}

/* The priority map follows the top of the queue while the CPU is online. */
static void inc_rt_prio(struct rt_rq *rt_rq, int prio)
{
	int prev_prio = rt_rq->highest_prio.curr;
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (prio < prev_prio) {
		rt_rq->highest_prio.curr = prio;
		if (rq->online)
			cpupri_set(&rq->rd->cpupri, rq->cpu, prio);
	}
}

static void dec_rt_prio(struct rt_rq *rt_rq, int prio)
{
	int prev_prio = rt_rq->highest_prio.curr;
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rt_rq->rt_nr_running) {
		WARN_ON(prio < prev_prio);
		if (prio == prev_prio)
			rt_rq->highest_prio.curr = sched_find_first_bit(rt_rq->active.bitmap);
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO;
	}

	if (rq->online && rt_rq->highest_prio.curr != prev_prio)
		cpupri_set(&rq->rd->cpupri, rq->cpu, rt_rq->highest_prio.curr);
}

static inline unsigned int rt_se_rr_nr_running(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->policy == SCHED_RR;
}

static void inc_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON(!rt_prio(prio));
	rt_rq->rt_nr_running += 1;
	rt_rq->rr_nr_running += rt_se_rr_nr_running(rt_se);

	inc_rt_prio(rt_rq, prio);
	inc_rt_migration(rt_se, rt_rq);
	start_rt_bandwidth(&def_rt_bandwidth);
}

static void dec_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	WARN_ON(!rt_prio(rt_se_prio(rt_se)));
	if (WARN_ON(!rt_rq->rt_nr_running))
		return;
	rt_rq->rt_nr_running -= 1;
	rt_rq->rr_nr_running -= rt_se_rr_nr_running(rt_se);

	dec_rt_prio(rt_rq, rt_se_prio(rt_se));
	dec_rt_migration(rt_se, rt_rq);
}

/* The queue's tasks leave and rejoin the run queue's count as a whole. */
static void dequeue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (!rt_rq->rt_queued)
		return;

	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, rt_rq->rt_nr_running);
	rt_rq->rt_queued = 0;
}

static void enqueue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rt_rq->rt_queued)
		return;
	if (rt_rq_throttled(rt_rq))
		return;

	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->rt_queued = 1;
	}
}

static void sched_rt_rq_enqueue(struct rt_rq *rt_rq)
{
	if (rt_rq->rt_nr_running) {
		enqueue_top_rt_rq(rt_rq);
		resched_curr(rq_of_rt_rq(rt_rq));
	}
}

/* A save without a move keeps the entity where it is in its list. */
static inline bool move_entity(unsigned int flags)
{
	return (flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE;
}

static void __delist_rt_entity(struct sched_rt_entity *rt_se, struct rt_prio_array *array)
{
	list_del_init(&rt_se->run_list);

	if (list_empty(array->queue + rt_se_prio(rt_se)))
		prio_bit_clear(array, rt_se_prio(rt_se));

	rt_se->on_list = 0;
}

static void __enqueue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = rt_rq_of_se(rt_se);
	struct rt_prio_array *array = &rt_rq->active;
	struct list_head *queue = array->queue + rt_se_prio(rt_se);

	if (move_entity(flags)) {
		WARN_ON_ONCE(rt_se->on_list);
		if (flags & ENQ_HEAD)
			list_add(&rt_se->run_list, queue);
		else
			list_add_tail(&rt_se->run_list, queue);
		prio_bit_set(array, rt_se_prio(rt_se));
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;

	inc_rt_tasks(rt_se, rt_rq);
}

static void __dequeue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = rt_rq_of_se(rt_se);
	struct rt_prio_array *array = &rt_rq->active;

	if (move_entity(flags)) {
		WARN_ON_ONCE(!rt_se->on_list);
		__delist_rt_entity(rt_se, array);
	}
	rt_se->on_rq = 0;

	dec_rt_tasks(rt_se, rt_rq);
}

/* Takes the entity off (without groups, the stack is the entity alone) and the queue out of the count. */
static void dequeue_rt_stack(struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_top_rt_rq(rt_rq_of_se(rt_se));
	if (on_rt_rq(rt_se))
		__dequeue_rt_entity(rt_se, flags);
}

static void enqueue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_se, flags);
	__enqueue_rt_entity(rt_se, flags);
	enqueue_top_rt_rq(rt_rq_of_se(rt_se));
}

static void dequeue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	dequeue_rt_stack(rt_se, flags);
	enqueue_top_rt_rq(rt_rq_of_se(rt_se));
}

/* Bandwidth: borrowing, throttling and the period timer. */

/*
 * Borrows unused runtime from the other CPUs of the root domain, up to a
 * whole period. Called with the own rt_runtime_lock dropped; the global
 * lock serialises borrowers.
 */
static void do_balance_runtime(struct rt_rq *rt_rq)
{
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;
	struct root_domain *rd = rq_of_rt_rq(rt_rq)->rd;
	unsigned int weight = cpumask_weight(&rd->span);
	int i;

	raw_spin_guard g(&rt_b->rt_runtime_lock);
	u64 rt_period = (u64)ktime_to_ns(rt_b->rt_period);
	for_each_cpu(i, &rd->span) {
		struct rt_rq *iter = &cpu_rq(i)->rt;

		if (iter == rt_rq)
			continue;

		raw_spin_guard it(&iter->rt_runtime_lock);
		if (iter->rt_runtime == RUNTIME_INF)
			continue;

		if (iter->rt_runtime > iter->rt_time) {
			u64 diff = (iter->rt_runtime - iter->rt_time) / weight;

			if (rt_rq->rt_runtime + diff > rt_period)
				diff = rt_period - rt_rq->rt_runtime;
			iter->rt_runtime -= diff;
			rt_rq->rt_runtime += diff;
			if (rt_rq->rt_runtime == rt_period)
				break;
		}
	}
}

/* Called with rt_rq->rt_runtime_lock held; drops it while borrowing. */
static void balance_runtime(struct rt_rq *rt_rq) __requires(rt_rq->rt_runtime_lock)
{
	if (!sched_feat(RT_RUNTIME_SHARE))
		return;

	if (rt_rq->rt_time > rt_rq->rt_runtime) {
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
		do_balance_runtime(rt_rq);
		raw_spin_lock(&rt_rq->rt_runtime_lock);
	}
}

/* Hands back what this CPU lent or borrowed and leaves it unlimited; it is leaving its root domain. */
static void __disable_runtime(struct rq *rq)
{
	struct root_domain *rd = rq->rd;
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;
	struct rt_rq *rt_rq = &rq->rt;

	if (unlikely(!scheduler_running))
		return;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	raw_spin_lock(&rt_rq->rt_runtime_lock);
	if (rt_rq->rt_runtime != RUNTIME_INF && rt_rq->rt_runtime != rt_b->rt_runtime) {
		raw_spin_unlock(&rt_rq->rt_runtime_lock);

		/* Positive: lent out; negative: borrowed. */
		s64 want = (s64)(rt_b->rt_runtime - rt_rq->rt_runtime);
		int i;
		for_each_cpu(i, &rd->span) {
			struct rt_rq *iter = &cpu_rq(i)->rt;

			if (iter == rt_rq)
				continue;

			raw_spin_lock(&iter->rt_runtime_lock);
			if (iter->rt_runtime != RUNTIME_INF) {
				if (want > 0) {
					s64 diff = min_t(s64, (s64)iter->rt_runtime, want);
					iter->rt_runtime -= (u64)diff;
					want -= diff;
				} else {
					iter->rt_runtime -= (u64)want;
					want = 0;
				}
			}
			raw_spin_unlock(&iter->rt_runtime_lock);
			if (!want)
				break;
		}

		raw_spin_lock(&rt_rq->rt_runtime_lock);
		/* Everything lent is still held by the others: the borrowing above keeps the sum. */
		BUG_ON(want);
	}
	rt_rq->rt_runtime = RUNTIME_INF;
	rt_rq->rt_throttled = 0;
	raw_spin_unlock(&rt_rq->rt_runtime_lock);
	raw_spin_unlock(&rt_b->rt_runtime_lock);

	/* Tasks left on an offline CPU are never throttled. */
	sched_rt_rq_enqueue(rt_rq);
}

static void __enable_runtime(struct rq *rq)
{
	struct rt_rq *rt_rq = &rq->rt;

	if (unlikely(!scheduler_running))
		return;

	raw_spin_guard g(&def_rt_bandwidth.rt_runtime_lock);
	raw_spin_guard l(&rt_rq->rt_runtime_lock);
	rt_rq->rt_runtime = def_rt_bandwidth.rt_runtime;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
}

/* With rt_rq->rt_runtime_lock held; true when the queue is (now) throttled. */
static int sched_rt_runtime_exceeded(struct rt_rq *rt_rq) __requires(rt_rq->rt_runtime_lock)
{
	u64 runtime = sched_rt_runtime(rt_rq);

	if (rt_rq->rt_throttled)
		return rt_rq_throttled(rt_rq);

	/* A CPU that owns a whole period is never throttled. */
	if (runtime >= sched_rt_period())
		return 0;

	balance_runtime(rt_rq);
	runtime = sched_rt_runtime(rt_rq);
	if (runtime == RUNTIME_INF)
		return 0;

	if (rt_rq->rt_time > runtime) {
		if (likely(def_rt_bandwidth.rt_runtime)) {
			static bool warned;

			rt_rq->rt_throttled = 1;
			/* Deferred: the run-queue lock is held. */
			if (!warned) {
				warned = true;
				printk_deferred("sched: RT throttling activated\n");
			}
		} else {
			/*
			 * A global runtime of 0 admits no real-time task at all;
			 * anything queued before it was set is not held back.
			 */
			rt_rq->rt_time = 0;
		}

		if (rt_rq_throttled(rt_rq)) {
			dequeue_top_rt_rq(rt_rq);
			return 1;
		}
	}
	return 0;
}

/* Charges the time since the last update to the running real-time task and its CPU's budget. */
static void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (curr->sched_class != &rt_sched_class)
		return;

	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);
	if (unlikely(delta_exec <= 0))
		return;

	if (curr->se.statistics.exec_max < (u64)delta_exec)
		curr->se.statistics.exec_max = (u64)delta_exec;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = now;

	if (!rt_bandwidth_enabled())
		return;

	struct rt_rq *rt_rq = &rq->rt;
	if (sched_rt_runtime(rt_rq) != RUNTIME_INF) {
		raw_spin_guard g(&rt_rq->rt_runtime_lock);
		rt_rq->rt_time += (u64)delta_exec;
		if (sched_rt_runtime_exceeded(rt_rq))
			resched_curr(rq);
	}
}

/* One expiry (or @overrun missed ones): every online CPU's consumed time is paid back. */
static int do_sched_rt_period_timer(struct rt_bandwidth *rt_b, int overrun)
{
	int i, idle = 1, throttled = 0;

	for_each_cpu(i, cpu_online_mask) {
		struct rq *rq = cpu_rq(i);
		struct rt_rq *rt_rq = &rq->rt;
		struct rq_flags rf;
		int enqueue = 0;
		bool skip;

		raw_spin_lock(&rt_rq->rt_runtime_lock);
		if (!sched_feat(RT_RUNTIME_SHARE) && rt_rq->rt_runtime != RUNTIME_INF)
			rt_rq->rt_runtime = rt_b->rt_runtime;
		/* Idle CPUs are passed over without their run-queue lock. */
		skip = !rt_rq->rt_time && !rt_rq->rt_nr_running;
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
		if (skip)
			continue;

		rq_lock(rq, &rf);
		update_rq_clock(rq);

		if (rt_rq->rt_time) {
			raw_spin_lock(&rt_rq->rt_runtime_lock);
			if (rt_rq->rt_throttled)
				balance_runtime(rt_rq);
			u64 runtime = rt_rq->rt_runtime;
			rt_rq->rt_time -= min(rt_rq->rt_time, (u64)overrun * runtime);
			if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
				rt_rq->rt_throttled = 0;
				enqueue = 1;
				/* The idle task is switched away from at once: its clock must move. */
				if (rt_rq->rt_nr_running && rq->curr == rq->idle)
					rq_clock_cancel_skipupdate(rq);
			}
			if (rt_rq->rt_time || rt_rq->rt_nr_running)
				idle = 0;
			raw_spin_unlock(&rt_rq->rt_runtime_lock);
		} else if (rt_rq->rt_nr_running) {
			idle = 0;
			if (!rt_rq_throttled(rt_rq))
				enqueue = 1;
		}
		if (rt_rq->rt_throttled)
			throttled = 1;

		if (enqueue)
			sched_rt_rq_enqueue(rt_rq);
		rq_unlock(rq, &rf);
	}

	if (!throttled && (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF))
		return 1;
	return idle;
}

static enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer)
{
	struct rt_bandwidth *rt_b = container_of(timer, struct rt_bandwidth, rt_period_timer);
	int idle = 0;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	for (;;) {
		u64 overrun = hrtimer_forward_now(timer, rt_b->rt_period);
		if (!overrun)
			break;
		raw_spin_unlock(&rt_b->rt_runtime_lock);
		idle = do_sched_rt_period_timer(rt_b, (int)min_t(u64, overrun, INT_MAX));
		raw_spin_lock(&rt_b->rt_runtime_lock);
	}
	if (idle)
		rt_b->rt_period_active = 0;
	raw_spin_unlock(&rt_b->rt_runtime_lock);

	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

bool sched_rt_bandwidth_account(struct rt_rq *rt_rq)
{
	struct rt_bandwidth *rt_b = &def_rt_bandwidth;

	return hrtimer_active(&rt_b->rt_period_timer) || rt_rq->rt_time < rt_b->rt_runtime;
}

/* The class operations. */

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (flags & ENQ_WAKEUP)
		rt_se->timeout = 0;

	enqueue_rt_entity(rt_se, (unsigned int)flags);

	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_rt(rq);
	dequeue_rt_entity(&p->rt, (unsigned int)flags);
	dequeue_pushable_task(rq, p);
}

/* To the head or the tail of its priority's list. */
static void requeue_task_rt(struct rq *rq, struct task_struct *p, int head)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (!on_rt_rq(rt_se))
		return;

	struct list_head *queue = rq->rt.active.queue + rt_se_prio(rt_se);
	if (head)
		list_move(&rt_se->run_list, queue);
	else
		list_move_tail(&rt_se->run_list, queue);
}

static void yield_task_rt(struct rq *rq)
{
	requeue_task_rt(rq, rq->curr, 0);
}

static int find_lowest_rq(struct task_struct *task);

static int select_task_rq_rt(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	if (sd_flag != SD_WAKE_BALANCE && sd_flag != SD_FORK_BALANCE)
		return cpu;

	struct rq *rq = cpu_rq(cpu);
	rcu_read_guard g;
	struct task_struct *curr = READ_ONCE(rq->curr);

	/*
	 * A current real-time task that cannot move, or that would not be
	 * preempted, keeps its CPU: try to place the woken task elsewhere.
	 */
	if (curr && unlikely(rt_task(curr)) &&
	    (curr->nr_cpus_allowed < 2 || curr->prio <= p->prio)) {
		int target = find_lowest_rq(p);

		if (target != -1 && p->prio < cpu_rq(target)->rt.highest_prio.curr)
			cpu = target;
	}
	return cpu;
}

static void check_preempt_equal_prio(struct rq *rq, struct task_struct *p)
{
	/* The current task cannot go anywhere else: nothing to gain. */
	if (rq->curr->nr_cpus_allowed == 1 || !cpupri_find(&rq->rd->cpupri, rq->curr, nullptr))
		return;

	/* The woken task can go elsewhere: it will be pushed. */
	if (p->nr_cpus_allowed != 1 && cpupri_find(&rq->rd->cpupri, p, nullptr))
		return;

	/* p can only run here and the current task can be pushed away. */
	requeue_task_rt(rq, p, 1);
	resched_curr(rq);
}

static int pull_needed(struct rq *rq, struct task_struct *prev)
{
	/* This CPU lowers its priority: a task waiting elsewhere may beat what is queued here. */
	return rq->rt.highest_prio.curr > prev->prio;
}

static int balance_rt(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	if (!on_rt_rq(&p->rt) && pull_needed(rq, p)) {
		rq_unpin_lock(rq, rf);
		pull_rt_task(rq);
		rq_repin_lock(rq, rf);
	}

	return (rq->stop && task_on_rq_queued(rq->stop)) || rq->dl.dl_nr_running > 0 ||
	       rq->rt.rt_queued > 0;
}

static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->prio < rq->curr->prio) {
		resched_curr(rq);
		return;
	}

	if (p->prio == rq->curr->prio && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_prio(rq, p);
}

static void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);

	/* The running task is not pushable. */
	dequeue_pushable_task(rq, p);

	if (!first)
		return;

	rt_queue_push_tasks(rq);
}

static struct task_struct *_pick_next_task_rt(struct rq *rq)
{
	struct rt_prio_array *array = &rq->rt.active;
	int idx = sched_find_first_bit(array->bitmap);

	BUG_ON(idx >= MAX_RT_PRIO);
	struct sched_rt_entity *rt_se = list_entry(array->queue[idx].next, struct sched_rt_entity, run_list);
	return rt_task_of(rt_se);
}

static struct task_struct *pick_next_task_rt(struct rq *rq)
{
	/* A throttled queue is uncounted and picks nothing. */
	if (!rq->rt.rt_queued)
		return nullptr;

	struct task_struct *p = _pick_next_task_rt(rq);
	set_next_task_rt(rq, p, true);
	return p;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	update_curr_rt(rq);

	/* A task still queued that could run elsewhere becomes pushable again. */
	if (on_rt_rq(&p->rt) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

/* Push and pull. */

/* Tries at most this many times to lock a target whose priority still fits. */
#define RT_MAX_TRIES 3

static int pick_rt_task(struct rq *rq, struct task_struct *p, int cpu)
{
	return !task_running(rq, p) && cpumask_test_cpu(cpu, p->cpus_ptr);
}

/* The most important pushable task of @rq that may run on @cpu. */
static struct task_struct *pick_highest_pushable_task(struct rq *rq, int cpu)
{
	struct task_struct *p;

	if (!has_pushable_tasks(rq))
		return nullptr;

	plist_for_each_entry(p, &rq->rt.pushable_tasks, pushable_tasks) {
		if (pick_rt_task(rq, p, cpu))
			return p;
	}
	return nullptr;
}

static int find_lowest_rq(struct task_struct *task)
{
	struct cpumask *lowest_mask = this_cpu_ptr(&local_cpu_mask);
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(task);

	if (task->nr_cpus_allowed == 1)
		return -1;
	if (!cpupri_find(&task_rq(task)->rd->cpupri, task, lowest_mask))
		return -1;

	/* The task's own CPU is cache-hot: the best choice when it fits. */
	if (cpumask_test_cpu(cpu, lowest_mask))
		return cpu;

	if (!cpumask_test_cpu(this_cpu, lowest_mask))
		this_cpu = -1;

	{
		rcu_read_guard g;
		struct sched_domain *sd;

		/* The smallest domain with a fitting CPU: the closest cache. */
		for_each_domain(cpu, sd) {
			if (!(sd->flags & SD_AFFINE_WAKE))
				continue;
			if (this_cpu != -1 && cpumask_test_cpu(this_cpu, sched_domain_span(sd)))
				return this_cpu;
			int best_cpu = cpumask_next_and(-1, lowest_mask, sched_domain_span(sd));
			if ((unsigned int)best_cpu < nr_cpu_ids)
				return best_cpu;
		}
	}

	if (this_cpu != -1)
		return this_cpu;

	cpu = (int)cpumask_any(lowest_mask);
	if ((unsigned int)cpu < nr_cpu_ids)
		return cpu;
	return -1;
}

/*
 * Finds a run queue of lower priority for @task, locks it, and moves the
 * task there; false if none fits. The target is checked again once both
 * locks are held, since the search ran without them.
 */
static bool push_to_lowest_rq(struct task_struct *task, struct rq *rq)
{
	for (int tries = 0; tries < RT_MAX_TRIES; tries++) {
		int cpu = find_lowest_rq(task);

		if (cpu == -1 || cpu == rq->cpu)
			return false;

		struct rq *lowest_rq = cpu_rq(cpu);
		/* The target's priority rose since the search: no point in retrying. */
		if (lowest_rq->rt.highest_prio.curr <= task->prio)
			return false;

		if (double_lock_balance(rq, lowest_rq)) {
			/* This rq's lock was dropped: everything about the task is checked again. */
			if (unlikely(task_rq(task) != rq || !cpumask_test_cpu(lowest_rq->cpu, task->cpus_ptr) ||
				     task_running(rq, task) || !rt_task(task) || !task_on_rq_queued(task))) {
				double_unlock_balance(rq, lowest_rq);
				return false;
			}
		}

		if (lowest_rq->rt.highest_prio.curr > task->prio) {
			deactivate_task(rq, task, 0);
			set_task_cpu(task, (unsigned int)lowest_rq->cpu);
			activate_task(lowest_rq, task, 0);
			resched_curr(lowest_rq);
			double_unlock_balance(rq, lowest_rq);
			return true;
		}
		double_unlock_balance(rq, lowest_rq);
	}
	return false;
}

static struct task_struct *pick_next_pushable_task(struct rq *rq)
{
	if (!has_pushable_tasks(rq))
		return nullptr;

	struct task_struct *p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);

	/* The pushable list holds exactly the queued, movable, not running tasks of this CPU. */
	BUG_ON(rq->cpu != task_cpu(p));
	BUG_ON(task_current(rq, p));
	BUG_ON(p->nr_cpus_allowed <= 1);
	BUG_ON(!task_on_rq_queued(p));
	BUG_ON(!rt_task(p));
	return p;
}

/* Moves the most important pushable task of @rq to a CPU where it runs at once; 1 if one moved. */
static int push_rt_task(struct rq *rq)
{
	int ret = 0;

	if (!rq->rt.overloaded)
		return 0;

	struct task_struct *next_task = pick_next_pushable_task(rq);
	if (!next_task)
		return 0;

retry:
	if (WARN_ON(next_task == rq->curr))
		return 0;

	/* More important than what runs here: it runs here, next. */
	if (unlikely(next_task->prio < rq->curr->prio)) {
		resched_curr(rq);
		return 0;
	}

	/* The lock may be dropped while the target is locked: keep the task alive. */
	get_task_struct(next_task);

	if (push_to_lowest_rq(next_task, rq)) {
		ret = 1;
	} else {
		struct task_struct *task = pick_next_pushable_task(rq);

		/* Still the head, or nothing left: the other CPUs will pull. */
		if (task != next_task && task) {
			put_task_struct(next_task);
			next_task = task;
			goto retry;
		}
	}
	put_task_struct(next_task);
	return ret;
}

void push_rt_tasks(struct rq *rq)
{
	while (push_rt_task(rq))
		;
}

/*
 * The push chain: instead of locking every overloaded CPU from here, each
 * of them in turn is asked (one interrupt each) to push its own tasks.
 * rto_loop_start admits one initiator; rto_loop_next makes a running chain
 * do one more lap for requests that arrive meanwhile.
 */

static inline bool rto_start_trylock(atomic_t *v)
{
	int expected = 0;
	return __atomic_compare_exchange_n(&v->counter, &expected, 1, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static inline void rto_start_unlock(atomic_t *v)
{
	__atomic_store_n(&v->counter, 0, __ATOMIC_RELEASE);
}

/*
 * The next overloaded CPU of the lap, or -1 at the end of the last lap.
 * The executing CPU is never chosen: it is the one asking (or has just
 * pushed), and it may hold its own run-queue lock.
 */
static int rto_next_cpu(struct root_domain *rd) __requires(rd->rto_lock)
{
	int this_cpu = smp_processor_id();

	for (;;) {
		int cpu = (int)cpumask_next(rd->rto_cpu, &rd->rto_mask);

		rd->rto_cpu = cpu;
		if (cpu == this_cpu)
			continue;
		if ((unsigned int)cpu < nr_cpu_ids)
			return cpu;

		rd->rto_cpu = -1;

		int next = __atomic_load_n(&rd->rto_loop_next.counter, __ATOMIC_ACQUIRE);
		if (rd->rto_loop == next)
			break;
		rd->rto_loop = next;
	}
	return -1;
}

static void tell_cpu_to_push(struct rq *rq)
{
	struct root_domain *rd = rq->rd;
	int cpu = -1;

	atomic_inc(&rd->rto_loop_next);

	/* Another CPU is starting a chain; it will see the new request. */
	if (!rto_start_trylock(&rd->rto_loop_start))
		return;

	{
		raw_spin_guard g(&rd->rto_lock);
		/* A chain that runs already does one more lap for the request. */
		if (rd->rto_cpu < 0)
			cpu = rto_next_cpu(rd);
	}

	rto_start_unlock(&rd->rto_loop_start);

	if (cpu >= 0) {
		/* The chain holds the root domain until its last CPU is done. */
		sched_get_rd(rd);
		irq_work_queue_on(&rd->rto_push_work, cpu);
	}
}

/* Runs on each CPU of the chain, in hard-interrupt context. */
void rto_push_irq_work_func(struct irq_work *work)
{
	struct root_domain *rd = container_of(work, struct root_domain, rto_push_work);
	struct rq *rq = this_rq();
	int cpu;

	if (has_pushable_tasks(rq)) {
		raw_spin_guard g(&rq->lock);
		push_rt_tasks(rq);
	}

	{
		raw_spin_guard g(&rd->rto_lock);
		cpu = rto_next_cpu(rd);
	}

	if (cpu < 0) {
		sched_put_rd(rd);
		return;
	}
	irq_work_queue_on(&rd->rto_push_work, cpu);
}

/* Takes here the tasks of overloaded CPUs that would run here first. With this rq locked. */
void pull_rt_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu, cpu;
	bool resched = false;
	int rt_overload_count = rt_overloaded(this_rq);

	if (likely(!rt_overload_count))
		return;

	/* The count is read before the mask (rt_set_overload sets the mask first). */
	smp_rmb();

	/* This CPU alone is overloaded: nothing to pull. */
	if (rt_overload_count == 1 && cpumask_test_cpu(this_rq->cpu, &this_rq->rd->rto_mask))
		return;

	if (sched_feat(RT_PUSH_IPI)) {
		tell_cpu_to_push(this_rq);
		return;
	}

	for_each_cpu(cpu, &this_rq->rd->rto_mask) {
		if (this_cpu == cpu)
			continue;

		struct rq *src_rq = cpu_rq(cpu);

		/* Read without its lock: a source that cannot beat this CPU is not locked. */
		if (src_rq->rt.highest_prio.next >= this_rq->rt.highest_prio.curr)
			continue;

		double_lock_balance(this_rq, src_rq);

		struct task_struct *p = pick_highest_pushable_task(src_rq, this_cpu);
		if (p && p->prio < this_rq->rt.highest_prio.curr) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued(p));

			/*
			 * A task more important than the source's current one
			 * has not run yet: it is about to run there, leave it.
			 */
			if (p->prio >= src_rq->curr->prio) {
				resched = true;
				deactivate_task(src_rq, p, 0);
				set_task_cpu(p, this_cpu);
				activate_task(this_rq, p, 0);
			}
			/* Go on: another CPU may hold an even better task. */
		}
		double_unlock_balance(this_rq, src_rq);
	}

	if (resched)
		resched_curr(this_rq);
}

/* A woken task that will not run here at once is pushed now, rather than after the next switch. */
static void task_woken_rt(struct rq *rq, struct task_struct *p)
{
	bool need_to_push = !task_running(rq, p) && !test_tsk_need_resched(rq->curr) &&
			    p->nr_cpus_allowed > 1 && (dl_task(rq->curr) || rt_task(rq->curr)) &&
			    (rq->curr->nr_cpus_allowed < 2 || rq->curr->prio <= p->prio);

	if (need_to_push)
		push_rt_tasks(rq);
}

static void rq_online_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_set_overload(rq);

	__enable_runtime(rq);

	cpupri_set(&rq->rd->cpupri, rq->cpu, rq->rt.highest_prio.curr);
}

static void rq_offline_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_clear_overload(rq);

	__disable_runtime(rq);

	cpupri_set(&rq->rd->cpupri, rq->cpu, CPUPRI_INVALID);
}

static void switched_from_rt(struct rq *rq, struct task_struct *p)
{
	/* The last real-time task left this CPU: tasks waiting elsewhere may run here. */
	if (!task_on_rq_queued(p) || rq->rt.rt_nr_running)
		return;

	rt_queue_pull_task(rq);
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (!task_on_rq_queued(p) || task_current(rq, p))
		return;

	if (p->nr_cpus_allowed > 1 && rq->rt.overloaded)
		rt_queue_push_tasks(rq);
	if (p->prio < rq->curr->prio && cpu_online(cpu_of(rq)))
		resched_curr(rq);
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;

	if (task_current(rq, p)) {
		/* Less important now: a waiting task elsewhere may beat it. */
		if (oldprio < p->prio)
			rt_queue_pull_task(rq);
		if (p->prio > rq->rt.highest_prio.curr)
			resched_curr(rq);
	} else {
		if (p->prio < rq->curr->prio)
			resched_curr(rq);
	}
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	struct sched_rt_entity *rt_se = &p->rt;

	update_curr_rt(rq);

	/* FIFO tasks run until they block or yield. */
	if (p->policy != SCHED_RR)
		return;

	if (--p->rt.time_slice)
		return;

	p->rt.time_slice = (unsigned int)sched_rr_timeslice;

	/* Alone in its list, the task keeps the CPU with a fresh slice. */
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		requeue_task_rt(rq, p, 0);
		resched_curr(rq);
	}
}

static unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *task)
{
	if (task->policy == SCHED_RR)
		return (unsigned int)sched_rr_timeslice;
	return 0;
}

const struct sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.balance = balance_rt,
	.select_task_rq = select_task_rq_rt,
	.migrate_task_rq = nullptr,
	.task_woken = task_woken_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_rt,
	.rq_offline = rq_offline_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = switched_from_rt,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};

void __init init_sched_rt_class(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		cpumask_clear(&per_cpu(local_cpu_mask, cpu));
}

/* The tunables. */

static DEFINE_MUTEX(rt_constraints_mutex);
static DEFINE_MUTEX(rr_timeslice_mutex);

static int sched_rt_global_validate(void) __requires(rt_constraints_mutex)
{
	if (sysctl_sched_rt_period == 0)
		return -EINVAL;

	/* Compared unsigned: any negative runtime other than "unlimited" is refused. */
	if (sysctl_sched_rt_runtime != RUNTIME_INF_US &&
	    (unsigned int)sysctl_sched_rt_runtime > sysctl_sched_rt_period)
		return -EINVAL;

	return 0;
}

static void sched_rt_do_global(void) __requires(rt_constraints_mutex)
{
	int i;

	raw_spin_irqsave_guard g(&def_rt_bandwidth.rt_runtime_lock);
	for_each_possible_cpu(i) {
		struct rt_rq *rt_rq = &cpu_rq(i)->rt;

		raw_spin_guard l(&rt_rq->rt_runtime_lock);
		rt_rq->rt_runtime = global_rt_runtime();
	}
	def_rt_bandwidth.rt_runtime = global_rt_runtime();
	def_rt_bandwidth.rt_period = ns_to_ktime(global_rt_period());
}

int sched_rt_set_bandwidth(unsigned int period_us, int runtime_us)
{
	mutex_guard g(&rt_constraints_mutex);
	unsigned int old_period = sysctl_sched_rt_period;
	int old_runtime = sysctl_sched_rt_runtime;
	int ret;

	sysctl_sched_rt_period = period_us;
	sysctl_sched_rt_runtime = runtime_us;

	ret = sched_rt_global_validate();
	if (ret)
		goto undo;
	ret = sched_dl_global_validate();
	if (ret)
		goto undo;

	sched_rt_do_global();
	sched_dl_do_global();
	return 0;

undo:
	sysctl_sched_rt_period = old_period;
	sysctl_sched_rt_runtime = old_runtime;
	return ret;
}

/* The value is kept as written; the slice in use is in ticks, rounded up. */
static void sched_rr_apply(int timeslice_ms) __requires(rr_timeslice_mutex)
{
	sysctl_sched_rr_timeslice = timeslice_ms;
	sched_rr_timeslice = timeslice_ms <= 0 ? RR_TIMESLICE
					       : (int)__msecs_to_jiffies((unsigned int)timeslice_ms);
}

int sched_rr_set_timeslice(int timeslice_ms)
{
	mutex_guard g(&rr_timeslice_mutex);

	sched_rr_apply(timeslice_ms);
	return 0;
}
