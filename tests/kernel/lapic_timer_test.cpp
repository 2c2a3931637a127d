/*
 * The local APIC timer as the boot CPU's tick: once calibrated it takes the
 * tick from the global timer, which stays on as the broadcast device, and
 * its interrupts keep jiffies moving at the tick rate.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/jiffies.h>
#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/percpu.h>
#include <vemro/ktime.h>
#include <vemro/timekeeping.h>
#include <asm/apic.h>
#include <asm/hardirq.h>

namespace {

bool apic_timer_expected(void)
{
	return !disable_apic && !disable_apic_timer && apic_intr_mode != APIC_PIC && apic_intr_mode != APIC_VIRTUAL_WIRE_NO_CONFIG;
}

} // namespace

VTEST(lapic_timer, takes_the_tick_and_leaves_the_global_timer_to_broadcast)
{
	if (!apic_timer_expected())
		VSKIP("no local APIC timer in use");
	struct clock_event_device *dev = tick_get_device(0)->evtdev;
	struct clock_event_device *bc = tick_get_broadcast_device()->evtdev;

	VASSERT_TRUE(dev != nullptr);
	VEXPECT_STREQ("lapic", dev->name);
	VEXPECT_FALSE(dev->features & CLOCK_EVT_FEAT_DUMMY);
	VEXPECT_NE(0u, lapic_timer_period);
	/* The device counts one jiffy in the calibrated period, divided by 16. */
	u64 jiffy_ns = clockevent_delta2ns(lapic_timer_period / 16, dev);
	VEXPECT_GE(jiffy_ns, (u64)TICK_NSEC * 99 / 100);
	VEXPECT_LE(jiffy_ns, (u64)TICK_NSEC * 101 / 100);
	VASSERT_TRUE(bc != nullptr);
	VEXPECT_TRUE(!strcmp(bc->name, "hpet") || !strcmp(bc->name, "pit")) << bc->name;
}

/*
 * Busy, so that the tick is not stopped. A late interrupt may carry
 * several jiffies, so the floor is loose; a timer that never fires leaves
 * jiffies still, which the monotonic clock's deadline catches.
 */
VTEST(lapic_timer, interrupts_keep_jiffies_moving)
{
	if (!apic_timer_expected())
		VSKIP("no local APIC timer in use");
	const unsigned long window = 50;
	unsigned int irqs0 = READ_ONCE(per_cpu(irq_stat, 0).apic_timer_irqs);
	unsigned long j0 = jiffies;
	ktime_t deadline = ktime_get() + 5 * NSEC_PER_SEC;

	while (time_before(jiffies, j0 + window) && ktime_get() < deadline)
		cpu_relax();
	unsigned int irqs = READ_ONCE(per_cpu(irq_stat, 0).apic_timer_irqs) - irqs0;

	VASSERT_FALSE(time_before(jiffies, j0 + window)) << "jiffies moved " << jiffies - j0;
	VEXPECT_GE(irqs, (unsigned int)window / 2);
	/* The tick and the few high-resolution timers due in the window. */
	VEXPECT_LE(irqs, 3 * (unsigned int)window);
}
