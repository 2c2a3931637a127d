/*
 * x86 time start-up: the timer behind IRQ 0 (the PIT), the late set-up
 * that calibrates the TSC, and the architecture's check of clock sources.
 */
#include <vemro/clockchips.h>
#include <vemro/clocksource.h>
#include <vemro/timekeeping.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/interrupt.h>
#include <asm/timex.h>
#include <asm/cpufeature.h>
#include <asm/x86_init.h>
#include <asm/time.h>
#include <asm/hpet.h>
#include <asm/apic.h>
#include "time_internal.h"

extern struct clock_event_device i8253_clockevent;
void clockevent_i8253_init(bool oneshot);

struct clock_event_device *global_clock_event;

static irqreturn_t timer_interrupt(int irq, void *dev_id)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

static struct irqaction irq0 = {
	.handler = timer_interrupt,
	.flags = IRQR_NOBALANCING | IRQR_IRQPOLL | IRQR_TIMER,
	.name = "timer",
};

bool pit_timer_init(void)
{
	/* With a TSC the local APIC timer takes the tick once it exists; until then the PIT does. */
	if (boot_cpu_has(X86_FEATURE_TSC) && !apic_needs_pit())
		return false;
	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
	return true;
}

/* The HPET's legacy route if it has one, else the PIT, behind IRQ 0. */
void __init hpet_time_init(void)
{
	if (!hpet_enable() && !pit_timer_init())
		return;
	if (setup_irq(0, &irq0))
		pr_info("Failed to register legacy timer interrupt\n");
}

static void __init x86_late_time_init(void)
{
	if (x86_init.irqs.intr_mode_select)
		x86_init.irqs.intr_mode_select();
	if (x86_init.timers.timer_init)
		x86_init.timers.timer_init();
	if (x86_init.irqs.intr_mode_init)
		x86_init.irqs.intr_mode_init();
	tsc_init();
}

void (*late_time_init)(void);

void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}

void clocksource_arch_init(struct clocksource *cs)
{
	if (cs->archdata.vclock_mode == VCLOCK_NONE)
		return;
	if (cs->archdata.vclock_mode > VCLOCK_MAX) {
		pr_warn("clocksource %s registered with invalid vclock_mode %d. Disabling vclock.\n", cs->name,
			cs->archdata.vclock_mode);
		cs->archdata.vclock_mode = VCLOCK_NONE;
	}
	if (cs->mask != CLOCKSOURCE_MASK(64)) {
		pr_warn("clocksource %s registered with invalid mask %016llx. Disabling vclock.\n", cs->name,
			cs->mask);
		cs->archdata.vclock_mode = VCLOCK_NONE;
	}
}
