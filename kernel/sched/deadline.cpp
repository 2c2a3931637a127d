/*
 * The deadline class: tasks that reserve dl_runtime ns of CPU time in every
 * dl_period, to be received within dl_deadline of the period's start.
 *
 * Each CPU keeps its runnable deadline tasks in a tree ordered by absolute
 * deadline and runs the earliest. A constant-bandwidth server enforces
 * each reservation: the running task's budget is charged and, when it is
 * spent, the task is throttled until the replenishment timer gives it a
 * fresh budget and a deadline one period later. Root domains admit a new
 * reservation only while the sum of reservations fits their CPUs times the
 * real-time limit; every CPU tracks its active utilisation (reservations of
 * tasks running, runnable, or blocked but not past their 0-lag time) for
 * reclaiming unused bandwidth.
 *
 * Locking: all per-CPU state is under the rq lock; a root domain's dl_bw
 * lock nests inside it. Both timers hold a task reference while queued and
 * every cancel that succeeds drops it.
 */
#include "sched.h"
#include <vemro/errno.h>

struct dl_bandwidth def_dl_bandwidth;

/* Scratch mask for the latest-CPU search, and the balance-callback heads. */
static DEFINE_PER_CPU(struct cpumask, local_cpu_mask_dl);
static DEFINE_PER_CPU(struct balance_callback, dl_push_head);
static DEFINE_PER_CPU(struct balance_callback, dl_pull_head);

/* Tries of the push path before giving up on a target. */
#define DL_MAX_TRIES 3

static inline struct task_struct *dl_task_of(struct sched_dl_entity *dl_se)
{
	return container_of(dl_se, struct task_struct, dl);
}
static inline struct rq *rq_of_dl_rq(struct dl_rq *dl_rq) { return container_of(dl_rq, struct rq, dl); }
static inline struct dl_rq *dl_rq_of_se(struct sched_dl_entity *dl_se) { return &task_rq(dl_task_of(dl_se))->dl; }
static inline bool on_dl_rq(const struct sched_dl_entity *dl_se) { return !RB_EMPTY_NODE(&dl_se->rb_node); }
static inline bool is_dl_boosted(const struct sched_dl_entity *dl_se) { return dl_se->dl_boosted; }
static inline bool dl_is_implicit(const struct sched_dl_entity *dl_se) { return dl_se->dl_deadline == dl_se->dl_period; }
static inline u64 dl_next_period(const struct sched_dl_entity *dl_se)
{
	return dl_se->deadline - dl_se->dl_deadline + dl_se->dl_period;
}
static inline bool dl_runtime_exceeded(const struct sched_dl_entity *dl_se) { return dl_se->runtime <= 0; }

static inline bool dl_bandwidth_enabled(void) { return sysctl_sched_rt_runtime >= 0; }
/* The real-time tunables in ns; an unlimited runtime is RUNTIME_INF. */
static inline u64 dl_global_period(void) { return (u64)sysctl_sched_rt_period * NSEC_PER_USEC; }
static inline u64 dl_global_runtime(void)
{
	if (sysctl_sched_rt_runtime < 0)
		return RUNTIME_INF;
	return (u64)sysctl_sched_rt_runtime * NSEC_PER_USEC;
}

static inline struct dl_bw *dl_bw_of(int cpu) { return &cpu_rq(cpu)->rd->dl_bw; }

/* Active CPUs of the cpu's root domain: the CPUs its admitted bandwidth is spread over. */
static int dl_bw_cpus(int cpu)
{
	struct root_domain *rd = cpu_rq(cpu)->rd;
	int cpus = 0, i;

	for_each_cpu_and(i, &rd->span, cpu_active_mask)
		cpus++;
	return cpus;
}

/* Spread a change of admitted bandwidth over the extra_bw of the domain's active CPUs. */
static void __dl_update(struct dl_bw *dl_b, s64 bw)
{
	struct root_domain *rd = container_of(dl_b, struct root_domain, dl_bw);
	int i;

	for_each_cpu_and(i, &rd->span, cpu_active_mask)
		cpu_rq(i)->dl.extra_bw += bw;
}

static void __dl_sub(struct dl_bw *dl_b, u64 tsk_bw, int cpus) __requires(dl_b->lock)
{
	dl_b->total_bw -= tsk_bw;
	/* No active CPU: nothing to spread over (and nothing to divide by). */
	if (cpus > 0)
		__dl_update(dl_b, (s32)tsk_bw / cpus);
}

static void __dl_add(struct dl_bw *dl_b, u64 tsk_bw, int cpus) __requires(dl_b->lock)
{
	dl_b->total_bw += tsk_bw;
	if (cpus > 0)
		__dl_update(dl_b, -((s32)tsk_bw / cpus));
}

/* The run-queue level bookkeeping skips the governor's tasks. */
static void add_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_running_bw(dl_se->dl_bw, dl_rq);
}
static void sub_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_running_bw(dl_se->dl_bw, dl_rq);
}
static void add_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_rq_bw(dl_se->dl_bw, dl_rq);
}
static void sub_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_rq_bw(dl_se->dl_bw, dl_rq);
}

static void dl_change_utilization(struct task_struct *p, u64 new_bw)
{
	struct rq *rq;

	if (WARN_ON_ONCE(p->dl.flags & SCHED_FLAG_SUGOV))
		return;
	if (task_on_rq_queued(p))
		return;

	rq = task_rq(p);
	if (p->dl.dl_non_contending) {
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.dl_non_contending = 0;
		/* A handler already running sees the bit cleared and leaves the counts alone. */
		if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
			put_task_struct(p);
	}
	__sub_rq_bw(p->dl.dl_bw, &rq->dl);
	__add_rq_bw(new_bw, &rq->dl);
}

/*
 * A task blocks (or leaves the class): its utilisation stays active until
 * its 0-lag time, when the budget left would have been spent at the
 * reserved rate; the inactive timer ends it then.
 */
static void task_non_contending(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);
	s64 zerolag_time;

	/* Boosted non-deadline tasks have no reservation of their own. */
	if (dl_se->dl_runtime == 0)
		return;
	if (dl_entity_is_special(dl_se))
		return;

	WARN_ON(dl_se->dl_non_contending);

	zerolag_time = (s64)dl_se->deadline - dl_budget_time(dl_se->runtime, dl_se->dl_period, dl_se->dl_runtime);
	zerolag_time -= (s64)rq_clock(rq);

	/* Past the 0-lag time already, or the timer still runs from an earlier block: release now. */
	if (zerolag_time < 0 || hrtimer_active(&dl_se->inactive_timer)) {
		if (dl_task(p))
			sub_running_bw(dl_se, dl_rq);
		if (!dl_task(p) || p->state == TASK_DEAD) {
			struct dl_bw *dl_b = dl_bw_of(task_cpu(p));

			if (p->state == TASK_DEAD)
				sub_rq_bw(&p->dl, &rq->dl);
			raw_spin_guard guard(&dl_b->lock);
			__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus(task_cpu(p)));
			__dl_clear_params(p);
		}
		return;
	}

	dl_se->dl_non_contending = 1;
	get_task_struct(p);
	hrtimer_start(&dl_se->inactive_timer, ns_to_ktime((u64)zerolag_time), HRTIMER_MODE_REL_HARD);
}

/* A task wakes: its utilisation is active again (it may never have stopped being). */
static void task_contending(struct sched_dl_entity *dl_se, int flags)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);

	if (dl_se->dl_runtime == 0)
		return;

	if (flags & ENQ_MIGRATED)
		add_rq_bw(dl_se, dl_rq);

	if (dl_se->dl_non_contending) {
		dl_se->dl_non_contending = 0;
		if (hrtimer_try_to_cancel(&dl_se->inactive_timer) == 1)
			put_task_struct(dl_task_of(dl_se));
	} else {
		add_running_bw(dl_se, dl_rq);
	}
}

static inline bool is_leftmost(struct task_struct *p, struct dl_rq *dl_rq)
{
	return dl_rq->root.rb_leftmost == &p->dl.rb_node;
}

/* Overload: two or more deadline tasks here, one of which may move. */
static inline int dl_overloaded(struct rq *rq) { return atomic_read(&rq->rd->dlo_count); }

static void dl_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu(rq->cpu, &rq->rd->dlo_mask);
	/* The mask must be visible before the count that makes pullers look at it. */
	smp_wmb();
	atomic_inc(&rq->rd->dlo_count);
}

static void dl_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->rd->dlo_count);
	cpumask_clear_cpu(rq->cpu, &rq->rd->dlo_mask);
}

static void update_dl_migration(struct dl_rq *dl_rq)
{
	if (dl_rq->dl_nr_migratory && dl_rq->dl_nr_running > 1) {
		if (!dl_rq->overloaded) {
			dl_set_overload(rq_of_dl_rq(dl_rq));
			dl_rq->overloaded = 1;
		}
	} else if (dl_rq->overloaded) {
		dl_clear_overload(rq_of_dl_rq(dl_rq));
		dl_rq->overloaded = 0;
	}
}

static void inc_dl_migration(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (dl_task_of(dl_se)->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory++;
	update_dl_migration(dl_rq);
}

static void dec_dl_migration(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (dl_task_of(dl_se)->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory--;
	update_dl_migration(dl_rq);
}

/* Pushable tasks: queued, not running, allowed elsewhere; ordered as they would preempt. */
static inline bool dl_entity_preempt(const struct sched_dl_entity *a, const struct sched_dl_entity *b)
{
	return dl_entity_is_special(a) || dl_time_before(a->deadline, b->deadline);
}

static void enqueue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;
	struct rb_node **link = &dl_rq->pushable_dl_tasks_root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&p->pushable_dl_tasks)))
		return;

	while (*link) {
		parent = *link;
		struct task_struct *entry = rb_entry(parent, struct task_struct, pushable_dl_tasks);
		if (dl_entity_preempt(&p->dl, &entry->dl)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		dl_rq->earliest_dl.next = p->dl.deadline;
	rb_link_node(&p->pushable_dl_tasks, parent, link);
	rb_insert_color_cached(&p->pushable_dl_tasks, &dl_rq->pushable_dl_tasks_root, leftmost);
}

static void dequeue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;
	struct rb_root_cached *root = &dl_rq->pushable_dl_tasks_root;

	if (RB_EMPTY_NODE(&p->pushable_dl_tasks))
		return;

	/* The next pushable deadline; left as it was when the last one leaves. */
	if (root->rb_leftmost == &p->pushable_dl_tasks) {
		struct rb_node *next_node = rb_next(&p->pushable_dl_tasks);
		if (next_node)
			dl_rq->earliest_dl.next = rb_entry(next_node, struct task_struct, pushable_dl_tasks)->dl.deadline;
	}
	rb_erase_cached(&p->pushable_dl_tasks, root);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
}

static inline bool has_pushable_dl_tasks(struct rq *rq)
{
	return !RB_EMPTY_ROOT(&rq->dl.pushable_dl_tasks_root.rb_root);
}

static void push_dl_tasks(struct rq *rq);
static void pull_dl_task(struct rq *rq);

static inline void deadline_queue_push_tasks(struct rq *rq)
{
	if (!has_pushable_dl_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(dl_push_head, rq->cpu), push_dl_tasks);
}

static inline void deadline_queue_pull_task(struct rq *rq)
{
	queue_balance_callback(rq, &per_cpu(dl_pull_head, rq->cpu), pull_dl_task);
}

static int start_dl_timer(struct task_struct *p);

/* A new instance from now, with a full budget (a new task, or one restored past its deadline). */
static void setup_new_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);

	WARN_ON(is_dl_boosted(dl_se));
	WARN_ON(dl_time_before(rq_clock(rq), dl_se->deadline));

	/* Throttled by the constrained check: its timer replenishes it. */
	if (dl_se->dl_throttled)
		return;

	dl_se->deadline = rq_clock(rq) + dl_se->dl_deadline;
	dl_se->runtime = dl_se->dl_runtime;
}

/*
 * The budget is spent (or given up): add periods until it is positive
 * again, so an overrun is paid back period by period.
 */
static void replenish_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);
	static bool lag_reported;

	/* Without a runtime the loop below would never end. */
	if (WARN_ON_ONCE(pi_se->dl_runtime == 0))
		return;

	/* A non-deadline task boosted by a deadline donor: a fresh instance on the donor's terms. */
	if (dl_se->dl_deadline == 0) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = pi_se->dl_runtime;
	}

	if (dl_se->dl_yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;

	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += pi_se->dl_runtime;
	}

	/* Still behind after catching up: start over from now rather than chase the past. */
	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		if (!lag_reported) {
			lag_reported = true;
			printk_deferred("sched: DL replenish lagged too much\n");
		}
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = pi_se->dl_runtime;
	}

	dl_se->dl_yielded = 0;
	dl_se->dl_throttled = 0;
}

/*
 * A constrained task woken before its deadline keeps it, with the budget
 * its density allows for the time left (the plain rule would give it more
 * bandwidth than it reserved).
 */
static void update_dl_revised_wakeup(struct sched_dl_entity *dl_se, struct rq *rq)
{
	u64 laxity = dl_se->deadline - rq_clock(rq);

	WARN_ON(dl_time_before(dl_se->deadline, rq_clock(rq)));
	/* Formed in 128 bits: the density is up to 2^20 and the laxity may be hours. */
	dl_se->runtime = (s64)(((unsigned __int128)dl_se->dl_density * laxity) >> BW_SHIFT);
}

/* Wake-up: keep the current instance only if its deadline and budget still fit the reservation. */
static void update_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (dl_time_before(dl_se->deadline, rq_clock(rq)) || dl_entity_overflow(dl_se, pi_se, rq_clock(rq))) {
		if (unlikely(!dl_is_implicit(dl_se) && !dl_time_before(dl_se->deadline, rq_clock(rq)) &&
			     !is_dl_boosted(dl_se))) {
			update_dl_revised_wakeup(dl_se, rq);
			return;
		}
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = pi_se->dl_runtime;
	}
}

/*
 * Arms the replenishment timer for the start of the next period, taken
 * from the rq clock to the timer's. 0 when that instant has already passed
 * (the caller replenishes at once).
 */
static int start_dl_timer(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->dl_timer;
	struct rq *rq = task_rq(p);
	ktime_t now, act;
	s64 delta;

	lockdep_assert_held(&rq->lock);

	now = hrtimer_cb_get_time(timer);
	delta = ktime_to_ns(now) - (s64)rq_clock(rq);
	act = ktime_add_ns(ns_to_ktime(dl_next_period(dl_se)), (u64)delta);

	if (act - now <= -(ktime_t)NSEC_PER_USEC)
		return 0;

	if (!hrtimer_is_queued(timer)) {
		get_task_struct(p);
		hrtimer_start(timer, act, HRTIMER_MODE_ABS_HARD);
	}
	return 1;
}

static void dl_check_constrained_dl(struct sched_dl_entity *dl_se)
{
	struct task_struct *p = dl_task_of(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));

	/* Woken after its deadline but before its next period: it waits for that period. */
	if (dl_time_before(dl_se->deadline, rq_clock(rq)) && dl_time_before(rq_clock(rq), dl_next_period(dl_se))) {
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(p)))
			return;
		dl_se->dl_throttled = 1;
		if (dl_se->runtime > 0)
			dl_se->runtime = 0;
	}
}

static void inc_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (dl_rq->earliest_dl.curr == 0 || dl_time_before(deadline, dl_rq->earliest_dl.curr)) {
		dl_rq->earliest_dl.curr = deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, deadline);
	}
}

static void dec_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (!dl_rq->dl_nr_running) {
		dl_rq->earliest_dl.curr = 0;
		dl_rq->earliest_dl.next = 0;
		cpudl_clear(&rq->rd->cpudl, rq->cpu);
	} else {
		struct rb_node *leftmost = dl_rq->root.rb_leftmost;
		struct sched_dl_entity *entry = rb_entry(leftmost, struct sched_dl_entity, rb_node);

		dl_rq->earliest_dl.curr = entry->deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, entry->deadline);
	}
}

static void inc_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	dl_rq->dl_nr_running++;
	add_nr_running(rq_of_dl_rq(dl_rq), 1);
	inc_dl_deadline(dl_rq, dl_se->deadline);
	inc_dl_migration(dl_se, dl_rq);
}

static void dec_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	WARN_ON(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	sub_nr_running(rq_of_dl_rq(dl_rq), 1);
	dec_dl_deadline(dl_rq, dl_se->deadline);
	dec_dl_migration(dl_se, dl_rq);
}

static void __enqueue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rb_node **link = &dl_rq->root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	/* Equal deadlines go after the ones already queued. */
	while (*link) {
		parent = *link;
		struct sched_dl_entity *entry = rb_entry(parent, struct sched_dl_entity, rb_node);
		if (dl_time_before(dl_se->deadline, entry->deadline)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&dl_se->rb_node, parent, link);
	rb_insert_color_cached(&dl_se->rb_node, &dl_rq->root, leftmost);
	inc_dl_tasks(dl_se, dl_rq);
}

static void __dequeue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);

	if (RB_EMPTY_NODE(&dl_se->rb_node))
		return;
	rb_erase_cached(&dl_se->rb_node, &dl_rq->root);
	RB_CLEAR_NODE(&dl_se->rb_node);
	dec_dl_tasks(dl_se, dl_rq);
}

static void enqueue_dl_entity(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se, int flags)
{
	/* Queuing a queued entity would corrupt the tree. */
	if (WARN_ON_ONCE(on_dl_rq(dl_se)))
		return;

	if (flags & ENQ_WAKEUP) {
		task_contending(dl_se, flags);
		update_dl_entity(dl_se, pi_se);
	} else if (flags & ENQ_REPLENISH) {
		replenish_dl_entity(dl_se, pi_se);
	} else if ((flags & ENQ_RESTORE) &&
		   dl_time_before(dl_se->deadline, rq_clock(rq_of_dl_rq(dl_rq_of_se(dl_se))))) {
		setup_new_dl_entity(dl_se);
	}

	__enqueue_dl_entity(dl_se);
}

static void dequeue_dl_entity(struct sched_dl_entity *dl_se)
{
	__dequeue_dl_entity(dl_se);
}

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	struct task_struct *pi_task = p->pi_top_task;
	struct sched_dl_entity *pi_se = &p->dl;

	if (pi_task && dl_prio(pi_task->normal_prio) && p->dl.dl_boosted) {
		pi_se = &pi_task->dl;
	} else if (!dl_prio(p->normal_prio)) {
		/*
		 * A task being deboosted that overran on the way out: no point
		 * replenishing it, it returns to its own class next.
		 */
		WARN_ON_ONCE(!p->dl.dl_boosted || flags != ENQ_REPLENISH);
		return;
	}

	if (!p->dl.dl_throttled && !dl_is_implicit(&p->dl))
		dl_check_constrained_dl(&p->dl);

	if (p->on_rq == ON_RQ_MIGRATING || (flags & ENQ_RESTORE)) {
		add_rq_bw(&p->dl, &rq->dl);
		add_running_bw(&p->dl, &rq->dl);
	}

	/* Throttled: its replenishment timer queues it. */
	if (p->dl.dl_throttled && !(flags & ENQ_REPLENISH)) {
		if (flags & ENQ_WAKEUP)
			task_contending(&p->dl, flags);
		return;
	}

	enqueue_dl_entity(&p->dl, pi_se, flags);

	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void __dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	dequeue_dl_entity(&p->dl);
	dequeue_pushable_dl_task(rq, p);
}

static void update_curr_dl(struct rq *rq);

static void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_dl(rq);
	__dequeue_task_dl(rq, p, flags);

	if (p->on_rq == ON_RQ_MIGRATING || (flags & DEQ_SAVE)) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
	}

	/* Blocking: the utilisation stays active until the 0-lag time. */
	if (flags & DEQ_SLEEP)
		task_non_contending(p);
}

/*
 * Charges the running task's budget and throttles it when the budget is
 * spent (or it yielded). rq locked.
 */
static void update_curr_dl(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct sched_dl_entity *dl_se = &curr->dl;
	u64 delta_exec, scaled_delta_exec, now;

	if (!dl_task(curr) || !on_dl_rq(dl_se))
		return;

	now = rq_clock_task(rq);
	delta_exec = now - curr->se.exec_start;
	if (unlikely((s64)delta_exec <= 0)) {
		if (unlikely(dl_se->dl_yielded))
			goto throttle;
		return;
	}

	if (schedstat_enabled() && delta_exec > curr->se.statistics.exec_max)
		curr->se.statistics.exec_max = delta_exec;
	curr->se.sum_exec_runtime += delta_exec;
	curr->se.exec_start = now;

	if (dl_entity_is_special(dl_se))
		return;

	/* Frequency and capacity scales are both 1024 here: the plain charge is the time run. */
	if (unlikely(dl_se->flags & SCHED_FLAG_RECLAIM))
		scaled_delta_exec = grub_reclaim(delta_exec, &rq->dl, dl_se);
	else
		scaled_delta_exec = delta_exec;

	dl_se->runtime -= (s64)scaled_delta_exec;

throttle:
	if (dl_runtime_exceeded(dl_se) || dl_se->dl_yielded) {
		dl_se->dl_throttled = 1;

		/* Told through the CPU-timer check, which sends the signal. */
		if (dl_runtime_exceeded(dl_se) && (dl_se->flags & SCHED_FLAG_DL_OVERRUN))
			dl_se->dl_overrun = 1;

		__dequeue_task_dl(rq, curr, 0);
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(curr)))
			enqueue_task_dl(rq, curr, ENQ_REPLENISH);

		if (!is_leftmost(curr, &rq->dl))
			resched_curr(rq);
	}

	/* Deadline time counts against the real-time limit too. */
	if (dl_bandwidth_enabled()) {
		struct rt_rq *rt_rq = &rq->rt;

		raw_spin_guard guard(&rt_rq->rt_runtime_lock);
		if (sched_rt_bandwidth_account(rt_rq))
			rt_rq->rt_time += delta_exec;
	}
}

/*
 * The rq was taken offline while a task waited for replenishment: move it
 * to a CPU that can run it, with its bandwidth. Returns the new rq, locked
 * in place of the old one.
 */
static struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq);

/* Hands the caller's rq lock over to another rq's: outside what the lock analysis can follow. */
static struct rq *dl_task_offline_migration(struct rq *rq, struct task_struct *p) __no_thread_safety
{
	struct rq *later_rq;
	struct dl_bw *dl_b;

	later_rq = find_lock_later_rq(p, rq);
	if (!later_rq) {
		unsigned int cpu = (unsigned int)cpumask_next_and(-1, cpu_active_mask, p->cpus_ptr);

		if (cpu >= nr_cpu_ids) {
			/* Admission keeps a CPU for every admitted task; without it any active CPU does. */
			WARN_ON(dl_bandwidth_enabled());
			cpu = cpumask_first(cpu_active_mask);
		}
		if (WARN_ON_ONCE(cpu >= nr_cpu_ids))
			return rq;
		later_rq = cpu_rq(cpu);
		double_lock_balance(rq, later_rq);
	}

	if (p->dl.dl_non_contending || p->dl.dl_throttled) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
		add_running_bw(&p->dl, &later_rq->dl);
	} else {
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
	}

	/* The whole span counts here: the offline CPU is still part of it. */
	dl_b = &rq->rd->dl_bw;
	{
		raw_spin_guard guard(&dl_b->lock);
		__dl_sub(dl_b, p->dl.dl_bw, (int)cpumask_weight(&rq->rd->span));
	}
	dl_b = &later_rq->rd->dl_bw;
	{
		raw_spin_guard guard(&dl_b->lock);
		__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(&later_rq->rd->span));
	}

	set_task_cpu(p, later_rq->cpu);
	double_unlock_balance(later_rq, rq);
	return later_rq;
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags);
static int push_dl_task(struct rq *rq);

/* The replenishment instant: a fresh budget and the task back in the tree. */
static enum hrtimer_restart dl_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, dl_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);

	/* Left the class, is boosted (the donor's budget applies) or was replenished already. */
	if (!dl_task(p) || is_dl_boosted(dl_se) || !dl_se->dl_throttled)
		goto unlock;

	update_rq_clock(rq);

	/* Throttled while going to sleep: its wake-up queues it. */
	if (!task_on_rq_queued(p)) {
		replenish_dl_entity(dl_se, dl_se);
		goto unlock;
	}

	if (unlikely(!rq->online)) {
		rq_unpin_lock(rq, &rf);
		rq = dl_task_offline_migration(rq, p);
		rq_pin_lock(rq, &rf);
		update_rq_clock(rq);
	}

	enqueue_task_dl(rq, p, ENQ_REPLENISH);
	if (dl_task(rq->curr))
		check_preempt_curr_dl(rq, p, 0);
	else
		resched_curr(rq);

	if (has_pushable_dl_tasks(rq)) {
		rq_unpin_lock(rq, &rf);
		push_dl_task(rq);
		rq_repin_lock(rq, &rf);
	}

unlock:
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->dl_timer.function = dl_task_timer;
}

/* The 0-lag time of a blocked task: its utilisation stops counting. */
static enum hrtimer_restart inactive_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, inactive_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	update_rq_clock(rq);

	if (!dl_task(p) || p->state == TASK_DEAD) {
		struct dl_bw *dl_b = dl_bw_of(task_cpu(p));

		if (p->state == TASK_DEAD && dl_se->dl_non_contending) {
			sub_running_bw(&p->dl, dl_rq_of_se(&p->dl));
			sub_rq_bw(&p->dl, dl_rq_of_se(&p->dl));
			dl_se->dl_non_contending = 0;
		}
		{
			raw_spin_guard guard(&dl_b->lock);
			__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus(task_cpu(p)));
		}
		__dl_clear_params(p);
		goto unlock;
	}
	/* Woken meanwhile: the cancel failed, and the wake-up already took over. */
	if (dl_se->dl_non_contending == 0)
		goto unlock;

	sub_running_bw(dl_se, &rq->dl);
	dl_se->dl_non_contending = 0;
unlock:
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->inactive_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->inactive_timer.function = inactive_task_timer;
}

/* Gives up the rest of this instance's budget: throttled until the next period. */
static void yield_task_dl(struct rq *rq)
{
	rq->curr->dl.dl_yielded = 1;
	update_rq_clock(rq);
	update_curr_dl(rq);
	/* The switch that follows must not update the clock again (the charge was just made). */
	rq_clock_skip_update(rq);
}

static int find_later_rq(struct task_struct *task);

static int select_task_rq_dl(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	struct task_struct *curr;
	struct rq *rq;

	if (sd_flag != SD_WAKE_BALANCE)
		return cpu;

	rq = cpu_rq(cpu);
	rcu_read_guard guard;
	curr = READ_ONCE(rq->curr);

	/*
	 * The CPU runs a deadline task this one would not preempt (or that
	 * cannot move): look for a CPU where it would run sooner.
	 */
	if (unlikely(dl_task(curr)) && (curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &curr->dl)) &&
	    p->nr_cpus_allowed > 1) {
		int target = find_later_rq(p);

		if (target != -1 && (dl_time_before(p->dl.deadline, cpu_rq(target)->dl.earliest_dl.curr) ||
				     cpu_rq(target)->dl.dl_nr_running == 0))
			cpu = target;
	}
	return cpu;
}

static void migrate_task_rq_dl(struct task_struct *p, int new_cpu)
{
	struct rq_flags rf;
	struct rq *rq;

	if (p->state != TASK_WAKING)
		return;

	/* The old CPU lets go of the task's utilisation; the new one takes it through ENQ_MIGRATED. */
	rq = task_rq(p);
	rq_lock(rq, &rf);
	if (p->dl.dl_non_contending) {
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.dl_non_contending = 0;
		if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
			put_task_struct(p);
	}
	sub_rq_bw(&p->dl, &rq->dl);
	rq_unlock(rq, &rf);
}

/* Equal deadlines: move whichever of the two tasks can go elsewhere. */
static void check_preempt_equal_dl(struct rq *rq, struct task_struct *p)
{
	if (rq->curr->nr_cpus_allowed == 1 || !cpudl_find(&rq->rd->cpudl, rq->curr, nullptr))
		return;
	if (p->nr_cpus_allowed != 1 && cpudl_find(&rq->rd->cpudl, p, nullptr))
		return;
	resched_curr(rq);
}

static int balance_dl(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	if (!on_dl_rq(&p->dl) && dl_task(p)) {
		/* The pull may drop the rq lock: the pin does not survive that. */
		rq_unpin_lock(rq, rf);
		pull_dl_task(rq);
		rq_repin_lock(rq, rf);
	}
	return (rq->stop && task_on_rq_queued(rq->stop)) || rq->dl.dl_nr_running > 0;
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags)
{
	if (dl_entity_preempt(&p->dl, &rq->curr->dl)) {
		resched_curr(rq);
		return;
	}
	if (p->dl.deadline == rq->curr->dl.deadline && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_dl(rq, p);
}

/* The high-resolution tick, when switched on, ends the budget exactly instead of at the next tick. */
static inline bool hrtick_enabled_dl(struct rq *rq) { return sched_feat(HRTICK) && cpu_active(cpu_of(rq)); }

static void start_hrtick_dl(struct rq *rq, struct task_struct *p)
{
	hrtick_start(rq, (u64)p->dl.runtime);
}

static void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);

	/* A running task is not pushable. */
	dequeue_pushable_dl_task(rq, p);

	if (!first)
		return;
	if (hrtick_enabled_dl(rq))
		start_hrtick_dl(rq, p);
	deadline_queue_push_tasks(rq);
}

static struct task_struct *pick_next_task_dl(struct rq *rq)
{
	struct task_struct *p;

	if (!rq->dl.dl_nr_running)
		return nullptr;

	p = dl_task_of(rb_entry(rq->dl.root.rb_leftmost, struct sched_dl_entity, rb_node));
	set_next_task_dl(rq, p, true);
	return p;
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
	update_curr_dl(rq);
	if (on_dl_rq(&p->dl) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
	update_curr_dl(rq);
	/* Still leftmost with budget left: the next tick ends that budget. */
	if (hrtick_enabled_dl(rq) && queued && p->dl.runtime > 0 && is_leftmost(p, &rq->dl))
		start_hrtick_dl(rq, p);
}

/* Deadline tasks cannot fork (the core refuses it): nothing to set up. */
static void task_fork_dl(struct task_struct *p)
{
}

/* The latest-CPU search: a free CPU, or the one whose earliest deadline is the latest. */
static int find_later_rq(struct task_struct *task)
{
	struct cpumask *later_mask = this_cpu_ptr(&local_cpu_mask_dl);
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(task);
	unsigned int any;

	if (task->nr_cpus_allowed == 1)
		return -1;

	if (!cpudl_find(&task_rq(task)->rd->cpudl, task, later_mask))
		return -1;

	/* Its own CPU keeps the cache warm. */
	if (cpumask_test_cpu(cpu, later_mask))
		return cpu;

	/* No domains are walked yet: prefer this CPU, then any candidate. */
	if (cpumask_test_cpu(this_cpu, later_mask))
		return this_cpu;

	any = cpumask_first(later_mask);
	if (any < nr_cpu_ids)
		return (int)any;
	return -1;
}

/*
 * Locks and answers the rq the task should move to, or null (rq stays
 * locked). Whether it returns holding a second lock depends on the answer,
 * which the lock analysis cannot express: the callers assert it.
 */
static struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq) __no_thread_safety
{
	struct rq *later_rq = nullptr;
	int tries, cpu;

	for (tries = 0; tries < DL_MAX_TRIES; tries++) {
		cpu = find_later_rq(task);
		if (cpu == -1 || cpu == rq->cpu)
			break;

		later_rq = cpu_rq(cpu);
		if (later_rq->dl.dl_nr_running && !dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr)) {
			/* The target got an earlier task meanwhile: nowhere to go. */
			later_rq = nullptr;
			break;
		}

		if (double_lock_balance(rq, later_rq)) {
			/* The lock was dropped: the task may have moved, run or changed. */
			if (unlikely(task_rq(task) != rq || !cpumask_test_cpu(later_rq->cpu, task->cpus_ptr) ||
				     task_running(rq, task) || !dl_task(task) || !task_on_rq_queued(task))) {
				double_unlock_balance(rq, later_rq);
				later_rq = nullptr;
				break;
			}
		}

		if (!later_rq->dl.dl_nr_running || dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr))
			break;

		double_unlock_balance(rq, later_rq);
		later_rq = nullptr;
	}
	return later_rq;
}

static struct task_struct *pick_next_pushable_dl_task(struct rq *rq)
{
	struct task_struct *p;

	if (!has_pushable_dl_tasks(rq))
		return nullptr;

	p = rb_entry(rq->dl.pushable_dl_tasks_root.rb_leftmost, struct task_struct, pushable_dl_tasks);
	if (WARN_ON_ONCE(rq->cpu != task_cpu(p) || task_current(rq, p) || p->nr_cpus_allowed <= 1 ||
			 !task_on_rq_queued(p) || !dl_task(p)))
		return nullptr;
	return p;
}

/* Moves the earliest pushable task to a CPU where it runs sooner; 1 if one moved. */
static int push_dl_task(struct rq *rq)
{
	struct task_struct *next_task;
	struct rq *later_rq;
	int ret = 0;

	if (!rq->dl.overloaded)
		return 0;

	next_task = pick_next_pushable_dl_task(rq);
	if (!next_task)
		return 0;

retry:
	if (WARN_ON(next_task == rq->curr))
		return 0;

	/* It preempts the current task, which may move itself: let this CPU reschedule. */
	if (dl_task(rq->curr) && dl_time_before(next_task->dl.deadline, rq->curr->dl.deadline) &&
	    rq->curr->nr_cpus_allowed > 1) {
		resched_curr(rq);
		return 0;
	}

	get_task_struct(next_task);
	later_rq = find_lock_later_rq(next_task, rq);
	if (!later_rq) {
		struct task_struct *task = pick_next_pushable_dl_task(rq);

		/* The same task (it could not go anywhere), or none left. */
		if (task == next_task || !task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}

	lockdep_assert_held(&later_rq->lock);
	deactivate_task(rq, next_task, 0);
	set_task_cpu(next_task, later_rq->cpu);
	update_rq_clock(later_rq);
	activate_task(later_rq, next_task, ENQ_NOCLOCK);
	ret = 1;
	resched_curr(later_rq);
	double_unlock_balance(rq, later_rq);
out:
	put_task_struct(next_task);
	return ret;
}

static void push_dl_tasks(struct rq *rq)
{
	while (push_dl_task(rq))
		;
}

static struct task_struct *pick_earliest_pushable_dl_task(struct rq *rq, int cpu)
{
	struct rb_node *next_node = rq->dl.pushable_dl_tasks_root.rb_leftmost;

	for (; next_node; next_node = rb_next(next_node)) {
		struct task_struct *p = rb_entry(next_node, struct task_struct, pushable_dl_tasks);
		if (!task_running(rq, p) && cpumask_test_cpu(cpu, p->cpus_ptr))
			return p;
	}
	return nullptr;
}

/* Takes, from overloaded CPUs, the earliest task that would run sooner here. */
static void pull_dl_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu, cpu;
	struct task_struct *p;
	bool resched = false;
	struct rq *src_rq;
	u64 dmin = (u64)S64_MAX;

	if (likely(!dl_overloaded(this_rq)))
		return;

	/* Pairs with the barrier in dl_set_overload: the mask is read after the count. */
	smp_rmb();

	for_each_cpu(cpu, &this_rq->rd->dlo_mask) {
		if (this_cpu == cpu)
			continue;

		src_rq = cpu_rq(cpu);

		/* Nothing there earlier than what this CPU runs (read unlocked, re-checked below). */
		if (this_rq->dl.dl_nr_running &&
		    dl_time_before(this_rq->dl.earliest_dl.curr, src_rq->dl.earliest_dl.next))
			continue;

		double_lock_balance(this_rq, src_rq);

		if (src_rq->dl.dl_nr_running <= 1)
			goto skip;

		p = pick_earliest_pushable_dl_task(src_rq, this_cpu);
		if (p && dl_time_before(p->dl.deadline, dmin) &&
		    (!this_rq->dl.dl_nr_running || dl_time_before(p->dl.deadline, this_rq->dl.earliest_dl.curr))) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued(p));

			/* It preempts the task running there: it will run there soon enough. */
			if (dl_time_before(p->dl.deadline, src_rq->curr->dl.deadline))
				goto skip;

			resched = true;
			deactivate_task(src_rq, p, 0);
			set_task_cpu(p, this_cpu);
			activate_task(this_rq, p, 0);
			dmin = p->dl.deadline;
		}
skip:
		double_unlock_balance(this_rq, src_rq);
	}

	if (resched)
		resched_curr(this_rq);
}

/* Push when the woken task will not run here soon. */
static void task_woken_dl(struct rq *rq, struct task_struct *p)
{
	if (!task_running(rq, p) && !test_tsk_need_resched(rq->curr) && p->nr_cpus_allowed > 1 &&
	    dl_task(rq->curr) && (rq->curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &rq->curr->dl)))
		push_dl_tasks(rq);
}

static void set_cpus_allowed_dl(struct task_struct *p, const struct cpumask *new_mask)
{
	struct root_domain *src_rd;
	struct rq *rq;

	if (WARN_ON_ONCE(!dl_task(p)))
		return;

	rq = task_rq(p);
	src_rd = rq->rd;
	/*
	 * Leaving the root domain: the destination reserved the bandwidth in
	 * dl_task_can_attach, so release it here.
	 */
	if (!cpumask_intersects(&src_rd->span, new_mask)) {
		struct dl_bw *src_dl_b = dl_bw_of(cpu_of(rq));

		raw_spin_guard guard(&src_dl_b->lock);
		__dl_sub(src_dl_b, p->dl.dl_bw, dl_bw_cpus(task_cpu(p)));
	}
	set_cpus_allowed_common(p, new_mask);
}

static void rq_online_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_set_overload(rq);

	cpudl_set_freecpu(&rq->rd->cpudl, rq->cpu);
	if (rq->dl.dl_nr_running > 0)
		cpudl_set(&rq->rd->cpudl, rq->cpu, rq->dl.earliest_dl.curr);
}

static void rq_offline_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_clear_overload(rq);

	cpudl_clear(&rq->rd->cpudl, rq->cpu);
	cpudl_clear_freecpu(&rq->rd->cpudl, rq->cpu);
}

static void switched_from_dl(struct rq *rq, struct task_struct *p)
{
	/*
	 * The bandwidth stays admitted until the 0-lag time; the inactive
	 * timer, if it is armed, only releases total_bw then.
	 */
	if (task_on_rq_queued(p) && p->dl.dl_runtime)
		task_non_contending(p);

	if (!task_on_rq_queued(p)) {
		if (p->dl.dl_non_contending)
			sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		/*
		 * Asleep past its 0-lag time, no inactive timer will release the
		 * admitted bandwidth: release it now, or it would stay admitted
		 * for a task that left the policy.
		 */
		if (!hrtimer_active(&p->dl.inactive_timer) && !dl_entity_is_special(&p->dl)) {
			struct dl_bw *dl_b = dl_bw_of(task_cpu(p));

			raw_spin_guard guard(&dl_b->lock);
			__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus(task_cpu(p)));
			__dl_clear_params(p);
		}
	}
	p->dl.dl_non_contending = 0;

	/* The last deadline task left: maybe another CPU has one to give. */
	if (!task_on_rq_queued(p) || rq->dl.dl_nr_running)
		return;
	deadline_queue_pull_task(rq);
}

static void switched_to_dl(struct rq *rq, struct task_struct *p)
{
	/* Back before its 0-lag time: the bandwidth is still admitted, do not count it twice. */
	if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
		put_task_struct(p);

	/* Not queued: its parameters are refreshed at the next wake-up. */
	if (!task_on_rq_queued(p)) {
		add_rq_bw(&p->dl, &rq->dl);
		return;
	}

	if (rq->curr != p) {
		if (p->nr_cpus_allowed > 1 && rq->dl.overloaded)
			deadline_queue_push_tasks(rq);
		if (dl_task(rq->curr))
			check_preempt_curr_dl(rq, p, 0);
		else
			resched_curr(rq);
	}
}

static void prio_changed_dl(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (task_on_rq_queued(p) || rq->curr == p) {
		if (!rq->dl.overloaded)
			deadline_queue_pull_task(rq);
		if (dl_time_before(rq->dl.earliest_dl.curr, p->dl.deadline))
			resched_curr(rq);
	}
}

static unsigned int get_rr_interval_dl(struct rq *rq, struct task_struct *task)
{
	return 0;
}

const struct sched_class dl_sched_class = {
	.next = &rt_sched_class,
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_next_task_dl,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.balance = balance_dl,
	.select_task_rq = select_task_rq_dl,
	.migrate_task_rq = migrate_task_rq_dl,
	.task_woken = task_woken_dl,
	.set_cpus_allowed = set_cpus_allowed_dl,
	.rq_online = rq_online_dl,
	.rq_offline = rq_offline_dl,
	.task_tick = task_tick_dl,
	.task_fork = task_fork_dl,
	.task_dead = nullptr,
	.switched_from = switched_from_dl,
	.switched_to = switched_to_dl,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = get_rr_interval_dl,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};

void init_sched_dl_class(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		cpumask_clear(per_cpu_ptr(&local_cpu_mask_dl, cpu));
}

void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	raw_spin_lock_init(&dl_b->dl_runtime_lock);
	raw_spin_guard guard(&dl_b->dl_runtime_lock);
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

void init_dl_bw(struct dl_bw *dl_b)
{
	u64 bw = (u64)-1;

	raw_spin_lock_init(&dl_b->lock);
	{
		raw_spin_guard guard(&def_dl_bandwidth.dl_runtime_lock);
		if (dl_global_runtime() != RUNTIME_INF)
			bw = to_ratio(dl_global_period(), dl_global_runtime());
	}
	raw_spin_guard guard(&dl_b->lock);
	dl_b->bw = bw;
	dl_b->total_bw = 0;
}

void init_dl_rq_bw_ratio(struct dl_rq *dl_rq)
{
	if (dl_global_runtime() == RUNTIME_INF) {
		dl_rq->bw_ratio = 1 << RATIO_SHIFT;
		dl_rq->extra_bw = 1 << BW_SHIFT;
	} else {
		dl_rq->bw_ratio = to_ratio(dl_global_runtime(), dl_global_period()) >> (BW_SHIFT - RATIO_SHIFT);
		dl_rq->extra_bw = to_ratio(dl_global_period(), dl_global_runtime());
	}
}

void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
	dl_rq->dl_nr_running = 0;
	dl_rq->earliest_dl.curr = 0;
	dl_rq->earliest_dl.next = 0;
	dl_rq->dl_nr_migratory = 0;
	dl_rq->overloaded = 0;
	dl_rq->pushable_dl_tasks_root = RB_ROOT_CACHED;
	dl_rq->running_bw = 0;
	dl_rq->this_bw = 0;
	init_dl_rq_bw_ratio(dl_rq);
}

int sched_dl_global_validate(void)
{
	u64 runtime = dl_global_runtime();
	u64 period = dl_global_period();
	u64 new_bw = to_ratio(period, runtime);
	unsigned int cpu;
	int ret = 0;

	/* The new limit must still hold what every root domain admitted. */
	for_each_possible_cpu(cpu) {
		rcu_read_lock_sched();
		struct dl_bw *dl_b = dl_bw_of(cpu);
		{
			raw_spin_irqsave_guard guard(&dl_b->lock);
			if (new_bw < dl_b->total_bw)
				ret = -EBUSY;
		}
		rcu_read_unlock_sched();
		if (ret)
			break;
	}
	return ret;
}

void sched_dl_do_global(void)
{
	u64 new_bw = (u64)-1;
	unsigned int cpu;

	{
		raw_spin_guard guard(&def_dl_bandwidth.dl_runtime_lock);
		def_dl_bandwidth.dl_period = dl_global_period();
		def_dl_bandwidth.dl_runtime = dl_global_runtime();
	}
	if (dl_global_runtime() != RUNTIME_INF)
		new_bw = to_ratio(dl_global_period(), dl_global_runtime());

	for_each_possible_cpu(cpu) {
		rcu_read_lock_sched();
		struct dl_bw *dl_b = dl_bw_of(cpu);
		{
			raw_spin_irqsave_guard guard(&dl_b->lock);
			dl_b->bw = new_bw;
		}
		rcu_read_unlock_sched();
		init_dl_rq_bw_ratio(&cpu_rq(cpu)->dl);
	}
}

/*
 * Admission control: 0 if the domain can hold the task's new reservation
 * (which is then reserved), -1 if not (the caller answers -EBUSY).
 */
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	struct dl_bw *dl_b = dl_bw_of(task_cpu(p));
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	u64 runtime = attr->sched_runtime;
	u64 new_bw = dl_policy(policy) ? to_ratio(period, runtime) : 0;
	int cpus, err = -1;

	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return 0;
	if (new_bw == p->dl.dl_bw && task_has_dl_policy(p))
		return 0;

	raw_spin_guard guard(&dl_b->lock);
	cpus = dl_bw_cpus(task_cpu(p));
	if (dl_policy(policy) && !task_has_dl_policy(p) && !__dl_overflow(dl_b, cpus, 0, new_bw)) {
		/* Left the policy recently and still counted until its 0-lag time: count it once. */
		if (hrtimer_active(&p->dl.inactive_timer))
			__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		err = 0;
	} else if (dl_policy(policy) && task_has_dl_policy(p) && !__dl_overflow(dl_b, cpus, p->dl.dl_bw, new_bw)) {
		__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		dl_change_utilization(p, new_bw);
		err = 0;
	} else if (!dl_policy(policy) && task_has_dl_policy(p)) {
		/* Released at the 0-lag time, by switched_from_dl. */
		err = 0;
	}
	return err;
}

void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ? attr->sched_period : dl_se->dl_deadline;
	dl_se->flags = (unsigned int)attr->sched_flags;
	dl_se->dl_bw = to_ratio(dl_se->dl_period, dl_se->dl_runtime);
	dl_se->dl_density = to_ratio(dl_se->dl_deadline, dl_se->dl_runtime);
}

void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	attr->sched_priority = p->rt_priority;
	attr->sched_runtime = dl_se->dl_runtime;
	attr->sched_deadline = dl_se->dl_deadline;
	attr->sched_period = dl_se->dl_period;
	/* Added to what the caller filled in (the reset-on-fork flag). */
	attr->sched_flags |= dl_se->flags;
}

bool __checkparam_dl(const struct sched_attr *attr)
{
	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return true;

	if (attr->sched_deadline == 0)
		return false;

	/* The budget arithmetic drops the low DL_SCALE bits: less would be no budget at all. */
	if (attr->sched_runtime < (1ULL << DL_SCALE))
		return false;

	/* The wrap-safe time comparisons need the top bit clear. */
	if ((attr->sched_deadline & (1ULL << 63)) || (attr->sched_period & (1ULL << 63)))
		return false;

	if ((attr->sched_period != 0 && attr->sched_period < attr->sched_deadline) ||
	    attr->sched_deadline < attr->sched_runtime)
		return false;

	return true;
}

void __dl_clear_params(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;

	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
	dl_se->dl_density = 0;

	dl_se->dl_throttled = 0;
	dl_se->dl_yielded = 0;
	dl_se->dl_non_contending = 0;
	dl_se->dl_overrun = 0;
}

bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;

	return dl_se->dl_runtime != attr->sched_runtime || dl_se->dl_deadline != attr->sched_deadline ||
	       dl_se->dl_period != attr->sched_period || dl_se->flags != (unsigned int)attr->sched_flags;
}

/* An affinity change must keep a deadline task's whole root domain while admission is on. */
bool dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask)
{
	if (!task_has_dl_policy(p) || !dl_bandwidth_enabled())
		return true;

	rcu_read_guard guard;
	return cpumask_subset(&task_rq(p)->rd->span, mask);
}

void dl_add_task_root_domain(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;
	struct dl_bw *dl_b;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	if (dl_task(p)) {
		dl_b = &rq->rd->dl_bw;
		raw_spin_guard guard(&dl_b->lock);
		__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(&rq->rd->span));
	}
	task_rq_unlock(rq, p, &rf);
}

void dl_clear_root_domain(struct root_domain *rd)
{
	raw_spin_irqsave_guard guard(&rd->dl_bw.lock);
	rd->dl_bw.total_bw = 0;
}

int dl_task_can_attach(struct task_struct *p, const struct cpumask *cs_cpus_allowed)
{
	unsigned int dest_cpu = (unsigned int)cpumask_next_and(-1, cpu_active_mask, cs_cpus_allowed);
	struct dl_bw *dl_b;
	int cpus, ret;

	/* No active CPU to go to: the set cannot hold the task. */
	if (dest_cpu >= nr_cpu_ids)
		return -EBUSY;

	rcu_read_lock_sched();
	dl_b = dl_bw_of((int)dest_cpu);
	{
		raw_spin_irqsave_guard guard(&dl_b->lock);
		cpus = dl_bw_cpus((int)dest_cpu);
		if (__dl_overflow(dl_b, cpus, 0, p->dl.dl_bw)) {
			ret = -EBUSY;
		} else {
			/* Reserved now; the source releases it when the task moves (set_cpus_allowed_dl). */
			__dl_add(dl_b, p->dl.dl_bw, cpus);
			ret = 0;
		}
	}
	rcu_read_unlock_sched();
	return ret;
}

int dl_cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	unsigned int cur_cpu = cpumask_first(cur);
	unsigned int trial_cpus = cpumask_weight(trial);
	struct dl_bw *cur_dl_b;
	int ret = 1;

	if (cur_cpu >= nr_cpu_ids)
		return 1;

	rcu_read_lock_sched();
	cur_dl_b = dl_bw_of((int)cur_cpu);
	{
		raw_spin_irqsave_guard guard(&cur_dl_b->lock);
		if (cur_dl_b->bw != (u64)-1 && cur_dl_b->bw * trial_cpus < cur_dl_b->total_bw)
			ret = 0;
	}
	rcu_read_unlock_sched();
	return ret;
}

bool dl_cpu_busy(unsigned int cpu)
{
	struct dl_bw *dl_b;
	bool overflow;

	rcu_read_lock_sched();
	dl_b = dl_bw_of((int)cpu);
	{
		raw_spin_irqsave_guard guard(&dl_b->lock);
		overflow = __dl_overflow(dl_b, dl_bw_cpus((int)cpu), 0, 0);
	}
	rcu_read_unlock_sched();
	return overflow;
}
