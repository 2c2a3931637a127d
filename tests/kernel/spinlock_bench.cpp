/*
 * Cost of the uncontended locks: a lock+unlock pair of a spin lock (the
 * out-of-line lock, the inline byte-store release), of its saving
 * interrupt form, and of a reader-writer lock on either side.
 */
#include <vemro/kbench.h>
#include <vemro/spinlock.h>

namespace {

constexpr u64 bench_ops = 20000;

template <typename F> void bench_pairs(const char *what, F pair)
{
	for (int i = 0; i < 1000; i++)
		pair();
	u64 t0 = kbench_clock();
	for (u64 i = 0; i < bench_ops; i++)
		pair();
	kbench_report(what, kbench_clock() - t0, bench_ops);
}

} // namespace

KBENCH(spinlock)
{
	DEFINE_SPINLOCK(lock);
	DEFINE_RWLOCK(rw);

	bench_pairs("spin_lock+spin_unlock", [&] {
		spin_lock(&lock);
		spin_unlock(&lock);
	});
	bench_pairs("spin_lock_irqsave+spin_unlock_irqrestore", [&] {
		spin_irqsave_guard guard(&lock);
	});
	bench_pairs("read_lock+read_unlock", [&] {
		read_guard guard(&rw);
	});
	bench_pairs("write_lock+write_unlock", [&] {
		write_guard guard(&rw);
	});
}
