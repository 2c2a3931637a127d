/*
 * The 8253/8254 PIT's channel 0 as the clock-event device "pit": periodic
 * at one interrupt per jiffy, or one-shot with a 16-bit count.
 */
#include <vemro/clockchips.h>
#include <vemro/cpumask.h>
#include <vemro/spinlock.h>
#include <vemro/smp.h>
#include <asm/io.h>
#include <asm/timex.h>

DEFINE_RAW_SPINLOCK(i8253_lock);
/* Some hypervisors want the counter left alone at shutdown. */
bool i8253_clear_counter_on_shutdown = true;

#define PIT_MODE 0x43
#define PIT_CH0 0x40
#define PIT_LATCH ((PIT_TICK_RATE + 125) / 250)

/* Every PIT port write is followed by the short I/O delay. */
static void pit_out(u8 val, u16 port) __requires(i8253_lock)
{
	outb(val, port);
	native_io_delay();
}

static int pit_set_periodic(struct clock_event_device *evt)
{
	raw_spin_guard guard(&i8253_lock);

	pit_out(0x34, PIT_MODE);
	pit_out(PIT_LATCH & 0xff, PIT_CH0);
	pit_out(PIT_LATCH >> 8, PIT_CH0);
	return 0;
}

static int pit_shutdown(struct clock_event_device *evt)
{
	if (!clockevent_state_oneshot(evt) && !clockevent_state_periodic(evt))
		return 0;

	raw_spin_guard guard(&i8253_lock);
	pit_out(0x30, PIT_MODE);
	if (i8253_clear_counter_on_shutdown) {
		pit_out(0, PIT_CH0);
		pit_out(0, PIT_CH0);
	}
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *evt)
{
	raw_spin_guard guard(&i8253_lock);

	pit_out(0x38, PIT_MODE);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *evt)
{
	raw_spin_guard guard(&i8253_lock);

	pit_out((u8)(delta & 0xff), PIT_CH0);
	pit_out((u8)(delta >> 8), PIT_CH0);
	return 0;
}

struct clock_event_device i8253_clockevent = {
	.set_next_event = pit_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.set_state_periodic = pit_set_periodic,
	.set_state_shutdown = pit_shutdown,
	.name = "pit",
	.irq = -1,
};

void clockevent_i8253_init(bool oneshot)
{
	if (oneshot) {
		i8253_clockevent.features |= CLOCK_EVT_FEAT_ONESHOT;
		i8253_clockevent.set_state_oneshot = pit_set_oneshot;
	}
	/* Serves the registering CPU alone. */
	i8253_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&i8253_clockevent, PIT_TICK_RATE, 0xF, 0x7FFF);
}
