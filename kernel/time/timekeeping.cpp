/*
 * The timekeeper: wall, monotonic, raw, boot and TAI time kept from the
 * current clock source, published to lock-free readers through a sequence
 * count and to the fast (NMI-safe) readers through a two-copy latch.
 * Writers take timekeeper_lock with interrupts off; the periodic update
 * computes on a shadow copy and only publishes under the count.
 */
#include <vemro/timekeeping.h>
#include <vemro/timekeeper_internal.h>
#include <vemro/clocksource.h>
#include <vemro/timex.h>
#include <vemro/jiffies.h>
#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/hrtimer.h>
#include <vemro/seqlock.h>
#include <vemro/spinlock.h>
#include <vemro/notifier.h>
#include <vemro/stop_machine.h>
#include <vemro/sched/clock.h>
#include <vemro/sched/loadavg.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/bug.h>

enum timekeeping_adv_mode {
	TK_ADV_TICK,
	TK_ADV_FREQ,
};

static DEFINE_RAW_SPINLOCK(timekeeper_lock);

/* The dummy clock: the fast readers read it while suspended, all readers before start-up. */
static u64 cycles_at_suspend;

static u64 dummy_clock_read(struct clocksource *cs)
{
	return cycles_at_suspend;
}

static struct clocksource dummy_clock = {
	.read = dummy_clock_read,
	.mask = ~0ULL,
	.name = "dummy",
};

/* Readers follow seq; writers hold timekeeper_lock. */
static struct {
	seqcount_t seq;
	struct timekeeper timekeeper;
} tk_core __aligned(64) = {
	{0},
	{.tkr_mono = {.clock = &dummy_clock, .mask = ~0ULL},
	 .tkr_raw = {.clock = &dummy_clock, .mask = ~0ULL},
	 .next_leap_ktime = KTIME_MAX},
};

static struct timekeeper shadow_timekeeper __guarded_by(timekeeper_lock);

struct tk_fast {
	seqcount_t seq;
	struct tk_read_base base[2];
};

static struct tk_fast tk_fast_mono = {
	{0},
	{{.clock = &dummy_clock, .mask = ~0ULL}, {.clock = &dummy_clock, .mask = ~0ULL}},
};
static struct tk_fast tk_fast_raw = {
	{0},
	{{.clock = &dummy_clock, .mask = ~0ULL}, {.clock = &dummy_clock, .mask = ~0ULL}},
};

int timekeeping_suspended;
static bool persistent_clock_exists;
static bool suspend_timing_needed;
static struct timespec64 timekeeping_suspend_time;
static struct timespec64 old_delta;
int persistent_clock_is_local;
static RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

static inline struct timekeeper *tk_live(void)
{
	return &tk_core.timekeeper;
}

/* Fast timekeepers: two copies, readers pick by the count's low bit. */
static void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;

	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base, tkr, sizeof(*base));
	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base + 1, base, sizeof(*base));
}

static __always_inline u64 __ktime_get_fast_ns(struct tk_fast *tkf, bool real)
{
	struct tk_read_base *tkr;
	unsigned int seq;
	u64 now;

	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		tkr = tkf->base + (seq & 1);
		now = real ? tkr->base_real : (u64)tkr->base;
		now += timekeeping_get_ns(tkr);
	} while (read_seqcount_retry(&tkf->seq, seq));
	return now;
}

u64 ktime_get_mono_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_mono, false);
}

u64 ktime_get_raw_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_raw, false);
}

u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_live()->offs_boot);
}

u64 ktime_get_real_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_mono, true);
}

static void timekeeping_update(struct timekeeper *tk, unsigned int action) __requires(timekeeper_lock)
{
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}

	{
		ktime_t leap = ntp_get_next_leap();

		tk->next_leap_ktime = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offs_real;
	}
	tk_update_derived(tk);
	update_vsyscall(tk);
	raw_notifier_call_chain(&pvclock_gtod_chain, (action & TK_CLOCK_WAS_SET) ? 1 : 0, tk);

	tk->tkr_mono.base_real = (u64)(tk->tkr_mono.base + tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	/* The copy comes last: it must see everything above. */
	if (action & TK_MIRROR)
		memcpy(&shadow_timekeeper, tk, sizeof(*tk));
}

/*
 * The writer protocol, as one scope: the lock with interrupts off, and
 * the sequence count odd for the section's readers.
 */
class __scoped_capability tk_write_section {
public:
	tk_write_section() __acquires(timekeeper_lock) __no_thread_safety
		: flags_(_raw_spin_lock_irqsave(&timekeeper_lock))
	{
		write_seqcount_begin(&tk_core.seq);
	}
	~tk_write_section() __releases() __no_thread_safety
	{
		write_seqcount_end(&tk_core.seq);
		_raw_spin_unlock_irqrestore(&timekeeper_lock, flags_);
	}
	tk_write_section(const tk_write_section &) = delete;
	tk_write_section &operator=(const tk_write_section &) = delete;

private:
	unsigned long flags_;
};

static void read_persistent_wall_and_boot_offset(struct timespec64 *wall_time, struct timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64((s64)local_clock());
}

void __init timekeeping_init(void)
{
	struct timespec64 wall_time, boot_offset, wall_to_mono;
	struct timekeeper *tk = tk_live();
	struct clocksource *clock;

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = (struct timespec64){0, 0};
	}

	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = (struct timespec64){0, 0};

	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	tk_write_section ws;
	ntp_init();

	clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk->tkr_mono.clock = nullptr;
	tk_setup_internals(tk, clock);

	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk->offs_real = 0;
	tk->wall_to_monotonic = (struct timespec64){0, 0};
	tk_set_wall_to_mono(tk, wall_to_mono);

	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
}

static int change_clocksource(void *data)
{
	struct timekeeper *tk = tk_live();
	struct clocksource *newcs = (struct clocksource *)data, *old;

	tk_write_section ws;
	timekeeping_forward_now(tk);
	/* A source that cannot be enabled is not switched to. */
	if (!newcs->enable || newcs->enable(newcs) == 0) {
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, newcs);
		if (old->disable)
			old->disable(old);
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	return 0;
}

int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = tk_live();

	if (tk->tkr_mono.clock == clock)
		return 0;
	stop_machine(change_clocksource, clock, nullptr);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

static void timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = tk_live();
	unsigned int clock_set;
	u64 offset;

	{
		raw_spin_irqsave_guard guard(&timekeeper_lock);
		struct timekeeper *tk = &shadow_timekeeper;

		if (unlikely(timekeeping_suspended))
			return;

		offset = clocksource_delta(tk->tkr_mono.clock->read(tk->tkr_mono.clock), tk->tkr_mono.cycle_last,
					   tk->tkr_mono.mask);
		if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
			return;

		clock_set = timekeeping_accumulate(tk, offset);

		write_seqcount_begin(&tk_core.seq);
		timekeeping_update(tk, clock_set);
		memcpy(real_tk, tk, sizeof(*tk));
		write_seqcount_end(&tk_core.seq);
	}
	if (clock_set)
		clock_was_set_delayed();
}

void update_wall_time(void)
{
	timekeeping_advance(TK_ADV_TICK);
}

void do_timer(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	calc_global_load(ticks);
}

void xtime_update(unsigned long ticks)
{
	write_seqlock(&jiffies_lock);
	do_timer(ticks);
	write_sequnlock(&jiffies_lock);
	update_wall_time();
}

int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();
	struct timespec64 ts_delta, xt;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	{
		tk_write_section ws;

		timekeeping_forward_now(tk);
		xt = tk_xtime(tk);
		ts_delta.tv_sec = ts->tv_sec - xt.tv_sec;
		ts_delta.tv_nsec = ts->tv_nsec - xt.tv_nsec;

		/* A wall time before the boot moment cannot be set. */
		if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
			ret = -EINVAL;
		} else {
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
			tk_set_xtime(tk, ts);
		}
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clock_was_set();
	return ret;
}

int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();
	struct timespec64 tmp;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	{
		tk_write_section ws;

		timekeeping_forward_now(tk);
		tmp = timespec64_add(tk_xtime(tk), *ts);
		if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
			ret = -EINVAL;
		} else {
			tk_xtime_add(tk, ts);
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
		}
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clock_was_set();
	return ret;
}

void timekeeping_warp_clock(void)
{
	if (sys_tz.tz_minuteswest != 0) {
		struct timespec64 adjust;

		persistent_clock_is_local = 1;
		adjust.tv_sec = sys_tz.tz_minuteswest * 60;
		adjust.tv_nsec = 0;
		(void)timekeeping_inject_offset(&adjust);
	}
}

int do_adjtimex(struct __kernel_timex *txc)
{
	struct timekeeper *tk = tk_live();
	struct audit_ntp_data ad;
	struct timespec64 ts;
	s32 orig_tai, tai;
	int ret;

	ret = timex_validate(txc);
	if (ret)
		return ret;

	if (txc->modes & ADJ_SETOFFSET) {
		struct timespec64 delta;

		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = (long)txc->time.tv_usec;
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= 1000;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
	}

	memset(&ad, 0, sizeof(ad));
	ktime_get_real_ts64(&ts);

	{
		tk_write_section ws;

		orig_tai = tai = tk->tai_offset;
		ret = __do_adjtimex(txc, &ts, &tai, &ad);
		if (tai != orig_tai) {
			tk_set_tai_offset(tk, tai);
			timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
		}
		{
			ktime_t leap = ntp_get_next_leap();

			tk->next_leap_ktime = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offs_real;
		}
	}

	if (txc->modes & (ADJ_FREQUENCY | ADJ_TICK))
		timekeeping_advance(TK_ADV_FREQ);
	if (tai != orig_tai)
		clock_was_set();
	ntp_notify_cmos_timer();
	return ret;
}

/* Readers. */
ktime_t ktime_get(void)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

static ktime_t *tk_offset(struct timekeeper *tk, enum tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_REAL:
		return &tk->offs_real;
	case TK_OFFS_BOOT:
		return &tk->offs_boot;
	default:
		return &tk->offs_tai;
	}
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base, *offset = tk_offset(tk, offs);
	u64 nsecs;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base + *offset;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base, *offset = tk_offset(tk, offs);
	u64 nsecs;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base + *offset;
		nsecs = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	struct timekeeper *tk = tk_live();
	ktime_t *offset = tk_offset(tk, offs);
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = tmono + *offset;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

ktime_t ktime_get_raw(void)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

void ktime_get_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();
	struct timespec64 tomono;
	unsigned int seq;
	u64 nsec;
	time64_t sec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec + tomono.tv_sec, (s64)nsec + tomono.tv_nsec);
}

/* Seconds and the counter's nanoseconds of one clock, read as a consistent pair. */
static inline void tk_read_ts64(struct timespec64 *ts, u64 timekeeper::*sec_of, tk_read_base timekeeper::*tkr)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	u64 nsecs;
	time64_t sec;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)(tk->*sec_of);
		nsecs = timekeeping_get_ns(&(tk->*tkr));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec, (s64)nsecs);
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	WARN_ON(timekeeping_suspended);
	tk_read_ts64(ts, &timekeeper::xtime_sec, &timekeeper::tkr_mono);
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	tk_read_ts64(ts, &timekeeper::raw_sec, &timekeeper::tkr_raw);
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		*ts = tk_xtime(tk);
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();
	struct timespec64 now, mono;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(tk);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}

time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return (time64_t)READ_ONCE(tk_live()->ktime_sec);
}

time64_t ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_live()->xtime_sec);
}

time64_t __ktime_get_real_seconds(void)
{
	return (time64_t)tk_live()->xtime_sec;
}

void getboottime64(struct timespec64 *ts)
{
	struct timekeeper *tk = tk_live();

	*ts = ns_to_timespec64(READ_ONCE(tk->offs_real) - READ_ONCE(tk->offs_boot));
}

u32 ktime_get_resolution_ns(void)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return nsecs;
}

void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base_raw, base_real;
	u64 nsec_raw, nsec_real, now;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk->tkr_mono.clock->read(tk->tkr_mono.clock);
		systime_snapshot->cs_was_changed_seq = tk->cs_was_changed_seq;
		systime_snapshot->clock_was_set_seq = tk->clock_was_set_seq;
		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_delta_to_ns(&tk->tkr_mono, clocksource_delta(now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask));
		nsec_raw = timekeeping_delta_to_ns(&tk->tkr_raw, clocksource_delta(now, tk->tkr_raw.cycle_last, tk->tkr_raw.mask));
	} while (read_seqcount_retry(&tk_core.seq, seq));

	systime_snapshot->cycles = now;
	systime_snapshot->real = base_real + (ktime_t)nsec_real;
	systime_snapshot->raw = base_raw + (ktime_t)nsec_raw;
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base += (ktime_t)nsecs;
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		/* An inserted leap second applies to wall-clock timers at once. */
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = tk->offs_real - NSEC_PER_SEC;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

u64 timekeeping_max_deferment(void)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

int timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = tk_live();
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = (tk->tkr_mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES) != 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

/* Suspend and resume, for the system-core sleep path. */
static void halt_fast_timekeeper(const struct timekeeper *tk)
{
	static struct tk_read_base tkr_dummy;
	const struct tk_read_base *tkr = &tk->tkr_mono;

	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	cycles_at_suspend = tkr->clock->read(tkr->clock);
	tkr_dummy.clock = &dummy_clock;
	tkr_dummy.base_real = (u64)(tkr->base + tk->offs_real);
	update_fast_timekeeper(&tkr_dummy, &tk_fast_mono);

	tkr = &tk->tkr_raw;
	memcpy(&tkr_dummy, tkr, sizeof(tkr_dummy));
	tkr_dummy.clock = &dummy_clock;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_raw);
}

static void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	if (!timespec64_valid_strict(delta)) {
		printk_deferred(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *delta));
	tk->offs_boot += timespec64_to_ktime(*delta);
	tk->monotonic_to_boot = ktime_to_timespec64(tk->offs_boot);
}

void timekeeping_inject_sleeptime64(const struct timespec64 *delta)
{
	struct timekeeper *tk = tk_live();

	{
		tk_write_section ws;

		suspend_timing_needed = false;
		timekeeping_forward_now(tk);
		__timekeeping_inject_sleeptime(tk, delta);
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	}
	clock_was_set();
}

bool timekeeping_rtc_skipresume(void)
{
	return !suspend_timing_needed;
}

bool timekeeping_rtc_skipsuspend(void)
{
	return persistent_clock_exists;
}

int timekeeping_suspend(void)
{
	struct timekeeper *tk = tk_live();
	struct timespec64 delta, delta_delta;

	read_persistent_clock64(&timekeeping_suspend_time);
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exists = true;
	suspend_timing_needed = true;

	{
		tk_write_section ws;

		timekeeping_forward_now(tk);
		timekeeping_suspended = 1;
		clocksource_start_suspend_timing(tk->tkr_mono.clock, tk->tkr_mono.cycle_last);

		if (persistent_clock_exists) {
			/* Keep the distance between system and persistent time constant. */
			delta = timespec64_sub(tk_xtime(tk), timekeeping_suspend_time);
			delta_delta = timespec64_sub(delta, old_delta);
			if (delta_delta.tv_sec >= 2 || delta_delta.tv_sec <= -2)
				old_delta = delta;
			else
				timekeeping_suspend_time = timespec64_add(timekeeping_suspend_time, delta_delta);
		}
		timekeeping_update(tk, TK_MIRROR);
		halt_fast_timekeeper(tk);
	}

	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

void timekeeping_resume(void)
{
	struct timekeeper *tk = tk_live();
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec64 ts_new, ts_delta;
	bool inject_sleeptime = false;
	u64 cycle_now, nsec;

	read_persistent_clock64(&ts_new);
	clockevents_resume();
	clocksource_resume();

	{
		tk_write_section ws;

		cycle_now = clock->read(clock);
		nsec = clocksource_stop_suspend_timing(clock, cycle_now);
		if (nsec > 0) {
			ts_delta = ns_to_timespec64((s64)nsec);
			inject_sleeptime = true;
		} else if (timespec64_compare(&ts_new, &timekeeping_suspend_time) > 0) {
			ts_delta = timespec64_sub(ts_new, timekeeping_suspend_time);
			inject_sleeptime = true;
		}
		if (inject_sleeptime) {
			suspend_timing_needed = false;
			__timekeeping_inject_sleeptime(tk, &ts_delta);
		}
		tk->tkr_mono.cycle_last = cycle_now;
		tk->tkr_raw.cycle_last = cycle_now;
		tk->ntp_error = 0;
		timekeeping_suspended = 0;
		timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	}

	tick_resume();
	hrtimers_resume();
}

int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = tk_live();
	raw_spin_irqsave_guard guard(&timekeeper_lock);
	int ret;

	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	raw_notifier_call_chain(&pvclock_gtod_chain, 1, tk);
	return ret;
}

int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	raw_spin_irqsave_guard guard(&timekeeper_lock);

	return raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
}
