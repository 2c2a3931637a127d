/* The worker-pool hooks of the scheduler, until pools have worker threads: no task is a worker. */
#include <vemro/workqueue.h>

__stub void wq_worker_sleeping(struct task_struct *task)
{
}

__stub void wq_worker_running(struct task_struct *task)
{
}
