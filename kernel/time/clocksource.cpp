/*
 * The clock-source registry and its watchdog. Sources are kept by rating,
 * highest first; at start-up level 5 and after every change the best one
 * is handed to the timekeeper. Sources that may drift (MUST_VERIFY) are
 * compared twice a second against a trusted one; a skew over 1/16 s marks
 * them unstable, and a kernel thread re-rates them to 0 and re-selects.
 */
#include <vemro/clocksource.h>
#include <vemro/timekeeping.h>
#include <vemro/tick.h>
#include <vemro/timer.h>
#include <vemro/kthread.h>
#include <vemro/workqueue.h>
#include <vemro/mutex.h>
#include <vemro/spinlock.h>
#include <vemro/cpumask.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/atomic.h>

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	/* How many bits the conversion range leaves for the multiplier's precision. */
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	tmp = 0;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cycles)
{
	u64 max_nsecs, max_cyc;

	/* The worst case is the largest adjusted multiplier. */
	max_cyc = ~0ULL / (u32)(mult + maxadj);
	if (max_cyc > mask)
		max_cyc = mask;
	max_nsecs = (max_cyc * (mult - maxadj)) >> shift;
	if (max_cycles)
		*max_cycles = max_cyc;
	/* Half of it, for safety. */
	return max_nsecs >> 1;
}

static u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return (u32)((u64)cs->mult * 11 / 100);
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	u64 sec;

	if (freq) {
		sec = cs->mask;
		sec /= freq;
		sec /= scale;
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xFFFFFFFFULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale, (u32)(sec * scale));
	}

	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && ((u64)cs->mult + cs->maxadj > 0xFFFFFFFFULL || cs->mult - cs->maxadj > cs->mult)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}

	WARN_ONCE((u64)cs->mult + cs->maxadj > 0xFFFFFFFFULL,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		cs->mask, cs->max_cycles, (long long)cs->max_idle_ns);
}

static LIST_HEAD(clocksource_list);
static DEFINE_MUTEX(clocksource_mutex);
/* Written under clocksource_mutex; the watchdog only compares against it. */
static struct clocksource *curr_clocksource;
static struct clocksource *suspend_clocksource;
static u64 suspend_start;
static char override_name[32] __guarded_by(clocksource_mutex);
static int finished_booting;

/* The watchdog: the list of watched sources and the reference. */
static DEFINE_RAW_SPINLOCK(watchdog_lock);
static LIST_HEAD(watchdog_list);
static struct clocksource *watchdog __guarded_by(watchdog_lock);
static struct timer_list watchdog_timer;
static int watchdog_running __guarded_by(watchdog_lock);
static atomic_t watchdog_reset_pending;

#define WATCHDOG_INTERVAL (HZ >> 1)
#define WATCHDOG_THRESHOLD (NSEC_PER_SEC >> 4)

/* A static source's link is all zero until it registers: that too is "not listed". */
static bool clocksource_listed(const struct clocksource *cs)
{
	return cs->list.next && !list_empty(&cs->list);
}

static void clocksource_watchdog_work(struct work_struct *work);
static DECLARE_WORK(watchdog_work, clocksource_watchdog_work);
static void clocksource_select(void) __requires(clocksource_mutex);
static int __clocksource_watchdog_kthread(void);

static void clocksource_watchdog_work(struct work_struct *work)
{
	extern int clocksource_watchdog_kthread(void *data);

	/* Selection takes the mutex, so it runs in a thread; a failure retries at the next check. */
	kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");
}

static void __clocksource_unstable(struct clocksource *cs) __requires(watchdog_lock)
{
	cs->flags &= ~(CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG);
	cs->flags |= CLOCK_SOURCE_UNSTABLE;

	/* Not registered yet: only the flags and the rating change. */
	if (!clocksource_listed(cs)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	if (finished_booting)
		schedule_work(&watchdog_work);
}

void clocksource_mark_unstable(struct clocksource *cs)
{
	raw_spin_irqsave_guard guard(&watchdog_lock);

	if (!(cs->flags & CLOCK_SOURCE_UNSTABLE)) {
		if (clocksource_listed(cs) && list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
}

static u64 wd_delta_ns(struct clocksource *cs, u64 now, u64 last)
{
	u64 delta = (now - last) & cs->mask;

	/* A counter that went backwards reads as no time. */
	if (delta & ~(cs->mask >> 1))
		delta = 0;
	return (u64)clocksource_cyc2ns(delta, cs->mult, cs->shift);
}

static void clocksource_watchdog(struct timer_list *unused)
{
	struct clocksource *cs;
	u64 csnow, wdnow, cs_last, wd_last;
	s64 wd_nsec, cs_nsec;
	int next_cpu, reset_pending;

	raw_spin_irqsave_guard guard(&watchdog_lock);
	if (!watchdog_running)
		return;

	reset_pending = atomic_read(&watchdog_reset_pending);

	list_for_each_entry (cs, &watchdog_list, wd_list) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			if (finished_booting)
				schedule_work(&watchdog_work);
			continue;
		}

		{
			unsigned long flags;

			local_irq_save(flags);
			csnow = cs->read(cs);
			wdnow = watchdog->read(watchdog);
			local_irq_restore(flags);
		}

		if (!(cs->flags & CLOCK_SOURCE_WATCHDOG) || atomic_read(&watchdog_reset_pending)) {
			cs->flags |= CLOCK_SOURCE_WATCHDOG;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		wd_last = cs->wd_last;
		cs_last = cs->cs_last;
		wd_nsec = (s64)wd_delta_ns(watchdog, wdnow, wd_last);
		cs_nsec = (s64)wd_delta_ns(cs, csnow, cs_last);
		cs->wd_last = wdnow;
		cs->cs_last = csnow;

		if (atomic_read(&watchdog_reset_pending))
			continue;

		if (cs_nsec - wd_nsec > WATCHDOG_THRESHOLD || wd_nsec - cs_nsec > WATCHDOG_THRESHOLD) {
			pr_warn("clocksource: timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				smp_processor_id(), cs->name);
			pr_warn("clocksource:                       '%s' wd_now: %llx wd_last: %llx mask: %llx\n",
				watchdog->name, wdnow, wd_last, watchdog->mask);
			pr_warn("clocksource:                       '%s' cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, csnow, cs_last, cs->mask);
			__clocksource_unstable(cs);
			continue;
		}

		if (cs == READ_ONCE(curr_clocksource) && cs->tick_stable)
			cs->tick_stable(cs);

		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS) &&
		    (watchdog->flags & CLOCK_SOURCE_IS_CONTINUOUS)) {
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
			/* Before start-up ends the start-up selection sees the flag. */
			if (!finished_booting)
				continue;
			if (cs != READ_ONCE(curr_clocksource)) {
				cs->flags |= CLOCK_SOURCE_RESELECT;
				schedule_work(&watchdog_work);
			} else {
				tick_clock_notify();
			}
		}
	}

	/* A reset is done only after a whole pass that began with it. */
	if (reset_pending)
		atomic_dec(&watchdog_reset_pending);

	next_cpu = (int)cpumask_next(raw_smp_processor_id(), cpu_online_mask);
	if (next_cpu >= (int)nr_cpu_ids)
		next_cpu = (int)cpumask_first(cpu_online_mask);

	if (!timer_pending(&watchdog_timer)) {
		watchdog_timer.expires += WATCHDOG_INTERVAL;
		add_timer_on(&watchdog_timer, next_cpu);
	}
}

static void clocksource_start_watchdog(void) __requires(watchdog_lock)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	timer_setup(&watchdog_timer, clocksource_watchdog, 0);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, (int)cpumask_first(cpu_online_mask));
	watchdog_running = 1;
}

static void clocksource_stop_watchdog(void) __requires(watchdog_lock)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	del_timer(&watchdog_timer);
	watchdog_running = 0;
}

static void clocksource_reset_watchdog(void) __requires(watchdog_lock)
{
	struct clocksource *cs;

	list_for_each_entry (cs, &watchdog_list, wd_list)
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
}

static void clocksource_resume_watchdog(void)
{
	atomic_inc(&watchdog_reset_pending);
}

static void clocksource_enqueue_watchdog(struct clocksource *cs) __requires(watchdog_lock)
{
	INIT_LIST_HEAD(&cs->wd_list);

	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	} else {
		if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	}
}

static void clocksource_select_watchdog(bool fallback)
{
	struct clocksource *cs, *old_wd;

	raw_spin_irqsave_guard guard(&watchdog_lock);
	old_wd = watchdog;
	if (fallback)
		watchdog = nullptr;

	list_for_each_entry (cs, &clocksource_list, list) {
		if (cs->flags & CLOCK_SOURCE_MUST_VERIFY)
			continue;
		if (fallback && cs == old_wd)
			continue;
		if (!watchdog || cs->rating > watchdog->rating)
			watchdog = cs;
	}
	if (!watchdog)
		watchdog = old_wd;
	/* A new reference: every watched source starts from a fresh pair. */
	if (watchdog != old_wd)
		clocksource_reset_watchdog();
	clocksource_start_watchdog();
}

static void clocksource_dequeue_watchdog(struct clocksource *cs) __requires(watchdog_lock)
{
	if (cs != watchdog && (cs->flags & CLOCK_SOURCE_MUST_VERIFY)) {
		list_del_init(&cs->wd_list);
		clocksource_stop_watchdog();
	}
}

static void clocksource_enqueue(struct clocksource *cs) __requires(watchdog_lock);

static int __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	int select = 0;

	raw_spin_irqsave_guard guard(&watchdog_lock);
	list_for_each_entry_safe (cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			list_del_init(&cs->wd_list);
			list_del_init(&cs->list);
			cs->rating = 0;
			clocksource_enqueue(cs);
			select = 1;
		}
		if (cs->flags & CLOCK_SOURCE_RESELECT) {
			cs->flags &= ~CLOCK_SOURCE_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	return select;
}

int clocksource_watchdog_kthread(void *data)
{
	mutex_guard guard(&clocksource_mutex);

	if (__clocksource_watchdog_kthread())
		clocksource_select();
	return 0;
}

void clocksource_touch_watchdog(void)
{
	clocksource_resume_watchdog();
}

/* Before the lock: sorted by rating, later equals behind earlier ones. */
static void clocksource_enqueue(struct clocksource *cs) __requires(watchdog_lock)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	list_for_each_entry (tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

static void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old_suspend;

	old_suspend = suspend_clocksource;
	if (fallback)
		suspend_clocksource = nullptr;

	list_for_each_entry (cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
			continue;
		if (cs->suspend || cs->resume)
			pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
				cs->name);
		if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
			suspend_clocksource = cs;
	}
}

static void __clocksource_select(bool skipcur) __requires(clocksource_mutex)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best, *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return;

	best = nullptr;
	list_for_each_entry (cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		best = cs;
		break;
	}
	if (!best)
		return;

	if (override_name[0]) {
		list_for_each_entry (cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && oneshot) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

static void clocksource_select(void) __requires(clocksource_mutex)
{
	__clocksource_select(false);
}

static void clocksource_select_fallback(void) __requires(clocksource_mutex)
{
	__clocksource_select(true);
}

extern "C" int __init clocksource_done_booting(void)
{
	mutex_guard guard(&clocksource_mutex);

	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	/* Sources found unstable during start-up are re-rated before the choice. */
	__clocksource_watchdog_kthread();
	clocksource_select();
	return 0;
}
fs_initcall(clocksource_done_booting);

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	clocksource_arch_init(cs);
	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_guard guard(&clocksource_mutex);
	{
		raw_spin_irqsave_guard wd(&watchdog_lock);

		clocksource_enqueue(cs);
		clocksource_enqueue_watchdog(cs);
	}
	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_guard guard(&clocksource_mutex);
	{
		raw_spin_irqsave_guard wd(&watchdog_lock);

		list_del(&cs->list);
		cs->rating = rating;
		clocksource_enqueue(cs);
	}
	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
}

static int clocksource_unbind(struct clocksource *cs) __requires(clocksource_mutex)
{
	bool is_wd;

	{
		raw_spin_irqsave_guard wd(&watchdog_lock);
		is_wd = cs == watchdog;
	}
	if (is_wd) {
		clocksource_select_watchdog(true);
		raw_spin_irqsave_guard wd(&watchdog_lock);
		if (cs == watchdog)
			return -EBUSY;
	}

	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}

	if (cs == suspend_clocksource) {
		clocksource_suspend_select(true);
		if (cs == suspend_clocksource)
			suspend_clocksource = nullptr;
	}

	raw_spin_irqsave_guard wd(&watchdog_lock);
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	return 0;
}

int clocksource_unregister(struct clocksource *cs)
{
	mutex_guard guard(&clocksource_mutex);

	if (clocksource_listed(cs))
		return clocksource_unbind(cs);
	return 0;
}

void clocksource_suspend(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse (cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;

	list_for_each_entry (cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_resume_watchdog();
}

void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;
	if (suspend_clocksource == cs) {
		suspend_start = start_cycles;
		return;
	}
	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		pr_warn_once("clocksource: Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 now, delta, nsec = 0;

	if (!suspend_clocksource)
		return 0;
	if (suspend_clocksource == cs)
		now = cycle_now;
	else
		now = suspend_clocksource->read(suspend_clocksource);

	if (now > suspend_start) {
		delta = (now - suspend_start) & suspend_clocksource->mask;
		if (delta & ~(suspend_clocksource->mask >> 1))
			delta = 0;
		nsec = (u64)(((unsigned __int128)delta * suspend_clocksource->mult) >> suspend_clocksource->shift);
	}
	if (suspend_clocksource != cs && suspend_clocksource->disable)
		suspend_clocksource->disable(suspend_clocksource);
	return nsec;
}

ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;

	if (!cnt || cnt >= 32)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

static int __init boot_override_clocksource(char *str)
{
	mutex_guard guard(&clocksource_mutex);

	if (str)
		strscpy(override_name, str, sizeof(override_name));
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);
