/*
 * Tick accounting on the running CPU: which kind of use a tick is charged
 * to in each context, and the load-average update catching up the sample
 * periods a tickless CPU slept through.
 */
#include <vtest.h>
#include <vemro/kernel_stat.h>
#include <vemro/sched/cputime.h>
#include <vemro/sched/loadavg.h>
#include <vemro/bottom_half.h>
#include <vemro/irqflags.h>
#include "../../kernel/sched/sched.h"

namespace {

struct tick_case {
	const char *what;
	int user_tick;
	unsigned int count;	/* interrupt nesting the tick sees */
	bool as_idle;		/* charge the CPU's idle task instead of the running one */
	bool iowait;
	unsigned int task_flags;
	int nice;
	int index;		/* the CPU counter charged */
	int task_field;		/* 0 none, 1 utime, 2 stime */
	bool guest;
};

const tick_case ticks[] = {
	{"user tick", 1, HARDIRQ_OFFSET, false, false, 0, 0, CPUTIME_USER, 1, false},
	{"user tick at positive nice", 1, HARDIRQ_OFFSET, false, false, 0, 4, CPUTIME_NICE, 1, false},
	{"kernel code", 0, HARDIRQ_OFFSET, false, false, 0, 0, CPUTIME_SYSTEM, 2, false},
	{"serving a softirq", 0, HARDIRQ_OFFSET + SOFTIRQ_OFFSET, false, false, 0, 0, CPUTIME_SOFTIRQ, 2, false},
	{"nested interrupt", 0, 2 * HARDIRQ_OFFSET, false, false, 0, 0, CPUTIME_IRQ, 2, false},
	{"idle", 0, HARDIRQ_OFFSET, true, false, 0, 0, CPUTIME_IDLE, 0, false},
	{"idle with a task in I/O wait", 0, HARDIRQ_OFFSET, true, true, 0, 0, CPUTIME_IOWAIT, 0, false},
	{"idle task in a softirq", 0, HARDIRQ_OFFSET + SOFTIRQ_OFFSET, true, false, 0, 0, CPUTIME_SOFTIRQ, 2, false},
	{"virtual CPU in its guest", 0, HARDIRQ_OFFSET, false, false, PF_VCPU, 0, CPUTIME_GUEST, 1, true},
	{"virtual CPU in its guest at positive nice", 0, HARDIRQ_OFFSET, false, false, PF_VCPU, 2,
	 CPUTIME_GUEST_NICE, 1, true},
};

VTEST(sched_cputime, each_tick_is_charged_to_one_kind_of_use)
{
	struct rq *rq = this_rq();
	for (const auto &c : ticks) {
		struct task_struct *p = c.as_idle ? rq->idle : current;
		if (!p)
			VSKIP("no idle task yet");
		unsigned int old_flags = p->flags;
		int old_static = p->static_prio;
		unsigned long irqflags;

		local_irq_save(irqflags);
		p->flags |= c.task_flags;
		p->static_prio = NICE_TO_PRIO(c.nice);
		if (c.iowait)
			atomic_inc(&rq->nr_iowait);
		u64 before[NR_STATS];
		for (int i = 0; i < NR_STATS; i++)
			before[i] = kcpustat_this_cpu->cpustat[i];
		u64 utime = p->utime, stime = p->stime, gtime = p->gtime;

		/* The counts the timer interrupt would hold. */
		__preempt_count_add(c.count);
		account_process_tick(p, c.user_tick);
		__preempt_count_sub(c.count);

		u64 after[NR_STATS];
		for (int i = 0; i < NR_STATS; i++)
			after[i] = kcpustat_this_cpu->cpustat[i];
		u64 dutime = p->utime - utime, dstime = p->stime - stime, dgtime = p->gtime - gtime;
		if (c.iowait)
			atomic_dec(&rq->nr_iowait);
		p->flags = old_flags;
		p->static_prio = old_static;
		local_irq_restore(irqflags);

		for (int i = 0; i < NR_STATS; i++) {
			u64 want = i == c.index ? TICK_NSEC : 0;
			/* A guest tick counts as user (or nice) time as well. */
			if (c.guest && i == (c.nice > 0 ? CPUTIME_NICE : CPUTIME_USER))
				want = TICK_NSEC;
			VEXPECT_EQ(want, after[i] - before[i]) << c.what << ": counter " << i;
		}
		VEXPECT_EQ(c.task_field == 1 ? TICK_NSEC : 0, dutime) << c.what;
		VEXPECT_EQ(c.task_field == 2 ? TICK_NSEC : 0, dstime) << c.what;
		VEXPECT_EQ(c.guest ? TICK_NSEC : 0, dgtime) << c.what;
	}
}

VTEST(sched_loadavg, update_catches_up_the_periods_missed_without_ticks)
{
	unsigned long irqflags;
	local_irq_save(irqflags);
	unsigned long saved_update = calc_load_update, saved_avenrun[3] = {avenrun[0], avenrun[1], avenrun[2]};
	long saved_tasks = atomic_long_read(&calc_load_tasks);

	/* One task active throughout, and the last update 12 periods ago. */
	unsigned long now = jiffies;
	unsigned long w = now - 10 - 12 * LOAD_FREQ;
	calc_load_update = w;
	atomic_long_set(&calc_load_tasks, 1);
	avenrun[0] = avenrun[1] = avenrun[2] = 0;

	calc_global_load(1);
	unsigned long got[3] = {avenrun[0], avenrun[1], avenrun[2]};
	unsigned long next = calc_load_update;

	/* Too early for the next window: nothing moves. */
	calc_global_load(1);
	unsigned long again = avenrun[0];

	/* A negative count (folds in flight) reads as no load. */
	calc_load_update = now - 10;
	atomic_long_set(&calc_load_tasks, -3);
	avenrun[0] = FIXED_1;
	calc_global_load(1);
	unsigned long negative = avenrun[0];

	calc_load_update = saved_update;
	avenrun[0] = saved_avenrun[0];
	avenrun[1] = saved_avenrun[1];
	avenrun[2] = saved_avenrun[2];
	atomic_long_set(&calc_load_tasks, saved_tasks);
	local_irq_restore(irqflags);

	/* 13 sample points lie in the window: one step, then 12 at once. */
	VEXPECT_EQ(w + 13 * LOAD_FREQ, next);
	VEXPECT_EQ(calc_load_n(calc_load(0, EXP_1, FIXED_1), EXP_1, FIXED_1, 12), got[0]);
	VEXPECT_EQ(calc_load_n(calc_load(0, EXP_15, FIXED_1), EXP_15, FIXED_1, 12), got[2]);
	/* About 1 - e^(-65/60) of a task after 65 s. */
	VEXPECT_GE(got[0], 1340ul);
	VEXPECT_LE(got[0], 1375ul);
	VEXPECT_EQ(got[0], again);
	VEXPECT_EQ(calc_load(FIXED_1, EXP_1, 0), negative);
}

} // namespace
