/* Kernel threads, until they are built: nothing can ask a thread to stop or park. */
#include <vemro/kthread.h>
#include <vemro/err.h>
#include <vemro/errno.h>

__stub bool kthread_should_stop(void)
{
	return false;
}

__stub struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
						 const char *namefmt)
{
	return (struct task_struct *)ERR_PTR(-ENOSYS);
}

__stub int kthread_park(struct task_struct *k)
{
	return -ENOSYS;
}

__stub void kthread_unpark(struct task_struct *k)
{
}

__stub bool kthread_should_park(void)
{
	return false;
}

__stub void kthread_parkme(void)
{
}

__stub int kthread_stop(struct task_struct *k)
{
	return -ENOSYS;
}
