/*
 * The broadcast tick device stands in for CPUs whose own timer stops in
 * deep idle states. No CPU here enters such a state (the idle loop halts
 * or polls, and every device is kept running), so the broadcast device is
 * only recorded: the best device no CPU takes as its own, kept shut down.
 */
#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/cpumask.h>
#include "tick-internal.h"

static struct tick_device tick_broadcast_device;

static bool tick_check_broadcast_device(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if ((newdev->features & CLOCK_EVT_FEAT_DUMMY) || (newdev->features & CLOCK_EVT_FEAT_PERCPU) ||
	    (newdev->features & CLOCK_EVT_FEAT_C3STOP))
		return false;
	if (tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT && !(newdev->features & CLOCK_EVT_FEAT_ONESHOT))
		return false;
	return !curdev || newdev->rating > curdev->rating;
}

int tick_install_broadcast_device(struct clock_event_device *dev)
{
	struct clock_event_device *cur = tick_broadcast_device.evtdev;

	if (!tick_check_broadcast_device(cur, dev))
		return 0;
	clockevents_exchange_device(cur, dev);
	tick_broadcast_device.evtdev = dev;
	return 1;
}

int tick_is_broadcast_device(struct clock_event_device *dev)
{
	return dev && tick_broadcast_device.evtdev == dev;
}

struct tick_device *tick_get_broadcast_device(void)
{
	return &tick_broadcast_device;
}

/* Every CPU's device keeps running: none needs the broadcast. */
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu)
{
	return 0;
}

void tick_handle_periodic_broadcast(struct clock_event_device *dev)
{
}

int tick_broadcast_oneshot_active(void)
{
	return tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT;
}

void tick_broadcast_switch_to_oneshot(void)
{
}

int tick_resume_check_broadcast(void)
{
	return 0;
}

void tick_suspend_broadcast(void)
{
	if (tick_broadcast_device.evtdev)
		clockevents_shutdown(tick_broadcast_device.evtdev);
}

void tick_resume_broadcast(void)
{
	if (tick_broadcast_device.evtdev)
		clockevents_tick_resume(tick_broadcast_device.evtdev);
}

void tick_broadcast_offline(unsigned int cpu)
{
}

void tick_broadcast_init(void)
{
}
