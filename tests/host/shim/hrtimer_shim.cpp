/*
 * High-resolution timers for the host tests: arming and cancelling are
 * recorded and nothing fires. Timed waits are shown in the kernel, where
 * the timers run.
 */
#include "host_names.h"
#include <vemro/hrtimer.h>

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode)
{
	timer->softexpires = tim;
	timer->expires = tim + (s64)delta_ns;
	__atomic_store_n(&timer->state, 1, __ATOMIC_SEQ_CST);
}

int hrtimer_cancel(struct hrtimer *timer)
{
	return __atomic_exchange_n(&timer->state, 0, __ATOMIC_SEQ_CST);
}

void hrtimer_init(struct hrtimer *timer, int clockid, enum hrtimer_mode mode)
{
	INIT_LIST_HEAD(&timer->node);
	timer->expires = timer->softexpires = 0;
	timer->clockid = clockid;
	timer->state = 0;
	timer->is_rel = (mode & HRTIMER_MODE_REL) != 0;
	timer->is_soft = (mode & HRTIMER_MODE_SOFT) != 0;
	timer->is_hard = (mode & HRTIMER_MODE_HARD) != 0;
}

/* Nothing fires, so "now" in a callback is the expiry it was armed with. */
ktime_t hrtimer_cb_get_time(struct hrtimer *timer)
{
	return timer->expires;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 overruns = 0;

	if (interval <= 0)
		return 0;
	while (timer->expires <= now) {
		timer->expires += interval;
		timer->softexpires += interval;
		overruns++;
	}
	return overruns;
}
