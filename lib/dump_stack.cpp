/*
 * Stack dumps: the frame-pointer chain of the initial task's
 * stack. The unwinder, with its tables and the other stacks, replaces the
 * walk.
 */
#include <vemro/printk.h>
#include <vemro/smp.h>
#include <asm/page_types.h>

extern "C" char init_stack[];

void dump_stack(void)
{
	unsigned long lo = (unsigned long)init_stack, hi = lo + THREAD_SIZE;
	unsigned long *fp = (unsigned long *)__builtin_frame_address(0);

	printk(KERN_DEFAULT "CPU: %d PID: %d Comm: %s\n", raw_smp_processor_id(), 0, "swapper/0");
	printk(KERN_DEFAULT "Call Trace:\n");
	/* Each frame holds the caller's frame pointer and then the return address. */
	for (int depth = 0; depth < 32; depth++) {
		unsigned long f = (unsigned long)fp;

		if (f < lo || f + 2 * sizeof(long) > hi || (f & (sizeof(long) - 1)))
			break;
		if (!fp[1])
			break;
		printk(KERN_DEFAULT " %pS\n", (void *)fp[1]);
		if (fp[0] <= f)
			break;
		fp = (unsigned long *)fp[0];
	}
}
