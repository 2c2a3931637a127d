/*
 * The deadline class in the running image: parameter checks and the
 * values derived from them, the boot CPU's bandwidth figures under the
 * default real-time limit (0.95 of each second).
 */
#include <vtest.h>
#include <vemro/errno.h>
#include "../../kernel/sched/sched.h"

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
constinit struct task_struct param_task;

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
