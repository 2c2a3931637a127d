/*
 * Cost of an uncontended priority-inheriting mutex: a compare-exchange of
 * the owner word each way, with the rescheduling point of the lock call.
 */
#include <vemro/kbench.h>
#include <vemro/rtmutex.h>

KBENCH(rtmutex)
{
	const u64 ops = 100000;
	struct rt_mutex m;

	rt_mutex_init(&m);
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		rt_mutex_lock(&m);
		rt_mutex_unlock(&m);
	}
	kbench_report("rt_mutex_lock+rt_mutex_unlock", kbench_clock() - t0, ops);
}
