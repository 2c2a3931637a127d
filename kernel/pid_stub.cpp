/*
 * Process ids, until their tables exist: a walk of the live tasks, which
 * the least fork keeps on the initial task's list. Under rcu_read_lock.
 */
#include <vemro/sched.h>
#include <vemro/rculist.h>

__stub struct task_struct *find_task_by_vpid(pid_t nr)
{
	struct task_struct *p;

	if (nr == current->pid)
		return current;
	list_for_each_entry_rcu (p, &init_task.tasks, tasks)
		if (p->pid == nr)
			return p;
	return nullptr;
}
