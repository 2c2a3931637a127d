/*
 * The fair class on a fake run queue: the weighted arithmetic against
 * tables, placement, the timeline, the pick with its buddies, tick and
 * wake-up preemption, fork placement and the tunables' CPU scaling.
 *
 * The class file is compiled into this test, so its internal functions
 * are reachable; the few core helpers it calls are the small stand-ins
 * below (one run queue, the clock moved by hand, reschedule requests
 * counted).
 */
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "host_names.h"
#include "../../kernel/sched/fair.cpp"

/* ---- Stand-ins for the core ---- */

DEFINE_PER_CPU(struct rq, runqueues);

#define SCHED_FEATURES_DEFAULT 0x3f6b3bu
unsigned int sysctl_sched_features = SCHED_FEATURES_DEFAULT;

const struct sched_class idle_sched_class = {};

static int resched_count;
static int hrtick_armed;
static bool stats_on;

bool schedstat_enabled(void)
{
	return stats_on;
}

void resched_curr(struct rq *rq)
{
	resched_count++;
	if (rq->curr)
		set_tsk_need_resched(rq->curr);
}

void update_rq_clock(struct rq *rq)
{
	rq->clock_update_flags |= RQCF_UPDATED;
}

void add_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running += count;
}

void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else
		resched_curr(rq);
}

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask) {}

bool hrtimer_active(const struct hrtimer *timer)
{
	return false;
}

void hrtick_start(struct rq *rq, u64 delay)
{
	hrtick_armed++;
}

/* ---- The fixture ---- */

#define MS 1000000ULL
/* Half of 6 ms through the inverse of 2048: 2 ns short of exact. */
#define VSLICE_OF_TWO 2999998ULL

namespace {

struct fair_rq : ::testing::Test {
	struct rq *rq;
	std::vector<std::unique_ptr<task_struct>> tasks;

	void SetUp() override
	{
		rq = this_rq();
		memset(rq, 0, sizeof(*rq));
		raw_spin_lock_init(&rq->lock);
		INIT_LIST_HEAD(&rq->cfs_tasks);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		rq->clock_update_flags = RQCF_UPDATED;
		rq->clock = rq->clock_task = 1000 * MS;
		resched_count = 0;
		hrtick_armed = 0;
		stats_on = false;
		sysctl_sched_features = SCHED_FEATURES_DEFAULT;
		/* One CPU's values, whatever the other tests left online. */
		sysctl_sched_latency = 6 * MS;
		sysctl_sched_min_granularity = 750000;
		sysctl_sched_wakeup_granularity = 1 * MS;
		sched_nr_latency = 8;
	}

	void TearDown() override
	{
		sysctl_sched_child_runs_first = 0;
		sysctl_sched_features = SCHED_FEATURES_DEFAULT;
	}

	void init_task_fields(struct task_struct *p, int nice, int policy)
	{
		p->state = TASK_RUNNING;
		p->policy = policy;
		p->static_prio = p->prio = p->normal_prio = NICE_TO_PRIO(nice);
		p->sched_class = &fair_sched_class;
		INIT_LIST_HEAD(&p->se.group_node);
		RB_CLEAR_NODE(&p->se.run_node);
		p->se.cfs_rq = &rq->cfs;
		if (policy == SCHED_IDLE)
			update_load_set(&p->se.load, scale_load(WEIGHT_IDLEPRIO));
		else
			update_load_set(&p->se.load, scale_load(sched_prio_to_weight[nice + 20]));
		init_entity_runnable_average(&p->se);
	}

	struct task_struct *make(int nice = 0, int policy = SCHED_NORMAL)
	{
		tasks.push_back(std::make_unique<task_struct>());
		struct task_struct *p = tasks.back().get();
		init_task_fields(p, nice, policy);
		return p;
	}

	/* Queued as a new task is: relative time 0 made absolute. */
	void enqueue(struct task_struct *p, int flags = 0)
	{
		fair_sched_class.enqueue_task(rq, p, flags);
		p->on_rq = ON_RQ_QUEUED;
	}

	void dequeue(struct task_struct *p, int flags)
	{
		fair_sched_class.dequeue_task(rq, p, flags);
		p->on_rq = (flags & DEQ_SLEEP) ? 0 : p->on_rq;
	}

	/* The pick as the core's fast path does it. */
	struct task_struct *pick(struct task_struct *prev)
	{
		struct task_struct *next = pick_next_task_fair(rq, prev, nullptr);
		if (prev)
			clear_tsk_need_resched(prev);
		rq->curr = next;
		return next;
	}

	/* Two nice-0 tasks shared the CPU for @ns; the one waiting is returned. */
	struct task_struct *two_shared_for(u64 ns)
	{
		struct task_struct *a = make(0), *b = make(0);
		enqueue(a);
		enqueue(b);
		pick(nullptr);
		run(ns, MS);
		return rq->curr == a ? b : a;
	}

	void advance(u64 ns)
	{
		rq->clock += ns;
		rq->clock_task += ns;
	}

	/*
	 * Runs the queue for @total ns in ticks of @tick ns: charge the
	 * current task, tick it, and switch when the class asks.
	 */
	void run(u64 total, u64 tick)
	{
		if (!rq->curr)
			pick(nullptr);
		for (u64 t = 0; t < total; t += tick) {
			advance(tick);
			fair_sched_class.task_tick(rq, rq->curr, 0);
			if (test_tsk_need_resched(rq->curr))
				pick(rq->curr);
		}
		fair_sched_class.update_curr(rq);
	}
};

} // namespace

/* ---- Weights and virtual time ---- */

TEST(fair_arith, calc_delta_fair_against_table)
{
	/* nice, real ns, virtual ns: the division-free result, which may fall a few ns short of exact. */
	static const struct {
		int nice;
		u64 delta;
		u64 want;
	} cases[] = {
		{-20, 1000000, 11536},     {-20, 123456789, 1424271},  {-10, 4000000, 428990},
		{-5, 1000000, 328099},     {-1, 4000000, 3207516},     {-1, 123456789, 98997427},
		{0, 4000000, 4000000},     {0, 123456789, 123456789},  {1, 123456789, 154170399},
		{5, 1000000, 3056716},     {5, 4000000, 12226864},     {10, 123456789, 1149270465},
		{19, 1000000, 68266666},   {19, 123456789, 8427983460},
	};
	for (const auto &c : cases) {
		struct sched_entity se = {};
		update_load_set(&se.load, scale_load(sched_prio_to_weight[c.nice + 20]));
		EXPECT_EQ(c.want, calc_delta_fair(c.delta, &se)) << "nice " << c.nice << " delta " << c.delta;
		/* Never far from delta * 1024 / weight. */
		u64 exact = c.delta * 1024 / sched_prio_to_weight[c.nice + 20];
		EXPECT_LE(c.want, exact);
		EXPECT_LE(exact - c.want, exact >> 20);
	}
}

TEST(fair_arith, inverse_weight_is_cached_and_cleared_by_weight_changes)
{
	struct load_weight lw = {};
	update_load_set(&lw, scale_load(335));
	EXPECT_EQ(0u, lw.inv_weight);
	__calc_delta(MS, NICE_0_LOAD, &lw);
	EXPECT_EQ(0xffffffffu / 335, lw.inv_weight);

	/* A cached inverse is used as is, even if it is not the computed one. */
	lw.inv_weight = 12820798;
	__calc_delta(MS, NICE_0_LOAD, &lw);
	EXPECT_EQ(12820798u, lw.inv_weight);

	update_load_add(&lw, scale_load(1024));
	EXPECT_EQ(0u, lw.inv_weight);
	__calc_delta(MS, NICE_0_LOAD, &lw);
	EXPECT_EQ(0xffffffffu / 1359, lw.inv_weight);
	update_load_sub(&lw, scale_load(1024));
	EXPECT_EQ(0u, lw.inv_weight);

	/* The ends: an empty weight and one too heavy for 32 bits. */
	struct load_weight empty = {};
	__calc_delta(MS, NICE_0_LOAD, &empty);
	EXPECT_EQ(0xffffffffu, empty.inv_weight);
	struct load_weight heavy = {};
	update_load_set(&heavy, 0xffffffffUL << 10);
	__calc_delta(MS, NICE_0_LOAD, &heavy);
	EXPECT_EQ(1u, heavy.inv_weight);
}

TEST(fair_arith, sched_period_stretches_past_nr_latency)
{
	static const struct {
		unsigned long nr;
		u64 want;
	} cases[] = {
		{1, 6 * MS}, {2, 6 * MS}, {8, 6 * MS}, {9, 6750000}, {10, 7500000}, {16, 12 * MS},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.want, __sched_period(c.nr)) << c.nr;
}

/* ---- Slices on a queue ---- */

TEST_F(fair_rq, sched_slice_shares_the_period_by_weight)
{
	/* n - 1 nice-0 tasks and one probe of the given nice value, all queued. */
	for (int nice : {-10, 0, 5, 19}) {
		for (unsigned int n = 1; n <= 10; n++) {
			SetUp();
			tasks.clear();
			for (unsigned int i = 0; i + 1 < n; i++)
				enqueue(make(0));
			struct task_struct *probe = make(nice);

			/* Not yet queued: counted in as if it were. */
			u64 before = sched_slice(&rq->cfs, &probe->se);
			enqueue(probe);
			u64 slice = sched_slice(&rq->cfs, &probe->se);
			EXPECT_EQ(before, slice) << "nice " << nice << " n " << n;

			u64 period = n <= 8 ? 6 * MS : n * 750000ULL;
			u64 total = (n - 1) * 1024ULL + sched_prio_to_weight[nice + 20];
			double exact = (double)period * sched_prio_to_weight[nice + 20] / (double)total;
			EXPECT_NEAR(exact, (double)slice, exact * 1e-5 + 2) << "nice " << nice << " n " << n;
		}
	}
}

TEST_F(fair_rq, nine_tasks_get_the_minimum_granularity_each)
{
	for (int i = 0; i < 9; i++)
		enqueue(make(0));
	struct task_struct *p = tasks[0].get();
	EXPECT_NEAR(750000.0, (double)sched_slice(&rq->cfs, &p->se), 10.0);
	/* Two tasks: half a latency period each. */
	SetUp();
	tasks.clear();
	enqueue(make(0));
	enqueue(make(0));
	EXPECT_NEAR(3000000.0, (double)sched_slice(&rq->cfs, &tasks[0]->se), 10.0);
}

TEST_F(fair_rq, rr_interval_is_the_slice_in_jiffies)
{
	struct task_struct *p = make(0);
	EXPECT_EQ(0u, fair_sched_class.get_rr_interval(rq, p));
	enqueue(p);
	/* 6 ms alone: one 4 ms jiffy. */
	EXPECT_EQ(1u, fair_sched_class.get_rr_interval(rq, p));
	sysctl_sched_latency = 24 * MS;
	EXPECT_EQ(5u, fair_sched_class.get_rr_interval(rq, p));
	sysctl_sched_latency = 6 * MS;
}

/* ---- Placement ---- */

TEST_F(fair_rq, place_entity_for_new_and_waking_entities)
{
	const u64 min = 500 * MS;
	struct task_struct *other = make(0);
	enqueue(other);
	rq->cfs.min_vruntime = min;

	static const struct {
		const char *what;
		int initial;
		unsigned int features_off;
		s64 start; /* vruntime relative to min_vruntime before placement */
		s64 want;  /* after */
	} cases[] = {
		/* New, one virtual slice behind: 3 ms of two nice-0 tasks, by the division-free scaling. */
		{"new", 1, 0, 0, VSLICE_OF_TWO},
		{"new, already further", 1, 0, 10 * MS, 10 * MS},
		{"new without start debit", 1, 1u << __SCHED_FEAT_START_DEBIT, -(s64)(20 * MS), 0},
		/* Waking after a long sleep: half a latency period of credit, no more. */
		{"long sleep", 0, 0, -(s64)(100 * MS), -(s64)(3 * MS)},
		{"short sleep", 0, 0, -(s64)(1 * MS), -(s64)(1 * MS)},
		{"ahead", 0, 0, 2 * MS, 2 * MS},
		{"long sleep, not gentle", 0, 1u << __SCHED_FEAT_GENTLE_FAIR_SLEEPERS, -(s64)(100 * MS),
		 -(s64)(6 * MS)},
		/* Far ahead by more than half the u64 range reads as behind. */
		{"wrapped", 0, 0, (s64)0x8000000000000000ULL, -(s64)(3 * MS)},
	};
	for (const auto &c : cases) {
		sysctl_sched_features = SCHED_FEATURES_DEFAULT & ~c.features_off;
		struct task_struct *p = make(0);
		p->se.vruntime = min + (u64)c.start;
		place_entity(&rq->cfs, &p->se, c.initial);
		EXPECT_EQ(c.want, (s64)(p->se.vruntime - min)) << c.what;
	}
}

/* ---- Timeline and min_vruntime ---- */

TEST_F(fair_rq, equal_virtual_times_are_served_in_arrival_order)
{
	struct task_struct *a = make(0), *b = make(0), *c = make(0);
	enqueue(a);
	enqueue(b);
	enqueue(c);
	EXPECT_EQ(a->se.vruntime, c->se.vruntime);
	EXPECT_EQ(a, pick(nullptr));
	dequeue(a, DEQ_SLEEP);
	EXPECT_EQ(b, pick(a));
	dequeue(b, DEQ_SLEEP);
	EXPECT_EQ(c, pick(b));
	EXPECT_EQ(1u, rq->cfs.nr_running);
	EXPECT_EQ(1u, rq->nr_running);
}

TEST_F(fair_rq, min_vruntime_wraps_and_order_holds_across_the_wrap)
{
	EXPECT_EQ(0xfffffffffff00000ULL, rq->cfs.min_vruntime);
	struct task_struct *a = make(0);
	enqueue(a);
	pick(nullptr);
	/* 1.5 ms of nice-0 virtual time carries min_vruntime past zero. */
	advance(1500000);
	fair_sched_class.update_curr(rq);
	EXPECT_EQ(1500000ULL - (1ULL << 20), rq->cfs.min_vruntime);

	/* Entities on both sides of the wrap still order by signed difference. */
	struct task_struct *before = make(0), *after = make(0);
	/* Relative times: "before" lands just below zero, "after" above the new min_vruntime. */
	before->se.vruntime = (u64)-(s64)(200000) - rq->cfs.min_vruntime;
	after->se.vruntime = 100000;
	enqueue(after);
	enqueue(before);
	EXPECT_EQ(&before->se, __pick_first_entity(&rq->cfs));
	/* min_vruntime never moves back, though the leftmost is behind it. */
	u64 min = rq->cfs.min_vruntime;
	update_min_vruntime(&rq->cfs);
	EXPECT_EQ(min, rq->cfs.min_vruntime);
}

TEST_F(fair_rq, save_restore_keeps_vruntime_and_min_vruntime)
{
	struct task_struct *waiting = two_shared_for(20 * MS);
	u64 v = waiting->se.vruntime;
	u64 min = rq->cfs.min_vruntime;

	dequeue(waiting, DEQ_SAVE);
	EXPECT_EQ(min, rq->cfs.min_vruntime);
	enqueue(waiting, ENQ_RESTORE);
	EXPECT_EQ(v, waiting->se.vruntime);

	/* A move dequeue leaves with time relative to the queue it left. */
	dequeue(waiting, DEQ_SAVE | DEQ_MOVE);
	EXPECT_EQ(v - min, waiting->se.vruntime);
	u64 new_min = rq->cfs.min_vruntime;
	enqueue(waiting, ENQ_RESTORE | ENQ_MOVE);
	EXPECT_EQ(v - min + new_min, waiting->se.vruntime);
}

TEST_F(fair_rq, the_running_task_keeps_its_time_across_an_attribute_change)
{
	two_shared_for(10 * MS);
	struct task_struct *curr = rq->curr;
	u64 v = curr->se.vruntime;
	/* Time passes on both sides of the save/restore pair and is charged once each. */
	advance(MS);
	dequeue(curr, DEQ_SAVE);
	advance(MS);
	enqueue(curr, ENQ_RESTORE);
	EXPECT_EQ(v + 2 * MS, curr->se.vruntime);
	EXPECT_EQ(&curr->se, rq->cfs.curr);
	EXPECT_EQ(2u, rq->cfs.nr_running);
}

/* ---- Sharing the CPU at the tick ---- */

TEST_F(fair_rq, two_nice0_tasks_alternate_in_half_periods)
{
	struct task_struct *a = make(0), *b = make(0);
	enqueue(a);
	enqueue(b);
	run(600 * MS, 500000);
	u64 ra = a->se.sum_exec_runtime, rb = b->se.sum_exec_runtime;
	EXPECT_EQ(600 * MS, ra + rb);
	EXPECT_NEAR((double)ra, (double)rb, 4.0 * MS);
	/* A slice of 3 ms, seen at 0.5 ms ticks: runs of 3.5 ms at most. */
	EXPECT_LE(rq->curr->se.sum_exec_runtime - rq->curr->se.prev_sum_exec_runtime, 3500000ULL);
}

TEST_F(fair_rq, nice0_and_nice5_share_1024_to_335)
{
	struct task_struct *a = make(0), *b = make(5);
	enqueue(a);
	enqueue(b);
	run(2000 * MS, 250000);
	double ratio = (double)a->se.sum_exec_runtime / (double)b->se.sum_exec_runtime;
	EXPECT_NEAR(1024.0 / 335.0, ratio, 0.05);
	/* Equal virtual time is what the split keeps. */
	EXPECT_NEAR((double)a->se.vruntime, (double)b->se.vruntime, 6.0 * MS);
}

TEST_F(fair_rq, no_tick_preemption_before_the_minimum_granularity)
{
	struct task_struct *a = make(0), *b = make(0);
	enqueue(a);
	enqueue(b);
	struct task_struct *curr = pick(nullptr);
	/* Far ahead in virtual time, but it has only just started running. */
	curr->se.vruntime += 50 * MS;
	advance(700000);
	fair_sched_class.task_tick(rq, curr, 0);
	EXPECT_EQ(0, resched_count);
	advance(100000);
	fair_sched_class.task_tick(rq, curr, 0);
	EXPECT_EQ(1, resched_count);
}

/* ---- Wake-up preemption ---- */

TEST_F(fair_rq, wakeup_preemption_needs_more_than_the_granularity)
{
	static const struct {
		const char *what;
		int curr_policy;
		int woken_policy;
		s64 lead; /* how far the woken task's vruntime is below the current one's */
		bool preempts;
	} cases[] = {
		{"1.5 ms ahead", SCHED_NORMAL, SCHED_NORMAL, 1500000, true},
		{"just past the granularity", SCHED_NORMAL, SCHED_NORMAL, 1000001, true},
		{"at the granularity", SCHED_NORMAL, SCHED_NORMAL, 1000000, false},
		{"0.5 ms ahead", SCHED_NORMAL, SCHED_NORMAL, 500000, false},
		{"behind", SCHED_NORMAL, SCHED_NORMAL, -(s64)MS, false},
		{"batch, far ahead", SCHED_NORMAL, SCHED_BATCH, 10 * MS, false},
		{"idle policy, far ahead", SCHED_NORMAL, SCHED_IDLE, 10 * MS, false},
		{"over an idle-policy task, behind", SCHED_IDLE, SCHED_NORMAL, -(s64)(10 * MS), true},
		{"idle over idle, behind", SCHED_IDLE, SCHED_IDLE, -(s64)(10 * MS), false},
	};
	for (const auto &c : cases) {
		SetUp();
		tasks.clear();
		struct task_struct *curr = make(0, c.curr_policy);
		enqueue(curr);
		pick(nullptr);
		struct task_struct *p = make(0, c.woken_policy);
		enqueue(p);
		p->se.vruntime = curr->se.vruntime - (u64)c.lead;
		fair_sched_class.check_preempt_curr(rq, p, 0);
		EXPECT_EQ(c.preempts, test_tsk_need_resched(curr)) << c.what;
		/* The woken task is the next buddy exactly when it preempts. */
		EXPECT_EQ(c.preempts && c.curr_policy != SCHED_IDLE, rq->cfs.next == &p->se) << c.what;
	}
}

TEST_F(fair_rq, a_sleeper_preempts_a_long_runner_when_it_wakes)
{
	/* Whichever runs, the other sleeps for 100 ms while the first runs alone. */
	struct task_struct *second = two_shared_for(2 * MS);
	struct task_struct *first = rq->curr;
	dequeue(second, DEQ_SLEEP);
	run(100 * MS, MS);
	EXPECT_EQ(first, rq->curr);

	resched_count = 0;
	enqueue(second, ENQ_WAKEUP);
	/* Placed half a latency period behind, more than a granularity before the runner. */
	EXPECT_EQ((s64)-3000000, (s64)(second->se.vruntime - rq->cfs.min_vruntime));
	fair_sched_class.check_preempt_curr(rq, second, 0);
	EXPECT_EQ(1, resched_count);
	EXPECT_EQ(second, pick(first));
}

/* ---- Buddies and yield ---- */

TEST_F(fair_rq, a_yielder_is_skipped_unless_the_next_is_too_far_behind)
{
	for (s64 gap : {500000LL, 2000000LL}) {
		SetUp();
		tasks.clear();
		struct task_struct *a = make(0), *b = make(0), *c = make(0);
		enqueue(a);
		enqueue(b);
		enqueue(c);
		EXPECT_EQ(a, pick(nullptr));
		b->se.vruntime = a->se.vruntime + (u64)gap;
		c->se.vruntime = a->se.vruntime + 10 * MS;
		/* Reorder the tree after changing the keys by hand. */
		dequeue(b, DEQ_SAVE);
		enqueue(b, ENQ_RESTORE);
		dequeue(c, DEQ_SAVE);
		enqueue(c, ENQ_RESTORE);

		fair_sched_class.yield_task(rq);
		EXPECT_EQ(&a->se, rq->cfs.skip);
		struct task_struct *next = pick(a);
		EXPECT_EQ(gap < 1000000 ? b : a, next) << gap;
		/* Picked again regardless, the yielder's skip mark is spent. */
		if (next == a) {
			EXPECT_EQ(nullptr, rq->cfs.skip);
		}
	}
}

TEST_F(fair_rq, buddies_win_only_within_a_wakeup_granularity_of_the_leftmost)
{
	static const struct {
		const char *what;
		char next; /* 'y', 'z' or none */
		char last;
		char want;
	} cases[] = {
		/* y is 0.5 ms behind the leftmost x, z is 2 ms behind. */
		{"next near", 'y', 0, 'y'},
		{"next far", 'z', 0, 'x'},
		{"last near, next far", 'z', 'y', 'y'},
		{"last far", 0, 'z', 'x'},
	};
	for (const auto &c : cases) {
		SetUp();
		tasks.clear();
		struct task_struct *x = make(0), *y = make(0), *z = make(0);
		y->se.vruntime = 500000;
		z->se.vruntime = 2 * MS;
		enqueue(x);
		enqueue(y);
		enqueue(z);
		if (c.next)
			set_next_buddy(c.next == 'y' ? &y->se : &z->se);
		if (c.last)
			set_last_buddy(c.last == 'y' ? &y->se : &z->se);
		struct task_struct *picked = pick(nullptr);
		EXPECT_EQ(c.want == 'x' ? x : y, picked) << c.what;
	}
	/* Both near: next wins over last. */
	SetUp();
	tasks.clear();
	struct task_struct *x = make(0), *y = make(0), *z = make(0);
	y->se.vruntime = 500000;
	z->se.vruntime = 800000;
	enqueue(x);
	enqueue(y);
	enqueue(z);
	set_last_buddy(&y->se);
	set_next_buddy(&z->se);
	EXPECT_EQ(z, pick(nullptr));
	EXPECT_EQ(nullptr, rq->cfs.next);
}

TEST_F(fair_rq, yield_alone_marks_nothing_and_yield_to_favours_the_target)
{
	struct task_struct *a = make(0);
	enqueue(a);
	pick(nullptr);
	fair_sched_class.yield_task(rq);
	EXPECT_EQ(nullptr, rq->cfs.skip);

	struct task_struct *b = make(0), *c = make(0);
	EXPECT_FALSE(fair_sched_class.yield_to_task(rq, b, false));
	enqueue(b);
	enqueue(c);
	EXPECT_TRUE(fair_sched_class.yield_to_task(rq, c, false));
	EXPECT_EQ(&c->se, rq->cfs.next);
	EXPECT_EQ(&a->se, rq->cfs.skip);
	EXPECT_EQ(c, pick(a));
}

TEST_F(fair_rq, a_used_up_slice_loses_its_buddy_favour)
{
	two_shared_for(0);
	struct task_struct *curr = rq->curr;
	set_next_buddy(&curr->se);
	advance(4 * MS);
	fair_sched_class.task_tick(rq, curr, 0);
	EXPECT_TRUE(test_tsk_need_resched(curr));
	EXPECT_EQ(nullptr, rq->cfs.next);
	EXPECT_NE(curr, pick(curr));
}

TEST_F(fair_rq, buddies_refuse_idle_policy_tasks)
{
	struct task_struct *a = make(0), *idle = make(0, SCHED_IDLE);
	enqueue(a);
	enqueue(idle);
	set_next_buddy(&idle->se);
	set_last_buddy(&idle->se);
	EXPECT_EQ(nullptr, rq->cfs.next);
	EXPECT_EQ(nullptr, rq->cfs.last);
}

/* ---- The pick with nothing to run ---- */

TEST_F(fair_rq, empty_pick_without_token_returns_none_and_with_a_higher_class_retries)
{
	EXPECT_EQ(nullptr, pick_next_task_fair(rq, nullptr, nullptr));
	EXPECT_EQ(0u, rq->idle_stamp);

	bool was_active = cpu_active(0);
	set_cpu_active(0, true);
	struct rq_flags rf = {};
	EXPECT_EQ(nullptr, pick_next_task_fair(rq, nullptr, &rf));
	EXPECT_EQ(rq->clock, rq->idle_stamp);
	/* A real-time task counted in the rq but not in the fair queue. */
	rq->nr_running = 1;
	EXPECT_EQ(RETRY_TASK, pick_next_task_fair(rq, nullptr, &rf));
	EXPECT_EQ(1, fair_sched_class.balance(rq, nullptr, &rf));
	set_cpu_active(0, was_active);
}

/* ---- Fork ---- */

TEST_F(fair_rq, fork_places_the_child_and_child_runs_first_swaps)
{
	for (unsigned int first : {0u, 1u}) {
		SetUp();
		tasks.clear();
		sysctl_sched_child_runs_first = first;
		struct task_struct *parent = current;
		/* The test thread's own task plays the parent; it is given back as it was. */
		std::unique_ptr<task_struct> saved = std::make_unique<task_struct>();
		memcpy(saved.get(), parent, sizeof(*parent));
		init_task_fields(parent, 0, SCHED_NORMAL);
		parent->se.vruntime = 0;
		parent->se.on_rq = 0;
		parent->on_rq = 0;
		enqueue(parent);
		pick(nullptr);
		advance(MS);
		clear_tsk_need_resched(parent);

		struct task_struct *child = make(0);
		fair_sched_class.task_fork(child);
		u64 min = rq->cfs.min_vruntime;
		if (!first) {
			/* One virtual slice behind, relative. */
			EXPECT_EQ(VSLICE_OF_TWO, child->se.vruntime);
			EXPECT_EQ(0, resched_count);
		} else {
			EXPECT_EQ(0u, child->se.vruntime);
			EXPECT_EQ(min + VSLICE_OF_TWO, parent->se.vruntime);
			EXPECT_EQ(1, resched_count);
		}
		/* The first enqueue makes it absolute, without placing it again. */
		enqueue(child);
		EXPECT_EQ(min + (first ? 0 : VSLICE_OF_TWO), child->se.vruntime);

		dequeue(parent, DEQ_SLEEP);
		pick(parent);
		memcpy(parent, saved.get(), sizeof(*parent));
	}
}

/* ---- Weight changes and class switches ---- */

TEST_F(fair_rq, reweight_task_moves_queue_weight_and_stores_the_table_inverse)
{
	struct task_struct *a = make(0), *b = make(0);
	enqueue(a);
	enqueue(b);
	pick(nullptr);
	EXPECT_EQ(2 * NICE_0_LOAD, rq->cfs.load.weight);
	reweight_task(b, 25);
	EXPECT_EQ(NICE_0_LOAD + scale_load(335), rq->cfs.load.weight);
	EXPECT_EQ(NICE_0_LOAD + scale_load(335), rq->cfs.runnable_weight);
	EXPECT_EQ(12820798u, b->se.load.inv_weight);
	EXPECT_EQ(2u, rq->cfs.nr_running);
	/* A task that is not queued changes only itself. */
	struct task_struct *c = make(0);
	reweight_task(c, 0);
	EXPECT_EQ(NICE_0_LOAD + scale_load(335), rq->cfs.load.weight);
	EXPECT_EQ(scale_load(88761), c->se.load.weight);
}

TEST_F(fair_rq, leaving_and_rejoining_the_class_keeps_relative_time)
{
	struct task_struct *sleeper = two_shared_for(50 * MS);
	dequeue(sleeper, DEQ_SLEEP);
	run(100 * MS, MS);

	/* A sleeper switched away leaves with at most a wake-up's credit, relative. */
	fair_sched_class.switched_from(rq, sleeper);
	EXPECT_EQ((u64)-(s64)(3 * MS), sleeper->se.vruntime);
	run(10 * MS, MS);
	fair_sched_class.switched_to(rq, sleeper);
	EXPECT_EQ(rq->cfs.min_vruntime - 3 * MS, sleeper->se.vruntime);
}

TEST_F(fair_rq, prio_change_of_the_current_task_reschedules_only_when_it_drops)
{
	struct task_struct *a = make(0), *b = make(0);
	enqueue(a);
	enqueue(b);
	struct task_struct *curr = pick(nullptr);
	fair_sched_class.prio_changed(rq, curr, curr->prio + 1);
	EXPECT_EQ(0, resched_count);
	fair_sched_class.prio_changed(rq, curr, curr->prio - 1);
	EXPECT_EQ(1, resched_count);
}

TEST_F(fair_rq, migration_makes_a_waking_task_relative)
{
	struct task_struct *a = make(0);
	enqueue(a);
	pick(nullptr);
	run(10 * MS, MS);
	struct task_struct *w = make(0);
	w->se.vruntime = rq->cfs.min_vruntime + 2 * MS;
	w->se.exec_start = 5;
	w->state = TASK_WAKING;
	fair_sched_class.migrate_task_rq(w, 1);
	EXPECT_EQ(2 * MS, w->se.vruntime);
	EXPECT_EQ(0u, w->se.exec_start);
	EXPECT_EQ(0u, w->se.avg.last_update_time);
}

/* ---- Statistics ---- */

TEST_F(fair_rq, statistics_count_waits_runs_sleeps_and_blocks_only_when_on)
{
	stats_on = true;
	struct task_struct *w = two_shared_for(20 * MS);
	struct task_struct *curr = rq->curr;
	struct sched_statistics *st = &curr->se.statistics;

	/* The running task was either running or waiting: the two add up. */
	EXPECT_EQ(20 * MS, st->wait_sum + curr->se.sum_exec_runtime);
	EXPECT_GE(st->wait_count, 2u);
	EXPECT_EQ(MS, st->exec_max);
	EXPECT_GE(st->slice_max, 3 * MS);
	EXPECT_EQ(20 * MS, rq->cfs.exec_clock);

	/* An interruptible sleep of 5 ms, then an uninterruptible one of 7 ms in I/O wait. */
	w->state = TASK_INTERRUPTIBLE;
	dequeue(w, DEQ_SLEEP);
	run(5 * MS, MS);
	w->state = TASK_RUNNING;
	enqueue(w, ENQ_WAKEUP);
	EXPECT_EQ(5 * MS, w->se.statistics.sleep_max);
	EXPECT_EQ(0u, w->se.statistics.sleep_start);
	w->state = TASK_UNINTERRUPTIBLE;
	w->in_iowait = 1;
	dequeue(w, DEQ_SLEEP);
	run(7 * MS, MS);
	w->state = TASK_RUNNING;
	enqueue(w, ENQ_WAKEUP);
	EXPECT_EQ(7 * MS, w->se.statistics.block_max);
	EXPECT_EQ(7 * MS, w->se.statistics.iowait_sum);
	EXPECT_EQ(1u, w->se.statistics.iowait_count);
	EXPECT_EQ((s64)(12 * MS), w->se.statistics.sum_sleep_runtime);

	/* Off, nothing is recorded. */
	SetUp();
	tasks.clear();
	struct task_struct *x = two_shared_for(20 * MS);
	x->state = TASK_INTERRUPTIBLE;
	dequeue(x, DEQ_SLEEP);
	struct sched_statistics zero = {};
	EXPECT_EQ(0, memcmp(&zero, &x->se.statistics, sizeof(zero)));
	EXPECT_EQ(0, memcmp(&zero, &rq->curr->se.statistics, sizeof(zero)));
	EXPECT_EQ(0u, rq->cfs.exec_clock);
}

/* ---- Tunables ---- */

TEST(fair_tunables, scaling_by_online_cpus)
{
	unsigned int saved_online[NR_CPUS];
	unsigned int n = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS && cpu < 16; cpu++)
		saved_online[n++] = cpu_online(cpu);

	static const struct {
		unsigned int cpus;
		unsigned int mode;
		unsigned int factor;
	} cases[] = {
		{1, SCHED_TUNABLESCALING_LOG, 1},    {2, SCHED_TUNABLESCALING_LOG, 2},
		{3, SCHED_TUNABLESCALING_LOG, 2},    {4, SCHED_TUNABLESCALING_LOG, 3},
		{7, SCHED_TUNABLESCALING_LOG, 3},    {8, SCHED_TUNABLESCALING_LOG, 4},
		{16, SCHED_TUNABLESCALING_LOG, 4},   {4, SCHED_TUNABLESCALING_NONE, 1},
		{4, SCHED_TUNABLESCALING_LINEAR, 4}, {16, SCHED_TUNABLESCALING_LINEAR, 8},
		{4, 7, 3},
	};
	for (const auto &c : cases) {
		for (unsigned int cpu = 0; cpu < 16; cpu++)
			set_cpu_online(cpu, cpu < c.cpus);
		sysctl_sched_tunable_scaling = c.mode;
		sched_init_granularity();
		EXPECT_EQ(c.factor * 6000000U, sysctl_sched_latency) << c.cpus << " cpus, mode " << c.mode;
		EXPECT_EQ(c.factor * 750000U, sysctl_sched_min_granularity) << c.cpus;
		EXPECT_EQ(c.factor * 1000000U, sysctl_sched_wakeup_granularity) << c.cpus;
		EXPECT_EQ(8u, sched_nr_latency);
	}
	/* A CPU going offline rescales too. */
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
	set_cpu_online(3, false);
	fair_sched_class.rq_offline(this_rq());
	EXPECT_EQ(2 * 6000000U, sysctl_sched_latency);

	for (unsigned int cpu = 0; cpu < n; cpu++)
		set_cpu_online(cpu, saved_online[cpu]);
	sched_init_granularity();
}
