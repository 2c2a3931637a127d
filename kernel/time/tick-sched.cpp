/*
 * The tick in one-shot mode: a per-CPU high-resolution timer in
 * high-resolution mode, reprogramming from the event handler in
 * low-resolution tickless mode, and the jiffies update from whichever CPU
 * holds the duty. The idle tick is not stopped: CPUs here idle with the
 * tick running.
 */
#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/timekeeping.h>
#include <vemro/timer.h>
#include <vemro/hrtimer.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/seqlock.h>
#include <vemro/smp.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include "tick-internal.h"

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE,
	NOHZ_MODE_LOWRES,
	NOHZ_MODE_HIGHRES,
};

struct tick_sched {
	struct hrtimer sched_timer;
	unsigned long check_clocks;
	enum tick_nohz_mode nohz_mode;
	unsigned int inidle : 1, tick_stopped : 1, idle_active : 1, do_timer_last : 1, got_idle_tick : 1;
	ktime_t last_tick;
	ktime_t next_tick;
	unsigned long idle_jiffies;
};

static DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);
/* When jiffies were last advanced; 0 until the first one-shot set-up. */
static ktime_t last_jiffies_update;
bool tick_nohz_enabled = true;
unsigned long tick_nohz_active;
static int sched_skew_tick;

static void tick_do_update_jiffies64(ktime_t now)
{
	unsigned long ticks = 0;
	ktime_t delta;

	if (now - READ_ONCE(last_jiffies_update) < tick_period)
		return;

	write_seqlock(&jiffies_lock);
	delta = now - last_jiffies_update;
	if (delta >= tick_period) {
		delta -= tick_period;
		last_jiffies_update += tick_period;
		/* A long stall: catch up all the periods at once. */
		if (unlikely(delta >= tick_period)) {
			s64 incr = tick_period;

			BUG_ON(incr <= 0);
			ticks = (unsigned long)(delta / incr);
			last_jiffies_update += (ktime_t)ticks * incr;
		}
		do_timer(ticks + 1);
		tick_next_period = last_jiffies_update + tick_period;
		write_sequnlock(&jiffies_lock);
		update_wall_time();
		return;
	}
	write_sequnlock(&jiffies_lock);
}

ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	write_seqlock(&jiffies_lock);
	if (last_jiffies_update == 0)
		last_jiffies_update = tick_next_period;
	period = last_jiffies_update;
	write_sequnlock(&jiffies_lock);
	return period;
}

static void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = smp_processor_id();

	/* A dropped duty is taken by whoever ticks first; the update itself is serialised. */
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = cpu;
	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);
	if (ts->inidle)
		ts->got_idle_tick = 1;
}

static void tick_sched_handle(struct tick_sched *ts)
{
	if (ts->tick_stopped) {
		if (is_idle_task(current))
			ts->idle_jiffies++;
		ts->next_tick = 0;
	}
	update_process_times(0);
}

static enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);
	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, tick_period);
	return HRTIMER_RESTART;
}

static void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;
	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);
	if (unlikely(ts->tick_stopped))
		return;
	hrtimer_forward(&ts->sched_timer, now, tick_period);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

static void tick_nohz_activate(struct tick_sched *ts, enum tick_nohz_mode mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = mode;
	if (!__atomic_fetch_or(&tick_nohz_active, 1UL, __ATOMIC_ACQ_REL))
		timers_update_nohz();
}

static void tick_nohz_switch_to_nohz(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t next;

	if (!tick_nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward(&ts->sched_timer, ktime_get(), tick_period);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!(__atomic_fetch_and(&ts->check_clocks, ~1UL, __ATOMIC_ACQ_REL) & 1))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
	tick_nohz_switch_to_nohz();
	return 0;
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	/* Spread the CPUs' ticks over half a period: they contend less for jiffies_lock. */
	if (sched_skew_tick) {
		u64 offset = (u64)(tick_period >> 1) / cpumask_weight(cpu_possible_mask);

		offset *= (u64)smp_processor_id();
		hrtimer_add_expires_ns(&ts->sched_timer, offset);
	}
	hrtimer_forward(&ts->sched_timer, now, tick_period);
	hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

void tick_cancel_sched_timer(int cpu)
{
	struct tick_sched *ts = per_cpu_ptr(&tick_cpu_sched, cpu);

	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	memset(ts, 0, sizeof(*ts));
}

void tick_oneshot_notify(void)
{
	__atomic_fetch_or(&this_cpu_ptr(&tick_cpu_sched)->check_clocks, 1UL, __ATOMIC_ACQ_REL);
}

void tick_clock_notify(void)
{
	int cpu;

	for_each_possible_cpu (cpu)
		__atomic_fetch_or(&per_cpu(tick_cpu_sched, cpu).check_clocks, 1UL, __ATOMIC_ACQ_REL);
}

/* The tick runs in idle too, so interrupts find jiffies current. */
void tick_irq_enter(void)
{
}

void tick_nohz_irq_exit(void)
{
}

static int __init setup_tick_nohz(char *str)
{
	bool v;

	if (kstrtobool(str, &v))
		return 0;
	tick_nohz_enabled = v;
	return 1;
}
__setup("nohz=", setup_tick_nohz);

static int __init skew_tick(char *str)
{
	if (get_option(&str, &sched_skew_tick) == 0)
		return 0;
	return 1;
}
early_param("skew_tick", skew_tick);
