/*
 * Cost of an uncontended sleeping lock: one compare-exchange to take the
 * owner word and one to give it back, with the rescheduling point that
 * every lock call offers. The read-write semaphore's read and write pairs
 * beside it.
 */
#include <vemro/kbench.h>
#include <vemro/mutex.h>
#include <vemro/rwsem.h>

KBENCH(mutex)
{
	const u64 ops = 100000;
	struct mutex bench_mutex;
	struct rw_semaphore bench_rwsem;

	mutex_init(&bench_mutex);
	init_rwsem(&bench_rwsem);

	for (int i = 0; i < 100; i++) {
		mutex_lock(&bench_mutex);
		mutex_unlock(&bench_mutex);
	}
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		mutex_lock(&bench_mutex);
		mutex_unlock(&bench_mutex);
	}
	kbench_report("mutex_lock+mutex_unlock", kbench_clock() - t0, ops);

	t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		down_read(&bench_rwsem);
		up_read(&bench_rwsem);
	}
	kbench_report("down_read+up_read", kbench_clock() - t0, ops);

	t0 = kbench_clock();
	for (u64 i = 0; i < ops; i++) {
		down_write(&bench_rwsem);
		up_write(&bench_rwsem);
	}
	kbench_report("down_write+up_write", kbench_clock() - t0, ops);
}
