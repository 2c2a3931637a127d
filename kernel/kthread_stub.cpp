/* Kernel threads, until they are built: nothing can ask a thread to stop. */
#include <vemro/kthread.h>

__stub bool kthread_should_stop(void)
{
	return false;
}

/* No kernel-thread records exist yet. */
__stub void free_kthread_struct(struct task_struct *k)
{
}
