/*
 * Process ids: allocation of a pid's numbers in every namespace from its
 * own up to the initial one, the task links, the lookups and the number
 * translations.
 *
 * A number is reserved with a null entry first and made to point at its
 * pid only once every level has one, so lookups never see a half-built
 * pid; it is removed before the object goes, and the object stays
 * readable for a grace period after that.
 */
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/sched/task.h>
#include <vemro/rculist.h>
#include <vemro/capability.h>
#include <vemro/user_namespace.h>
#include <vemro/slab.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/cpumask.h>
#include <vemro/math.h>
#include <vemro/init.h>

/* Per possible CPU: the default is raised to this many numbers, the minimum to that many. */
#define PIDS_PER_CPU_DEFAULT 1024
#define PIDS_PER_CPU_MIN 8

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

DEFINE_SPINLOCK(pidmap_lock);

struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.tasks = {},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = {{0, &init_pid_ns}},
};

/* Never released: the boot task and the nsproxies of every kernel thread hold it. */
struct pid_namespace init_pid_ns = {
	.kref = KREF_INIT(2),
	.idr = IDR_INIT(init_pid_ns.idr),
	.rcu = {},
	.pid_allocated = PIDNS_ACCEPTING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.reboot = 0,
};

void put_pid(struct pid *pid)
{
	struct pid_namespace *ns;

	if (!pid)
		return;
	ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

static void delayed_put_pid(struct rcu_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

void free_pid(struct pid *pid)
{
	spin_irqsave_guard guard(&pidmap_lock);

	for (unsigned int i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;

		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			/* The exiting init waits for the namespace to empty. */
			wake_up_process(ns->child_reaper);
			break;
		case PIDNS_ACCEPTING:
			/* The first process failed to start: the namespace is empty for good. */
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, (unsigned long)upid->nr);
	}
	call_rcu(&pid->rcu, delayed_put_pid);
}

/* The next free number of @ns, or the one asked for; under pidmap_lock. */
static int pid_number(struct pid_namespace *ns, int tid) __requires(pidmap_lock)
{
	int nr;

	if (tid) {
		nr = idr_alloc(&ns->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
		return nr == -ENOSPC ? -EEXIST : nr;
	}
	/* After the first pass the low numbers stay for the daemons that got them. */
	nr = idr_alloc_cyclic(&ns->idr, nullptr, ns->idr.idr_next > RESERVED_PIDS ? RESERVED_PIDS : 1,
			      pid_max, GFP_ATOMIC);
	return nr == -ENOSPC ? -EAGAIN : nr;
}

struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid_namespace *tmp;
	struct pid *pid;
	struct upid *upid;
	int retval = -ENOMEM;
	int i;

	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);

	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(retval);

	tmp = ns;
	pid->level = ns->level;

	for (i = (int)ns->level; i >= 0; i--) {
		int tid = 0;
		int nr;

		if (set_tid_size) {
			tid = set_tid[ns->level - (unsigned int)i];
			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			/* Only an init can come first: number 1 needs no reaper yet. */
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!ns_capable(tmp->user_ns, CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irq(&pidmap_lock);
		nr = pid_number(tmp, tid);
		spin_unlock_irq(&pidmap_lock);
		idr_preload_end();

		if (nr < 0) {
			retval = nr;
			goto out_free;
		}
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&pid->tasks[type]);
	init_waitqueue_head(&pid->wait_pidfd);

	upid = pid->numbers + ns->level;
	spin_lock_irq(&pidmap_lock);
	if (!(ns->pid_allocated & PIDNS_ACCEPTING))
		goto out_unlock;
	for (; upid >= pid->numbers; --upid) {
		/* Now the pid is whole: make its numbers find it. */
		idr_replace(&upid->ns->idr, pid, (unsigned long)upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock_irq(&pidmap_lock);
	return pid;

out_unlock:
	spin_unlock_irq(&pidmap_lock);
	put_pid_ns(ns);

out_free:
	spin_lock_irq(&pidmap_lock);
	while (++i <= (int)ns->level) {
		upid = pid->numbers + i;
		idr_remove(&upid->ns->idr, (unsigned long)upid->nr);
	}
	/* A namespace that never had a process gives its first attempt's 1 out again. */
	if (ns->pid_allocated == PIDNS_ACCEPTING)
		ns->idr.idr_next = 0;
	spin_unlock_irq(&pidmap_lock);

	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

void disable_pid_allocation(struct pid_namespace *ns)
{
	spin_irq_guard guard(&pidmap_lock);

	ns->pid_allocated &= ~PIDNS_ACCEPTING;
}

struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	if (nr < 0)
		return nullptr;
	return (struct pid *)idr_find(&ns->idr, (unsigned long)nr);
}

struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}

static struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);

	hlist_add_head_rcu(&task->pid_links[type], &pid->tasks[type]);
}

static void __change_pid(struct task_struct *task, enum pid_type type, struct pid *new_pid)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_rcu(&task->pid_links[type]);
	*pid_ptr = new_pid;

	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, (enum pid_type)tmp))
			return;
	free_pid(pid);
}

void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

void transfer_pid(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		new_task->thread_pid = old_task->thread_pid;
	hlist_replace_rcu(&old_task->pid_links[type], &new_task->pid_links[type]);
}

struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct hlist_node *first;

	if (!pid)
		return nullptr;
	first = rcu_dereference(hlist_first_rcu(&pid->tasks[type]));
	if (!first)
		return nullptr;
	/* The node is pid_links[type]: step back to the array's start. */
	return container_of((struct hlist_node(*)[PIDTYPE_MAX])(first - type), struct task_struct, pid_links);
}

struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

struct task_struct *find_task_by_vpid(pid_t nr)
{
	return find_task_by_pid_ns(nr, task_active_pid_ns(current));
}

struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	rcu_read_guard guard;
	struct task_struct *task = find_task_by_vpid(nr);

	if (task)
		get_task_struct(task);
	return task;
}

struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	rcu_read_guard guard;

	return get_pid(rcu_dereference(*task_pid_ptr(task, type)));
}

struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_guard guard;
	struct task_struct *result = pid_task(pid, type);

	if (result)
		get_task_struct(result);
	return result;
}

struct pid *find_get_pid(pid_t nr)
{
	rcu_read_guard guard;

	return get_pid(find_vpid(nr));
}

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	struct upid *upid;

	if (!pid || ns->level > pid->level)
		return 0;
	upid = &pid->numbers[ns->level];
	return upid->ns == ns ? upid->nr : 0;
}

pid_t pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}

pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	rcu_read_guard guard;

	if (!ns)
		ns = task_active_pid_ns(current);
	if (!pid_alive(task))
		return 0;
	return pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
}

struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return ns_of_pid(task_pid(tsk));
}

struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	if (nr < 0)
		return nullptr;
	return (struct pid *)idr_get_next(&ns->idr, &nr);
}

void __init pid_idr_init(void)
{
	int possible = (int)cpumask_weight(cpu_possible_mask);

	pid_max = min(pid_max_max, max(pid_max, PIDS_PER_CPU_DEFAULT * possible));
	pid_max_min = max(pid_max_min, PIDS_PER_CPU_MIN * possible);
	pr_info("pid_max: default: %u minimum: %u\n", (unsigned int)pid_max, (unsigned int)pid_max_min);

	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep = KMEM_CACHE(pid, SLABF_HWCACHE_ALIGN | SLABF_PANIC | SLABF_ACCOUNT);
}
