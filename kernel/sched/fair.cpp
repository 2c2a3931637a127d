/*
 * The fair class: tasks of the normal, batch and idle policies share a CPU
 * in proportion to their load weight. Every entity carries a virtual run
 * time that advances more slowly the heavier it is; the queue runs the
 * entity with the smallest one, kept leftmost in a red-black tree, give or
 * take the next/last/skip buddies.
 *
 * Only the root task group exists and CPUs are not balanced yet, so load
 * tracking, group shares, bandwidth, wake-up CPU choice and balancing are
 * reduced here to what one CPU with the root group needs; the walks over
 * entity levels are kept, so groups slot in without reshaping the paths.
 *
 * Every operation runs with the rq lock of the entity's CPU held and
 * interrupts off, except task_fork_fair, which takes that lock itself.
 */
#include "sched.h"
#include <vemro/interrupt.h>
#include <vemro/rculist.h>
#include <vemro/bitops.h>

/*
 * Targeted preemption latency for CPU-bound tasks: the period in which
 * every runnable task runs once, up to sched_nr_latency of them. Scaled by
 * 1 + ilog2(ncpus) at boot.
 */
constinit unsigned int sysctl_sched_latency = 6000000U;
constinit unsigned int normalized_sysctl_sched_latency = 6000000U;

/* How the three times above and below scale with the CPU count. */
constinit unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;

/* Minimal preemption granularity for CPU-bound tasks. */
constinit unsigned int sysctl_sched_min_granularity = 750000U;
constinit unsigned int normalized_sysctl_sched_min_granularity = 750000U;

/* Runnable tasks up to which one latency period is shared out. */
constinit unsigned int sched_nr_latency = 8;

/* After fork, the child runs first (unless its placement says otherwise). */
constinit unsigned int sysctl_sched_child_runs_first = 0;

/*
 * Wake-up granularity: a woken task preempts only when it is at least this
 * much virtual time ahead, which keeps over-scheduling down.
 */
constinit unsigned int sysctl_sched_wakeup_granularity = 1000000U;
constinit unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;

/* The longest periodic balance interval in jiffies; recomputed on hot-plug. */
constinit unsigned long max_load_balance_interval = HZ / 10;

#define WMULT_CONST (~0U)
#define WMULT_SHIFT 32
/* The maximum of an always-runnable load-tracking sum. */
#define LOAD_AVG_MAX 47742

/* ---- Weights and virtual time ---- */

static inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

static inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

static inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

/* Subtraction from a running sum clamps at zero instead of wrapping. */
template <typename T, typename U> static inline void sub_positive(T *ptr, U val)
{
	T v = *ptr;
	T res = v - (T)val;
	if (res > v)
		res = 0;
	*ptr = res;
}

static void __update_inv_weight(struct load_weight *lw)
{
	unsigned long w;

	if (likely(lw->inv_weight))
		return;
	w = scale_load_down(lw->weight);
	if (w >= WMULT_CONST)
		lw->inv_weight = 1;
	else if (unlikely(!w))
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = WMULT_CONST / w;
}

/*
 * delta * weight / lw->weight without a division: multiply by the cached
 * inverse, keeping the factor within 32 bits so the final product fits
 * the 128-bit intermediate.
 */
static u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	int shift = WMULT_SHIFT;

	__update_inv_weight(lw);
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}
	fact = fact * lw->inv_weight;
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}
	return (u64)(((unsigned __int128)delta_exec * fact) >> shift);
}

/* Real time to the entity's virtual time: unchanged at nice 0. */
static u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* ---- Entities, queues and levels ---- */

static inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return cfs_rq->rq; }
static inline bool entity_is_task(const struct sched_entity *se) { return !se->my_q; }
static inline struct task_struct *task_of(struct sched_entity *se)
{
	WARN_ONCE(!entity_is_task(se), "!entity_is_task(se)");
	return container_of(se, struct task_struct, se);
}
static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
static inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return p->se.cfs_rq; }
static inline struct sched_entity *parent_entity(struct sched_entity *se) { return se->parent; }
static inline unsigned long se_runnable(const struct sched_entity *se) { return scale_load_down(se->runnable_weight); }

#define for_each_sched_entity(se) for (; se; se = se->parent)

/*
 * Bring two entities to the same queue: the deeper walks up to the other's
 * depth, then both walk up together until they share a queue.
 */
static void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	int se_depth = (*se)->depth;
	int pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while ((*se)->cfs_rq != (*pse)->cfs_rq) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}

/* Virtual times wrap: they are compared by signed difference only. */
static inline u64 max_vruntime(u64 max_vruntime, u64 vruntime)
{
	s64 delta = (s64)(vruntime - max_vruntime);
	if (delta > 0)
		max_vruntime = vruntime;
	return max_vruntime;
}

static inline u64 min_vruntime(u64 min_vruntime, u64 vruntime)
{
	s64 delta = (s64)(vruntime - min_vruntime);
	if (delta < 0)
		min_vruntime = vruntime;
	return min_vruntime;
}

static inline bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

/* ---- Least forms of what group scheduling, bandwidth and load tracking add ---- */

/* No queue is throttled without bandwidth control. */
static inline bool cfs_rq_throttled(struct cfs_rq *cfs_rq) { return false; }
static inline bool throttled_hierarchy(struct cfs_rq *cfs_rq) { return false; }
static inline void account_cfs_rq_runtime(struct cfs_rq *cfs_rq, u64 delta_exec) {}
static inline bool check_cfs_rq_runtime(struct cfs_rq *cfs_rq) { return false; }
static inline void return_cfs_rq_runtime(struct cfs_rq *cfs_rq) {}
static inline void check_enqueue_throttle(struct cfs_rq *cfs_rq) {}

/* Group entities are re-weighted from their shares; the root group has none. */
static inline void update_cfs_group(struct sched_entity *se) {}

#define LA_UPDATE_TG     0x1
#define LA_SKIP_AGE_LOAD 0x2
#define LA_DO_ATTACH     0x4

/* The decayed averages are not accumulated yet: nothing reads them. */
static inline void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags) {}
static inline void util_est_enqueue(struct cfs_rq *cfs_rq, struct task_struct *p) {}
static inline void util_est_dequeue(struct cfs_rq *cfs_rq, struct task_struct *p, bool task_sleep) {}
static inline void remove_entity_load_avg(struct sched_entity *se) {}

static inline void detach_entity_cfs_rq(struct sched_entity *se) {}

static void attach_entity_cfs_rq(struct sched_entity *se)
{
	se->depth = se->parent ? se->parent->depth + 1 : 0;
}

/* The runnable sums of a queue follow its queued entities. */
static inline void enqueue_runnable_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->runnable_weight += se->runnable_weight;
	cfs_rq->avg.runnable_load_avg += se->avg.runnable_load_avg;
	cfs_rq->avg.runnable_load_sum += se_runnable(se) * se->avg.runnable_load_sum;
}

static inline void dequeue_runnable_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	sub_positive(&cfs_rq->runnable_weight, se->runnable_weight);
	sub_positive(&cfs_rq->avg.runnable_load_avg, se->avg.runnable_load_avg);
	sub_positive(&cfs_rq->avg.runnable_load_sum, se_runnable(se) * se->avg.runnable_load_sum);
}

/* Root-level queues go at the tail of the rq's leaf list; child groups do not exist yet. */
static bool list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	struct rq *rq = rq_of(cfs_rq);

	if (!cfs_rq->on_list) {
		cfs_rq->on_list = 1;
		list_add_tail_rcu(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
	}
	return rq->tmp_alone_branch == &rq->leaf_cfs_rq_list;
}

static inline void assert_list_leaf_cfs_rq(struct rq *rq)
{
	WARN_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list,
		  "rq->tmp_alone_branch != &rq->leaf_cfs_rq_list");
}

/* ---- min_vruntime and the timeline ---- */

static void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		struct sched_entity *se = rb_entry(leftmost, struct sched_entity, run_node);
		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	/* Never backwards. */
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

/* Equal virtual times go right: first come, first served. */
static void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rb_node **link = &cfs_rq->tasks_timeline.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		struct sched_entity *entry = rb_entry(parent, struct sched_entity, run_node);
		if (entity_before(se, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color_cached(&se->run_node, &cfs_rq->tasks_timeline, leftmost);
}

static void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

static struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return rb_entry_safe(left, struct sched_entity, run_node);
}

static struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	return rb_entry_safe(rb_next(&se->run_node), struct sched_entity, run_node);
}


/* ---- Period, slice and the tunables ---- */

/* Past sched_nr_latency tasks the period stretches so each gets the minimum granularity. */
static u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

/*
 * The entity's share of the period in real time: its weight against the
 * queue's load at every level, counting itself in if it is not queued.
 */
static u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u64 slice = __sched_period(cfs_rq->nr_running + !se->on_rq);

	for_each_sched_entity(se) {
		struct load_weight *load;
		struct load_weight lw;

		cfs_rq = cfs_rq_of(se);
		load = &cfs_rq->load;
		if (unlikely(!se->on_rq)) {
			lw = cfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}
	return slice;
}

/* The slice in the entity's virtual time. */
static u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

/* 1 + ilog2(min(cpus, 8)) by default: more CPUs, longer slices. */
static unsigned int get_update_sysctl_factor(void)
{
	unsigned int cpus = min(num_online_cpus(), 8U);
	unsigned int factor;

	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		factor = 1;
		break;
	case SCHED_TUNABLESCALING_LINEAR:
		factor = cpus;
		break;
	case SCHED_TUNABLESCALING_LOG:
	default:
		factor = 1 + (unsigned int)(fls64(cpus) - 1);
		break;
	}
	return factor;
}

static void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor();

	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

void sched_init_granularity(void)
{
	update_sysctl();
}

/* ---- Statistics, kept only while scheduler statistics are on ---- */

static void update_stats_wait_start(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u64 wait_start = rq_clock(rq_of(cfs_rq));
	u64 prev_wait_start = se->statistics.wait_start;

	/* A task migrated while waiting carries its wait so far: keep counting from it. */
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)) && likely(wait_start > prev_wait_start))
		wait_start -= prev_wait_start;
	se->statistics.wait_start = wait_start;
}

static void update_stats_wait_end(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u64 delta = rq_clock(rq_of(cfs_rq)) - se->statistics.wait_start;

	/* Leaving for another CPU: the wait goes on there, re-based by wait_start. */
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se))) {
		se->statistics.wait_start = delta;
		return;
	}
	se->statistics.wait_max = max(se->statistics.wait_max, delta);
	se->statistics.wait_count++;
	se->statistics.wait_sum += delta;
	se->statistics.wait_start = 0;
}

/* Ends an interval begun at *start; its length, also kept in *longest if it is the longest. */
static u64 close_interval(u64 now, u64 *start, u64 *longest)
{
	s64 delta = (s64)(now - *start);

	if (delta < 0)
		delta = 0;
	*longest = max(*longest, (u64)delta);
	*start = 0;
	return (u64)delta;
}

/* Closes the sleep or block interval of a waking task. */
static void update_stats_enqueue_sleeper(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct sched_statistics *st = &se->statistics;
	u64 now = rq_clock(rq_of(cfs_rq));

	if (!entity_is_task(se))
		return;
	if (st->sleep_start)
		st->sum_sleep_runtime += close_interval(now, &st->sleep_start, &st->sleep_max);
	if (st->block_start) {
		u64 delta = close_interval(now, &st->block_start, &st->block_max);
		st->sum_sleep_runtime += delta;
		if (task_of(se)->in_iowait) {
			st->iowait_sum += delta;
			st->iowait_count++;
		}
	}
}

/* Counts entities placed further than three latency periods from min_vruntime. */
static void check_spread(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	s64 d = (s64)(se->vruntime - cfs_rq->min_vruntime);

	if (d < 0)
		d = -d;
	if (d > 3 * (s64)sysctl_sched_latency)
		cfs_rq->nr_spread_over++;
}

static void update_stats_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	if (!schedstat_enabled())
		return;
	if (se != cfs_rq->curr)
		update_stats_wait_start(cfs_rq, se);
	if (flags & ENQ_WAKEUP)
		update_stats_enqueue_sleeper(cfs_rq, se);
}

static void update_stats_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	if (!schedstat_enabled())
		return;
	if (se != cfs_rq->curr)
		update_stats_wait_end(cfs_rq, se);
	if ((flags & DEQ_SLEEP) && entity_is_task(se)) {
		long state = READ_ONCE(task_of(se)->state);
		if (state & TASK_INTERRUPTIBLE)
			se->statistics.sleep_start = rq_clock(rq_of(cfs_rq));
		if (state & TASK_UNINTERRUPTIBLE)
			se->statistics.block_start = rq_clock(rq_of(cfs_rq));
	}
}

/* ---- Accounting the running entity ---- */

static void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec;

	if (unlikely(!curr))
		return;
	delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;
	if (schedstat_enabled()) {
		curr->statistics.exec_max = max(curr->statistics.exec_max, (u64)delta_exec);
		cfs_rq->exec_clock += (u64)delta_exec;
	}
	curr->sum_exec_runtime += (u64)delta_exec;
	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	update_min_vruntime(cfs_rq);
	account_cfs_rq_runtime(cfs_rq, (u64)delta_exec);
}

static void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
}

/* ---- Weight changes ---- */

static void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight,
			    unsigned long runnable)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
		dequeue_runnable_load_avg(cfs_rq, se);
	}
	update_load_set(&se->load, weight);

	/* The averages keep their history, rescaled to the new weight. */
	u32 divider = LOAD_AVG_MAX - 1024 + se->avg.period_contrib;
	se->avg.load_avg = scale_load_down(weight) * se->avg.load_sum / divider;
	se->avg.runnable_load_avg = scale_load_down(runnable) * se->avg.runnable_load_sum / divider;
	se->runnable_weight = runnable;

	if (se->on_rq) {
		update_load_add(&cfs_rq->load, se->load.weight);
		enqueue_runnable_load_avg(cfs_rq, se);
	}
}

void reweight_task(struct task_struct *p, int prio)
{
	struct sched_entity *se = &p->se;
	struct load_weight *load = &se->load;
	unsigned long weight = scale_load(sched_prio_to_weight[prio]);

	reweight_entity(cfs_rq_of(se), se, weight, weight);
	load->inv_weight = sched_prio_to_wmult[prio];
}

/* ---- Placement ---- */

/*
 * A new task starts one virtual slice behind min_vruntime, so forking does
 * not buy time; a sleeper is credited at most half a latency period (or a
 * whole one without gentle sleepers). Nobody is moved back in virtual time.
 */
static void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	if (!initial) {
		unsigned long thresh = sysctl_sched_latency;
		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	se->vruntime = max_vruntime(se->vruntime, vruntime);
}

/* ---- Buddies ---- */

/* A buddy mark of se's level, and of each level above held by that level's entity, goes. */
static void __clear_buddy(struct sched_entity *se, struct sched_entity *cfs_rq::*buddy)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		if (cfs_rq->*buddy != se)
			break;
		cfs_rq->*buddy = nullptr;
	}
}

static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddy(se, &cfs_rq::last);
	if (cfs_rq->next == se)
		__clear_buddy(se, &cfs_rq::next);
	if (cfs_rq->skip == se)
		__clear_buddy(se, &cfs_rq::skip);
}

/* Marks se and its ancestors at their levels; never a task of the idle policy. */
static void set_buddy(struct sched_entity *se, struct sched_entity *cfs_rq::*buddy)
{
	if (entity_is_task(se) && unlikely(task_has_idle_policy(task_of(se))))
		return;
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		cfs_rq_of(se)->*buddy = se;
	}
}

static void set_last_buddy(struct sched_entity *se)
{
	set_buddy(se, &cfs_rq::last);
}

static void set_next_buddy(struct sched_entity *se)
{
	set_buddy(se, &cfs_rq::next);
}

static void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

/* ---- Enqueue and dequeue of entities ---- */

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQ_WAKEUP) || (flags & ENQ_MIGRATED);
	bool curr = cfs_rq->curr == se;

	/* The current entity's relative time must be absolute before update_curr moves min_vruntime. */
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;

	update_curr(cfs_rq);

	/* Others are made absolute after it, with the newest min_vruntime. */
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	update_load_avg(cfs_rq, se, LA_UPDATE_TG | LA_DO_ATTACH);
	update_cfs_group(se);
	enqueue_runnable_load_avg(cfs_rq, se);
	account_entity_enqueue(cfs_rq, se);

	if (flags & ENQ_WAKEUP)
		place_entity(cfs_rq, se, 0);

	update_stats_enqueue(cfs_rq, se, flags);
	if (schedstat_enabled())
		check_spread(cfs_rq, se);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1) {
		list_add_leaf_cfs_rq(cfs_rq);
		check_enqueue_throttle(cfs_rq);
	}
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, LA_UPDATE_TG);
	dequeue_runnable_load_avg(cfs_rq, se);

	update_stats_dequeue(cfs_rq, se, flags);
	clear_buddies(cfs_rq, se);

	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);

	/*
	 * Leaving without a sleep (a migration or an attribute change), the
	 * entity takes its time relative to this queue, to be made absolute
	 * on whichever queue it joins. A sleeper stays absolute until it wakes.
	 */
	if (!(flags & DEQ_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;

	return_cfs_rq_runtime(cfs_rq);
	update_cfs_group(se);

	/*
	 * After a save-only dequeue the entity comes straight back, and
	 * min_vruntime must not move past it meanwhile.
	 */
	if ((flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE)
		update_min_vruntime(cfs_rq);
}

/* ---- Preemption at the tick ---- */

static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;

	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		/* A task that used up its slice loses any buddy favour. */
		clear_buddies(cfs_rq, curr);
		return;
	}
	/* No preemption before the minimum granularity. */
	if (delta_exec < sysctl_sched_min_granularity)
		return;

	struct sched_entity *se = __pick_first_entity(cfs_rq);
	if (!se)
		return;
	s64 delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, LA_UPDATE_TG);
	update_cfs_group(curr);

	/* A high-resolution tick that found the slice used up. */
	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	/* The high-resolution tick decides while it is armed. */
	if (!sched_feat(DOUBLE_TICK) && hrtimer_active(&rq_of(cfs_rq)->hrtick_timer))
		return;
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

/* ---- The high-resolution slice tick ---- */

static inline bool hrtick_enabled_fair(struct rq *rq)
{
	return sched_feat(HRTICK) && cpu_active(cpu_of(rq));
}

static void hrtick_start_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	WARN_ONCE(task_rq(p) != rq, "task_rq(p) != rq");
	if (rq->cfs.h_nr_running > 1) {
		u64 slice = sched_slice(cfs_rq, se);
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
		s64 delta = (s64)(slice - ran);

		if (delta < 0) {
			if (rq->curr == p)
				resched_curr(rq);
			return;
		}
		hrtick_start(rq, (u64)delta);
	}
}

/* After an enqueue or dequeue: the current fair task's slice may have changed. */
static void hrtick_update(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (!hrtick_enabled_fair(rq) || curr->sched_class != &fair_sched_class)
		return;
	if (cfs_rq_of(&curr->se)->nr_running < sched_nr_latency)
		hrtick_start_fair(rq, curr);
}

/* ---- Class operations: enqueue and dequeue ---- */

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq;
	int idle_h_nr_running = task_has_idle_policy(p);

	util_est_enqueue(&rq->cfs, p);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		if (cfs_rq_throttled(cfs_rq))
			goto enqueue_throttle;
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		flags = ENQ_WAKEUP;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto enqueue_throttle;
		update_load_avg(cfs_rq, se, LA_UPDATE_TG);
		update_cfs_group(se);
	}

enqueue_throttle:
	if (!se)
		add_nr_running(rq, 1);
	assert_list_leaf_cfs_rq(rq);
	hrtick_update(rq);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq;
	bool task_sleep = flags & DEQ_SLEEP;
	int idle_h_nr_running = task_has_idle_policy(p);

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		if (cfs_rq_throttled(cfs_rq))
			goto dequeue_throttle;
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;

		/* Other entities remain: the levels above stay queued. */
		if (cfs_rq->load.weight) {
			se = parent_entity(se);
			/* Prefer the same group at the next pick. */
			if (task_sleep && se && !throttled_hierarchy(cfs_rq))
				set_next_buddy(se);
			break;
		}
		/* An emptied group queue is dequeued as a sleep. */
		flags |= DEQ_SLEEP;
	}

	for_each_sched_entity(se) {
		cfs_rq = cfs_rq_of(se);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq_throttled(cfs_rq))
			goto dequeue_throttle;
		update_load_avg(cfs_rq, se, LA_UPDATE_TG);
		update_cfs_group(se);
	}

dequeue_throttle:
	if (!se)
		sub_nr_running(rq, 1);
	util_est_dequeue(&rq->cfs, p, task_sleep);
	hrtick_update(rq);
}

/* ---- Wake-up preemption ---- */

/* The wake-up granularity in se's virtual time. */
static unsigned long wakeup_gran(struct sched_entity *se)
{
	return calc_delta_fair(sysctl_sched_wakeup_granularity, se);
}

/*
 * Should se preempt curr? -1: se is not ahead; 1: it is more than one
 * wake-up granularity ahead; 0: ahead, but within the granularity.
 */
static int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 gran, vdiff = (s64)(curr->vruntime - se->vruntime);

	if (vdiff <= 0)
		return -1;
	gran = (s64)wakeup_gran(se);
	if (vdiff > gran)
		return 1;
	return 0;
}

static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	bool scale = cfs_rq->nr_running >= sched_nr_latency;
	bool next_buddy_marked = false;

	if (unlikely(se == pse))
		return;
	if (unlikely(throttled_hierarchy(cfs_rq_of(pse))))
		return;

	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WAKE_F_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = true;
	}

	/* Already going to reschedule: the pick will see the woken task. */
	if (test_tsk_need_resched(curr))
		return;

	/* Any non-idle-policy task preempts an idle-policy one. */
	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;

	/* Batch and idle-policy tasks do not preempt on wake-up. */
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr(rq);
	/*
	 * Let the preempted task get the CPU back soon: a woken task that
	 * only runs briefly would otherwise push it to the back.
	 */
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

/* ---- The pick ---- */

/*
 * The leftmost entity, unless a buddy is at most one wake-up granularity
 * behind it: next before last, and the skip buddy passed over.
 */
static struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity(cfs_rq);
	struct sched_entity *se;

	/* curr is outside the tree: it counts if it is before the leftmost. */
	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	se = left;

	if (cfs_rq->skip == se) {
		struct sched_entity *second;

		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}

	if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;

	clear_buddies(cfs_rq, se);
	return se;
}

static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	/* The running entity is kept out of the tree. */
	if (se->on_rq) {
		if (schedstat_enabled())
			update_stats_wait_end(cfs_rq, se);
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, LA_UPDATE_TG);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	/* The longest slice run while others wanted the CPU too. */
	if (schedstat_enabled() && rq_of(cfs_rq)->cfs.load.weight >= 2 * se->load.weight)
		se->statistics.slice_max = max(se->statistics.slice_max,
					       se->sum_exec_runtime - se->prev_sum_exec_runtime);
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	/* A dequeued entity already had its time charged. */
	if (prev->on_rq)
		update_curr(cfs_rq);
	check_cfs_rq_runtime(cfs_rq);
	if (schedstat_enabled())
		check_spread(cfs_rq, prev);
	if (prev->on_rq) {
		if (schedstat_enabled())
			update_stats_wait_start(cfs_rq, prev);
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;

	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

static void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	struct sched_entity *se = &p->se;

	/* Most recently run at the head, for balancing to take the coldest. */
	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		set_next_entity(cfs_rq, se);
		account_cfs_rq_runtime(cfs_rq, 0);
	}
}

/* Least form: one CPU has no one to pull from; report what is here. */
static int newidle_balance(struct rq *rq, struct rq_flags *rf)
{
	int pulled_task = 0;

	rq->idle_stamp = rq_clock(rq);
	if (!cpu_active(cpu_of(rq)))
		return 0;
	if (rq->cfs.h_nr_running)
		pulled_task = 1;
	/* A task of a higher class is queued. */
	if (rq->nr_running != rq->cfs.h_nr_running)
		pulled_task = -1;
	if (pulled_task)
		rq->idle_stamp = 0;
	return pulled_task;
}

struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	struct task_struct *p;
	int new_tasks;

again:
	if (!cfs_rq->nr_running)
		goto idle;

	if (!prev || prev->sched_class != &fair_sched_class)
		goto simple;

	/*
	 * prev is fair: descend, then put and set only the levels where prev
	 * and the new task differ.
	 */
	do {
		struct sched_entity *curr = cfs_rq->curr;

		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
			if (unlikely(check_cfs_rq_runtime(cfs_rq))) {
				cfs_rq = &rq->cfs;
				if (!cfs_rq->nr_running)
					goto idle;
				goto simple;
			}
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = se->my_q;
	} while (cfs_rq);

	p = task_of(se);
	if (prev != p) {
		struct sched_entity *pse = &prev->se;

		while (!(cfs_rq = se->cfs_rq, cfs_rq == pse->cfs_rq)) {
			int se_depth = se->depth;
			int pse_depth = pse->depth;

			if (se_depth <= pse_depth) {
				put_prev_entity(cfs_rq_of(pse), pse);
				pse = parent_entity(pse);
			}
			if (se_depth >= pse_depth) {
				set_next_entity(cfs_rq_of(se), se);
				se = parent_entity(se);
			}
		}
		put_prev_entity(cfs_rq, pse);
		set_next_entity(cfs_rq, se);
	}
	goto done;

simple:
	if (prev)
		put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		cfs_rq = se->my_q;
	} while (cfs_rq);
	p = task_of(se);

done:
	list_move(&p->se.group_node, &rq->cfs_tasks);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
	return p;

idle:
	if (!rf)
		return nullptr;
	new_tasks = newidle_balance(rq, rf);
	/* A task of a higher class appeared while the lock was dropped. */
	if (new_tasks < 0)
		return RETRY_TASK;
	if (new_tasks > 0)
		goto again;
	return nullptr;
}

static struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

static int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	if (rq->nr_running)
		return 1;
	return newidle_balance(rq, rf) != 0;
}

/* ---- Tick ---- */

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;

	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
}

/* Least form: there are no domains to balance. */
void trigger_load_balance(struct rq *rq)
{
}

static void run_rebalance_domains(struct softirq_action *h)
{
}

void update_max_interval(void)
{
	max_load_balance_interval = HZ * num_online_cpus() / 10;
}

/* ---- Yield ---- */

static void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;

	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		/* The clock was just read: the schedule that follows need not. */
		rq_clock_skip_update(rq);
	}
	set_skip_buddy(se);
}

static bool yield_to_task_fair(struct rq *rq, struct task_struct *p, bool preempt)
{
	struct sched_entity *se = &p->se;

	if (!se->on_rq || throttled_hierarchy(cfs_rq_of(se)))
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

/* ---- New tasks, CPU moves, class and priority changes ---- */

/* Place a new task on the forking CPU; its time leaves relative, for whichever queue it joins. */
static void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct cfs_rq *cfs_rq;
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);

	cfs_rq = task_cfs_rq(current);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);

	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock_irqrestore(rq, &rf);
}

/* Least form: one CPU, so the task stays where it was. */
static int select_task_rq_fair(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	return prev_cpu;
}

static void migrate_task_rq_fair(struct task_struct *p, int new_cpu)
{
	struct sched_entity *se = &p->se;

	/*
	 * A waking task still carries the absolute time of its old queue
	 * (it slept without renormalising): make it relative to that queue.
	 */
	if (READ_ONCE(p->state) == TASK_WAKING)
		se->vruntime -= cfs_rq_of(se)->min_vruntime;

	if (p->on_rq == ON_RQ_MIGRATING)
		detach_entity_cfs_rq(se);
	else
		remove_entity_load_avg(se);

	/* Averages are attached afresh at the destination. */
	se->avg.last_update_time = 0;
	se->exec_start = 0;
}

static void task_dead_fair(struct task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

static void rq_online_fair(struct rq *rq)
{
	update_sysctl();
}

static void rq_offline_fair(struct rq *rq)
{
	update_sysctl();
}

/*
 * The task's time counts as relative already when it is queued (changes
 * are bracketed by a save/restore dequeue), has never run, or is being
 * woken remotely (the waking path made it relative).
 */
static bool vruntime_normalized(struct task_struct *p)
{
	struct sched_entity *se = &p->se;

	if (p->on_rq)
		return true;
	if (!se->sum_exec_runtime || (p->state == TASK_WAKING && p->sched_remote_wakeup))
		return true;
	return false;
}

static void detach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	if (!vruntime_normalized(p)) {
		/* A sleeper leaves with at most the credit a wake-up would give it. */
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	detach_entity_cfs_rq(se);
}

static void attach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	attach_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
}

static void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	detach_task_cfs_rq(p);
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	attach_task_cfs_rq(p);
	if (task_on_rq_queued(p)) {
		if (rq->curr == p)
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->curr == p) {
		/* Less important now: let the others be considered. */
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

/* The task's slice in jiffies. */
static unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
{
	struct sched_entity *se = &task->se;
	unsigned int rr_interval = 0;

	if (rq->cfs.load.weight)
		rr_interval = (unsigned int)(sched_slice(cfs_rq_of(se), se) / TICK_NSEC);
	return rr_interval;
}

/* Only the root group exists: a task has no group entity above it. */
static void task_change_group_fair(struct task_struct *p, int type)
{
	struct sched_entity *se = &p->se;

	if (type == 0) {
		se->depth = se->parent ? se->parent->depth + 1 : 0;
		return;
	}
	detach_task_cfs_rq(p);
	se->avg.last_update_time = 0;
	attach_task_cfs_rq(p);
}

/* ---- Set-up ---- */

void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	raw_spin_lock_init(&cfs_rq->removed.lock);
}

/* A new entity starts fully loaded, so it is not mistaken for a light one. */
void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;

	*sa = {};
	se->runnable_weight = se->load.weight;
	if (entity_is_task(se))
		sa->runnable_load_avg = sa->load_avg = scale_load_down(se->load.weight);
}

/*
 * Seed a new task's utilisation with its share of what the queue has
 * spare, at most half of it.
 */
void post_init_entity_util_avg(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	struct sched_avg *sa = &se->avg;
	long cap = (long)(SCHED_CAPACITY_SCALE - cfs_rq->avg.util_avg) / 2;

	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			sa->util_avg = cfs_rq->avg.util_avg * se->load.weight / (cfs_rq->avg.load_avg + 1);
			if (sa->util_avg > (unsigned long)cap)
				sa->util_avg = (unsigned long)cap;
		} else {
			sa->util_avg = (unsigned long)cap;
		}
	}

	if (p->sched_class != &fair_sched_class) {
		/* Not aged from zero when it later joins the class. */
		se->avg.last_update_time = rq_clock_pelt(rq_of(cfs_rq)) - rq_of(cfs_rq)->lost_idle_time;
		return;
	}
	attach_entity_cfs_rq(se);
}

/* Least form: averages are not aged yet, so there is nothing to carry across. */
void set_task_rq_fair(struct sched_entity *se, struct cfs_rq *prev, struct cfs_rq *next)
{
}

void init_sched_fair_class(void)
{
	open_softirq(SCHED_SOFTIRQ, run_rebalance_domains);
}

const struct sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = balance_fair,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};
