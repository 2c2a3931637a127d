/*
 * Making tasks: the record and its kernel stack, the process caches, and
 * copy_process, which builds a child from the caller under a word of
 * sharing flags, with the entries that use it (kernel threads, idle tasks,
 * the clone calls' kernel side).
 */
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/task_work.h>
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/topology.h>
#include <vemro/nsproxy.h>
#include <vemro/cred.h>
#include <vemro/user_namespace.h>
#include <vemro/signal.h>
#include <vemro/kthread.h>
#include <vemro/capability.h>
#include <vemro/completion.h>
#include <vemro/cpuhotplug.h>
#include <vemro/mm_struct.h>
#include <vemro/mm.h>
#include <vemro/vmalloc.h>
#include <vemro/vmstat.h>
#include <vemro/slab.h>
#include <vemro/percpu.h>
#include <vemro/random.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/uaccess.h>
#include <asm/switch_to.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>

DEFINE_RWLOCK(tasklist_lock);
int nr_threads;
int max_threads;
unsigned long total_forks;
DEFINE_PER_CPU(unsigned long, process_counts);

#define MAX_THREADS 0x3fffffff
#define NR_CACHED_STACKS 2

static struct kmem_cache *task_struct_cachep;
static struct kmem_cache *sighand_cachep;
static struct kmem_cache *signal_cachep;
static DEFINE_PER_CPU(struct vm_struct *[NR_CACHED_STACKS], cached_stacks);

/* New address spaces' core-dump filter ("coredump_filter="), in the bits the mm flags keep it. */
#define MMF_DUMP_FILTER_SHIFT 2
#define MMF_DUMP_FILTER_MASK  0x7fcUL
unsigned long default_dump_filter = 0x33UL << MMF_DUMP_FILTER_SHIFT;

static int __init coredump_filter_setup(char *s)
{
	unsigned long val;

	if (kstrtoul(s, 0, &val))
		return 1;
	default_dump_filter = (val << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

int nr_processes(void)
{
	unsigned long total = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		total += *per_cpu_ptr(&process_counts, cpu);
	return (int)total;
}

/* The kernel-stack statistic of the zones holding the stack's pages, in KiB. */
static void account_kernel_stack(struct task_struct *tsk, int account)
{
	struct vm_struct *vm = tsk->stack_vm_area;

	for (unsigned int i = 0; i < THREAD_SIZE / PAGE_SIZE; i++)
		mod_zone_page_state(page_zone(vm->pages[i]), NR_KERNEL_STACK_KB, account * (long)(PAGE_SIZE / 1024));
}

static void *alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	struct vm_struct **cache = this_cpu_ptr(&cached_stacks[0]);
	void *stack;

	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *s = __atomic_exchange_n(&cache[i], nullptr, __ATOMIC_ACQ_REL);

		if (!s)
			continue;
		memset(s->addr, 0, THREAD_SIZE);
		tsk->stack_vm_area = s;
		tsk->stack = s->addr;
		return s->addr;
	}

	/* Mapped page by page with guard pages around it: an overflow faults instead of corrupting. */
	stack = __vmalloc_node_range(THREAD_SIZE, THREAD_SIZE, VMALLOC_START, VMALLOC_END,
				     GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL, 0, node, __builtin_return_address(0));
	if (stack) {
		tsk->stack_vm_area = find_vm_area(stack);
		tsk->stack = stack;
	}
	return stack;
}

static void free_thread_stack(struct task_struct *tsk)
{
	struct vm_struct **cache = this_cpu_ptr(&cached_stacks[0]);

	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *expected = nullptr;

		if (__atomic_compare_exchange_n(&cache[i], &expected, tsk->stack_vm_area, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED)) {
			tsk->stack = nullptr;
			tsk->stack_vm_area = nullptr;
			return;
		}
	}
	vfree_atomic(tsk->stack);
	tsk->stack = nullptr;
	tsk->stack_vm_area = nullptr;
}

int free_vm_stack_cache(unsigned int cpu)
{
	struct vm_struct **cache = per_cpu_ptr(&cached_stacks[0], cpu);

	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		struct vm_struct *vm = cache[i];

		if (!vm)
			continue;
		vfree(vm->addr);
		cache[i] = nullptr;
	}
	return 0;
}

static void release_task_stack(struct task_struct *tsk)
{
	/* A stack that may still be in use is kept rather than freed. */
	if (WARN_ON(tsk->state != TASK_DEAD))
		return;
	account_kernel_stack(tsk, -1);
	free_thread_stack(tsk);
}

void put_task_stack(struct task_struct *tsk)
{
	if (refcount_dec_and_test(&tsk->stack_refcount))
		release_task_stack(tsk);
}

void *try_get_task_stack(struct task_struct *tsk)
{
	return refcount_inc_not_zero(&tsk->stack_refcount) ? tsk->stack : nullptr;
}

void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}

void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(refcount_read(&tsk->stack_refcount) != 0);
	if (tsk->flags & PF_KTHREAD)
		free_kthread_struct(tsk);
	kmem_cache_free(task_struct_cachep, tsk);
}

static void __delayed_free_task(struct rcu_head *rhp)
{
	free_task(container_of(rhp, struct task_struct, rcu));
}

/* A half-built task: lock-free walkers may have seen it, so it goes after a grace period. */
static void delayed_free_task(struct task_struct *tsk)
{
	call_rcu(&tsk->rcu, __delayed_free_task);
}

static void free_signal_struct(struct signal_struct *sig)
{
	kmem_cache_free(signal_cachep, sig);
}

static void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == current);

	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	struct task_struct *tsk;
	struct vm_struct *vm;
	void *stack;

	tsk = (struct task_struct *)kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node);
	if (!tsk)
		return nullptr;
	stack = alloc_thread_stack_node(tsk, node);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	vm = tsk->stack_vm_area;

	/* The record and the architecture state, then what must not be the parent's. */
	*tsk = *orig;
	tsk->stack = stack;
	tsk->stack_vm_area = vm;
	refcount_set(&tsk->stack_refcount, 1);

	clear_tsk_need_resched(tsk);
	clear_tsk_thread_flag(tsk, TF_USER_RETURN_NOTIFY);
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_u64() & ~0xffUL;
	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;

	refcount_set(&tsk->rcu_users, 2);
	refcount_set(&tsk->usage, 1);
	tsk->wake_q.next = nullptr;
	/* The creator's kernel-thread record is its own; a new kernel thread gets one of its own. */
	tsk->worker_private = nullptr;
	account_kernel_stack(tsk, 1);
	return tsk;
}

/*
 * One thread per eight stacks' worth of RAM, at least 20 so that the
 * system can boot at all.
 */
static void set_max_threads(unsigned int max_threads_suggested)
{
	u64 threads;
	unsigned long nr_pages = totalram_pages();

	if (fls64(nr_pages) + fls64(PAGE_SIZE) > 64)
		threads = MAX_THREADS;
	else
		threads = (u64)nr_pages * PAGE_SIZE / ((u64)THREAD_SIZE * 8);
	if (threads > max_threads_suggested)
		threads = max_threads_suggested;
	max_threads = (int)(threads < 20 ? 20 : threads);
}

void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create_usercopy("task_struct", sizeof(struct task_struct), 64,
							SLABF_PANIC | SLABF_ACCOUNT, 0, 0, nullptr);
	set_max_threads(MAX_THREADS);

	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = (unsigned long)max_threads / 2;
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = (unsigned long)max_threads / 2;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = max_threads / 2;

	cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "fork:vm_stack_cache", nullptr, free_vm_stack_cache);
}

static void sighand_ctor(void *data)
{
	struct sighand_struct *sighand = (struct sighand_struct *)data;

	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

void __init proc_caches_init(void)
{
	/* Typesafe: a reader under RCU may lock a table just freed and then sees it is not the task's. */
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_DESTROY_BY_RCU | SLABF_ACCOUNT,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT, nullptr);
	nsproxy_cache_init();
}

static int copy_sighand(u64 clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;

	if (clone_flags & CLN_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	sig = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->count, 1);
	{
		spin_irq_guard guard(&current->sighand->siglock);
		memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	}
	tsk->sighand = sig;
	if (clone_flags & CLN_CLEAR_SIGHAND)
		flush_signal_handlers(tsk, 0);
	return 0;
}

void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count))
		kmem_cache_free(sighand_cachep, sighand);
}

static int copy_signal(u64 clone_flags, struct task_struct *tsk)
{
	struct signal_struct *sig;

	if (clone_flags & CLN_THREAD)
		return 0;
	sig = (struct signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;

	refcount_set(&sig->sigcnt, 1);
	atomic_set(&sig->live, 1);
	sig->nr_threads = 1;
	INIT_LIST_HEAD(&sig->thread_head);
	list_add_tail(&tsk->thread_node, &sig->thread_head);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->curr_target = tsk;
	INIT_LIST_HEAD(&sig->shared_pending.list);
	INIT_HLIST_HEAD(&sig->multiprocess);
	INIT_LIST_HEAD(&sig->posix_timers);
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	seqlock_init(&sig->stats_lock);
	{
		spin_guard guard(&current->group_leader->alloc_lock);
		memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	}
	sig->oom_score_adj = current->signal->oom_score_adj;
	sig->oom_score_adj_min = current->signal->oom_score_adj_min;
	mutex_init(&sig->cred_guard_mutex);
	return 0;
}

/* Address spaces other than the kernel's arrive with user space; kernel threads have none. */
static int copy_mm(u64 clone_flags, struct task_struct *tsk)
{
	struct mm_struct *oldmm = current->mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	if (!oldmm)
		return 0;
	/* Only the kernel's address space exists, and no task owns it. */
	WARN_ON_ONCE(1);
	return -EINVAL;
}

static void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	if (type == PIDTYPE_PID)
		task->thread_pid = pid;
	else
		task->signal->pids[type] = pid;
}

int unprivileged_userns_clone;

/* The flag combinations no creation accepts. */
static int check_clone_flags(u64 clone_flags)
{
	if ((clone_flags & (CLN_NEWMNT | CLN_FS)) == (CLN_NEWMNT | CLN_FS))
		return -EINVAL;
	if ((clone_flags & (CLN_NEWUSER | CLN_FS)) == (CLN_NEWUSER | CLN_FS))
		return -EINVAL;
	if ((clone_flags & CLN_NEWUSER) && !unprivileged_userns_clone && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if ((clone_flags & CLN_THREAD) && !(clone_flags & CLN_SIGHAND))
		return -EINVAL;
	if ((clone_flags & CLN_SIGHAND) && !(clone_flags & CLN_VM))
		return -EINVAL;
	if ((clone_flags & CLN_PARENT) && (current->signal->flags & GRP_UNKILLABLE))
		return -EINVAL;
	if (clone_flags & CLN_THREAD) {
		if (clone_flags & (CLN_NEWUSER | CLN_NEWPID))
			return -EINVAL;
		if (task_active_pid_ns(current) != current->nsproxy->pid_ns_for_children)
			return -EINVAL;
	}
	if ((clone_flags & CLN_PIDFD) && (clone_flags & (CLN_DETACHED | CLN_THREAD)))
		return -EINVAL;
	return 0;
}

struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct multiprocess_signals delayed;
	struct task_struct *p;
	int retval;

	retval = check_clone_flags(clone_flags);
	if (retval)
		return (struct task_struct *)ERR_PTR(retval);
	/* Descriptors need the file layer. */
	if (clone_flags & CLN_PIDFD)
		return (struct task_struct *)ERR_PTR(-EINVAL);

	/*
	 * Signals sent to a group the caller is in from now on are also the
	 * child's: none falls between this point and the child's linking.
	 */
	delayed.signal.sig[0] = 0;
	INIT_HLIST_NODE(&delayed.node);
	{
		spin_irq_guard guard(&current->sighand->siglock);
		hlist_add_head(&delayed.node, &current->signal->multiprocess);
	}
	retval = -ERESTARTNOINTR;
	if (signal_pending(current))
		goto fork_out;

	retval = -ENOMEM;
	p = dup_task_struct(current, node);
	if (!p)
		goto fork_out;

	p->set_child_tid = (clone_flags & CLN_CHILD_SETTID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CLN_CHILD_CLEARTID) ? args->child_tid : nullptr;
	p->pi_waiters = RB_ROOT_CACHED;
	p->pi_top_task = nullptr;
	p->pi_blocked_on = nullptr;
	p->nameidata = nullptr;

	/* The caller's real user at its process limit; root and the resource overrides pass. */
	retval = -EAGAIN;
	if (atomic_read(&p->real_cred->user->processes) >= (long)task_rlimit(p, RLIMIT_NPROC) &&
	    p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN))
		goto bad_fork_free;
	current->flags &= ~PF_NPROC_EXCEEDED;
	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (nr_threads >= max_threads)
		goto bad_fork_cleanup_count;

	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER | PF_IDLE);
	p->flags |= PF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	raw_spin_lock_init(&p->pi_lock);
	INIT_LIST_HEAD(&p->pending.list);
	p->pending.signal.sig[0] = 0;
	p->utime = p->stime = p->gtime = 0;
	memset(&p->prev_cputime, 0, sizeof(p->prev_cputime));
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->plug = nullptr;

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;

	/* No descriptor table or file-system context exists yet: nothing to share or copy. */
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_thread_tls(clone_flags, args->stack, args->stack_size, p, args->tls);
	if (retval)
		goto bad_fork_cleanup_namespaces;

	if (pid != &init_struct_pid) {
		pid = alloc_pid(p->nsproxy->pid_ns_for_children, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = (int)PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
	}

	if ((clone_flags & (CLN_VM | CLN_VFORK)) == CLN_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = 2;
	}
	clear_tsk_thread_flag(p, TF_SINGLE_STEP);
	clear_tsk_thread_flag(p, TF_TRACE_SYSCALLS);
	clear_tsk_thread_flag(p, TF_SYSCALL_EMULATION);

	/* Global numbers: the init of any namespace is not the system's init. */
	p->pid = pid_nr(pid);
	if (clone_flags & CLN_THREAD) {
		p->exit_signal = -1;
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->exit_signal = (clone_flags & CLN_PARENT) ? current->group_leader->exit_signal : args->exit_signal;
		p->group_leader = p;
		p->tgid = p->pid;
	}
	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;

	p->start_time = (u64)ktime_get();
	p->start_boottime = p->start_time;

	write_lock_irq(&tasklist_lock);
	if (clone_flags & (CLN_PARENT | CLN_THREAD)) {
		p->real_parent = current->real_parent;
		p->parent_exec_id = current->parent_exec_id;
	} else {
		p->real_parent = current;
		p->parent_exec_id = current->self_exec_id;
	}
	spin_lock(&current->sighand->siglock);

	if (pid != &init_struct_pid && !(pid->numbers[pid->level].ns->pid_allocated & PIDNS_ACCEPTING)) {
		retval = -ENOMEM;
		goto bad_fork_cancel;
	}
	if (fatal_signal_pending(current)) {
		retval = -EINTR;
		goto bad_fork_cancel;
	}

	if (likely(p->pid)) {
		INIT_LIST_HEAD(&p->ptraced);
		INIT_LIST_HEAD(&p->ptrace_entry);
		p->jobctl = 0;
		p->ptrace = 0;
		p->parent = p->real_parent;
		p->ptracer_cred = nullptr;

		init_task_pid(p, PIDTYPE_PID, pid);
		if (thread_group_leader(p)) {
			init_task_pid(p, PIDTYPE_TGID, pid);
			init_task_pid(p, PIDTYPE_PGID, current->signal->pids[PIDTYPE_PGID]);
			init_task_pid(p, PIDTYPE_SID, current->signal->pids[PIDTYPE_SID]);
			if (pid->numbers[pid->level].nr == 1) {
				pid->numbers[pid->level].ns->child_reaper = p;
				p->signal->flags |= GRP_UNKILLABLE;
			}
			p->signal->shared_pending.signal = delayed.signal;
			p->signal->tty = current->signal->tty;
			p->signal->has_child_subreaper =
				p->real_parent->signal->has_child_subreaper || p->real_parent->signal->is_child_subreaper;
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_TGID);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			this_cpu_var(process_counts)++;
		} else {
			current->signal->nr_threads++;
			atomic_inc(&current->signal->live);
			refcount_inc(&current->signal->sigcnt);
			task_join_group_stop(p);
			list_add_tail_rcu(&p->thread_group, &p->group_leader->thread_group);
			list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
		}
		attach_pid(p, PIDTYPE_PID);
		nr_threads++;
	}
	total_forks++;
	hlist_del_init(&delayed.node);
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
	return p;

bad_fork_cancel:
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	/* A kernel thread's processor state holds nothing to free (no I/O bitmap). */
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
bad_fork_cleanup_signal:
	if (!(clone_flags & CLN_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_count:
	atomic_dec(&p->cred->user->processes);
	exit_creds(p);
bad_fork_free:
	p->state = TASK_DEAD;
	put_task_stack(p);
	delayed_free_task(p);
fork_out:
	{
		spin_irq_guard guard(&current->sighand->siglock);
		hlist_del_init(&delayed.node);
	}
	return (struct task_struct *)ERR_PTR(retval);
}

static void init_idle_pids(struct task_struct *idle)
{
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++) {
		init_task_pid(idle, (enum pid_type)type, &init_struct_pid);
		INIT_HLIST_NODE(&idle->pid_links[type]);
	}
}

struct task_struct *fork_idle(int cpu)
{
	struct kernel_clone_args args = {};
	struct task_struct *task;

	args.flags = CLN_VM;
	task = copy_process(&init_struct_pid, 0, cpu_to_node(cpu), &args);
	if (!IS_ERR(task)) {
		init_idle_pids(task);
		init_idle(task, cpu);
	}
	return task;
}

/* The creation with the caller's reference on the child, for kernel_thread_task. */
static struct task_struct *do_fork_task(struct kernel_clone_args *args, pid_t *nrp)
{
	struct completion vfork;
	struct task_struct *p;
	struct pid *pid;
	pid_t nr;

	p = copy_process(nullptr, 0, NUMA_NO_NODE, args);
	if (IS_ERR(p))
		return p;
	pid = get_task_pid(p, PIDTYPE_PID);
	nr = pid_vnr(pid);
#ifdef VEMRO_HAVE_USER_COPY
	if (args->flags & CLN_PARENT_SETTID)
		if (copy_to_user(args->parent_tid, &nr, sizeof(nr))) {
			/* a bad pointer does not stop the child */
		}
#endif
	/* The child runs as soon as it is woken: the reference keeps it for the caller. */
	get_task_struct(p);
	if (args->flags & CLN_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	wake_up_new_task(p);
	if (args->flags & CLN_VFORK) {
		current->flags |= PF_FREEZER_SKIP;
		if (wait_for_completion_killable(&vfork)) {
			/* The child must never touch this stack once the caller has gone. */
			spin_guard guard(&p->alloc_lock);
			p->vfork_done = nullptr;
		}
		current->flags &= ~PF_FREEZER_SKIP;
		put_task_struct(p);
	}
	put_pid(pid);
	*nrp = nr;
	return p;
}

pid_t _do_fork(struct kernel_clone_args *args)
{
	struct task_struct *p;
	pid_t nr;

	p = do_fork_task(args, &nr);
	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);
	put_task_struct(p);
	return nr;
}

pid_t kernel_clone(struct kernel_clone_args *args)
{
	return _do_fork(args);
}

static void kernel_thread_args(struct kernel_clone_args *args, int (*fn)(void *), void *arg, unsigned long flags)
{
	*args = {};
	args->flags = (flags & ~CLN_SIGNAL_MASK) | CLN_VM | CLN_UNTRACED;
	args->exit_signal = (int)(flags & CLN_SIGNAL_MASK);
	args->stack = (unsigned long)fn;
	args->stack_size = (unsigned long)arg;
}

pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct kernel_clone_args args;

	kernel_thread_args(&args, fn, arg, flags);
	return _do_fork(&args);
}

struct task_struct *kernel_thread_task(int (*fn)(void *), void *arg, unsigned long flags, const char *name)
{
	struct kernel_clone_args args;
	struct task_struct *p;

	kernel_thread_args(&args, fn, arg, flags);
	/* Named before it runs: the name is copied here, under the task lock the readers take. */
	p = copy_process(nullptr, 0, NUMA_NO_NODE, &args);
	if (IS_ERR(p))
		return p;
	{
		spin_guard guard(&p->alloc_lock);
		strscpy(p->comm, name ? name : current->comm, sizeof(p->comm));
	}
	get_task_struct(p);
	wake_up_new_task(p);
	return p;
}

int legacy_clone_args_valid(const struct kernel_clone_args *kargs)
{
	/* Both would be written through the same pointer. */
	if ((kargs->flags & CLN_PIDFD) && (kargs->flags & CLN_PARENT_SETTID))
		return -EINVAL;
	return 0;
}

int clone3_args_valid(struct kernel_clone_args *kargs)
{
	/* Bits 8-31 and the clone3-only bit, less the one clone3 refuses. */
	if (kargs->flags & ~(0xffffff00ULL | CLN_CLEAR_SIGHAND))
		return -EINVAL;
	if (kargs->flags & CLN_DETACHED)
		return -EINVAL;
	if ((kargs->flags & (CLN_SIGHAND | CLN_CLEAR_SIGHAND)) == (CLN_SIGHAND | CLN_CLEAR_SIGHAND))
		return -EINVAL;
	if ((kargs->flags & (CLN_THREAD | CLN_PARENT)) && kargs->exit_signal)
		return -EINVAL;
	if (!kargs->stack) {
		if (kargs->stack_size)
			return -EINVAL;
	} else {
		if (!kargs->stack_size)
			return -EINVAL;
		if (kargs->stack + kargs->stack_size < kargs->stack ||
		    kargs->stack + kargs->stack_size > TASK_SIZE_MAX)
			return -EINVAL;
		kargs->stack += kargs->stack_size;
	}
	return 0;
}

#ifdef VEMRO_HAVE_USER_COPY
/* The clone3 argument into @kargs, its requested ids into @set_tid (32 entries). */
int copy_clone_args_from_user(struct kernel_clone_args *kargs, const struct clone_args __user *uargs,
			      size_t usize, pid_t *set_tid)
{
	struct clone_args args = {};

	if (usize > PAGE_SIZE)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	if (usize > sizeof(args)) {
		for (size_t off = sizeof(args); off < usize; off++) {
			unsigned char c;

			if (copy_from_user(&c, (const char __user *)uargs + off, 1))
				return -EFAULT;
			if (c)
				return -E2BIG;
		}
	}
	if (copy_from_user(&args, uargs, usize < sizeof(args) ? usize : sizeof(args)))
		return -EFAULT;
	if (args.set_tid_size > 32)
		return -EINVAL;
	if (!args.set_tid && args.set_tid_size)
		return -EINVAL;
	if (args.set_tid && !args.set_tid_size)
		return -EINVAL;
	if ((args.exit_signal & ~CLN_SIGNAL_MASK) || args.exit_signal > 64)
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = (int __user *)args.pidfd;
	kargs->child_tid = (int __user *)args.child_tid;
	kargs->parent_tid = (int __user *)args.parent_tid;
	kargs->exit_signal = (int)args.exit_signal;
	kargs->stack = args.stack;
	kargs->stack_size = args.stack_size;
	kargs->tls = args.tls;
	kargs->set_tid_size = args.set_tid_size;
	if (args.set_tid_size) {
		if (copy_from_user(set_tid, (const void __user *)args.set_tid, args.set_tid_size * sizeof(pid_t)))
			return -EFAULT;
		kargs->set_tid = set_tid;
	}
	return 0;
}
#endif

/*
 * Every descendant process of top's group, parents before their children;
 * the visitor says whether to stop (< 0), skip (0) or enter (> 0) a child.
 */
void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data)
{
	struct task_struct *leader, *parent, *child;
	int res;

	read_lock(&tasklist_lock);
	leader = top = top->group_leader;
down:
	for_each_thread(leader, parent) {
		list_for_each_entry(child, &parent->children, sibling) {
			res = visitor(child, data);
			if (res) {
				if (res < 0)
					goto out;
				leader = child;
				goto down;
			}
up:;
		}
	}
	/* A subtree is done: go on with the next sibling of its root. */
	if (leader != top) {
		child = leader;
		parent = child->real_parent;
		leader = parent->group_leader;
		goto up;
	}
out:
	read_unlock(&tasklist_lock);
}

pid_t set_tid_address(int __user *tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}
