/*
 * The local APIC timer as each CPU's tick device: a down-counter on the
 * bus clock divided by 16, measured once against the PM timer, the TSC or
 * jiffies, or the TSC-deadline mode where the CPU has it. A timer that
 * cannot be trusted is still registered as a dummy, so that ticks reach
 * the CPU by broadcast.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/errno.h>
#include <vemro/smp.h>
#include <vemro/percpu.h>
#include <vemro/jiffies.h>
#include <vemro/irqflags.h>
#include <vemro/hardirq.h>
#include <vemro/clockchips.h>
#include <vemro/cpumask.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/time.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/timex.h>
#include <asm/x86_init.h>
#include "../time_internal.h"

#define APIC_DIVISOR 16
#define TSC_DIVISOR 8
#define LAPIC_CAL_LOOPS (HZ / 10)

u32 lapic_timer_period;
int disable_apic_timer __read_mostly;
int local_apic_timer_c2_ok;

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt);
static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt);
static int lapic_timer_shutdown(struct clock_event_device *evt);
static int lapic_timer_set_periodic(struct clock_event_device *evt);
static int lapic_timer_set_oneshot(struct clock_event_device *evt);
static void lapic_timer_broadcast(const struct cpumask *mask);

static struct clock_event_device lapic_clockevent = {
	.set_next_event = lapic_next_event,
	.shift = 32,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_DUMMY,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = lapic_timer_shutdown,
	.set_state_shutdown = lapic_timer_shutdown,
	.broadcast = lapic_timer_broadcast,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
};
static DEFINE_PER_CPU(struct clock_event_device, lapic_events);

static int __init setup_disableapic_timer(char *arg)
{
	disable_apic_timer = 1;
	return 0;
}
__setup_param("noapictimer", noapictimer, setup_disableapic_timer, 1);
__setup_param("nolapic_timer", nolapic_timer, setup_disableapic_timer, 1);

static int __init parse_lapic_timer_c2_ok(char *arg)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);

static int __init apic_set_pmtimer(char *s)
{
	mark_tsc_unstable("boot parameter notsc");
	/* Not consumed: init sees the word too. */
	return 0;
}
__setup("apicpmtimer", apic_set_pmtimer);

/* ---- the device ---- */

static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	unsigned int lvtt_value, tmp_value;

	lvtt_value = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		lvtt_value |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;
	apic_write(APIC_LVTT, lvtt_value);

	if (lvtt_value & APIC_LVT_TIMER_TSCDEADLINE) {
		static bool printed;

		/* In xAPIC mode the LVT write and a later deadline MSR write are not ordered. */
		asm volatile("mfence" : : : "memory");
		if (!printed) {
			printed = true;
			pr_debug("TSC deadline timer enabled\n");
		}
		return;
	}
	tmp_value = apic_read(APIC_TDCR);
	apic_write(APIC_TDCR, (tmp_value & ~(APIC_TDR_DIV_1 | APIC_TDR_DIV_TMBASE)) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt)
{
	apic_write(APIC_TMICT, (u32)delta);
	return 0;
}

static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt)
{
	wrmsrl(MSR_IA32_TSC_DEADLINE, rdtsc() + (u64)delta * TSC_DIVISOR);
	return 0;
}

static int lapic_timer_shutdown(struct clock_event_device *evt)
{
	unsigned int v;

	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	v = apic_read(APIC_LVTT);
	v |= APIC_LVT_MASKED | LOCAL_TIMER_VECTOR;
	apic_write(APIC_LVTT, v);
	apic_write(APIC_TMICT, 0);
	return 0;
}

static int lapic_timer_set_periodic_oneshot(struct clock_event_device *evt, bool oneshot)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	__setup_APIC_LVTT(lapic_timer_period, oneshot, 1);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, false);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, true);
}

static void lapic_timer_broadcast(const struct cpumask *mask)
{
	apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

static void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (boot_cpu_has(X86_FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		/* Preferred over per-CPU HPET channels. */
		lapic_clockevent.rating = 150;
	}
	*levt = lapic_clockevent;
	levt->cpumask = cpumask_of(smp_processor_id());
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER)) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF, ~0UL);
	} else {
		clockevents_register_device(levt);
	}
}

/* ---- calibration ---- */

static unsigned int lapic_cal_t1, lapic_cal_t2;
static unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
static unsigned long lapic_cal_pm1, lapic_cal_pm2;
static unsigned long lapic_cal_j1, lapic_cal_j2;
static int lapic_cal_loops;

static void __init lapic_cal_handler(struct clock_event_device *dev)
{
	unsigned long long tsc = 0;
	long tapic = (long)apic_read(APIC_TMCCT);
	unsigned long pm = pmtmr_ioport ? acpi_pm_read_early() : 0;

	if (boot_cpu_has(X86_FEATURE_TSC))
		tsc = rdtsc();
	switch (lapic_cal_loops++) {
	case 0:
		lapic_cal_t1 = (unsigned int)tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = (unsigned int)tapic;
		lapic_cal_tsc2 = tsc;
		if (pm < lapic_cal_pm1)
			pm += ACPI_PM_MASK + 1;
		lapic_cal_pm2 = pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

/* Whether the PM timer saw the window; corrects the APIC and TSC deltas when it disagrees. */
static int __init calibrate_by_pmtimer(long deltapm, long *delta, long *deltatsc)
{
	const long pm_100ms = PMTMR_TICKS_PER_SEC / 10;
	const long pm_thresh = pm_100ms / 100;
	unsigned long mult;
	u64 res;

	apic_printk(APIC_VERBOSE, "... PM-Timer delta = %ld\n", deltapm);
	if (!deltapm)
		return -1;
	/* Nanoseconds per PM-timer tick, at shift 22. */
	mult = (unsigned long)((NSEC_PER_SEC << 22) + PMTMR_TICKS_PER_SEC / 2) / PMTMR_TICKS_PER_SEC;
	if (deltapm > (pm_100ms - pm_thresh) && deltapm < (pm_100ms + pm_thresh)) {
		apic_printk(APIC_VERBOSE, "... PM-Timer result ok\n");
		return 0;
	}
	res = ((((u64)deltapm) * mult) >> 22) / 1000000;
	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", (long)res);
	res = (u64)*delta * (u64)pm_100ms / (u64)deltapm;
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, *delta);
	*delta = (long)res;
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		res = (u64)*deltatsc * (u64)pm_100ms / (u64)deltapm;
		apic_printk(APIC_VERBOSE, "TSC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, *deltatsc);
		*deltatsc = (long)res;
	}
	return 0;
}

static void __init lapic_fill_clockevent(void)
{
	lapic_clockevent.mult = (u32)(((u64)(lapic_timer_period / APIC_DIVISOR) << lapic_clockevent.shift) / TICK_NSEC);
	lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, &lapic_clockevent);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
	lapic_clockevent.min_delta_ticks = 0xF;
}

static int __init lapic_init_clockevent(void)
{
	if (!lapic_timer_period)
		return -1;
	lapic_fill_clockevent();
	return 0;
}

/* Busy-waits one jiffy: by TSC cycles when the TSC rate is known, else by jiffies. */
static void __init lapic_cal_wait(u64 *tsc_start, u64 tsc_perj, unsigned long *jif_start)
{
	if (tsc_perj) {
		while (rdtsc() - *tsc_start < tsc_perj)
			cpu_relax();
		*tsc_start += tsc_perj;
	} else {
		while (*jif_start == jiffies)
			cpu_relax();
		*jif_start = jiffies;
	}
}

static int __init calibrate_APIC_clock(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	u64 tsc_perj = 0, tsc_start = 0;
	unsigned long jif_start;
	unsigned long deltaj;
	long delta, deltatsc;
	int pm_referenced = -1;

	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return 0;
	if (!lapic_init_clockevent()) {
		apic_printk(APIC_VERBOSE, "lapic timer already calibrated %d\n", lapic_timer_period);
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
		return 0;
	}
	apic_printk(APIC_VERBOSE, "Using local APIC timer interrupts.\ncalibrating APIC timer ...\n");

	local_irq_disable();
	/* Masked, periodic, too long to run out within the window. */
	__setup_APIC_LVTT(0xffffffff, 0, 0);
	jif_start = READ_ONCE(jiffies);
	if (tsc_khz) {
		tsc_start = rdtsc();
		tsc_perj = (u64)tsc_khz * 1000 / HZ;
	}
	local_irq_enable();
	while (lapic_cal_loops <= LAPIC_CAL_LOOPS) {
		lapic_cal_wait(&tsc_start, tsc_perj, &jif_start);
		local_irq_disable();
		lapic_cal_handler(nullptr);
		local_irq_enable();
	}
	local_irq_disable();

	delta = (long)lapic_cal_t1 - (long)lapic_cal_t2;
	apic_printk(APIC_VERBOSE, "... lapic delta = %ld\n", delta);
	deltatsc = (long)(lapic_cal_tsc2 - lapic_cal_tsc1);
	pm_referenced = !calibrate_by_pmtimer((long)(lapic_cal_pm2 - lapic_cal_pm1), &delta, &deltatsc);

	lapic_timer_period = (u32)((delta * APIC_DIVISOR) / LAPIC_CAL_LOOPS);
	lapic_init_clockevent();

	apic_printk(APIC_VERBOSE, "..... delta %ld\n", delta);
	apic_printk(APIC_VERBOSE, "..... mult: %u\n", lapic_clockevent.mult);
	apic_printk(APIC_VERBOSE, "..... calibration result: %u\n", lapic_timer_period);
	if (boot_cpu_has(X86_FEATURE_TSC))
		apic_printk(APIC_VERBOSE, "..... CPU clock speed is %ld.%04ld MHz.\n", (deltatsc / LAPIC_CAL_LOOPS) / (1000000 / HZ),
			    (deltatsc / LAPIC_CAL_LOOPS) % (1000000 / HZ));
	apic_printk(APIC_VERBOSE, "..... host bus clock speed is %u.%04u MHz.\n", lapic_timer_period / (1000000 / HZ),
		    lapic_timer_period % (1000000 / HZ));

	if (lapic_timer_period < (1000000 / HZ)) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return -1;
	}
	levt->features &= ~CLOCK_EVT_FEAT_DUMMY;

	/* Without the PM timer as witness, count the timer's own ticks against jiffies. */
	if (!pm_referenced && global_clock_event) {
		apic_printk(APIC_VERBOSE, "... verify APIC timer\n");
		levt->event_handler = lapic_cal_handler;
		lapic_timer_set_periodic(levt);
		lapic_cal_loops = -1;
		local_irq_enable();
		while (lapic_cal_loops <= LAPIC_CAL_LOOPS)
			cpu_relax();
		local_irq_disable();
		lapic_timer_shutdown(levt);
		deltaj = lapic_cal_j2 - lapic_cal_j1;
		apic_printk(APIC_VERBOSE, "... jiffies delta = %lu\n", deltaj);
		if (deltaj >= LAPIC_CAL_LOOPS - 2 && deltaj <= LAPIC_CAL_LOOPS + 2)
			apic_printk(APIC_VERBOSE, "... jiffies result ok\n");
		else
			levt->features |= CLOCK_EVT_FEAT_DUMMY;
	}
	local_irq_enable();
	if (levt->features & CLOCK_EVT_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

void __init setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		pr_info("Disabling APIC timer\n");
		/* A dummy device, so that ticks are broadcast to this CPU. */
		if (cpumask_weight(cpu_possible_mask) > 1) {
			lapic_clockevent.mult = 1;
			setup_APIC_timer();
		}
		return;
	}
	if (calibrate_APIC_clock()) {
		if (cpumask_weight(cpu_possible_mask) > 1)
			setup_APIC_timer();
		return;
	}
	lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
	setup_APIC_timer();
}

void setup_secondary_APIC_clock(void)
{
	setup_APIC_timer();
}

bool __init apic_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;
	if (!boot_cpu_has(X86_FEATURE_APIC) || disable_apic)
		return true;
	/* The APIC timer will not be set up. */
	if (apic_intr_mode == APIC_PIC || apic_intr_mode == APIC_VIRTUAL_WIRE_NO_CONFIG)
		return true;
	if (!boot_cpu_has(X86_FEATURE_ARAT))
		return true;
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;
	if (disable_apic_timer)
		return true;
	return lapic_timer_period == 0;
}

__visible void smp_apic_timer_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);

	irq_enter();
	/* The tick handler may take long. */
	ack_APIC_irq();
	if (!evt->event_handler) {
		/* Left pending by a previous kernel, before the timer was set up here. */
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", smp_processor_id());
		lapic_timer_shutdown(evt);
	} else {
		inc_irq_stat(apic_timer_irqs);
		evt->event_handler(evt);
	}
	irq_exit();
	set_irq_regs(old_regs);
}
