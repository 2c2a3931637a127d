/*
 * Process ids, until their tables exist: one namespace, numbers from a
 * bitmap taken cyclically, lookups by walking the task list.
 */
#include <vemro/pid.h>
#include <vemro/pid_namespace.h>
#include <vemro/sched/task.h>
#include <vemro/sched/signal.h>
#include <vemro/bitmap.h>
#include <vemro/bitops.h>
#include <vemro/slab.h>
#include <vemro/err.h>
#include <vemro/errno.h>

#define PID_STUB_MAX 32768

int pid_max = PID_STUB_MAX;
static DEFINE_SPINLOCK(pidmap_lock);
static unsigned long pidmap[BITS_TO_LONGS(PID_STUB_MAX)] __guarded_by(pidmap_lock);
static int pid_cursor __guarded_by(pidmap_lock);

struct pid_namespace init_pid_ns = {
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = &init_task,
	.level = 0,
	.parent = nullptr,
};

struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.tasks = {},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = {{0, &init_pid_ns}},
};

__stub struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return tsk->thread_pid ? &init_pid_ns : nullptr;
}

__stub struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	int nr, lo;

	if (set_tid_size > 1)
		return (struct pid *)ERR_PTR(-EINVAL);
	pid = (struct pid *)kzalloc(sizeof(*pid), GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);
	{
		spin_irqsave_guard guard(&pidmap_lock);

		if (set_tid_size) {
			nr = set_tid[0];
			if (nr < 1 || nr >= pid_max || test_bit(nr, pidmap)) {
				kfree(pid);
				return (struct pid *)ERR_PTR(nr < 1 || nr >= pid_max ? -EINVAL : -EEXIST);
			}
		} else {
			lo = pid_cursor > 300 ? 300 : 1;
			nr = (int)find_next_zero_bit(pidmap, pid_max, pid_cursor + 1 > lo ? pid_cursor + 1 : lo);
			if (nr >= pid_max)
				nr = (int)find_next_zero_bit(pidmap, pid_max, lo);
			if (nr >= pid_max) {
				kfree(pid);
				return (struct pid *)ERR_PTR(-EAGAIN);
			}
			pid_cursor = nr;
		}
		__set_bit(nr, pidmap);
		init_pid_ns.pid_allocated++;
	}
	refcount_set(&pid->count, 1);
	pid->numbers[0].nr = nr;
	pid->numbers[0].ns = &init_pid_ns;
	init_waitqueue_head(&pid->wait_pidfd);
	return pid;
}

__stub void put_pid(struct pid *pid)
{
	if (pid && pid != &init_struct_pid && refcount_dec_and_test(&pid->count))
		kfree(pid);
}

static void delayed_put_pid(struct rcu_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

__stub void free_pid(struct pid *pid)
{
	if (pid == &init_struct_pid)
		return;
	{
		spin_irqsave_guard guard(&pidmap_lock);

		__clear_bit(pid->numbers[0].nr, pidmap);
		init_pid_ns.pid_allocated--;
	}
	call_rcu(&pid->rcu, delayed_put_pid);
}

static struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

__stub void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);

	hlist_add_head(&task->pid_links[type], &pid->tasks[type]);
}

__stub void detach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_init(&task->pid_links[type]);
	*pid_ptr = nullptr;
	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, (enum pid_type)tmp))
			return;
	free_pid(pid);
}

__stub struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct hlist_node *first;

	if (!pid)
		return nullptr;
	first = READ_ONCE(pid->tasks[type].first);
	return first ? (struct task_struct *)((char *)first - offsetof(struct task_struct, pid_links) -
					      type * sizeof(struct hlist_node))
		     : nullptr;
}

/* Every thread of every process, until the id table can answer. */
static struct task_struct *find_task_by_nr(pid_t nr)
{
	struct task_struct *p, *t;

	if (nr <= 0)
		return nullptr;
	for_each_process_thread(p, t)
		if (t->thread_pid && pid_nr(t->thread_pid) == nr)
			return t;
	return nullptr;
}

__stub struct pid *find_vpid(int nr)
{
	struct task_struct *t = find_task_by_nr(nr);

	return t ? t->thread_pid : nullptr;
}

__stub struct task_struct *find_task_by_vpid(pid_t nr)
{
	return find_task_by_nr(nr);
}

__stub struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	return get_pid(*task_pid_ptr(task, type));
}

__stub pid_t pid_vnr(struct pid *pid)
{
	return pid_nr(pid);
}

__stub pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	if (!task->thread_pid)
		return 0;
	return pid_nr(*task_pid_ptr(task, type));
}

/* Only the initial namespace exists, and its init never gets here: the system stops first. */
__stub void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
}
