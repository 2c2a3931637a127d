/*
 * The time-stamp counter: its rate (from CPUID or measured against the
 * PIT and the PM timer), the scheduler clock as a per-CPU multiply and
 * shift of it, and the two clock sources "tsc-early" and "tsc". The rate
 * measured at boot is refined a second later against the reference timer.
 */
#include <asm/timex.h>
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/x86_init.h>
#include <asm/hpet.h>
#include <vemro/clocksource.h>
#include <vemro/sched/clock.h>
#include <vemro/jiffies.h>
#include <vemro/delay.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/workqueue.h>
#include <vemro/jump_label.h>
#include <vemro/irqflags.h>
#include <vemro/smp.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include "time_internal.h"

unsigned int cpu_khz;
unsigned int tsc_khz;
static int tsc_unstable;
static int tsc_clocksource_reliable;
static int no_tsc_watchdog;
static u64 cyc2ns_suspend;
static DEFINE_STATIC_KEY_FALSE(__use_tsc);

struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
};

struct cyc2ns {
	struct cyc2ns_data data[2];
	seqcount_t seq;
};

static DEFINE_PER_CPU(struct cyc2ns, cyc2ns);

static void cyc2ns_read_begin(struct cyc2ns_data *data)
{
	struct cyc2ns *c = this_cpu_ptr(&cyc2ns);
	unsigned int seq;

	do {
		seq = raw_read_seqcount_latch(&c->seq);
		*data = c->data[seq & 1];
	} while (read_seqcount_retry(&c->seq, seq));
}

static u64 cycles_2_ns(u64 cyc)
{
	struct cyc2ns_data data;

	cyc2ns_read_begin(&data);
	return data.cyc2ns_offset + (u64)(((unsigned __int128)cyc * data.cyc2ns_mul) >> data.cyc2ns_shift);
}

static void __set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	struct cyc2ns *c = per_cpu_ptr(&cyc2ns, cpu);
	struct cyc2ns_data data;
	u64 ns_now;

	ns_now = cycles_2_ns(tsc_now);
	clocks_calc_mult_shift(&data.cyc2ns_mul, &data.cyc2ns_shift, (u32)khz, NSEC_PER_MSEC, 0);
	/* The shift is published to user space too and never exceeds 31. */
	if (data.cyc2ns_shift == 32) {
		data.cyc2ns_shift = 31;
		data.cyc2ns_mul >>= 1;
	}
	/* No jump at the switch. */
	data.cyc2ns_offset = ns_now - (u64)(((unsigned __int128)tsc_now * data.cyc2ns_mul) >> data.cyc2ns_shift);

	raw_write_seqcount_latch(&c->seq);
	c->data[0] = data;
	raw_write_seqcount_latch(&c->seq);
	c->data[1] = data;
}

static void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now)
{
	unsigned long flags;

	if (!khz)
		return;
	local_irq_save(flags);
	sched_clock_idle_sleep_event();
	__set_cyc2ns_scale(khz, cpu, tsc_now);
	sched_clock_idle_wakeup_event();
	local_irq_restore(flags);
}

u64 native_sched_clock(void)
{
	if (static_branch_likely(&__use_tsc))
		return cycles_2_ns(rdtsc());
	return (u64)(jiffies - INITIAL_JIFFIES) * (NSEC_PER_SEC / HZ);
}

u64 sched_clock(void)
{
	return native_sched_clock();
}

/* CPUID leaf 0x15: the TSC's ratio to the crystal. */
unsigned long native_calibrate_tsc(void)
{
	unsigned int eax_denominator, ebx_numerator, ecx_hz, edx;
	unsigned int crystal_khz;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x15)
		return 0;
	eax_denominator = ebx_numerator = ecx_hz = edx = 0;
	cpuid(0x15, &eax_denominator, &ebx_numerator, &ecx_hz, &edx);
	if (ebx_numerator == 0 || eax_denominator == 0)
		return 0;
	crystal_khz = ecx_hz / 1000;
	if (crystal_khz == 0 && boot_cpu_data.x86_model == 0x5f)
		crystal_khz = 25000;
	if (crystal_khz == 0 && boot_cpu_data.cpuid_level >= 0x16) {
		unsigned int eax_base_mhz, ebx, ecx;

		cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx);
		crystal_khz = eax_base_mhz * 1000 * eax_denominator / ebx_numerator;
	}
	if (crystal_khz == 0)
		return 0;
	return crystal_khz * ebx_numerator / eax_denominator;
}

static unsigned long cpu_khz_from_cpuid(void)
{
	unsigned int eax_base_mhz, ebx, ecx, edx;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x16)
		return 0;
	cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx);
	return eax_base_mhz * 1000UL;
}

/* The PIT's channel 2 counting down from 0xffff: quick and good to 500 ppm. */
#define MAX_QUICK_PIT_MS 50
#define MAX_QUICK_PIT_ITERATIONS (MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256)

static inline int pit_verify_msb(unsigned char val)
{
	inb(0x42);
	return inb(0x42) == val;
}

static inline int pit_expect_msb(unsigned char val, u64 *tscp, unsigned long *deltap)
{
	int count;
	u64 tsc = 0, prev_tsc = 0;

	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		prev_tsc = tsc;
		tsc = get_cycles();
	}
	*deltap = (unsigned long)(get_cycles() - prev_tsc);
	*tscp = tsc;
	return count > 5;
}

static unsigned long quick_pit_calibrate(void)
{
	int i;
	u64 tsc, delta;
	unsigned long d1, d2;

	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);
	pit_verify_msb(0);

	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (i = 1; i <= (int)MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((unsigned char)(0xff - i), &delta, &d2))
				break;
			delta -= tsc;
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			if (d1 + d2 >= delta >> 11)
				continue;
			if (!pit_verify_msb((unsigned char)(0xfe - i)))
				break;
			goto success;
		}
	}
	pr_info("tsc: Fast TSC calibration failed\n");
	return 0;

success:
	delta *= PIT_TICK_RATE;
	delta /= (u64)i * 256 * 1000;
	pr_info("tsc: Fast TSC calibration using PIT\n");
	return (unsigned long)delta;
}

unsigned long native_calibrate_cpu_early(void)
{
	unsigned long flags, fast_calibrate = cpu_khz_from_cpuid();

	if (!fast_calibrate) {
		local_irq_save(flags);
		fast_calibrate = quick_pit_calibrate();
		local_irq_restore(flags);
	}
	return fast_calibrate;
}

/* The slow measurement: the PIT gate against the TSC, checked with the PM timer. */
#define CAL_MS 10
#define CAL_LATCH (PIT_TICK_RATE / (1000 / CAL_MS))
#define CAL_PIT_LOOPS 1000
#define CAL2_MS 50
#define CAL2_LATCH (PIT_TICK_RATE / (1000 / CAL2_MS))
#define CAL2_PIT_LOOPS 5000

static unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, int loopmin)
{
	u64 tsc, t1, t2, delta;
	unsigned long tscmin, tscmax;
	int pitcnt;

	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb((u8)(latch & 0xff), 0x42);
	outb((u8)(latch >> 8), 0x42);

	tsc = t1 = t2 = get_cycles();
	pitcnt = 0;
	tscmax = 0;
	tscmin = ~0UL;
	while ((inb(0x61) & 0x20) == 0) {
		t2 = get_cycles();
		delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)delta < tscmin)
			tscmin = (unsigned int)delta;
		if ((unsigned long)delta > tscmax)
			tscmax = (unsigned int)delta;
		pitcnt++;
	}
	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ~0UL;
	delta = t2 - t1;
	return (unsigned long)(delta / ms);
}

static u64 tsc_read_refs(u64 *p, bool hpet)
{
	u64 t1, t2;
	u64 thresh = tsc_khz ? tsc_khz >> 5 : 0x20000;
	int i;

	for (i = 0; i < 5; i++) {
		t1 = get_cycles();
		*p = hpet ? hpet_readl(HPET_COUNTER) : acpi_pm_read_early();
		t2 = get_cycles();
		if ((t2 - t1) < thresh)
			return t2;
	}
	return ~0ULL;
}

/* The reference's elapsed time from the HPET's own period, in femtoseconds per tick. */
static unsigned long calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2)
{
	u64 tmp;

	if (hpet2 < hpet1)
		hpet2 += 0x100000000ULL;
	hpet2 -= hpet1;
	tmp = (u64)hpet_readl(HPET_PERIOD) * hpet2;
	tmp /= 1000000;
	if (!tmp)
		return ~0UL;
	return (unsigned long)(deltatsc / tmp);
}

static unsigned long calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2)
{
	u64 tmp;

	if (!pm1 && !pm2)
		return ~0UL;
	if (pm2 < pm1)
		pm2 += 1ULL << 24;
	pm2 -= pm1;
	tmp = pm2 * 1000000000ULL;
	tmp /= PMTMR_TICKS_PER_SEC;
	if (!tmp)
		return ~0UL;
	return (unsigned long)(deltatsc / tmp);
}

unsigned long native_calibrate_cpu(void)
{
	u64 tsc1, tsc2, delta, ref1, ref2;
	unsigned long tsc_pit_min = ~0UL, tsc_ref_min = ~0UL;
	unsigned long flags, latch, ms;
	int loopmin, i;
	bool hpet = is_hpet_enabled();

	tsc1 = native_calibrate_cpu_early();
	if (tsc1)
		return (unsigned long)tsc1;

	latch = CAL_LATCH;
	ms = CAL_MS;
	loopmin = CAL_PIT_LOOPS;

	for (i = 0; i < 3; i++) {
		unsigned long tsc_pit_khz;

		local_irq_save(flags);
		tsc1 = tsc_read_refs(&ref1, hpet);
		tsc_pit_khz = pit_calibrate_tsc((u32)latch, ms, loopmin);
		tsc2 = tsc_read_refs(&ref2, hpet);
		local_irq_restore(flags);

		tsc_pit_min = tsc_pit_khz < tsc_pit_min ? tsc_pit_khz : tsc_pit_min;

		if (ref1 == ref2 || tsc1 == ~0ULL || tsc2 == ~0ULL)
			goto next;
		delta = (tsc2 - tsc1) * 1000000LL;
		{
			unsigned long r = hpet ? calc_hpet_ref(delta, ref1, ref2) : calc_pmtimer_ref(delta, ref1, ref2);

			tsc_ref_min = r < tsc_ref_min ? r : tsc_ref_min;
		}
		delta = (u64)tsc_pit_min * 100;
		if (tsc_ref_min != ~0UL) {
			delta /= tsc_ref_min;
			if (delta >= 90 && delta <= 110) {
				pr_info("tsc: PIT calibration matches %s. %d loops\n", hpet ? "HPET" : "PMTIMER", i + 1);
				return tsc_ref_min;
			}
		}
next:
		if (i == 1 && tsc_pit_min == ~0UL) {
			latch = CAL2_LATCH;
			ms = CAL2_MS;
			loopmin = CAL2_PIT_LOOPS;
		}
	}

	if (tsc_pit_min == ~0UL) {
		pr_warn("tsc: Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			pr_notice("tsc: No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ~0UL) {
			pr_warn("tsc: HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("tsc: using %s reference calibration\n", hpet ? "HPET" : "PMTIMER");
		return tsc_ref_min;
	}
	if (!hpet && !ref1 && !ref2) {
		pr_info("tsc: Using PIT calibration value\n");
		return tsc_pit_min;
	}
	if (tsc_ref_min == ~0UL) {
		pr_warn("tsc: HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return tsc_pit_min;
	}
	pr_warn("tsc: PIT calibration deviates from %s: %lu %lu\n", hpet ? "HPET" : "PMTIMER", tsc_pit_min, tsc_ref_min);
	pr_info("tsc: Using PIT calibration value\n");
	return tsc_pit_min;
}

static bool determine_cpu_tsc_frequencies(bool early)
{
	WARN_ON(cpu_khz || tsc_khz);

	if (early) {
		cpu_khz = (unsigned int)x86_platform.calibrate_cpu();
		tsc_khz = (unsigned int)x86_platform.calibrate_tsc();
	} else {
		WARN_ON(x86_platform.calibrate_cpu != native_calibrate_cpu);
		cpu_khz = (unsigned int)native_calibrate_cpu();
	}

	if (tsc_khz == 0)
		tsc_khz = cpu_khz;
	else if ((cpu_khz > tsc_khz ? cpu_khz - tsc_khz : tsc_khz - cpu_khz) * 10 > tsc_khz)
		cpu_khz = tsc_khz;
	if (tsc_khz == 0)
		return false;

	pr_info("tsc: Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000,
		(unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("tsc: Detected %lu.%03lu MHz TSC", (unsigned long)tsc_khz / 1000, (unsigned long)tsc_khz % 1000);
	return true;
}

static void tsc_enable_sched_clock(void)
{
	__set_cyc2ns_scale(tsc_khz, smp_processor_id(), rdtsc());
	static_branch_enable(&__use_tsc);
}

void __init tsc_early_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!determine_cpu_tsc_frequencies(true))
		return;
	loops_per_jiffy = (unsigned long)tsc_khz * 1000 / HZ;
	tsc_enable_sched_clock();
}

static u64 read_tsc(struct clocksource *cs)
{
	return rdtsc_ordered();
}

static void tsc_cs_mark_unstable(struct clocksource *cs)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	clear_sched_clock_stable();
	pr_info("tsc: Marking TSC unstable due to clocksource watchdog\n");
}

static void tsc_cs_tick_stable(struct clocksource *cs)
{
	if (tsc_unstable)
		return;
	sched_clock_tick_stable();
}

static struct clocksource clocksource_tsc_early = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.archdata = {VCLOCK_TSC},
	.name = "tsc-early",
	.rating = 299,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_MUST_VERIFY,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
};

static struct clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.archdata = {VCLOCK_TSC},
	.name = "tsc",
	.rating = 300,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_MUST_VERIFY,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
};

void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	clear_sched_clock_stable();
	pr_info("tsc: Marking TSC unstable due to %s\n", reason);
	clocksource_mark_unstable(&clocksource_tsc_early);
	clocksource_mark_unstable(&clocksource_tsc);
}

int check_tsc_unstable(void)
{
	return tsc_unstable;
}

int unsynchronized_tsc(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_unstable)
		return 1;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC) || tsc_clocksource_reliable)
		return 0;
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL && cpumask_weight(cpu_possible_mask) > 1)
		return 1;
	return 0;
}

unsigned long calibrate_delay_is_known(void)
{
	/* No other CPU of the package has calibrated: each CPU measures itself. */
	return 0;
}

void tsc_save_sched_clock_state(void)
{
	if (!sched_clock_stable())
		return;
	cyc2ns_suspend = sched_clock();
}

void tsc_restore_sched_clock_state(void)
{
	unsigned long flags;
	u64 offset;
	int cpu;

	if (!sched_clock_stable())
		return;
	local_irq_save(flags);
	this_cpu_ptr(&cyc2ns)->data[0].cyc2ns_offset = 0;
	this_cpu_ptr(&cyc2ns)->data[1].cyc2ns_offset = 0;
	offset = cyc2ns_suspend - sched_clock();
	for_each_possible_cpu (cpu) {
		per_cpu_ptr(&cyc2ns, cpu)->data[0].cyc2ns_offset = offset;
		per_cpu_ptr(&cyc2ns, cpu)->data[1].cyc2ns_offset = offset;
	}
	local_irq_restore(flags);
}

static void tsc_refine_calibration_work(struct work_struct *work);
static DECLARE_DELAYED_WORK(tsc_irqwork, tsc_refine_calibration_work);

static void tsc_refine_calibration_work(struct work_struct *work)
{
	static u64 tsc_start = ~0ULL, ref_start;
	static bool hpet;
	u64 tsc_stop, ref_stop, delta;
	unsigned long freq;
	int cpu;

	if (tsc_unstable)
		goto unreg;

	if (tsc_start == ~0ULL) {
		hpet = is_hpet_enabled();
		tsc_start = tsc_read_refs(&ref_start, hpet);
		schedule_delayed_work(&tsc_irqwork, HZ);
		return;
	}

	tsc_stop = tsc_read_refs(&ref_stop, hpet);
	if (ref_start == ref_stop)
		goto out;
	if (tsc_stop == ~0ULL) {
		tsc_start = tsc_read_refs(&ref_start, hpet);
		schedule_delayed_work(&tsc_irqwork, HZ);
		return;
	}
	delta = tsc_stop - tsc_start;
	delta *= 1000000LL;
	freq = hpet ? calc_hpet_ref(delta, ref_start, ref_stop) : calc_pmtimer_ref(delta, ref_start, ref_stop);
	if (freq == ~0UL || (tsc_khz > freq ? tsc_khz - freq : freq - tsc_khz) > tsc_khz / 100)
		goto out;

	tsc_khz = (unsigned int)freq;
	pr_info("tsc: Refined TSC clocksource calibration: %lu.%03lu MHz\n", (unsigned long)tsc_khz / 1000,
		(unsigned long)tsc_khz % 1000);
	for_each_possible_cpu (cpu)
		set_cyc2ns_scale(tsc_khz, cpu, tsc_stop);

out:
	if (tsc_unstable)
		goto unreg;
	clocksource_register_khz(&clocksource_tsc, tsc_khz);
unreg:
	clocksource_unregister(&clocksource_tsc_early);
}

extern "C" int __init init_tsc_clocksource(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || !tsc_khz)
		return 0;
	if (tsc_unstable)
		goto unreg;
	if (tsc_clocksource_reliable || no_tsc_watchdog)
		clocksource_tsc.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
	if (boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
		clocksource_register_khz(&clocksource_tsc, tsc_khz);
unreg:
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}
	schedule_delayed_work(&tsc_irqwork, 0);
	return 0;
}
device_initcall(init_tsc_clocksource);

void __init tsc_init(void)
{
	int cpu;

	if (x86_platform.calibrate_cpu == native_calibrate_cpu_early)
		x86_platform.calibrate_cpu = native_calibrate_cpu;

	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;

	if (!tsc_khz) {
		if (!determine_cpu_tsc_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			return;
		}
		tsc_enable_sched_clock();
	}

	for_each_possible_cpu (cpu)
		if (cpu != smp_processor_id())
			*per_cpu_ptr(&cyc2ns, cpu) = *this_cpu_ptr(&cyc2ns);

	lpj_fine = (unsigned long)tsc_khz * 1000 / HZ;
	use_tsc_delay();

	if (unsynchronized_tsc()) {
		mark_tsc_unstable("TSCs unsynchronized");
		return;
	}
	if (tsc_clocksource_reliable || no_tsc_watchdog)
		clocksource_tsc_early.flags &= ~CLOCK_SOURCE_MUST_VERIFY;
	clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
}

static int __init tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	/* "noirqtime" is accepted: interrupt time is not accounted apart here. */
	if (!strcmp(str, "unstable"))
		mark_tsc_unstable("boot parameter");
	if (!strcmp(str, "nowatchdog"))
		no_tsc_watchdog = 1;
	return 1;
}
__setup("tsc=", tsc_setup);

static int __init notsc_setup(char *str)
{
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_setup);
