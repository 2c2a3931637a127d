/*
 * The scheduler clock over a raw clock and a time of day that the test
 * sets: the unstable mode's bounds (one tick past the last stamp, never
 * backwards), coupling of two CPUs' clocks, and the switches between the
 * modes. Each runs in a fresh process: the modes are switched once only.
 */
#include <gtest/gtest.h>
#include "fresh_process.h"
#include "host_names.h"
#include <vemro/sched/clock.h>
#include <vemro/workqueue.h>

extern "C" u64 vemro_host_clock_ns;
extern "C" s64 vemro_host_ktime_ns;

namespace {
const u64 tick = 4000000;

void set_clocks(u64 raw, s64 gtod)
{
	vemro_host_clock_ns = raw;
	vemro_host_ktime_ns = gtod;
}

#define CHECK FRESH_CHECK
} // namespace

TEST(sched_clock, before_start_up_it_is_the_raw_clock)
{
	in_fresh_process([] {
		set_clocks(123456789, 5);
		CHECK(sched_clock_cpu(0) == 123456789);
		CHECK(!sched_clock_stable());
		return true;
	});
}

TEST(sched_clock, unstable_mode_stays_within_a_tick_of_the_stamp_and_never_goes_back)
{
	in_fresh_process([] {
		vemro_host_percpu_startup();
		/* The raw clock runs 1 s ahead of the time of day; the offset hides that. */
		set_clocks(1000000000 + 50000, 50000);
		sched_clock_init();
		set_clocks(1000000000 + 100000, 100000);
		sched_clock_tick();
		u64 t0 = sched_clock_cpu(0);
		CHECK(t0 == 1000000000 + 100000);

		/* Following the raw clock inside the window. */
		vemro_host_clock_ns += 1000000;
		CHECK(sched_clock_cpu(0) == t0 + 1000000);

		/* A raw jump far ahead: at most one tick past the stamp until the next tick. */
		vemro_host_clock_ns += 5000000000ULL;
		u64 capped = sched_clock_cpu(0);
		CHECK(capped == t0 + tick);
		CHECK(sched_clock_cpu(0) == capped);

		/* The raw clock going backwards: the clock holds its value. */
		vemro_host_clock_ns = 1000000000;
		CHECK(sched_clock_cpu(0) == capped);

		/* The next tick stamps again: the time of day moved 2 ms, the raw clock is behind. */
		vemro_host_ktime_ns = 2100000;
		sched_clock_tick();
		u64 after = sched_clock_cpu(0);
		/* Never behind the new stamp nor the old value, no more than a tick past the stamp. */
		CHECK(after >= capped);
		CHECK(after >= 1000000000 + 2100000);
		CHECK(after <= 1000000000 + 2100000 + tick);
		return true;
	});
}

TEST(sched_clock, reading_another_cpu_couples_both_at_the_later_value)
{
	in_fresh_process([] {
		vemro_host_percpu_startup();
		set_clocks(0, 0);
		sched_clock_init();
		sched_clock_tick();

		/* CPU 1 stamps later, so its clock is ahead. */
		vemro_host_set_cpu(1);
		set_clocks(3000000, 3000000);
		sched_clock_tick();
		u64 ahead = sched_clock_cpu(1);
		CHECK(ahead == 3000000);

		/* CPU 0 behind (its raw clock reads 1 ms): reading CPU 1 brings CPU 0 up to it. */
		vemro_host_set_cpu(0);
		vemro_host_clock_ns = 1000000;
		CHECK(sched_clock_cpu(1) == 3000000);
		CHECK(sched_clock_cpu(0) == 3000000);

		/* CPU 0 ahead (its last stamp is at 0, so it may reach 4 ms): CPU 1 is pulled up. */
		vemro_host_clock_ns = 3500000;
		CHECK(sched_clock_cpu(1) == 3500000);
		CHECK(sched_clock_cpu(0) == 3500000);

		/* Now CPU 0 leads: reading CPU 1 pulls it up to CPU 0. */
		vemro_host_clock_ns = 3900000;
		CHECK(sched_clock_cpu(1) == 3900000);
		vemro_host_set_cpu(1);
		CHECK(sched_clock_cpu(1) >= 3900000);
		vemro_host_set_cpu(0);
		return true;
	});
}

TEST(sched_clock, late_start_up_switches_to_stable_without_a_jump)
{
	in_fresh_process([] {
		vemro_host_percpu_startup();
		set_clocks(7000000000ULL, 2000000);
		sched_clock_init();
		set_clocks(7000000000ULL + 500000, 2500000);
		sched_clock_tick();
		u64 before = sched_clock_cpu(0);
		CHECK(sched_clock_init_late() == 0);
		CHECK(sched_clock_stable());
		/* Stable mode: the raw clock plus the offset taken at the switch. */
		CHECK(sched_clock_cpu(0) == before);
		vemro_host_clock_ns += 10 * tick;
		vemro_host_ktime_ns += 10 * tick;
		CHECK(sched_clock_cpu(0) == before + 10 * tick);

		/* Found unstable afterwards: the switch back waits for process context. */
		clear_sched_clock_stable();
		CHECK(sched_clock_stable());
		flush_scheduled_work();
		CHECK(!sched_clock_stable());
		/* And goes on from where the stable clock was, on every CPU. */
		CHECK(sched_clock_cpu(0) == before + 10 * tick);
		vemro_host_set_cpu(1);
		CHECK(sched_clock_cpu(1) == before + 10 * tick);
		vemro_host_set_cpu(0);
		return true;
	});
}

TEST(sched_clock, found_unstable_before_late_start_up_stays_unstable)
{
	in_fresh_process([] {
		vemro_host_percpu_startup();
		set_clocks(100, 100);
		sched_clock_init();
		clear_sched_clock_stable();
		CHECK(sched_clock_init_late() == 0);
		CHECK(!sched_clock_stable());
		/* Still filtering: a raw jump is capped at a tick past the stamp. */
		vemro_host_clock_ns += 100 * tick;
		CHECK(sched_clock_cpu(0) == 100 + tick);
		return true;
	});
}
