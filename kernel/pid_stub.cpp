/*
 * Process ids, until their tables exist: no task is entered anywhere, so
 * the only one a caller can name is itself.
 */
#include <vemro/sched.h>
#include <vemro/pid.h>

__stub struct task_struct *find_task_by_vpid(pid_t nr)
{
	return nr == current->pid ? current : nullptr;
}

__stub struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct hlist_node *first;

	if (!pid)
		return nullptr;
	first = rcu_dereference(pid->tasks[type].first);
	/* The link is pid_links[type]: step back to the array start. */
	return first ? (struct task_struct *)((char *)(first - type) - offsetof(struct task_struct, pid_links)) : nullptr;
}

/* No numbers are entered: nothing can be found by number. */
__stub struct pid *find_vpid(int nr)
{
	return nullptr;
}

__stub struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return nullptr;
}

/* One namespace, and the numbers live in the task record. */
__stub pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	switch (type) {
	case PIDTYPE_PID:
		return task->pid;
	case PIDTYPE_TGID:
		return task->tgid;
	default:
		return 0;
	}
}
