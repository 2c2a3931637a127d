/* Priority-inheritance locks, until they are built: no task can be blocked on one. */
#include <vemro/sched/rt.h>

__stub void rt_mutex_adjust_pi(struct task_struct *p)
{
}
