/*
 * The end of tasks: do_exit, handing the children to a new parent, the
 * zombie states and the final release; and the waits of a parent for its
 * children, which reap the zombies.
 */
#include <vemro/syscalls.h>
#include <asm/ptrace.h>
#include <vemro/mm.h>
#include <asm/tlbflush.h>
#include <asm/switch_to.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/task_work.h>
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/nsproxy.h>
#include <vemro/cred.h>
#include <vemro/uidgid.h>
#include <vemro/signal.h>
#include <vemro/completion.h>
#include <vemro/hrtimer.h>
#include <vemro/percpu.h>
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/wait.h>

static void __unhash_process(struct task_struct *p, bool group_dead) __requires(tasklist_lock)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		this_cpu_var(process_counts)--;
	}
	list_del_rcu(&p->thread_group);
	list_del_rcu(&p->thread_node);
}

/* The group's share of a dying thread, and its unlinking. */
static void __exit_signal(struct task_struct *tsk) __requires(tasklist_lock)
{
	struct signal_struct *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand_struct *sighand = tsk->sighand;

	spin_lock(&sighand->siglock);
	if (group_dead) {
		sig->tty = nullptr;
	} else {
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exit_task);
		if (tsk == sig->curr_target)
			sig->curr_target = next_thread(tsk);
	}

	write_seqlock(&sig->stats_lock);
	sig->utime += tsk->utime;
	sig->stime += tsk->stime;
	sig->gtime += tsk->gtime;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
	sig->nvcsw += tsk->nvcsw;
	sig->nivcsw += tsk->nivcsw;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);
	write_sequnlock(&sig->stats_lock);

	flush_sigqueue(&tsk->pending);
	tsk->sighand = nullptr;
	spin_unlock(&sighand->siglock);

	__cleanup_sighand(sighand);
	clear_tsk_thread_flag(tsk, TF_SIGNAL_PENDING);
	if (group_dead)
		flush_sigqueue(&sig->shared_pending);
}

static void delayed_put_task_struct(struct rcu_head *rhp)
{
	put_task_struct(container_of(rhp, struct task_struct, rcu));
}

void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

void release_task(struct task_struct *p)
{
	struct task_struct *leader;
	bool zap_leader;
repeat:
	/* Its user no longer runs it: the process limit counts one fewer. */
	{
		rcu_read_guard guard;
		atomic_dec(&__task_cred(p)->user->processes);
	}
	write_lock_irq(&tasklist_lock);
	__exit_signal(p);

	/*
	 * The last thread of a group whose leader is already a zombie: the
	 * leader's parent hears of it now, and may have it released with us.
	 */
	zap_leader = false;
	leader = p->group_leader;
	if (leader != p && thread_group_empty(leader) && leader->exit_state == XS_ZOMBIE) {
		zap_leader = do_notify_parent(leader, leader->exit_signal);
		if (zap_leader)
			leader->exit_state = XS_DEAD;
	}
	write_unlock_irq(&tasklist_lock);
	put_task_struct_rcu_user(p);

	p = leader;
	if (unlikely(zap_leader))
		goto repeat;
}

/* The members of a process group, by their links on its pid. */
static struct task_struct *pgrp_member(struct hlist_node *node)
{
	return node ? (struct task_struct *)((char *)node - offsetof(struct task_struct, pid_links[PIDTYPE_PGID]))
		    : nullptr;
}
#define for_each_pgrp_member(p, pgrp) \
	for (struct hlist_node *__n = (pgrp)->tasks[PIDTYPE_PGID].first; (p = pgrp_member(__n)); __n = __n->next)

/* Whether the group loses its last parent in another group of its session; @ignored does not count. */
static bool will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored) __requires_shared(tasklist_lock)
{
	struct task_struct *p;

	for_each_pgrp_member(p, pgrp) {
		if ((p == ignored) || (p->exit_state && thread_group_empty(p)) || p->real_parent->tgid == 1)
			continue;
		if (p->real_parent->signal->pids[PIDTYPE_PGID] != pgrp &&
		    p->real_parent->signal->pids[PIDTYPE_SID] == p->signal->pids[PIDTYPE_SID])
			return false;
	}
	return true;
}

bool is_current_pgrp_orphaned(void)
{
	read_guard guard(&tasklist_lock);

	return will_become_orphaned_pgrp(current->signal->pids[PIDTYPE_PGID], nullptr);
}

static bool has_stopped_jobs(struct pid *pgrp) __requires(tasklist_lock)
{
	struct task_struct *p;

	for_each_pgrp_member(p, pgrp)
		if (p->signal->flags & GRP_STOPPED)
			return true;
	return false;
}

/* A group orphaned with a stopped member gets SIGHUP and SIGCONT, so it cannot stay stopped for good. */
static void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent) __requires(tasklist_lock)
{
	struct pid *pgrp = tsk->signal->pids[PIDTYPE_PGID];
	struct task_struct *ignored_task = tsk;
	struct task_struct *p;

	if (!pgrp)
		return;
	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;

	if (parent->signal->pids[PIDTYPE_PGID] != pgrp &&
	    parent->signal->pids[PIDTYPE_SID] == tsk->signal->pids[PIDTYPE_SID] &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		for_each_pgrp_member(p, pgrp)
			__group_send_sig_info(SIGHUP, SENDINFO_PRIV, p);
		for_each_pgrp_member(p, pgrp)
			__group_send_sig_info(SIGCONT, SENDINFO_PRIV, p);
	}
}

static struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t)
		if (!(t->flags & PF_EXITING))
			return t;
	return nullptr;
}

/* The lock is dropped and taken again when the namespace's init goes with its whole group. */
static struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
	__requires(tasklist_lock)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;
	struct task_struct *p, *n;

	if (likely(reaper != father))
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}

	write_unlock_irq(&tasklist_lock);
	list_for_each_entry_safe(p, n, dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
	zap_pid_ns_processes(pid_ns);
	write_lock_irq(&tasklist_lock);
	return father;
}

static struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
	__requires(tasklist_lock)
{
	struct task_struct *thread, *reaper;

	thread = find_alive_thread(father);
	if (thread)
		return thread;

	if (father->signal->has_child_subreaper) {
		unsigned int ns_level = task_pid(father)->level;

		/* The nearest subreaper among the ancestors, within the same namespace. */
		for (reaper = father->real_parent; task_pid(reaper)->level == ns_level; reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

static void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
	__requires(tasklist_lock)
{
	if (unlikely(p->exit_state == XS_DEAD))
		return;
	/* The new parent did not ask for anything but the usual signal. */
	p->exit_signal = SIGCHLD;
	if (!p->ptrace && p->exit_state == XS_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = XS_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

static void forget_original_parent(struct task_struct *father, struct list_head *dead) __requires(tasklist_lock)
{
	struct task_struct *p, *t, *reaper;

	reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;

	reaper = find_new_reaper(father, reaper);
	list_for_each_entry(p, &father->children, sibling) {
		for_each_thread(p, t) {
			t->real_parent = reaper;
			if (likely(!t->ptrace)) {
				WARN_ON_ONCE(t->parent != father);
				t->parent = t->real_parent;
			}
			if (t->pdeath_signal)
				__group_send_sig_info(t->pdeath_signal, SENDINFO_NONE, t);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

static void exit_notify(struct task_struct *tsk, bool group_dead)
{
	struct task_struct *p, *n;
	bool autoreap;
	LIST_HEAD(dead);

	write_lock_irq(&tasklist_lock);
	forget_original_parent(tsk, &dead);
	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	tsk->exit_state = XS_ZOMBIE;
	if (unlikely(tsk->ptrace)) {
		int sig = thread_group_leader(tsk) && thread_group_empty(tsk) ? tsk->exit_signal : SIGCHLD;

		autoreap = do_notify_parent(tsk, sig);
	} else if (thread_group_leader(tsk)) {
		/* A leader with threads left stays a zombie; the last thread's release tells the parent. */
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_state = XS_DEAD;
		list_add(&tsk->ptrace_entry, &dead);
	}
	if (unlikely(tsk->signal->notify_count < 0))
		wake_up_process(tsk->signal->group_exit_task);
	write_unlock_irq(&tasklist_lock);

	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

/* The address-space hand-shakes of an exiting task: a vfork parent waits for this. */
static void exit_mm_release(struct task_struct *tsk)
{
	struct completion *vfork_done;

	{
		spin_guard guard(&tsk->alloc_lock);
		vfork_done = tsk->vfork_done;
		tsk->vfork_done = nullptr;
	}
	if (vfork_done)
		complete(vfork_done);
}

/* The task leaves its address space; the record stays loaded lazily until the next switch. */
static void exit_mm(void)
{
	struct mm_struct *mm = current->mm;

	exit_mm_release(current);
	if (!mm)
		return;
	/* The scheduler drops this reference when the task last switches away. */
	mmgrab(mm);
	BUG_ON(mm != current->active_mm);
	unuse_mm(mm);
	mmput(mm);
}

void __noreturn do_exit(long code)
{
	struct task_struct *tsk = current;
	bool group_dead;

	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->pid))
		panic("Attempted to kill the idle task!");

	if (unlikely(tsk->flags & PF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule();
	}

	exit_signals(tsk);

	if (unlikely(preempt_count())) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, preempt_count());
		preempt_count_set(0);
	}

	group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead) {
		/* Global numbers: only the system's init takes the system down with it. */
		if (unlikely(tsk->tgid == 1))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      tsk->signal->group_exit_code ? tsk->signal->group_exit_code : (int)code);
		hrtimer_cancel(&tsk->signal->real_timer);
	}
	tsk->exit_code = (int)code;

	exit_mm();
	exit_task_namespaces(tsk);
	task_work_run();
	exit_thread(tsk);

	exit_notify(tsk, group_dead);
	do_task_dead();
}

void __noreturn complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}

void __noreturn do_group_exit(int exit_code)
{
	struct signal_struct *sig = current->signal;

	if (sig->flags & GRP_EXITING) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(current)) {
		struct sighand_struct *const sighand = current->sighand;
		spin_irq_guard guard(&sighand->siglock);

		if (sig->flags & GRP_EXITING || sig->group_exit_task) {
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = GRP_EXITING;
			zap_other_threads(current);
		}
	}
	do_exit(exit_code);
}

/* Waiting for children. */

struct wait_opts {
	enum pid_type wo_type;
	int wo_flags;
	struct pid *wo_pid;
	struct waitid_info *wo_info;
	int wo_stat;
	struct rusage *wo_rusage;
	wait_queue_entry_t child_wait;
	int notask_error;
	/* A zombie this wait claimed, to be released once tasklist_lock is dropped. */
	struct task_struct *wo_reaped;
};

static struct pid *task_pid_type(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? task->thread_pid : task->signal->pids[type];
}

static bool eligible_pid(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid_type(p, wo->wo_type) == wo->wo_pid;
}

static int eligible_child(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	if (ptrace || (wo->wo_flags & WAIT_ALL))
		return 1;
	/* Children with another exit signal are seen by WAIT_CLONE waits only, and only those. */
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & WAIT_CLONE))
		return 0;
	return 1;
}

/* The child's real user as the waiter's user namespace names it. */
static uid_t wait_child_uid(struct task_struct *p)
{
	rcu_read_guard guard;

	return from_kuid_munged(current_user_ns(), __task_cred(p)->uid);
}

static void wait_report(struct wait_opts *wo, pid_t pid, uid_t uid, int status, int why)
{
	struct waitid_info *infop = wo->wo_info;

	if (!infop)
		return;
	infop->cause = why;
	infop->status = status;
	infop->pid = pid;
	infop->uid = uid;
}

/*
 * The reporting steps run under tasklist_lock read and leave what must
 * happen without it (folding a reaped zombie into the caller's group and
 * releasing it, which takes the lock for writing) to do_wait, which drops
 * the lock in one place. The child is kept by the waiter's claim on it.
 */
static void wait_report_status(struct wait_opts *wo, pid_t pid, uid_t uid, int status)
{
	if ((status & 0x7f) == 0)
		wait_report(wo, pid, uid, status >> 8, CLD_EXITED);
	else
		wait_report(wo, pid, uid, status & 0x7f, (status & 0x80) ? CLD_DUMPED : CLD_KILLED);
}

static int wait_task_zombie(struct wait_opts *wo, struct task_struct *p) __requires_shared(tasklist_lock)
{
	pid_t pid = task_pid_vnr(p);
	int state;

	if (!(wo->wo_flags & WEXITED))
		return 0;

	if (unlikely(wo->wo_flags & WNOWAIT)) {
		wait_report_status(wo, pid, wait_child_uid(p), p->exit_code);
		return pid;
	}

	/* One waiter wins the zombie; the others see it dead and go on. */
	state = XS_ZOMBIE;
	if (!__atomic_compare_exchange_n(&p->exit_state, &state, XS_DEAD, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return 0;
	wo->wo_reaped = p;
	return pid;
}

/* The reaped zombie's accounting moves into the caller's group; then it is released. */
static void wait_task_zombie_finish(struct wait_opts *wo, struct task_struct *p, pid_t pid)
{
	uid_t uid = wait_child_uid(p);
	int status;

	if (thread_group_leader(p)) {
		struct signal_struct *psig = current->signal;
		struct signal_struct *sig = p->signal;
		spin_irq_guard guard(&current->sighand->siglock);

		write_seqlock(&psig->stats_lock);
		psig->cutime += p->utime + sig->utime + sig->cutime;
		psig->cstime += p->stime + sig->stime + sig->cstime;
		psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
		psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
		psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
		psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
		psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
		psig->cinblock += sig->inblock + sig->cinblock;
		psig->coublock += sig->oublock + sig->coublock;
		if (psig->cmaxrss < sig->maxrss)
			psig->cmaxrss = sig->maxrss;
		if (psig->cmaxrss < sig->cmaxrss)
			psig->cmaxrss = sig->cmaxrss;
		write_sequnlock(&psig->stats_lock);
	}

	status = (p->signal->flags & GRP_EXITING) ? p->signal->group_exit_code : p->exit_code;
	wo->wo_stat = status;
	release_task(p);
	wait_report_status(wo, pid, uid, status);
}

static int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		if ((p->state & __TASK_TRACED) && !(p->jobctl & JOB_LISTENING))
			return &p->exit_code;
	} else {
		if (p->signal->flags & GRP_STOPPED)
			return &p->signal->group_exit_code;
	}
	return nullptr;
}

static int wait_task_stopped(struct wait_opts *wo, int ptrace, struct task_struct *p)
	__requires_shared(tasklist_lock)
{
	int *p_code, exit_code = 0;
	pid_t pid;

	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	if (!task_stopped_code(p, ptrace))
		return 0;

	{
		spin_irq_guard guard(&p->sighand->siglock);

		p_code = task_stopped_code(p, ptrace);
		if (p_code) {
			exit_code = *p_code;
			/* Consumed: a later wait does not see the same stop. */
			if (exit_code && !(wo->wo_flags & WNOWAIT))
				*p_code = 0;
		}
	}
	if (!exit_code)
		return 0;

	pid = task_pid_vnr(p);
	if (!(wo->wo_flags & WNOWAIT))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	wait_report(wo, pid, wait_child_uid(p), exit_code, ptrace ? CLD_TRAPPED : CLD_STOPPED);
	return pid;
}

static int wait_task_continued(struct wait_opts *wo, struct task_struct *p) __requires_shared(tasklist_lock)
{
	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & GRP_CONTINUED))
		return 0;
	{
		spin_irq_guard guard(&p->sighand->siglock);

		if (!(p->signal->flags & GRP_CONTINUED))
			return 0;
		if (!(wo->wo_flags & WNOWAIT))
			p->signal->flags &= ~GRP_CONTINUED;
	}

	pid_t pid = task_pid_vnr(p);
	if (!wo->wo_info)
		wo->wo_stat = 0xffff;
	else
		wait_report(wo, pid, wait_child_uid(p), SIGCONT, CLD_CONTINUED);
	return pid;
}

static int wait_consider_task(struct wait_opts *wo, int ptrace, struct task_struct *p)
	__requires_shared(tasklist_lock)
{
	int exit_state = READ_ONCE(p->exit_state);
	int ret;

	if (unlikely(exit_state == XS_DEAD))
		return 0;
	ret = eligible_child(wo, ptrace, p);
	if (!ret)
		return ret;

	if (unlikely(exit_state == XS_TRACE)) {
		if (likely(!ptrace))
			wo->notask_error = 0;
		return 0;
	}

	if (exit_state == XS_ZOMBIE) {
		/* A leader whose threads still run is reported once they are all gone. */
		if (!delay_group_leader(p)) {
			if (unlikely(ptrace) || likely(!p->ptrace))
				return wait_task_zombie(wo, p);
		}
		if (likely(!ptrace) || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}

	ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

/* The caller's children and tracees, then those of the other threads of its group. */
static int do_wait_scan(struct wait_opts *wo) __requires_shared(tasklist_lock)
{
	struct task_struct *tsk = current, *p;
	int ret;

	do {
		list_for_each_entry(p, &tsk->children, sibling) {
			ret = wait_consider_task(wo, 0, p);
			if (ret)
				return ret;
		}
		list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
			ret = wait_consider_task(wo, 1, p);
			if (ret)
				return ret;
		}
		if (wo->wo_flags & WAIT_NOTHREAD)
			break;
	} while_each_thread(current, tsk);
	return 0;
}

static int child_wait_callback(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	struct task_struct *p = (struct task_struct *)key;

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & WAIT_NOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

static long do_wait(struct wait_opts *wo)
{
	long retval;

	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	for (;;) {
		wo->notask_error = -ECHILD;
		wo->wo_reaped = nullptr;
		if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || !pid_has_task(wo->wo_pid, wo->wo_type))) {
			retval = -ECHILD;
			break;
		}

		/* Sleeping before the scan: a child that changes during it wakes us. */
		set_current_state(TASK_INTERRUPTIBLE);
		read_lock(&tasklist_lock);
		retval = do_wait_scan(wo);
		read_unlock(&tasklist_lock);
		if (retval) {
			if (wo->wo_reaped)
				wait_task_zombie_finish(wo, wo->wo_reaped, (pid_t)retval);
			break;
		}

		retval = wo->notask_error;
		if (retval || (wo->wo_flags & WNOHANG))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

static struct pid *find_get_pid_nr(pid_t nr)
{
	rcu_read_guard guard;

	return get_pid(find_vpid(nr));
}

long kernel_wait4(pid_t upid, int *stat_addr, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | WAIT_NOTHREAD | WAIT_ALL | WAIT_CLONE))
		return -EINVAL;
	/* Its negation is no process group. */
	if (upid == INT_MIN)
		return -ESRCH;

	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid_nr(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid_nr(upid);
	}

	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_info = nullptr;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr)
		*stat_addr = wo.wo_stat;
	return ret;
}

long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | WAIT_NOTHREAD | WAIT_ALL | WAIT_CLONE))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;

	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid_nr(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		pid = upid ? find_get_pid_nr(upid) : get_task_pid(current, PIDTYPE_PGID);
		break;
	case P_DESCRIPTOR:
		/* There are no descriptors before the file layer, so none is open. */
		return upid < 0 ? -EINVAL : -EBADF;
	default:
		return -EINVAL;
	}

	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	return ret;
}

SYSCALL_DEFINE1(exit, int, error_code)
{
	do_exit((error_code & 0xff) << 8);
}

SYSCALL_DEFINE1(exit_group, int, error_code)
{
	do_group_exit((error_code & 0xff) << 8);
	return 0;
}
