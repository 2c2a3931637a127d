/*
 * Kernel threads, until task creation and exit are built: a record and a
 * stack, the scheduler's share of a new task, the processor frame, and a
 * first wake-up; an exiting thread dies at once, its record and stack
 * freed after its last switch. No pids, credentials, signals or families.
 */
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/signal.h>
#include <vemro/wait.h>
#include <vemro/task_work.h>
#include <vemro/mm_struct.h>
#include <vemro/err.h>
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/gfp.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/rcupdate.h>
#include <vemro/rculist.h>
#include <vemro/completion.h>
#include <vemro/kthread.h>
#include <asm/switch_to.h>
#include <asm/page_types.h>

/* Every live task hangs on init_task.tasks, so that a pid can be looked up. */
static DEFINE_SPINLOCK(tasklist_stub_lock);

static void link_task(struct task_struct *p) __requires(tasklist_stub_lock)
{
	list_add_tail_rcu(&p->tasks, &init_task.tasks);
}

static void unlink_task(struct task_struct *p) __requires(tasklist_stub_lock)
{
	list_del_rcu(&p->tasks);
}

__stub DEFINE_RWLOCK(tasklist_lock);

/* Kernel threads have no parent that waits for them yet. */
__stub long kernel_wait4(pid_t upid, int *stat_addr, int options, struct rusage *ru)
{
	return -ECHILD;
}

__stub void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

__stub void __put_task_struct(struct task_struct *t)
{
	WARN_ON(t == current);
	free_kthread_struct(t);
	kfree(t);
}

__stub void put_task_stack(struct task_struct *tsk)
{
	if (tsk->stack && refcount_dec_and_test(&tsk->stack_refcount)) {
		free_pages((unsigned long)tsk->stack, THREAD_SIZE_ORDER);
		tsk->stack = nullptr;
	}
}

static void delayed_put_task_struct(struct rcu_head *rhp)
{
	put_task_struct(container_of(rhp, struct task_struct, rcu));
}

__stub void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

__stub void __mmdrop(struct mm_struct *mm)
{
	/* No address space but the kernel's exists, and its last reference is never dropped. */
	BUG_ON(mm == &init_mm);
}

static struct task_struct *copy_kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *p;
	unsigned long stack;
	int err;

	p = (struct task_struct *)kmalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	stack = __get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!stack) {
		kfree(p);
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	*p = *current;
	p->stack = (void *)stack;
	*end_of_stack(p) = STACK_END_MAGIC;
	p->thread_info.flags = 0;
	/* The task's own reference, dropped a grace period after its last switch. */
	refcount_set(&p->usage, 1);
	refcount_set(&p->rcu_users, 2);
	refcount_set(&p->stack_refcount, 1);
	p->flags = PF_KTHREAD | PF_FORKNOEXEC;
	p->mm = nullptr;
	p->active_mm = nullptr;
	raw_spin_lock_init(&p->pi_lock);
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_top_task = nullptr;
	p->pi_blocked_on = nullptr;
	p->wake_q.next = nullptr;
	p->task_works = nullptr;
	/* Neither the creator's exit completion nor its kernel-thread record is the child's. */
	p->vfork_done = nullptr;
	p->set_child_tid = nullptr;
	INIT_LIST_HEAD(&p->pending.list);
	sigemptyset(&p->pending.signal);
	p->jobctl = 0;
	p->utime = p->stime = p->gtime = 0;
	p->nvcsw = p->nivcsw = 0;
	p->sched_reset_on_fork = 0;
	p->in_iowait = 0;
	p->thread_pid = alloc_pid(&init_pid_ns, nullptr, 0);
	if (IS_ERR(p->thread_pid)) {
		err = (int)PTR_ERR(p->thread_pid);
		free_pages(stack, THREAD_SIZE_ORDER);
		kfree(p);
		return (struct task_struct *)ERR_PTR(err);
	}
	p->pid = p->tgid = pid_nr(p->thread_pid);
	p->real_parent = p->parent = current;
	p->group_leader = p;
	INIT_LIST_HEAD(&p->tasks);
	/* A kernel thread runs anywhere, whatever its creator may. */
	cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)cpumask_weight(cpu_possible_mask);

	err = sched_fork(flags, p);
	if (!err)
		err = copy_thread_tls(flags, (unsigned long)fn, (unsigned long)arg, p, 0);
	if (err) {
		free_pages(stack, THREAD_SIZE_ORDER);
		kfree(p);
		return (struct task_struct *)ERR_PTR(err);
	}
	{
		spin_guard guard(&tasklist_stub_lock);
		link_task(p);
	}
	{
		write_irq_guard guard(&tasklist_lock);
		attach_pid(p, PIDTYPE_PID);
	}
	return p;
}

__stub struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name)
{
	struct task_struct *p = copy_kernel_thread(fn, arg, flags);

	if (IS_ERR(p))
		return p;
	strscpy(p->comm, name ? name : current->comm, sizeof(p->comm));
	get_task_struct(p);
	wake_up_new_task(p);
	return p;
}

__stub pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *p = kernel_thread_task(fn, arg, flags, nullptr);
	pid_t pid;

	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);
	pid = p->pid;
	put_task_struct(p);
	return pid;
}

__stub void __noreturn do_exit(long code)
{
	struct task_struct *tsk = current;

	if (unlikely(preempt_count())) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, preempt_count());
		preempt_count_set(0);
	}
	tsk->flags |= PF_EXITING;
	tsk->exit_code = (int)code;
	tsk->exit_state = EXIT_DEAD;
	{
		spin_guard guard(&tasklist_stub_lock);
		unlink_task(tsk);
	}
	{
		write_irq_guard guard(&tasklist_lock);
		detach_pid(tsk, PIDTYPE_PID);
	}
	if (tsk->vfork_done)
		complete(tsk->vfork_done);
	/* The creator's reference on rcu_users: nobody waits for a kernel thread yet. */
	put_task_struct_rcu_user(tsk);
	do_task_dead();
}

/* Only other CPUs need an idle task forked, and none can be started yet. */
__stub struct task_struct *fork_idle(int cpu)
{
	(void)cpu;
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}

/* One thread per group until thread groups exist: the group ends with its thread. */
__stub void __noreturn do_group_exit(int exit_code)
{
	do_exit(exit_code);
}

/* No process groups exist: none is orphaned. */
__stub int is_current_pgrp_orphaned(void)
{
	return 0;
}

/* Nothing queues task work yet. */
__stub void task_work_run(void)
{
	WARN_ON_ONCE(current->task_works);
}
