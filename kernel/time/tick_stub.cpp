/*
 * The tick before a timer interrupt reaches the CPU: the idle loop polls
 * the scheduler clock and runs the ticks that fell due, with interrupts
 * off as the interrupt would, then the softirqs they raised. Once a tick
 * device is installed its interrupt drives the tick and this does nothing.
 */
#include <vemro/tick.h>
#include <vemro/timekeeping.h>
#include <vemro/timer.h>
#include <vemro/hrtimer.h>
#include <vemro/interrupt.h>
#include <vemro/irqflags.h>
#include <vemro/sched/clock.h>
#include <vemro/seqlock.h>
#include <vemro/smp.h>
#include <vemro/compiler.h>
#include "tick-internal.h"

static u64 poll_next_tick;

static bool tick_device_live(void)
{
	return tick_cpu_device_of(smp_processor_id())->evtdev != nullptr;
}

/* With nothing armed the CPU may halt: the next poll catches jiffies up. */
__stub bool tick_poll_pending(void)
{
	return !tick_device_live() && (timer_wheel_pending() || hrtimer_pending() || local_softirq_pending());
}

__stub void tick_poll(void)
{
	unsigned long flags;
	u64 now = local_clock();

	if (tick_device_live() || !now)
		return;
	if (!poll_next_tick)
		poll_next_tick = now;
	if (now < poll_next_tick)
		return;

	local_irq_save(flags);
	{
		unsigned long ticks = (unsigned long)((now - poll_next_tick) / TICK_NSEC) + 1;

		poll_next_tick += (u64)ticks * TICK_NSEC;
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT || tick_do_timer_cpu == smp_processor_id()) {
			write_seqlock(&jiffies_lock);
			do_timer(ticks);
			tick_next_period = (ktime_t)poll_next_tick;
			write_sequnlock(&jiffies_lock);
			update_wall_time();
		}
		update_process_times(0);
	}
	local_irq_restore(flags);
	if (local_softirq_pending())
		do_softirq();
}
