/* Kernel threads, until they are built: nothing can ask a thread to stop. */
#include <vemro/kthread.h>

__stub bool kthread_should_stop(void)
{
	return false;
}
