/*
 * Process ids, until their tables exist: no task is entered anywhere, so
 * the only one a caller can name is itself.
 */
#include <vemro/sched.h>

__stub struct task_struct *find_task_by_vpid(pid_t nr)
{
	return nr == current->pid ? current : nullptr;
}
