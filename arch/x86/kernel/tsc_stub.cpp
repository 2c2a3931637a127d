/*
 * The raw clock, until the time code is built: the cycle counter scaled
 * by a rate measured once against the PIT-timed busy wait, and the
 * monotonic clock read from it. Before the rate is measured both read 0.
 */
#include <vemro/sched/clock.h>
#include <vemro/hrtimer.h>
#include <vemro/delay.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/compiler.h>
#include <asm/timex.h>

#define CYC2NS_SHIFT 22

unsigned int tsc_khz;
static u64 cyc2ns_mul;
static u64 tsc_start;

__stub void __init tsc_init(void)
{
	u64 t0, t1;

	t0 = rdtsc();
	mdelay(20);
	t1 = rdtsc();
	tsc_khz = (unsigned int)((t1 - t0) / 20);
	if (!tsc_khz)
		tsc_khz = 1;
	cyc2ns_mul = (1000000ULL << CYC2NS_SHIFT) / tsc_khz;
	tsc_start = t0;
	pr_info("tsc: Detected %u.%03u MHz processor\n", tsc_khz / 1000, tsc_khz % 1000);
}

__stub u64 sched_clock(void)
{
	if (!cyc2ns_mul)
		return 0;
	return (u64)(((unsigned __int128)(rdtsc() - tsc_start) * cyc2ns_mul) >> CYC2NS_SHIFT);
}

__stub ktime_t ktime_get(void)
{
	return (ktime_t)sched_clock();
}
