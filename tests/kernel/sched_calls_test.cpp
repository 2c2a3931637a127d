/*
 * Policy, priority and nice changes on the running task: the moves into
 * and out of the real-time and idle policies with their classes and
 * weights, the refused requests with their errors, the queries, and the
 * priority-inheritance boost that a policy change must keep.
 */
#include <vtest.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include "../../kernel/sched/sched.h"

namespace {

/*
 * Puts the running task back to nice-0 normal, however a case left it,
 * and passes the rescheduling point that its priority changes asked for.
 */
struct normal_again {
	~normal_again()
	{
		struct sched_attr attr = {};
		attr.size = sizeof(attr);
		attr.sched_policy = SCHED_NORMAL;
		sched_setattr_nocheck(current, &attr);
		cond_resched();
	}
};

/* A waiter on a lock the running task holds; never runs. */
struct task_struct pi_waiter;

/* The real-time class can queue tasks (it is more than its placeholder). */
bool rt_class_built(void)
{
	return rt_sched_class.dequeue_task && rt_sched_class.switched_to;
}

int set_policy(int policy, int prio)
{
	struct sched_param param = {prio};
	return sched_setscheduler(current, policy, &param);
}

VTEST(sched_calls, fifo_and_back_changes_class_priority_and_weight)
{
	struct task_struct *p = current;
	normal_again restore;
	if (is_idle_task(p))
		VSKIP("runs on the idle task, whose class never changes");
	if (!rt_class_built())
		VSKIP("no real-time class yet");

	VASSERT_EQ(0, set_policy(SCHED_FIFO, 50));
	VEXPECT_EQ((unsigned)SCHED_FIFO, p->policy);
	VEXPECT_EQ(50u, p->rt_priority);
	VEXPECT_EQ(49, p->prio);
	VEXPECT_EQ(49, p->normal_prio);
	VEXPECT_TRUE(p->sched_class == &rt_sched_class);
	VEXPECT_EQ(SCHED_FIFO, sched_getscheduler(0));
	struct sched_param param = {};
	VEXPECT_EQ(0, sched_getparam(0, &param));
	VEXPECT_EQ(50, param.sched_priority);

	/* Round-robin at another priority, through the attribute form. */
	struct sched_attr attr = {};
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_RR;
	attr.sched_priority = 10;
	VASSERT_EQ(0, sched_setattr(p, &attr));
	VEXPECT_EQ(89, p->prio);
	struct sched_attr got;
	VEXPECT_EQ(0, sched_getattr(0, &got, 64, 0));
	VEXPECT_EQ(56u, got.size);
	VEXPECT_EQ((u32)SCHED_RR, got.sched_policy);
	VEXPECT_EQ(10u, got.sched_priority);
	u64 interval = 0;
	VEXPECT_EQ(0, sched_rr_get_interval(0, &interval));
	VEXPECT_GT(interval, 0ull);

	VASSERT_EQ(0, set_policy(SCHED_NORMAL, 0));
	VEXPECT_EQ((unsigned)SCHED_NORMAL, p->policy);
	VEXPECT_EQ(DEFAULT_PRIO, p->prio);
	VEXPECT_EQ(0u, p->rt_priority);
	VEXPECT_TRUE(p->sched_class == &fair_sched_class);
	VEXPECT_EQ(1024ul << 10, p->se.load.weight);
	VEXPECT_EQ(0, sched_getparam(0, &param));
	VEXPECT_EQ(0, param.sched_priority);

	/* Reset-on-fork rides on the policy word and reads back the same way. */
	VASSERT_EQ(0, set_policy(SCHED_NORMAL | SCHED_RESET_ON_FORK, 0));
	VEXPECT_EQ(SCHED_NORMAL | SCHED_RESET_ON_FORK, sched_getscheduler(0));
	VEXPECT_EQ(0, sched_getattr(0, &got, 48, 0));
	VEXPECT_EQ(48u, got.size);
	VEXPECT_EQ((u64)ATTR_F_RESET_ON_FORK, got.sched_flags);
	VASSERT_EQ(0, set_policy(SCHED_NORMAL, 0));
	VEXPECT_EQ(SCHED_NORMAL, sched_getscheduler(0));
}

VTEST(sched_calls, invalid_requests_are_refused_and_change_nothing)
{
	struct task_struct *p = current;
	normal_again restore;
	int prio = p->prio, policy = (int)p->policy;

	static const struct {
		int policy, prio, err;
	} cases[] = {
		{4, 0, -EINVAL},            /* no such policy */
		{7, 0, -EINVAL},
		{SCHED_FIFO, 0, -EINVAL},   /* real-time needs a priority */
		{SCHED_RR, 100, -EINVAL},   /* above 99 */
		{SCHED_FIFO, -1, -EINVAL},
		{SCHED_NORMAL, 1, -EINVAL}, /* others take none */
		{SCHED_BATCH, 5, -EINVAL},
		{SCHED_IDLE, 1, -EINVAL},
		{SETPARAM_POLICY, 3, -EINVAL}, /* keeping the normal policy with a priority */
	};
	for (const auto &c : cases) {
		VEXPECT_EQ(c.err, set_policy(c.policy, c.prio)) << "policy " << c.policy << " prio " << c.prio;
		VEXPECT_EQ(prio, p->prio);
		VEXPECT_EQ((unsigned)policy, p->policy);
	}

	struct sched_param param = {1};
	VEXPECT_EQ(-EINVAL, do_sched_setscheduler(-1, SCHED_FIFO, &param));
	VEXPECT_EQ(-EINVAL, do_sched_setscheduler(0, SCHED_FIFO, nullptr));
	VEXPECT_EQ(-ESRCH, do_sched_setscheduler(0x3fffffff, SCHED_FIFO, &param));
	VEXPECT_EQ(-ESRCH, sched_getscheduler(0x3fffffff));
	VEXPECT_EQ(-EINVAL, sched_getscheduler(-5));

	struct sched_attr attr = {};
	attr.size = sizeof(attr);
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_flags = ATTR_F_UTIL_CLAMP_MIN;
	VEXPECT_EQ(-EOPNOTSUPP, sched_setattr(p, &attr));
	attr.sched_flags = 0x80;
	VEXPECT_EQ(-EINVAL, sched_setattr(p, &attr));
	/* The governor's flag is the kernel's own: refused from a checked request. */
	attr.sched_flags = ATTR_F_GOVERNOR;
	VEXPECT_EQ(-EINVAL, sched_setattr(p, &attr));
	attr.sched_flags = 0;
	VEXPECT_EQ(-EINVAL, do_sched_setattr(0, &attr, 1));
	attr.sched_policy = (u32)-2;
	VEXPECT_EQ(-EINVAL, do_sched_setattr(0, &attr, 0));

	struct sched_attr got;
	VEXPECT_EQ(-EINVAL, sched_getattr(0, &got, 47, 0));
	VEXPECT_EQ(-EINVAL, sched_getattr(0, &got, 4097, 0));
	VEXPECT_EQ(-EINVAL, sched_getattr(0, &got, 56, 1));

	/* The stopper's priority is fixed. */
	struct task_struct *stop = this_rq()->stop;
	if (stop) {
		struct sched_param low = {1};
		VEXPECT_EQ(-EINVAL, sched_setscheduler_nocheck(stop, SCHED_FIFO, &low));
		VEXPECT_EQ(0, stop->prio);
	}
}

VTEST(sched_calls, priority_ranges_by_policy)
{
	static const struct {
		int policy, max, min;
	} cases[] = {
		{SCHED_NORMAL, 0, 0}, {SCHED_FIFO, 99, 1}, {SCHED_RR, 99, 1}, {SCHED_BATCH, 0, 0},
		{4, -EINVAL, -EINVAL}, {SCHED_IDLE, 0, 0}, {SCHED_DEADLINE, 0, 0}, {-1, -EINVAL, -EINVAL},
	};
	for (const auto &c : cases) {
		VEXPECT_EQ(c.max, sched_get_priority_max(c.policy)) << "policy " << c.policy;
		VEXPECT_EQ(c.min, sched_get_priority_min(c.policy)) << "policy " << c.policy;
	}
}

VTEST(sched_calls, nice_sets_the_weight_except_under_the_idle_policy)
{
	struct task_struct *p = current;
	normal_again restore;
	if (is_idle_task(p))
		VSKIP("runs on the idle task");

	static const struct {
		long nice;
		unsigned long weight;
	} weights[] = {{5, 335}, {-20, 88761}, {19, 15}, {-1, 1277}, {0, 1024}};
	for (const auto &w : weights) {
		set_user_nice(p, w.nice);
		VEXPECT_EQ(w.nice, (long)task_nice(p));
		VEXPECT_EQ(NICE_TO_PRIO((int)w.nice), p->prio);
		VEXPECT_EQ(w.weight << 10, p->se.load.weight) << "nice " << w.nice;
	}
	/* Outside the range: ignored. */
	set_user_nice(p, 20);
	set_user_nice(p, -21);
	VEXPECT_EQ(0, task_nice(p));

	/* The idle policy weighs 3 whatever the nice value; the nice value is still kept. */
	VASSERT_EQ(0, set_policy(SCHED_IDLE, 0));
	VEXPECT_TRUE(p->sched_class == &fair_sched_class);
	VEXPECT_EQ(3072ul, p->se.load.weight);
	set_user_nice(p, -5);
	VEXPECT_EQ(-5, task_nice(p));
	VEXPECT_EQ(3072ul, p->se.load.weight);
	VASSERT_EQ(0, set_policy(SCHED_NORMAL, 0));
	VEXPECT_EQ(3121ul << 10, p->se.load.weight);

	/* A real-time task only remembers its nice value for later. */
	if (rt_class_built()) {
		VASSERT_EQ(0, set_policy(SCHED_FIFO, 20));
		set_user_nice(p, 7);
		VEXPECT_EQ(79, p->prio);
		VEXPECT_EQ(NICE_TO_PRIO(7), p->static_prio);
		VASSERT_EQ(0, set_policy(SCHED_NORMAL, 0));
		VEXPECT_EQ(NICE_TO_PRIO(7), p->prio);
	}

	/* The 32-bit nice call: an increment beyond the range acts as the whole range. */
	set_user_nice(p, 0);
	VEXPECT_EQ(0, ksys_nice(100));
	VEXPECT_EQ(19, task_nice(p));
	VEXPECT_EQ(0, ksys_nice(-100));
	VEXPECT_EQ(-20, task_nice(p));
	VEXPECT_TRUE(can_nice(p, -20));
}

VTEST(sched_calls, inherited_priority_boosts_and_is_kept_across_changes)
{
	struct task_struct *p = current;
	normal_again restore;
	unsigned long flags;
	if (is_idle_task(p))
		VSKIP("the idle task is never boosted");
	if (!rt_class_built())
		VSKIP("no real-time class yet");

	/* A FIFO-50 waiter: only its effective priority matters to the hook. */
	struct task_struct &waiter = pi_waiter;
	waiter.prio = waiter.normal_prio = MAX_RT_PRIO - 1 - 50;
	waiter.policy = SCHED_FIFO;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, &waiter);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	VEXPECT_EQ(49, p->prio);
	VEXPECT_TRUE(p->sched_class == &rt_sched_class);
	VEXPECT_TRUE(p->pi_top_task == &waiter);
	/* Its own parameters stay. */
	VEXPECT_EQ((unsigned)SCHED_NORMAL, p->policy);
	VEXPECT_EQ(DEFAULT_PRIO, p->normal_prio);

	/* A nice change under the boost only changes what it returns to. */
	set_user_nice(p, 3);
	VEXPECT_EQ(49, p->prio);
	VEXPECT_EQ(NICE_TO_PRIO(3), p->normal_prio);

	/* So does a policy change that stays below the boost. */
	VASSERT_EQ(0, set_policy(SCHED_FIFO, 10));
	VEXPECT_EQ(49, p->prio);
	VEXPECT_EQ(89, p->normal_prio);
	VEXPECT_TRUE(p->sched_class == &rt_sched_class);

	/* The waiter leaves: back to the task's own priority and class. */
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, nullptr);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	VEXPECT_EQ(89, p->prio);
	VEXPECT_TRUE(p->pi_top_task == nullptr);

	VASSERT_EQ(0, set_policy(SCHED_NORMAL, 0));
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, &waiter);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	VEXPECT_EQ(49, p->prio);
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	rt_mutex_setprio(p, nullptr);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	VEXPECT_EQ(NICE_TO_PRIO(3), p->prio);
	VEXPECT_TRUE(p->sched_class == &fair_sched_class);
	VEXPECT_EQ(526ul << 10, p->se.load.weight);
}

VTEST(sched_calls, affinity_reads_back_and_refuses_an_empty_mask)
{
	struct cpumask mask, old;
	VASSERT_EQ(0l, sched_getaffinity(0, &old));
	VEXPECT_TRUE(cpumask_test_cpu(smp_processor_id(), &old));

	cpumask_clear(&mask);
	VEXPECT_EQ((long)-EINVAL, sched_setaffinity(0, &mask));
	cpumask_set_cpu(smp_processor_id(), &mask);
	VEXPECT_EQ(0l, sched_setaffinity(0, &mask));
	VASSERT_EQ(0l, sched_getaffinity(0, &mask));
	VEXPECT_EQ(1u, cpumask_weight(&mask));
	VEXPECT_EQ(0l, sched_setaffinity(0, &old));
	VEXPECT_EQ((long)-ESRCH, sched_getaffinity(0x3fffffff, &mask));
}

} // namespace
