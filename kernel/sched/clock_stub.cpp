/* The scheduler clock, until it is built: nothing counts time, so every reading is 0. */
#include <vemro/sched/clock.h>
#include <vemro/compiler.h>

__stub u64 sched_clock_cpu(int cpu)
{
	return 0;
}
