/*
 * x86 time start-up: the timer behind IRQ 0 (the PIT), the late set-up
 * that calibrates the TSC, and the architecture's check of clock sources.
 */
#include <vemro/clockchips.h>
#include <vemro/clocksource.h>
#include <vemro/timekeeping.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <asm/timex.h>
#include <asm/cpufeature.h>
#include <asm/x86_init.h>
#include <asm/time.h>
#include <asm/hpet.h>
#include "time_internal.h"

extern struct clock_event_device i8253_clockevent;
void clockevent_i8253_init(bool oneshot);

struct clock_event_device *global_clock_event;

/* The handler of IRQ 0. */
void timer_interrupt(void)
{
	global_clock_event->event_handler(global_clock_event);
}

bool pit_timer_init(void)
{
	/* With a TSC the local APIC timer takes the tick once it exists; until then the PIT does. */
	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
	return true;
}

/*
 * The timer is registered only once its interrupt is set up: a tick device
 * whose interrupt never arrives would stop jiffies.
 */
void __init hpet_time_init(void)
{
	if (setup_legacy_timer_irq()) {
		pr_info("Failed to register legacy timer interrupt\n");
		return;
	}
	if (!hpet_enable())
		pit_timer_init();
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
