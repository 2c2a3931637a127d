/*
 * The tick counter and the clock source of last resort that counts it.
 * jiffies and jiffies_64 are one 64-bit word; jiffies_lock orders its
 * writes with the time of the next periodic tick.
 */
#include <vemro/jiffies.h>
#include <vemro/clocksource.h>
#include <vemro/seqlock.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/ktime.h>

volatile unsigned long jiffies __aligned(8) = INITIAL_JIFFIES;
__asm__(".globl jiffies_64\n\t.set jiffies_64, jiffies");

DEFINE_SEQLOCK(jiffies_lock);

u64 get_jiffies_64(void)
{
	return jiffies;
}

static u64 jiffies_read(struct clocksource *cs)
{
	return (u64)jiffies;
}

/* One tick is 4,000,000 ns: mult and shift as given, never computed from a rate. */
#define JIFFIES_SHIFT 8
#define NSEC_PER_JIFFY ((u32)TICK_NSEC)

static struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = NSEC_PER_JIFFY << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
};

extern "C" int __init init_jiffies_clocksource(void)
{
	return __clocksource_register(&clocksource_jiffies);
}
core_initcall(init_jiffies_clocksource);

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

static struct clocksource refined_jiffies;

int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;
	INIT_LIST_HEAD(&refined_jiffies.list);

	/* The tick's true length from the timer's input rate. */
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = (u64)cycles_per_second << 8;
	shift_hz += (u64)cycles_per_tick / 2;
	shift_hz /= (u64)cycles_per_tick;
	nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick /= (u32)shift_hz;
	refined_jiffies.mult = ((u32)nsec_per_tick) << JIFFIES_SHIFT;

	__clocksource_register(&refined_jiffies);
	return 0;
}
