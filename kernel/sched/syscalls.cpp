/*
 * Changing and reading a task's policy, priority, nice value and allowed
 * CPUs, giving up the CPU, and the priority-inheritance hook. Every
 * change of policy or priority, from user space or from kernel threads,
 * goes through __sched_setscheduler, so its checks hold for all of them.
 */
#include "sched.h"
#include <vemro/capability.h>
#include <vemro/security.h>
#include <vemro/errno.h>
#include <vemro/irqflags.h>
#include <vemro/sched/rt.h>
#include <vemro/sched/signal.h>

/* The span of nice values, and the most one nice call moves. */
#define NICE_WIDTH (MAX_NICE - MIN_NICE + 1)

static int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return MAX_DL_PRIO - 1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

int normal_prio(struct task_struct *p)
{
	return __normal_prio(p->policy, p->rt_priority, PRIO_TO_NICE(p->static_prio));
}

int effective_prio(struct task_struct *p)
{
	p->normal_prio = normal_prio(p);
	/* A real-time prio on a task whose policy is not real-time is a boost: it stays. */
	if (!rt_prio(p->prio))
		return p->normal_prio;
	return p->prio;
}

/* The priority @p would have with @newprio, given the waiters on its priority-inheritance locks. */
static int rt_mutex_get_effective_prio(struct task_struct *p, int newprio)
{
	struct task_struct *top_task = p->pi_top_task;

	if (!top_task)
		return newprio;
	return min(top_task->prio, newprio);
}

/* After a change of class or priority: the classes' hooks, with the rq lock held. */
static void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
				int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_task(p)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

static void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = (int)attr->sched_policy;

	if (policy == SETPARAM_POLICY)
		policy = p->policy;
	p->policy = policy;

	if (dl_policy(policy))
		__setparam_dl(p, attr);
	else if (fair_policy(policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);

	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p, true);
}

/* The class follows the effective priority. */
static void __setscheduler_prio(struct task_struct *p, int prio)
{
	if (dl_prio(prio))
		p->sched_class = &dl_sched_class;
	else if (rt_prio(prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	p->prio = prio;
}

static void __setscheduler(struct rq *rq, struct task_struct *p, const struct sched_attr *attr, bool keep_boost)
{
	int prio;

	if (attr->sched_flags & ATTR_F_KEEP_PARAMS)
		return;

	__setscheduler_params(p, attr);
	prio = normal_prio(p);
	if (keep_boost)
		prio = rt_mutex_get_effective_prio(p, prio);
	__setscheduler_prio(p, prio);
}

/* Admission control of the deadline class is on while the real-time runtime is limited. */
static inline bool dl_bandwidth_enabled(void)
{
	return sysctl_sched_rt_runtime >= 0;
}

static int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
{
	int newprio = dl_policy((int)attr->sched_policy) ? MAX_DL_PRIO - 1
							  : MAX_RT_PRIO - 1 - (int)attr->sched_priority;
	int retval, oldprio, oldpolicy = -1;
	int policy = (int)attr->sched_policy;
	int queue_flags = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	const struct sched_class *prev_class;
	bool queued, running, reset_on_fork;
	struct rq_flags rf;
	struct rq *rq;

	/* The lock-chain walk at the end sleeps. */
	BUG_ON(pi && in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = p->policy;
	} else {
		reset_on_fork = attr->sched_flags & ATTR_F_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}

	if (attr->sched_flags & ~(u64)(ATTR_F_ALL | ATTR_F_GOVERNOR))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if ((dl_policy(policy) && !__checkparam_dl(attr)) || (rt_policy(policy) != (attr->sched_priority != 0)))
		return -EINVAL;

	if (user && !capable(CAP_SYS_NICE)) {
		if (fair_policy(policy)) {
			if (attr->sched_nice < task_nice(p) && !can_nice(p, attr->sched_nice))
				return -EPERM;
		}
		if (rt_policy(policy)) {
			unsigned long rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO);

			if (policy != (int)p->policy && !rlim_rtprio)
				return -EPERM;
			if (attr->sched_priority > p->rt_priority && attr->sched_priority > rlim_rtprio)
				return -EPERM;
		}
		/* Deadline bandwidth is a system resource: only the privileged get it. */
		if (dl_policy(policy))
			return -EPERM;
		if (task_has_idle_policy(p) && !idle_policy(policy)) {
			if (!can_nice(p, task_nice(p)))
				return -EPERM;
		}
		if (p->sched_reset_on_fork && !reset_on_fork)
			return -EPERM;
	}

	if (user) {
		if (attr->sched_flags & ATTR_F_GOVERNOR)
			return -EINVAL;
		retval = security_task_setscheduler(p);
		if (retval)
			return retval;
	}

	/* There is no utilisation clamping. */
	if (attr->sched_flags & ATTR_F_UTIL_CLAMP)
		return -EOPNOTSUPP;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	update_rq_clock(rq);

	/* The stopper's priority is fixed for good. */
	if (p == rq->stop) {
		retval = -EINVAL;
		goto unlock;
	}

	/* Nothing to change but reset-on-fork. */
	if (policy == (int)p->policy) {
		if (fair_policy(policy) && attr->sched_nice != task_nice(p))
			goto change;
		if (rt_policy(policy) && attr->sched_priority != p->rt_priority)
			goto change;
		if (dl_policy(policy) && dl_param_changed(p, attr))
			goto change;
		p->sched_reset_on_fork = reset_on_fork;
		retval = 0;
		goto unlock;
	}
change:
	if (user && dl_bandwidth_enabled() && dl_policy(policy) && !(attr->sched_flags & ATTR_F_GOVERNOR)) {
		/* Admission is per root domain: the task must be free to run on all of it. */
		if (!rq->rd || !cpumask_subset(&rq->rd->span, p->cpus_ptr) || rq->rd->dl_bw.bw == 0) {
			retval = -EPERM;
			goto unlock;
		}
	}

	/* Someone changed the policy since it was checked: check again. */
	if (oldpolicy != -1 && oldpolicy != (int)p->policy) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}

	if ((dl_policy(policy) || dl_task(p)) && sched_dl_overflow(p, policy, attr)) {
		retval = -EBUSY;
		goto unlock;
	}

	p->sched_reset_on_fork = reset_on_fork;
	oldprio = p->prio;

	/* A boost that keeps the effective priority keeps the task's place in its queue too. */
	if (pi && rt_mutex_get_effective_prio(p, newprio) == oldprio)
		queue_flags &= ~DEQ_MOVE;

	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);

	prev_class = p->sched_class;
	__setscheduler(rq, p, attr, pi);

	if (queued) {
		/* A lowered task goes first among its new equals. */
		if (oldprio < p->prio)
			queue_flags |= ENQ_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);

	check_class_changed(rq, p, prev_class, oldprio);
	task_rq_unlock(rq, p, &rf);

	if (pi)
		rt_mutex_adjust_pi(p);
	balance_callback(rq);
	return 0;

unlock:
	task_rq_unlock(rq, p, &rf);
	return retval;
}

static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param, bool check)
{
	struct sched_attr attr = {
		.size = sizeof(struct sched_attr),
		.sched_policy = (u32)policy,
		.sched_nice = PRIO_TO_NICE(p->static_prio),
		.sched_priority = (u32)param->sched_priority,
	};

	/* The policy word may carry reset-on-fork; the record has a flag for it. */
	if (policy >= 0 && (policy & POLICY_F_RESET_ON_FORK)) {
		attr.sched_flags |= ATTR_F_RESET_ON_FORK;
		policy &= ~POLICY_F_RESET_ON_FORK;
		attr.sched_policy = (u32)policy;
	}
	return __sched_setscheduler(p, &attr, check, true);
}

int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, true);
}

int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

void set_user_nice(struct task_struct *p, long nice)
{
	bool queued, running;
	int old_prio, delta;
	struct rq_flags rf;
	struct rq *rq;

	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	update_rq_clock(rq);

	/* Kept for when the task returns to a normal policy; it means nothing to these. */
	if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
		p->static_prio = NICE_TO_PRIO(nice);
		goto out_unlock;
	}

	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);

	p->static_prio = NICE_TO_PRIO(nice);
	set_load_weight(p, true);
	old_prio = p->prio;
	p->prio = effective_prio(p);
	delta = p->prio - old_prio;

	if (queued) {
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
		/* More important, or less important while it runs: the CPU must choose again. */
		if (delta < 0 || (delta > 0 && task_running(rq, p)))
			resched_curr(rq);
	}
	if (running)
		set_next_task(rq, p);
out_unlock:
	task_rq_unlock(rq, p, &rf);
}

bool can_nice(const struct task_struct *p, long nice)
{
	/* The limit is kept as 20 - nice, so that it is never negative. */
	long nice_rlim = MAX_NICE - nice + 1;

	return (unsigned long)nice_rlim <= task_rlimit(p, RLIMIT_NICE) || capable(CAP_SYS_NICE);
}

int ksys_nice(int increment)
{
	long nice;
	int retval;

	/* Beyond the whole range an increment means no more than the range. */
	increment = clamp(increment, -NICE_WIDTH, NICE_WIDTH);
	nice = task_nice(current) + increment;
	nice = clamp(nice, (long)MIN_NICE, (long)MAX_NICE);
	if (increment < 0 && !can_nice(current, nice))
		return -EPERM;

	retval = security_task_setnice(current, (int)nice);
	if (retval)
		return retval;

	set_user_nice(current, nice);
	return 0;
}

/* The task a pid names, 0 for the caller; under the RCU read lock. */
static struct task_struct *find_process_by_pid(pid_t pid)
{
	return pid ? find_task_by_vpid(pid) : current;
}

/* Looks up and pins the task: the caller puts it. */
static struct task_struct *find_get_task(pid_t pid)
{
	struct task_struct *p;

	rcu_read_lock();
	p = find_process_by_pid(pid);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

/* The task a query names, if the security modules let the caller read it; under the RCU read lock. */
static struct task_struct *find_readable_task(pid_t pid, int *retval)
{
	struct task_struct *p = find_process_by_pid(pid);

	if (!p) {
		*retval = -ESRCH;
		return nullptr;
	}
	*retval = security_task_getscheduler(p);
	return *retval ? nullptr : p;
}

int do_sched_setscheduler(pid_t pid, int policy, const struct sched_param *param)
{
	struct task_struct *p;
	int retval;

	if (!param || pid < 0)
		return -EINVAL;

	p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	retval = sched_setscheduler(p, policy, param);
	put_task_struct(p);
	return retval;
}

int sched_setparam(pid_t pid, const struct sched_param *param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

int do_sched_setattr(pid_t pid, struct sched_attr *attr, unsigned int flags)
{
	struct task_struct *p;
	int retval;

	if (!attr || pid < 0 || flags)
		return -EINVAL;
	if ((int)attr->sched_policy < 0)
		return -EINVAL;
	if (attr->sched_flags & ATTR_F_KEEP_POLICY)
		attr->sched_policy = (u32)SETPARAM_POLICY;

	p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	retval = sched_setattr(p, attr);
	put_task_struct(p);
	return retval;
}

int sched_getscheduler(pid_t pid)
{
	struct task_struct *p;
	int retval;

	if (pid < 0)
		return -EINVAL;

	rcu_read_guard guard;
	p = find_readable_task(pid, &retval);
	if (!p)
		return retval;
	retval = (int)p->policy;
	if (p->sched_reset_on_fork)
		retval |= POLICY_F_RESET_ON_FORK;
	return retval;
}

int sched_getparam(pid_t pid, struct sched_param *param)
{
	struct task_struct *p;
	int retval;

	if (!param || pid < 0)
		return -EINVAL;

	rcu_read_guard guard;
	p = find_readable_task(pid, &retval);
	if (!p)
		return retval;
	param->sched_priority = task_has_rt_policy(p) ? (int)p->rt_priority : 0;
	return 0;
}

int sched_getattr(pid_t pid, struct sched_attr *attr, unsigned int usize, unsigned int flags)
{
	struct task_struct *p;
	int retval;

	if (!attr || pid < 0 || usize > 4096 || usize < SCHED_ATTR_SIZE_VER0 || flags)
		return -EINVAL;

	rcu_read_guard guard;
	p = find_readable_task(pid, &retval);
	if (!p)
		return retval;

	*attr = {};
	attr->sched_policy = p->policy;
	if (p->sched_reset_on_fork)
		attr->sched_flags |= ATTR_F_RESET_ON_FORK;
	if (task_has_dl_policy(p))
		__getparam_dl(p, attr);
	else if (task_has_rt_policy(p))
		attr->sched_priority = p->rt_priority;
	else
		attr->sched_nice = task_nice(p);
	/* A caller that knows a shorter record gets the part it knows. */
	attr->size = min(usize, (unsigned int)SCHED_ATTR_SIZE_VER1);
	return 0;
}

int sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_USER_RT_PRIO - 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

int sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_DEADLINE:
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

int sched_rr_get_interval(pid_t pid, u64 *interval_ns)
{
	unsigned int time_slice = 0;
	struct task_struct *p;
	struct rq_flags rf;
	struct rq *rq;
	int retval;

	if (pid < 0)
		return -EINVAL;

	rcu_read_guard guard;
	p = find_readable_task(pid, &retval);
	if (!p)
		return retval;

	rq = task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	lockdep_assert_held(&p->pi_lock);
	if (p->sched_class->get_rr_interval)
		time_slice = p->sched_class->get_rr_interval(rq, p);
	task_rq_unlock(rq, p, &rf);

	*interval_ns = (u64)time_slice * TICK_NSEC;
	return 0;
}

long sched_setaffinity(pid_t pid, const struct cpumask *in_mask)
{
	struct cpumask new_mask;
	struct task_struct *p;
	long retval;

	p = find_get_task(pid);
	if (!p)
		return -ESRCH;

	/* Per-CPU kernel threads stay where their creator put them. */
	if (p->flags & PF_NO_SETAFFINITY) {
		retval = -EINVAL;
		goto out_put_task;
	}

	/*
	 * A task's owner may move it, others need scheduling control; without
	 * credentials every task has the one owner.
	 */
	retval = security_task_setscheduler(p);
	if (retval)
		goto out_put_task;

	/* No cpusets: every possible CPU is allowed. */
	cpumask_and(&new_mask, in_mask, cpu_possible_mask);

	/* An admitted deadline task must keep its whole root domain. */
	if (task_has_dl_policy(p) && dl_bandwidth_enabled()) {
		struct root_domain *rd = task_rq(p)->rd;

		if (rd && !cpumask_subset(&rd->span, &new_mask)) {
			retval = -EBUSY;
			goto out_put_task;
		}
	}

	retval = set_cpus_allowed_ptr(p, &new_mask);
out_put_task:
	put_task_struct(p);
	return retval;
}

long sched_getaffinity(pid_t pid, struct cpumask *mask)
{
	struct task_struct *p;
	int retval;

	rcu_read_guard guard;
	p = find_readable_task(pid, &retval);
	if (!p)
		return retval;

	/* The mask changes under pi_lock (and the rq lock): either is enough to read it whole. */
	raw_spin_irqsave_guard lock(&p->pi_lock);
	cpumask_and(mask, &p->cpus_mask, cpu_active_mask);
	return 0;
}

void do_sched_yield(void)
{
	struct rq_flags rf;
	struct rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	rq->yld_count++;
	current->sched_class->yield_task(rq);
	/* Interrupts stay off: nothing may run between giving way and the switch. */
	rq_unlock(rq, &rf);
	schedule();
}

void yield(void)
{
	set_current_state(TASK_RUNNING);
	do_sched_yield();
}

int yield_to(struct task_struct *p, bool preempt)
{
	struct task_struct *curr = current;
	struct rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	local_irq_save(flags);
	rq = this_rq();
again:
	p_rq = task_rq(p);
	/* Nobody to give the CPU to, nor any way for the target to get one sooner. */
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		yielded = -ESRCH;
		goto out_irq;
	}

	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}

	if (!curr->sched_class->yield_to_task)
		goto out_unlock;
	if (curr->sched_class != p->sched_class)
		goto out_unlock;
	if (task_running(p_rq, p) || p->state)
		goto out_unlock;

	yielded = curr->sched_class->yield_to_task(rq, p, preempt);
	if (yielded) {
		rq->yld_count++;
		/* The target's CPU must look again now, not at its next tick. */
		if (preempt && rq != p_rq)
			resched_curr(p_rq);
	}
out_unlock:
	double_rq_unlock(rq, p_rq);
out_irq:
	local_irq_restore(flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

/* The deadline entity @a runs before @b: the governor's, or the earlier deadline. */
static inline bool pi_dl_entity_preempt(const struct sched_dl_entity *a, const struct sched_dl_entity *b)
{
	return (a->flags & ATTR_F_GOVERNOR) || (s64)(a->deadline - b->deadline) < 0;
}

void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	int prio, oldprio, queue_flag = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	const struct sched_class *prev_class;
	bool queued, running;
	struct rq_flags rf;
	struct rq *rq;

	prio = pi_task ? min(p->normal_prio, pi_task->prio) : p->normal_prio;

	/* Nothing changed: the lock code calls again on every chain walk. */
	if (p->pi_top_task == pi_task && prio == p->prio && !dl_prio(prio))
		return;

	rq = __task_rq_lock(p, &rf);
	lockdep_assert_held(&rq->lock);
	update_rq_clock(rq);
	p->pi_top_task = pi_task;

	if (prio == p->prio && !dl_prio(prio))
		goto out_unlock;

	/* The idle task never takes locks a waiter could boost it through. */
	if (unlikely(p == rq->idle)) {
		WARN_ON(p != rq->curr);
		WARN_ON(p->pi_blocked_on);
		goto out_unlock;
	}

	oldprio = p->prio;
	if (oldprio == prio)
		queue_flag &= ~DEQ_MOVE;

	prev_class = p->sched_class;
	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flag);
	if (running)
		put_prev_task(rq, p);

	if (dl_prio(prio)) {
		/* Runs on the waiter's parameters unless its own deadline comes first. */
		if (!dl_prio(p->normal_prio) || (pi_task && pi_dl_entity_preempt(&pi_task->dl, &p->dl))) {
			p->dl.dl_boosted = 1;
			queue_flag |= ENQ_REPLENISH;
		} else {
			p->dl.dl_boosted = 0;
		}
		p->sched_class = &dl_sched_class;
	} else if (rt_prio(prio)) {
		if (dl_prio(oldprio))
			p->dl.dl_boosted = 0;
		if (oldprio < prio)
			queue_flag |= ENQ_HEAD;
		p->sched_class = &rt_sched_class;
	} else {
		if (dl_prio(oldprio))
			p->dl.dl_boosted = 0;
		if (rt_prio(oldprio))
			p->rt.timeout = 0;
		p->sched_class = &fair_sched_class;
	}

	p->prio = prio;
	if (queued)
		enqueue_task(rq, p, queue_flag);
	if (running)
		set_next_task(rq, p);

	check_class_changed(rq, p, prev_class, oldprio);
out_unlock:
	__task_rq_unlock(rq, &rf);
	/* The caller's pi_lock keeps the task, and so its rq, from going away. */
	balance_callback(rq);
}
