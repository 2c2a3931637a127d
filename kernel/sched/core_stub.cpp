/*
 * The scheduler and the current task, until they are built: the boot
 * flow is the only task, there is nothing else to run and nothing to
 * wait for.
 */
#include <vemro/sched.h>
#include <vemro/smp.h>
#include <vemro/compiler.h>

/* The boot task: not reclaiming, not exiting, not real-time, no OOM victim. */
__stub struct alloc_task alloc_current = {0, "swapper/0", 120, false};

__stub const void *printk_current_task(void)
{
	return (const void *)(unsigned long)(raw_smp_processor_id() + 1);
}

__stub void _cond_resched(void)
{
}

__stub void schedule_timeout_uninterruptible(long timeout)
{
}
