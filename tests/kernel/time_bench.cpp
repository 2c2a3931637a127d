/*
 * Cost of reading the clocks (monotonic as ktime, wall time as a
 * timespec) and of arming and cancelling a wheel timer. Each figure is
 * the difference of a long and a short run, so the loop and the clock
 * reads around it cancel out.
 */
#include <vemro/kbench.h>
#include <vemro/timekeeping.h>
#include <vemro/time64.h>
#include <vemro/timer.h>
#include <vemro/jiffies.h>

namespace {

constexpr int SHORT = 100, LONG = 10100;

volatile s64 bench_sink;

u64 read_monotonic(int rounds)
{
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++)
		bench_sink = ktime_get();
	return kbench_clock() - t0;
}

u64 read_wall(int rounds)
{
	struct timespec64 ts;
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++) {
		ktime_get_real_ts64(&ts);
		bench_sink = ts.tv_nsec;
	}
	return kbench_clock() - t0;
}

void bench_timer_fn(struct timer_list *) {}

/* Far enough out that the timer never fires during the run; level 1 or beyond. */
u64 arm_and_cancel(struct timer_list *t, int rounds)
{
	u64 t0 = kbench_clock();

	for (int i = 0; i < rounds; i++) {
		mod_timer(t, jiffies + HZ);
		del_timer(t);
	}
	return kbench_clock() - t0;
}

} // namespace

KBENCH(ktime_get)
{
	u64 s = read_monotonic(SHORT), l = read_monotonic(LONG);

	kbench_report("ktime_get", l - s, LONG - SHORT);
}

KBENCH(ktime_get_real_ts64)
{
	u64 s = read_wall(SHORT), l = read_wall(LONG);

	kbench_report("ktime_get_real_ts64", l - s, LONG - SHORT);
}

KBENCH(timer_add_cancel)
{
	struct timer_list t;

	timer_setup(&t, bench_timer_fn, 0);
	u64 s = arm_and_cancel(&t, SHORT), l = arm_and_cancel(&t, LONG);

	del_timer_sync(&t);
	kbench_report("arm a wheel timer 1 s out and cancel it", l - s, LONG - SHORT);
}
