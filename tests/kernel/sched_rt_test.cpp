/*
 * Real-time threads on the boot CPU: a woken FIFO thread preempts a fair
 * one at once; round-robin threads of one priority take turns of one
 * slice each under the simulated tick; a lower FIFO thread never runs
 * while a higher one is runnable, even when that one yields.
 */
#include <vtest.h>
#include <vemro/errno.h>
#include "sched_test_helpers.h"
#include "../../kernel/sched/sched.h"

namespace {

/* A thread that sleeps until released, so that its policy can be changed while it is off the queue. */
struct gate {
	volatile bool open;
	volatile bool parked;
};

void wait_at(struct gate *g)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		__atomic_store_n(&g->parked, true, __ATOMIC_SEQ_CST);
		if (__atomic_load_n(&g->open, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* Waits until @p sleeps at its gate and is off the run queue. */
void wait_parked(struct task_struct *p, struct gate *g)
{
	while (!__atomic_load_n(&g->parked, __ATOMIC_SEQ_CST) || READ_ONCE(p->on_rq) || READ_ONCE(p->on_cpu))
		schedule_timeout_uninterruptible(1);
}

/*
 * Gives a sleeping task a real-time policy: through the policy call, or,
 * until that is built, by setting what it sets on a task that is not
 * queued (no class has to be told).
 */
int make_rt(struct task_struct *p, int policy, int rt_prio)
{
	struct sched_param sp = {rt_prio};
	int ret = sched_setscheduler_nocheck(p, policy, &sp);
	if (ret != -ENOSYS)
		return ret;

	raw_spin_irqsave_guard pi(&p->pi_lock);
	struct rq *rq = task_rq(p);
	raw_spin_guard rg(&rq->lock);
	if (task_on_rq_queued(p) || task_current(rq, p))
		return -EBUSY;
	p->policy = (unsigned int)policy;
	p->rt_priority = (unsigned int)rt_prio;
	p->normal_prio = p->prio = MAX_RT_PRIO - 1 - rt_prio;
	p->sched_class = &rt_sched_class;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	return 0;
}

/* The FIFO thread notes that it ran. */
struct preempt_case {
	struct gate g;
	volatile int ran;
};

int fifo_marker(void *arg)
{
	struct preempt_case *c = (struct preempt_case *)arg;
	wait_at(&c->g);
	__atomic_store_n(&c->ran, 1, __ATOMIC_SEQ_CST);
	return 0;
}

} // namespace

VTEST(sched_rt, fifo_preempts_fair_at_wakeup)
{
	static struct preempt_case c;
	struct ktest_thread t;

	c = {};
	if (rt_task(current))
		VSKIP("the test runs in a real-time task");
	VASSERT_TRUE(ktest_thread_start(&t, fifo_marker, &c, "rt-marker"));
	wait_parked(t.task, &c.g);
	VASSERT_EQ(0, make_rt(t.task, SCHED_FIFO, 50));

	__atomic_store_n(&c.g.open, true, __ATOMIC_SEQ_CST);
	wake_up_process(t.task);
	/* Marked at the wake-up itself; the first preemption point switches. */
	VEXPECT_TRUE(need_resched());
	VEXPECT_EQ(0, c.ran);
	cond_resched();
	VEXPECT_EQ(1, c.ran);
	ktest_thread_join(&t);
}

namespace {

constexpr int RR_TURNS = 3;
constexpr int RR_SLICE_MS = 20; /* 5 ticks */

struct rr_case {
	struct gate g;
	/* Whose turn ended, and after how many ticks, in order. */
	int log_who[2 * RR_TURNS];
	int log_ticks[2 * RR_TURNS];
	volatile int nlog;
	volatile int stop_on_error;
};

struct rr_side {
	struct rr_case *c;
	int me;
};

int rr_spinner(void *arg)
{
	struct rr_side *s = (struct rr_side *)arg;
	struct rr_case *c = s->c;
	int turns = 0, ticks = 0;

	wait_at(&c->g);
	while (turns < RR_TURNS && !c->stop_on_error) {
		unsigned int before = current->rt.time_slice;
		ktest_sched_tick();
		unsigned int after = current->rt.time_slice;
		if (after == before)
			continue;
		ticks++;
		/* A reload ends the turn (the switch, if any, happened in the tick's preemption point). */
		if (after > before) {
			int n = __atomic_fetch_add(&c->nlog, 1, __ATOMIC_SEQ_CST);
			if (n >= 2 * RR_TURNS) {
				c->stop_on_error = 1;
				break;
			}
			c->log_who[n] = s->me;
			c->log_ticks[n] = ticks;
			ticks = 0;
			turns++;
		}
	}
	return 0;
}

} // namespace

VTEST(sched_rt, round_robin_takes_turns_per_slice)
{
	static struct rr_case c;
	static struct rr_side sides[2];
	struct ktest_thread t[2];
	int old_slice = sysctl_sched_rr_timeslice;

	c = {};
	VASSERT_EQ(0, sched_rr_set_timeslice(RR_SLICE_MS));
	int slice = sched_rr_timeslice;
	VASSERT_EQ(5, slice);

	for (int i = 0; i < 2; i++) {
		sides[i] = {&c, i};
		VASSERT_TRUE(ktest_thread_start(&t[i], rr_spinner, &sides[i], i ? "rr-b" : "rr-a"));
		wait_parked(t[i].task, &c.g);
		VASSERT_EQ(0, make_rt(t[i].task, SCHED_RR, 10));
	}
	__atomic_store_n(&c.g.open, true, __ATOMIC_SEQ_CST);
	wake_up_process(t[0].task);
	wake_up_process(t[1].task);
	ktest_thread_join(&t[0]);
	ktest_thread_join(&t[1]);
	sched_rr_set_timeslice(old_slice);

	VASSERT_EQ(2 * RR_TURNS, c.nlog);
	for (int i = 0; i < 2 * RR_TURNS; i++) {
		/* Strict alternation, first woken first; a full slice each turn. */
		VEXPECT_EQ(i % 2, c.log_who[i]) << "turn " << i;
		VEXPECT_EQ(slice, c.log_ticks[i]) << "turn " << i;
	}
}

namespace {

struct prio_case {
	struct gate g;
	volatile int low_ran;
	volatile int low_seen_by_high;
	volatile int high_done;
	volatile int low_after_high;
};

/* What yield does: to the end of the current task's list, then a switch if anyone else is first. */
void yield_cpu(void)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();

	rq_lock_irqsave(rq, &rf);
	current->sched_class->yield_task(rq);
	resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
	schedule();
}

int high_fifo(void *arg)
{
	struct prio_case *c = (struct prio_case *)arg;
	wait_at(&c->g);
	/* Spins through ticks and yields; the lower thread must not get in. */
	for (int i = 0; i < 200; i++) {
		ktest_sched_tick();
		if (i % 20 == 0)
			yield_cpu();
		if (c->low_ran)
			c->low_seen_by_high = 1;
	}
	__atomic_store_n(&c->high_done, 1, __ATOMIC_SEQ_CST);
	return 0;
}

int low_fifo(void *arg)
{
	struct prio_case *c = (struct prio_case *)arg;
	wait_at(&c->g);
	__atomic_store_n(&c->low_ran, 1, __ATOMIC_SEQ_CST);
	c->low_after_high = c->high_done;
	return 0;
}

} // namespace

VTEST(sched_rt, lower_fifo_waits_for_higher)
{
	static struct prio_case c;
	struct ktest_thread hi, lo;

	c = {};
	VASSERT_TRUE(ktest_thread_start(&lo, low_fifo, &c, "rt-low"));
	VASSERT_TRUE(ktest_thread_start(&hi, high_fifo, &c, "rt-high"));
	wait_parked(lo.task, &c.g);
	wait_parked(hi.task, &c.g);
	VASSERT_EQ(0, make_rt(lo.task, SCHED_FIFO, 20));
	VASSERT_EQ(0, make_rt(hi.task, SCHED_FIFO, 60));

	/* The lower one is woken first; the higher one still runs first and to its end. */
	__atomic_store_n(&c.g.open, true, __ATOMIC_SEQ_CST);
	wake_up_process(lo.task);
	wake_up_process(hi.task);
	ktest_thread_join(&hi);
	ktest_thread_join(&lo);

	VEXPECT_EQ(1, c.low_ran);
	VEXPECT_EQ(0, c.low_seen_by_high);
	VEXPECT_EQ(1, c.low_after_high);
}

namespace {

struct throttle_case {
	struct gate g;
	volatile int stop;
	u64 start;
	/* Budget of this period already used by real-time tasks before the hog. */
	u64 used_before;
};

int fifo_hog(void *arg)
{
	struct throttle_case *c = (struct throttle_case *)arg;
	wait_at(&c->g);
	c->used_before = READ_ONCE(this_rq()->rt.rt_time);
	c->start = sched_clock();
	while (!__atomic_load_n(&c->stop, __ATOMIC_SEQ_CST))
		ktest_sched_tick();
	return 0;
}

} // namespace

/* A FIFO thread that never blocks, alone in its root domain, gets 950 ms and then the fair thread runs. */
VTEST(sched_rt, never_blocking_fifo_is_throttled)
{
	static struct throttle_case c;
	struct ktest_thread t;
	struct rq *rq = this_rq();

	c = {};
	if (!rt_bandwidth_enabled() || cpumask_weight(&rq->rd->span) != 1)
		VSKIP("needs the default bandwidth and a root domain of one CPU");
	VASSERT_TRUE(ktest_thread_start(&t, fifo_hog, &c, "rt-hog"));
	wait_parked(t.task, &c.g);
	VASSERT_EQ(0, make_rt(t.task, SCHED_FIFO, 10));

	__atomic_store_n(&c.g.open, true, __ATOMIC_SEQ_CST);
	wake_up_process(t.task);
	/* Runs again only once the hog is throttled. */
	cond_resched();
	u64 ran = sched_clock() - c.start;
	int throttled = READ_ONCE(rq->rt.rt_throttled);

	__atomic_store_n(&c.stop, 1, __ATOMIC_SEQ_CST);
	ktest_thread_join(&t);

	VEXPECT_EQ(1, throttled);
	/*
	 * The budget, give or take the tick that noticed it; on a loaded host the
	 * virtual CPU can lose some milliseconds around that tick, so the bound
	 * above allows a few more (a wrong budget, such as the whole second, is
	 * still far outside).
	 */
	VEXPECT_GE(ran + c.used_before, 950000000ULL - TICK_NSEC);
	VEXPECT_LT(ran + c.used_before, 950000000ULL + 6 * TICK_NSEC);
	/* The period timer lets it run again: the hog saw the stop and ended. */
	VEXPECT_EQ(0, READ_ONCE(rq->rt.rt_throttled));
}
