/*
 * The NTP clock discipline: the state adjtimex reads and sets, the phase-
 * and frequency-locked loops, adjtime slewing, leap seconds at midnight
 * UTC, and the periodic copy of the synchronised time into the CMOS clock.
 * Its output is the length of one tick (tick_length), which the
 * timekeeper follows, and a leap-second verdict once a second. All state
 * changes under the timekeeper lock.
 */
#include <vemro/timex.h>
#include <vemro/timekeeping.h>
#include <vemro/jiffies.h>
#include <vemro/capability.h>
#include <vemro/workqueue.h>
#include <vemro/printk.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>

#define USER_TICK_USEC (USEC_PER_SEC / USER_HZ)
/* The adjtime slew per tick: 500 us a second, spread over the second's ticks. */
#define MAX_TICKADJ_SCALED (((s64)MAXTIME_ADJUST_US * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT)

unsigned long tick_usec = USER_TICK_USEC;
unsigned long tick_nsec;

static u64 tick_length;
static u64 tick_length_base;
static int time_state = TIME_OK;
static int time_status = STA_UNSYNC;
static s64 time_offset;
static long time_constant = 2;
static long time_maxerror = NTP_PHASE_LIMIT;
static long time_esterror = NTP_PHASE_LIMIT;
static s64 time_freq;
static time64_t time_reftime;
static long time_adjust;
static s64 ntp_tick_adj;
static time64_t ntp_next_leap_sec = TIME64_MAX;

static inline bool ntp_synced(void)
{
	return !(time_status & STA_UNSYNC);
}

/* An arithmetic shift that rounds toward zero for either sign. */
static inline s64 shift_right_tz(s64 v, int shift)
{
	return v < 0 ? -(s64)((u64)(-v) >> shift) : (s64)((u64)v >> shift);
}

static inline s64 ntp_offset_chunk(s64 offset)
{
	return shift_right_tz(offset, SHIFT_PLL + (int)time_constant);
}

static void ntp_update_frequency(void)
{
	u64 second_length;
	u64 new_base;

	second_length = (u64)(tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += (u64)ntp_tick_adj;
	second_length += (u64)time_freq;

	tick_nsec = (unsigned long)((second_length / NTP_INTERVAL_FREQ) >> NTP_SCALE_SHIFT);
	new_base = second_length / NTP_INTERVAL_FREQ;

	/* Takes effect at once rather than at the next second. */
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

static s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(time_status & STA_FLL) && secs <= MAXSEC)
		return 0;
	time_status |= STA_MODE;
	return (s64)((u64)offset64 << (NTP_SCALE_SHIFT - SHIFT_FLL)) / secs;
}

static void ntp_update_offset(long offset, time64_t now_sec)
{
	s64 freq_adj, offset64;
	long secs;

	if (!(time_status & STA_PLL))
		return;

	if (!(time_status & STA_NANO)) {
		/* Clamp before scaling, so the product cannot overflow. */
		if (offset > (long)USEC_PER_SEC)
			offset = USEC_PER_SEC;
		if (offset < -(long)USEC_PER_SEC)
			offset = -USEC_PER_SEC;
		offset *= NSEC_PER_USEC;
	}
	if (offset > MAXPHASE)
		offset = MAXPHASE;
	if (offset < -MAXPHASE)
		offset = -MAXPHASE;

	secs = (long)(now_sec - time_reftime);
	if (unlikely(time_status & STA_FREQHOLD))
		secs = 0;
	time_reftime = now_sec;

	offset64 = offset;
	freq_adj = ntp_update_offset_fll(offset64, secs);

	if (secs > (1L << (time_constant + 3)))
		secs = 1L << (time_constant + 3);
	freq_adj += (offset64 * secs) * (1LL << (24 - 2 * time_constant));
	freq_adj += time_freq;
	if (freq_adj > MAXFREQ_SCALED)
		freq_adj = MAXFREQ_SCALED;
	if (freq_adj < -MAXFREQ_SCALED)
		freq_adj = -MAXFREQ_SCALED;
	time_freq = freq_adj;

	time_offset = (s64)((u64)offset64 << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ;
}

void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;

	ntp_update_frequency();

	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = TIME64_MAX;
}

void ntp_init(void)
{
	ntp_clear();
}

u64 ntp_tick_length(void)
{
	return tick_length;
}

ktime_t ntp_get_next_leap(void)
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return (ktime_t)ntp_next_leap_sec * NSEC_PER_SEC;
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	s64 delta;
	int leap = 0;
	s32 rem;

	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			rem = (s32)(secs % 86400);
			if (rem < 0)
				rem += 86400;
			ntp_next_leap_sec = secs + 86400 - rem;
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			rem = (s32)((secs + 1) % 86400);
			if (rem < 0)
				rem += 86400;
			ntp_next_leap_sec = secs + 86400 - rem;
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = TIME_OOP;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = TIME64_MAX;
			time_state = TIME_WAIT;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp_next_leap_sec = TIME64_MAX;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}

	time_maxerror += MAXFREQ / NSEC_PER_USEC;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	tick_length = tick_length_base;
	delta = ntp_offset_chunk(time_offset);
	time_offset -= delta;
	tick_length += (u64)delta;

	if (!time_adjust)
		return leap;
	if (time_adjust > MAXTIME_ADJUST_US) {
		time_adjust -= MAXTIME_ADJUST_US;
		tick_length += MAX_TICKADJ_SCALED;
	} else if (time_adjust < -MAXTIME_ADJUST_US) {
		time_adjust += MAXTIME_ADJUST_US;
		tick_length -= MAX_TICKADJ_SCALED;
	} else {
		tick_length += (u64)(((s64)time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT);
		time_adjust = 0;
	}
	return leap;
}

static void process_adj_status(const struct __kernel_timex *txc, time64_t now_sec)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		ntp_next_leap_sec = TIME64_MAX;
	}
	/* Turning the loop on starts the interval since the last update now. */
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = now_sec;

	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
}

static void process_adjtimex_modes(const struct __kernel_timex *txc, time64_t now_sec, s32 *time_tai)
{
	if (txc->modes & ADJ_STATUS)
		process_adj_status(txc, now_sec);
	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY) {
		s64 f = txc->freq * PPM_SCALE;

		if (f > MAXFREQ_SCALED)
			f = MAXFREQ_SCALED;
		if (f < -MAXFREQ_SCALED)
			f = -MAXFREQ_SCALED;
		time_freq = f;
	}
	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = (long)txc->maxerror;
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = (long)txc->esterror;
	if (txc->modes & ADJ_TIMECONST) {
		s64 c = txc->constant;

		if (!(time_status & STA_NANO))
			c += 4;
		if (c < 0)
			c = 0;
		if (c > MAXTC)
			c = MAXTC;
		time_constant = (long)c;
	}
	if ((txc->modes & ADJ_TAI) && txc->constant >= 0 && txc->constant <= MAX_TAI_OFFSET)
		*time_tai = (s32)txc->constant;
	if (txc->modes & ADJ_OFFSET)
		ntp_update_offset((long)txc->offset, now_sec);
	if (txc->modes & ADJ_TICK)
		tick_usec = (unsigned long)txc->tick;
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency();
}

int timex_validate(const struct __kernel_timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		/* Single-shot is the only adjtime mode. */
		if ((txc->modes & ADJ_OFFSET_SINGLESHOT) != ADJ_OFFSET_SINGLESHOT)
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		/* Within 10% of the nominal tick. */
		if ((txc->modes & ADJ_TICK) &&
		    (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
	}
	if (txc->modes & ADJ_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if (txc->modes & ADJ_NANO) {
			if (txc->time.tv_usec < 0 || txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else {
			if (txc->time.tv_usec < 0 || txc->time.tv_usec >= USEC_PER_SEC)
				return -EINVAL;
		}
	}
	/* The scaled frequency must fit 64 bits. */
	if (txc->modes & ADJ_FREQUENCY) {
		if (txc->freq > (s64)(LLONG_MAX / PPM_SCALE) || txc->freq < (s64)(LLONG_MIN / PPM_SCALE))
			return -EINVAL;
	}
	return 0;
}

static void audit_set(struct audit_ntp_data *ad, int type, long long oldval, long long newval)
{
	if (!ad)
		return;
	ad->vals[type].oldval = oldval;
	ad->vals[type].newval = newval;
}

int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai,
		  struct audit_ntp_data *ad)
{
	int result;

	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = time_adjust;

		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			time_adjust = (long)txc->offset;
			ntp_update_frequency();
			audit_set(ad, AUDIT_NTP_ADJUST, save_adjust, time_adjust);
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes) {
			long long old_offset = time_offset, old_freq = time_freq;
			long long old_status = time_status, old_tai = *time_tai, old_tick = (long long)tick_usec;

			process_adjtimex_modes(txc, ts->tv_sec, time_tai);
			audit_set(ad, AUDIT_NTP_OFFSET, old_offset, time_offset);
			audit_set(ad, AUDIT_NTP_FREQ, old_freq, time_freq);
			audit_set(ad, AUDIT_NTP_STATUS, old_status, time_status);
			audit_set(ad, AUDIT_NTP_TAI, old_tai, *time_tai);
			audit_set(ad, AUDIT_NTP_TICK, old_tick, (long long)tick_usec);
		}
		txc->offset = shift_right_tz(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		/* Signed: a negative offset must read back negative in microseconds too. */
		if (!(time_status & STA_NANO))
			txc->offset = txc->offset / (s64)NSEC_PER_USEC;
	}

	result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	txc->freq = shift_right_tz(shift_right_tz(time_freq, PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV,
				   NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = (s64)tick_usec;
	txc->tai = *time_tai;
	txc->ppsfreq = txc->jitter = txc->stabil = 0;
	txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->shift = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	/* A pending leap shows already in the second it applies to. */
	if (unlikely(ts->tv_sec >= ntp_next_leap_sec)) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}

/* Hardware-clock synchronisation: about every 11 minutes while synchronised. */
static void sync_hw_clock(struct work_struct *work);
static DECLARE_DELAYED_WORK(sync_work, sync_hw_clock);
static bool no_cmos_clock;

static void sched_sync_hw_clock(unsigned long target_nsec, bool fail)
{
	struct timespec64 now, next;

	ktime_get_real_ts64(&now);
	next.tv_sec = fail ? 0 : 659;
	next.tv_nsec = (long)target_nsec - now.tv_nsec;
	if (next.tv_nsec <= 0)
		next.tv_nsec += NSEC_PER_SEC;
	if (next.tv_nsec >= NSEC_PER_SEC) {
		next.tv_sec++;
		next.tv_nsec -= NSEC_PER_SEC;
	}
	queue_delayed_work(system_power_efficient_wq, &sync_work, timespec64_to_jiffies(&next));
}

static void sync_hw_clock(struct work_struct *work)
{
	struct timespec64 now, adjust;
	unsigned long target_nsec = NSEC_PER_SEC / 2;
	bool fail = true;
	int rc;

	if (!ntp_synced())
		return;
	if (no_cmos_clock)
		return;	/* No other clock driver exists here to write. */

	ktime_get_real_ts64(&now);
	adjust = now;
	if (adjust.tv_nsec >= NSEC_PER_SEC / 2) {
		adjust.tv_nsec -= NSEC_PER_SEC / 2;
	} else {
		adjust.tv_sec--;
		adjust.tv_nsec += NSEC_PER_SEC / 2;
	}
	if (adjust.tv_nsec < (long)(5 * TICK_NSEC) || adjust.tv_nsec > NSEC_PER_SEC - (long)(5 * TICK_NSEC)) {
		if (adjust.tv_nsec > NSEC_PER_SEC - (long)(5 * TICK_NSEC))
			adjust.tv_sec++;
		adjust.tv_nsec = 0;
		if (persistent_clock_is_local)
			adjust.tv_sec -= sys_tz.tz_minuteswest * 60;
		rc = update_persistent_clock64(adjust);
		if (rc == -ENODEV) {
			no_cmos_clock = true;
			return;
		}
		fail = rc != 0;
	}
	sched_sync_hw_clock(target_nsec, fail);
}

void ntp_notify_cmos_timer(void)
{
	if (!ntp_synced())
		return;
	queue_delayed_work(system_power_efficient_wq, &sync_work, 0);
}

static int __init ntp_tick_adj_setup(char *str)
{
	s64 v;

	if (kstrtoll(str, 0, &v))
		return 1;
	ntp_tick_adj = (s64)((u64)v << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);
