/* Load average and scheduling calls, until they are built. */
#include "sched.h"
#include <vemro/errno.h>

__stub void calc_global_load_tick(struct rq *this_rq)
{
}

__stub int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return -ENOSYS;
}
