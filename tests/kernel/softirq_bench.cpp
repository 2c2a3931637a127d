/*
 * Cost of raising one softirq in a bottom-half section and running it
 * when the section ends, with an empty handler.
 */
#include <vemro/kbench.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>

namespace {

/* A vector nothing in this kernel opens. */
constexpr unsigned int BENCH_VEC = NET_TX_SOFTIRQ;

unsigned long bench_runs;

void bench_action(struct softirq_action *) { bench_runs++; }

u64 raise_and_run(int rounds)
{
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++) {
		local_bh_disable();
		raise_softirq(BENCH_VEC);
		local_bh_enable();
	}
	return kbench_clock() - t0;
}

} // namespace

KBENCH(softirq_raise_run)
{
	constexpr int SHORT = 100, LONG = 10100;

	open_softirq(BENCH_VEC, bench_action);
	u64 short_ticks = raise_and_run(SHORT);
	u64 long_ticks = raise_and_run(LONG);
	open_softirq(BENCH_VEC, nullptr);
	kbench_report("raise one softirq and run it at bottom-half enable", long_ticks - short_ticks,
		      LONG - SHORT);
}
