/*
 * The deadline class in the running image: parameter checks and the
 * values derived from them, the boot CPU's bandwidth figures under the
 * default real-time limit (0.95 of each second), admission of kernel
 * threads, preemption, throttling until the replenishment timer fires,
 * and fork refused to a deadline task.
 */
#include <vtest.h>
#include <vemro/errno.h>
#include "../../kernel/sched/sched.h"
#include "sched_test_helpers.h"

namespace {

constexpr u64 MS = 1000000;

struct sched_attr dl_attr(u64 runtime, u64 deadline, u64 period, u64 flags = 0)
{
	struct sched_attr attr = {};
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_DEADLINE;
	attr.sched_flags = flags;
	attr.sched_runtime = runtime;
	attr.sched_deadline = deadline;
	attr.sched_period = period;
	return attr;
}

/* Only the deadline entity and a few scalars are used: a zeroed record is enough. */
struct task_struct param_task;

} // namespace

VTEST(sched_dl, parameter_checks)
{
	const struct {
		u64 runtime, deadline, period, flags;
		bool valid;
	} cases[] = {
		{10 * MS, 30 * MS, 100 * MS, 0, true},
		{10 * MS, 30 * MS, 0, 0, true},	   /* period 0: the deadline */
		{1024, 1024, 1024, 0, true},	   /* the smallest budget */
		{1023, 30 * MS, 100 * MS, 0, false}, /* below the budget arithmetic's resolution */
		{31 * MS, 30 * MS, 100 * MS, 0, false},
		{10 * MS, 101 * MS, 100 * MS, 0, false},
		{10 * MS, 0, 100 * MS, 0, false},
		{10 * MS, (1ULL << 63) | 30 * MS, 0, 0, false},
		{10 * MS, 30 * MS, (1ULL << 63) | 100 * MS, 0, false},
		{0, 0, 0, SCHED_FLAG_SUGOV, true}, /* the governor's tasks are not checked */
	};
	for (const auto &c : cases) {
		struct sched_attr attr = dl_attr(c.runtime, c.deadline, c.period, c.flags);
		VEXPECT_EQ(c.valid, __checkparam_dl(&attr)) << "runtime " << c.runtime << ", deadline " << c.deadline
							     << ", period " << c.period;
	}
}

VTEST(sched_dl, parameters_and_derived_bandwidths)
{
	struct task_struct *p = &param_task;
	struct sched_attr attr = dl_attr(10 * MS, 30 * MS, 100 * MS, SCHED_FLAG_RECLAIM);

	__setparam_dl(p, &attr);
	VEXPECT_EQ(100 * MS, p->dl.dl_period);
	VEXPECT_EQ(104857u, p->dl.dl_bw);      /* 0.1 */
	VEXPECT_EQ(349525u, p->dl.dl_density); /* 1/3 */
	VEXPECT_EQ((unsigned int)SCHED_FLAG_RECLAIM, p->dl.flags);
	VEXPECT_FALSE(dl_param_changed(p, &attr));

	/* Reading back adds the flags to what the caller filled in. */
	struct sched_attr out = {};
	out.sched_flags = SCHED_FLAG_RESET_ON_FORK;
	__getparam_dl(p, &out);
	VEXPECT_EQ(10 * MS, out.sched_runtime);
	VEXPECT_EQ(30 * MS, out.sched_deadline);
	VEXPECT_EQ(100 * MS, out.sched_period);
	VEXPECT_EQ((u64)(SCHED_FLAG_RESET_ON_FORK | SCHED_FLAG_RECLAIM), out.sched_flags);

	/* A period of 0 is the deadline. */
	attr = dl_attr(10 * MS, 40 * MS, 0);
	VEXPECT_TRUE(dl_param_changed(p, &attr));
	__setparam_dl(p, &attr);
	VEXPECT_EQ(40 * MS, p->dl.dl_period);
	VEXPECT_EQ(262144u, p->dl.dl_bw);

	/* Clearing keeps only the boost. */
	p->dl.dl_boosted = 1;
	p->dl.dl_throttled = 1;
	p->dl.dl_yielded = 1;
	p->dl.dl_overrun = 1;
	__dl_clear_params(p);
	VEXPECT_EQ(0u, p->dl.dl_runtime + p->dl.dl_deadline + p->dl.dl_period + p->dl.dl_bw + p->dl.dl_density);
	VEXPECT_EQ(0u, (unsigned int)(p->dl.dl_throttled + p->dl.dl_yielded + p->dl.dl_overrun + p->dl.dl_non_contending));
	VEXPECT_EQ(1u, (unsigned int)p->dl.dl_boosted);
	p->dl.dl_boosted = 0;
}

VTEST(sched_dl, boot_bandwidth_figures)
{
	if (sysctl_sched_rt_runtime != 950000 || sysctl_sched_rt_period != 1000000)
		VSKIP("the real-time limit is not the default");

	struct dl_rq *dl_rq = &cpu_rq(0)->dl;
	struct dl_bw *dl_b = &cpu_rq(0)->rd->dl_bw;
	u64 bw, total;
	{
		raw_spin_irqsave_guard guard(&dl_b->lock);
		bw = dl_b->bw;
		total = dl_b->total_bw;
	}
	VEXPECT_EQ(996147u, bw);
	VEXPECT_EQ(269u, dl_rq->bw_ratio);
	/* The spare bandwidth is what the limit leaves after what was admitted here. */
	if (total == 0) {
		VEXPECT_EQ(996147u, dl_rq->extra_bw);
	}
	VEXPECT_LE(dl_rq->running_bw, dl_rq->this_bw);
}

namespace {

int dl_test_set_dl(struct task_struct *p, u64 runtime, u64 deadline, u64 period)
{
	struct sched_attr attr = dl_attr(runtime, deadline, period);
	return sched_setattr_nocheck(p, &attr);
}

int dl_test_set_normal(struct task_struct *p)
{
	struct sched_attr attr = {};
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_NORMAL;
	return sched_setattr_nocheck(p, &attr);
}

u64 admitted_bw(void)
{
	struct dl_bw *dl_b = &this_rq()->rd->dl_bw;
	raw_spin_irqsave_guard guard(&dl_b->lock);
	return dl_b->total_bw;
}

/* Admitted bandwidth drains at 0-lag times, whose timers run while the CPU idles. */
bool wait_admitted_bw(u64 want)
{
	for (int i = 0; i < 500; i++) {
		if (admitted_bw() == want)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return admitted_bw() == want;
}

/* A thread that sleeps until told to go, then runs its body once. */
struct gated {
	struct ktest_thread thread;
	volatile bool go;
	int (*body)(struct gated *);
	/* Filled by the bodies. */
	volatile bool ran;
	int result;
	u64 bursts[3];	/* runtime consumed in each stretch on the CPU */
	u64 starts[3];	/* when each stretch began */
	int nbursts;
	u64 max_step;
};

int gated_main(void *arg)
{
	struct gated *g = (struct gated *)arg;
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&g->go, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return g->body ? g->body(g) : 0;
}

/* Starts the thread and waits until it sleeps at its gate. */
bool gated_start(struct gated *g, int (*body)(struct gated *), const char *name)
{
	g->go = false;
	g->body = body;
	g->ran = false;
	g->nbursts = 0;
	if (!ktest_thread_start(&g->thread, gated_main, g, name))
		return false;
	for (int i = 0; i < 500; i++) {
		struct task_struct *p = g->thread.task;
		if (READ_ONCE(p->state) != TASK_RUNNING && !READ_ONCE(p->on_rq))
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

void gated_open(struct gated *g)
{
	__atomic_store_n(&g->go, true, __ATOMIC_SEQ_CST);
	wake_up_process(g->thread.task);
}

int mark_ran(struct gated *g)
{
	g->ran = true;
	return 0;
}

/*
 * Burns CPU with the simulated tick until it has been switched out twice
 * (throttled, then replenished), or 2 s pass. A stretch ends when the
 * task's switch count moves.
 */
int burn_bursts(struct gated *g)
{
	struct task_struct *me = current;
	u64 start = sched_clock(), last = start, burst_start_rt = me->se.sum_exec_runtime;
	unsigned long switches = me->nvcsw + me->nivcsw;

	g->starts[0] = start;
	g->max_step = 0;
	while (g->nbursts < 2 && sched_clock() - start < 2000 * MS) {
		ktest_sched_tick();
		u64 now = sched_clock();
		/* The longest step (the host may stall the guest): the charge's granularity. */
		if (me->nvcsw + me->nivcsw == switches && now - last > g->max_step)
			g->max_step = now - last;
		if (me->nvcsw + me->nivcsw != switches) {
			switches = me->nvcsw + me->nivcsw;
			/* Back on the CPU: the runtime charged up to the switch is the stretch's. */
			g->bursts[g->nbursts++] = me->se.sum_exec_runtime - burst_start_rt;
			burst_start_rt = me->se.sum_exec_runtime;
			g->starts[g->nbursts] = now;
		}
		last = now;
	}
	return 0;
}

int fork_from_deadline(struct gated *g)
{
	/* Forked by the deadline task itself, not by kthreadd on its behalf. */
	pid_t child = kernel_thread(gated_main, g, 0);
	g->result = child < 0 ? child : 0;
	return 0;
}

struct gated gates[3];

} // namespace

VTEST(sched_dl, admission_on_one_cpu)
{
	if (sysctl_sched_rt_runtime != 950000 || sysctl_sched_rt_period != 1000000)
		VSKIP("the real-time limit is not the default");
	VASSERT_TRUE(wait_admitted_bw(0));
	for (int i = 0; i < 3; i++)
		VASSERT_TRUE(gated_start(&gates[i], nullptr, "dl_admit"));
	struct task_struct *a = gates[0].thread.task, *b = gates[1].thread.task, *c = gates[2].thread.task;

	/* 0.5 and 0.4 fit under 0.95; a further 0.1 does not, and changes nothing. */
	VEXPECT_EQ(0, dl_test_set_dl(a, 50 * MS, 100 * MS, 100 * MS));
	VEXPECT_EQ(0, dl_test_set_dl(b, 40 * MS, 100 * MS, 0));
	VEXPECT_EQ(524288u + 419430u, admitted_bw());
	VEXPECT_EQ(-EBUSY, dl_test_set_dl(c, 10 * MS, 100 * MS, 100 * MS));
	VEXPECT_FALSE(task_has_dl_policy(c));
	VEXPECT_EQ(524288u + 419430u, admitted_bw());

	/* New parameters are tested with the old bandwidth removed: 0.45 fills the limit exactly. */
	VEXPECT_EQ(0, dl_test_set_dl(b, 45 * MS, 100 * MS, 100 * MS));
	VEXPECT_EQ(996147u, admitted_bw());
	VEXPECT_EQ(-EBUSY, dl_test_set_dl(b, 46 * MS, 100 * MS, 100 * MS));
	VEXPECT_EQ(45 * MS, b->dl.dl_runtime);
	VEXPECT_EQ(996147u - 524288u - 471859u, this_rq()->dl.extra_bw + 0u);

	/* Tasks that never ran leave at once: nothing stays admitted for them. */
	VEXPECT_EQ(0, dl_test_set_normal(a));
	VEXPECT_EQ(0, dl_test_set_normal(b));
	VEXPECT_TRUE(wait_admitted_bw(0));
	VEXPECT_EQ(996147u, this_rq()->dl.extra_bw);
	VEXPECT_EQ(0u, this_rq()->dl.this_bw);

	/* Leaving and entering again does not count a task twice. */
	VEXPECT_EQ(0, dl_test_set_dl(c, 10 * MS, 100 * MS, 100 * MS));
	VEXPECT_EQ(0, dl_test_set_normal(c));
	VEXPECT_EQ(0, dl_test_set_dl(c, 10 * MS, 100 * MS, 100 * MS));
	VEXPECT_EQ(104857u, admitted_bw());
	VEXPECT_EQ(0, dl_test_set_normal(c));
	VEXPECT_TRUE(wait_admitted_bw(0));

	for (int i = 0; i < 3; i++) {
		gated_open(&gates[i]);
		ktest_thread_join(&gates[i].thread);
	}
}

VTEST(sched_dl, woken_deadline_task_preempts_a_fair_one)
{
	struct gated *g = &gates[0];
	VASSERT_TRUE(gated_start(g, mark_ran, "dl_preempt"));
	VASSERT_EQ(0, dl_test_set_dl(g->thread.task, 5 * MS, 20 * MS, 20 * MS));

	clear_tsk_need_resched(current);
	gated_open(g);
	/* The wake-up asks this (fair) task to give way; the deadline task has not run yet. */
	VEXPECT_TRUE(need_resched());
	VEXPECT_FALSE(g->ran);
	cond_resched();
	/* It ran before this task got the CPU back. */
	VEXPECT_TRUE(g->ran);
	ktest_thread_join(&g->thread);
	/* Its bandwidth leaves with it, at its 0-lag time at the latest. */
	VEXPECT_TRUE(wait_admitted_bw(0));
}

VTEST(sched_dl, spent_budget_throttles_until_replenished)
{
	struct gated *g = &gates[0];
	VASSERT_TRUE(gated_start(g, burn_bursts, "dl_burn"));
	/* 10 ms in every 100 ms, to be had within 30 ms. */
	VASSERT_EQ(0, dl_test_set_dl(g->thread.task, 10 * MS, 30 * MS, 100 * MS));
	gated_open(g);
	ktest_thread_join(&g->thread);

	VASSERT_EQ(2, g->nbursts);
	/*
	 * Charged at each tick, stopped at the first tick past the budget.
	 * An overrun is paid back from the next budget (unless a late timer
	 * starts a fresh instance), so only the first stretch has a floor.
	 */
	VEXPECT_GE(g->bursts[0], 8 * MS);
	for (int i = 0; i < 2; i++) {
		VEXPECT_GT(g->bursts[i], 0u) << "stretch " << i;
		VEXPECT_LE(g->bursts[i], 18 * MS + g->max_step) << "stretch " << i;
	}
	/*
	 * The next stretch starts with the next period, 100 ms on (the timer
	 * runs from the idle loop); when the task noticed is late by the
	 * host's stalls, so the bound leaves room for them.
	 */
	VEXPECT_GE(g->starts[1] - g->starts[0], 60 * MS);
	VEXPECT_GE(g->starts[2] - g->starts[1], 60 * MS);
	VEXPECT_TRUE(wait_admitted_bw(0));
}

VTEST(sched_dl, deadline_task_cannot_fork)
{
	struct gated *g = &gates[0];
	VASSERT_TRUE(gated_start(g, fork_from_deadline, "dl_fork"));
	VASSERT_EQ(0, dl_test_set_dl(g->thread.task, 5 * MS, 20 * MS, 20 * MS));
	g->result = 1;
	gated_open(g);
	ktest_thread_join(&g->thread);
	VEXPECT_EQ(-EAGAIN, g->result);
	VEXPECT_TRUE(wait_admitted_bw(0));
}
