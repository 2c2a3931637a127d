/* Console state around an oops: printing must not wait for locks. */
#include <vemro/printk.h>
#include <vemro/console.h>

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	/* no virtual console to unblank yet: only the consoles themselves */
	console_unblank();
	if (--oops_in_progress == 0)
		wake_up_klogd();
}
