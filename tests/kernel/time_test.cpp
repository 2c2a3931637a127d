/*
 * Time on the running system: jiffies against the CMOS clock's seconds,
 * the wall clock against the CMOS date, msleep's length in ticks, the
 * wheel level a timer's distance picks, high-resolution timers firing in
 * expiry order, hrtimer_forward's overrun count, and schedule_timeout's
 * refusal of a negative timeout.
 */
#include <vtest.h>
#include <vemro/jiffies.h>
#include <vemro/delay.h>
#include <vemro/timer.h>
#include <vemro/hrtimer.h>
#include <vemro/timekeeping.h>
#include <vemro/time64.h>
#include <vemro/irqflags.h>
#include <vemro/sched.h>
#include <asm/time.h>

namespace {

time64_t cmos_seconds(void)
{
	struct timespec64 ts;

	mach_get_cmos_time(&ts);
	return ts.tv_sec;
}

/* Sleeps until the CMOS seconds change; returns the new value. */
time64_t next_cmos_second(void)
{
	time64_t start = cmos_seconds(), now;

	while ((now = cmos_seconds()) == start)
		msleep(20);
	return now;
}

} // namespace

VTEST(time, jiffies_advance_at_hz_against_the_cmos_seconds)
{
	time64_t first = next_cmos_second();
	unsigned long j0 = jiffies;
	time64_t last;

	do
		last = next_cmos_second();
	while (last - first < 5);
	unsigned long ticks = jiffies - j0;
	unsigned long want = (unsigned long)(last - first) * HZ;

	/* Wide bounds: the emulated machine runs unevenly. */
	VEXPECT_GT(ticks, want / 2);
	VEXPECT_LT(ticks, want * 2);
}

VTEST(time, the_wall_clock_starts_from_the_cmos_date)
{
	struct timespec64 now;

	ktime_get_real_ts64(&now);
	time64_t cmos = cmos_seconds();
	VEXPECT_LT(now.tv_sec - cmos, 60);
	VEXPECT_GT(now.tv_sec - cmos, -60);
	/* Some time after the year 2020 started. */
	VEXPECT_GT(now.tv_sec, mktime64(2020, 1, 1, 0, 0, 0));
	VEXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
}

/*
 * Two ticks, rounded up by one on the wheel so as never to end early: never
 * shorter than two, and three at most unless a tick falls between the reads
 * of jiffies here and in the sleep. Longer at times: when the host stalls
 * the emulator's timer thread, jiffies fall behind and catch up in one step
 * during a sleep. A rounding fault lengthens every one, so the shortest of
 * a few takes three ticks or fewer.
 */
VTEST(time, msleep_one_takes_two_or_three_ticks)
{
	const int rounds = 8;
	unsigned long shortest = ~0UL;

	for (int i = 0; i < rounds; i++) {
		unsigned long j0 = jiffies;

		msleep(1);
		unsigned long ms = jiffies_to_msecs(jiffies - j0);

		VEXPECT_GE(ms, 8u) << "round " << i;
		if (ms < shortest)
			shortest = ms;
	}
	VEXPECT_LE(shortest, 12ul);
}

namespace {
void idle_timer_fn(struct timer_list *t) {}

unsigned int wheel_level_of(const struct timer_list *t)
{
	return ((t->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT) / 64;
}
} // namespace

/*
 * The first level holds distances up to 62 ticks from the wheel's clock.
 * The wheel's clock may run one tick ahead of jiffies after its softirq,
 * so the test looks for where the level changes, with the clock frozen.
 */
VTEST(time, distance_62_stays_on_level_0_and_63_goes_to_level_1)
{
	static struct timer_list timers[8];
	unsigned long flags;
	unsigned int levels[8];

	msleep(1);
	local_irq_save(flags);
	unsigned long now = jiffies;
	for (int i = 0; i < 8; i++) {
		timer_setup(&timers[i], idle_timer_fn, 0);
		mod_timer(&timers[i], now + 60 + (unsigned long)i);
		levels[i] = wheel_level_of(&timers[i]);
	}
	for (auto &t : timers)
		del_timer(&t);
	local_irq_restore(flags);

	int boundary = -1;
	for (int i = 1; i < 8; i++)
		if (levels[i - 1] == 0 && levels[i] == 1)
			boundary = 60 + i;
	for (int i = 0; i < 8; i++)
		VEXPECT_LE(levels[i], 1u);
	/* Level 1 starts at distance 63 from the wheel clock, which is jiffies or one ahead. */
	VEXPECT_TRUE(boundary == 63 || boundary == 64);
}

namespace {
struct ordered_timer {
	struct hrtimer timer;
	int id;
};
int fired[5];
int nfired;

enum hrtimer_restart log_fire(struct hrtimer *t)
{
	fired[nfired++] = container_of(t, struct ordered_timer, timer)->id;
	return HRTIMER_NORESTART;
}
} // namespace

VTEST(time, hrtimers_fire_in_expiry_order)
{
	static struct ordered_timer timers[5];
	static const int delays_ms[5] = { 30, 6, 18, 12, 24 };

	nfired = 0;
	for (int i = 0; i < 5; i++) {
		hrtimer_init(&timers[i].timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		timers[i].timer.function = log_fire;
		timers[i].id = delays_ms[i];
		hrtimer_start(&timers[i].timer, (ktime_t)delays_ms[i] * NSEC_PER_MSEC, HRTIMER_MODE_REL);
	}
	msleep(80);
	for (auto &t : timers)
		hrtimer_cancel(&t.timer);
	VASSERT_EQ(nfired, 5);
	for (int i = 0; i < 5; i++)
		VEXPECT_EQ(fired[i], 6 * (i + 1));
}

VTEST(time, hrtimer_forward_counts_the_overruns)
{
	const ktime_t ms = NSEC_PER_MSEC;
	const struct {
		ktime_t expires, now, interval;
		u64 orun;
		ktime_t next;
	} cases[] = {
		{ 10 * ms, 5 * ms, 10 * ms, 0, 10 * ms },	/* not yet due */
		{ 10 * ms, 10 * ms, 10 * ms, 1, 20 * ms },	/* due now */
		{ 10 * ms, 15 * ms, 10 * ms, 1, 20 * ms },
		{ 10 * ms, 30 * ms, 10 * ms, 3, 40 * ms },	/* exactly on a period */
		{ 10 * ms, 35 * ms, 10 * ms, 3, 40 * ms },
		{ 10 * ms, 10010 * ms, 10 * ms, 1001, 10020 * ms },
		/* A period below the resolution is taken as the resolution. */
		{ 10 * ms, 10 * ms, 1, 1, 10 * ms + (ktime_t)hrtimer_resolution },
	};
	for (const auto &c : cases) {
		struct hrtimer t;

		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&t, c.expires);
		VEXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.orun);
		VEXPECT_EQ(hrtimer_get_expires(&t), c.next);
	}
}

VTEST(time, schedule_timeout_refuses_a_negative_timeout)
{
	unsigned long j0 = jiffies;

	set_current_state(TASK_INTERRUPTIBLE);
	long left = schedule_timeout(-5);
	VEXPECT_EQ(left, 0);
	VEXPECT_EQ(current->state, (long)TASK_RUNNING);
	VEXPECT_LT(jiffies - j0, (unsigned long)HZ);
	/* A positive timeout sleeps it out and returns nothing left. */
	j0 = jiffies;
	set_current_state(TASK_UNINTERRUPTIBLE);
	VEXPECT_EQ(schedule_timeout(5), 0);
	VEXPECT_GE(jiffies - j0, 5ul);
}
