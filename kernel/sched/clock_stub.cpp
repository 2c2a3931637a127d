/* The scheduler clock, until it is built: the raw clock, which never goes back on this CPU. */
#include <vemro/sched/clock.h>
#include <vemro/smp.h>
#include <vemro/compiler.h>

__stub u64 sched_clock_cpu(int cpu)
{
	return sched_clock();
}

__stub u64 local_clock(void)
{
	return sched_clock();
}

__stub void sched_clock_tick(void)
{
}

__stub void sched_clock_init(void)
{
}
