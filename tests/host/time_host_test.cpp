/*
 * The arithmetic of time keeping on the host: the multiplier and shift of
 * a counter, the choice among registered clock sources, the timekeeper
 * accumulating a fake counter, calendar conversions against the host's
 * gmtime, and the NTP discipline's checks, loops and leap seconds.
 * The registry and the NTP state are global: those tests run in a fresh
 * process each.
 */
#include <gtest/gtest.h>
#include <string>
#include "fresh_process.h"
#include "host_names.h"
#include "host_hooks.h"

/* The host's calendar record, for gmtime_r; the kernel's own names are kept apart. */
using host_tm = struct tm;
#undef STA_RONLY
#define tm vemro_tm
#define timezone vemro_timezone

#include <vemro/clocksource.h>
#include <vemro/timekeeper_internal.h>
#include <vemro/timekeeping.h>
#include <vemro/timex.h>
#include <vemro/time64.h>
#include <vemro/errno.h>
#include <vemro/jiffies.h>

extern "C" {
extern struct clocksource *vemro_host_tk_clock;
extern int vemro_host_oneshot;
int clocksource_done_booting(void);
}

namespace {
#define CHECK FRESH_CHECK

/* The conversion must be exact to a part per million and not overflow over maxsec seconds. */
TEST(clocksource, calc_mult_shift_is_accurate_and_fits_its_range)
{
	static const struct {
		u32 from, to, maxsec;
	} cases[] = {
		{ 1193182, NSEC_PER_SEC, 600 },	   /* the PIT */
		{ 3579545, NSEC_PER_SEC, 600 },	   /* the PM timer */
		{ 14318180, NSEC_PER_SEC, 600 },   /* an HPET */
		{ 2095974000u, NSEC_PER_SEC, 600 }, /* a TSC */
		{ NSEC_PER_SEC, NSEC_PER_SEC, 600 },
		{ 32768, NSEC_PER_SEC, 3600 },
		{ 1000, NSEC_PER_SEC, 86400 },
		{ NSEC_PER_SEC, 1000000, 600 },	   /* ns to a 1 MHz counter, the other way */
	};
	for (const auto &c : cases) {
		u32 mult, shift;

		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		SCOPED_TRACE(c.from);
		ASSERT_GT(mult, 0u);
		/* maxsec worth of counts times the multiplier still fits 64 bits. */
		unsigned __int128 span = (unsigned __int128)c.maxsec * c.from * mult;
		EXPECT_LT(span, (unsigned __int128)1 << 64);
		/* One second's counts come out as `to`, within 1 ppm (or one unit). */
		u64 got = (u64)(((unsigned __int128)c.from * mult) >> shift);
		double err = (double)got - (double)c.to;
		EXPECT_LE(err < 0 ? -err : err, c.to / 1e6 + 1.0);
	}
}

u64 fake_counter;
u64 read_fake(struct clocksource *cs) { return fake_counter; }

struct clocksource make_source(const char *name, int rating, unsigned long flags)
{
	struct clocksource cs = {};

	cs.name = name;
	cs.rating = rating;
	cs.read = read_fake;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.flags = flags;
	return cs;
}

/* Before level 5 nothing switches; then the best rating wins, and losing it falls back. */
TEST(clocksource, selection_takes_the_best_rating_and_respects_one_shot_mode)
{
	in_fresh_process([] {
		static struct clocksource low = make_source("low", 100, CLOCK_SOURCE_VALID_FOR_HRES);
		static struct clocksource high = make_source("high", 300, 0);
		static struct clocksource mid = make_source("mid", 200, CLOCK_SOURCE_VALID_FOR_HRES);

		CHECK(clocksource_register_hz(&low, 1000000) == 0);
		CHECK(clocksource_register_hz(&high, 1000000) == 0);
		CHECK(vemro_host_tk_clock == nullptr);
		clocksource_done_booting();
		CHECK(vemro_host_tk_clock == &high);
		CHECK(clocksource_register_hz(&mid, 1000000) == 0);
		CHECK(vemro_host_tk_clock == &high);
		/* The chosen source goes: the next best takes over. */
		CHECK(clocksource_unregister(&high) == 0);
		CHECK(vemro_host_tk_clock == &mid);
		/* In one-shot mode a source not fit for it is passed over. */
		vemro_host_oneshot = 1;
		CHECK(clocksource_register_hz(&high, 1000000) == 0);
		CHECK(vemro_host_tk_clock == &mid);
		CHECK(mid.mult != 0 && mid.max_idle_ns != 0);
		return true;
	});
}

/* A 1 MHz counter ticked for an hour at 250 Hz, then once far behind: the wall time follows it. */
TEST(timekeeping, accumulation_follows_a_fake_counter)
{
	in_fresh_process([] {
		static struct clocksource cs = make_source("fake", 100, 0);
		static struct timekeeper tk;
		struct timespec64 start = { 1000000000, 0 };

		cs.mask = CLOCKSOURCE_MASK(64);
		clocks_calc_mult_shift(&cs.mult, &cs.shift, 1000000, NSEC_PER_SEC, 600);
		ntp_init();
		fake_counter = 12345;
		tk_setup_internals(&tk, &cs);
		tk_set_xtime(&tk, &start);

		for (int i = 0; i < 250 * 3600; i++) {
			fake_counter += 4000;
			u64 offset = fake_counter - tk.tkr_mono.cycle_last;
			timekeeping_accumulate(&tk, offset);
		}
		struct timespec64 now = tk_xtime(&tk);
		/* Whole intervals were folded; what is left is below one. */
		s64 elapsed = (now.tv_sec - start.tv_sec) * (s64)NSEC_PER_SEC + now.tv_nsec +
			      (s64)((fake_counter - tk.tkr_mono.cycle_last) * 1000);
		s64 err = elapsed - 3600LL * NSEC_PER_SEC;
		CHECK(err > -1000 && err < 1000);

		/* Ten minutes at once, in power-of-two chunks. */
		fake_counter += 600ULL * 1000000;
		timekeeping_accumulate(&tk, fake_counter - tk.tkr_mono.cycle_last);
		now = tk_xtime(&tk);
		CHECK(now.tv_sec == start.tv_sec + 4200 || now.tv_sec == start.tv_sec + 4199);
		CHECK(tk.raw_sec >= 4199);
		return true;
	});
}

TEST(time_conversion, mktime64_and_time64_to_tm_agree_with_gmtime)
{
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	/* 24:00 is midnight of the next day. */
	EXPECT_EQ(mktime64(2000, 2, 28, 24, 0, 0), mktime64(2000, 2, 29, 0, 0, 0));

	static const s64 samples[] = {
		0, 86399, 86400, 951782400, 951868800, 1234567890, 2147483647, 2147483648LL,
		4102444800LL, 253402300799LL, -1, -86400, -2208988800LL, 68256000000LL,
	};
	u64 x = 88172645463325252ULL;
	for (int i = 0; i < 20000; i++) {
		s64 t;

		if (i < (int)(sizeof(samples) / sizeof(samples[0]))) {
			t = samples[i];
		} else {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			t = (s64)(x % (400ULL * 365 * 86400 * 3)) - 400LL * 365 * 86400;
		}
		time_t tt = (time_t)t;
		host_tm want_tm;
		ASSERT_NE(gmtime_r(&tt, &want_tm), nullptr);
		const host_tm *want = &want_tm;
		struct tm got;
		time64_to_tm(t, 0, &got);
		SCOPED_TRACE(t);
		ASSERT_EQ(got.tm_year, want->tm_year);
		ASSERT_EQ(got.tm_mon, want->tm_mon);
		ASSERT_EQ(got.tm_mday, want->tm_mday);
		ASSERT_EQ(got.tm_hour, want->tm_hour);
		ASSERT_EQ(got.tm_min, want->tm_min);
		ASSERT_EQ(got.tm_sec, want->tm_sec);
		ASSERT_EQ(got.tm_wday, want->tm_wday);
		ASSERT_EQ(got.tm_yday, want->tm_yday);
		if (t >= 0) {
			ASSERT_EQ(mktime64((unsigned)(want->tm_year + 1900), (unsigned)want->tm_mon + 1,
					   (unsigned)want->tm_mday, (unsigned)want->tm_hour, (unsigned)want->tm_min,
					   (unsigned)want->tm_sec),
				  t);
		}
	}
	/* An offset moves the result across a day boundary. */
	struct tm got;
	time64_to_tm(86399, 1, &got);
	EXPECT_EQ(got.tm_mday, 2);
	EXPECT_EQ(got.tm_hour, 0);
}

struct __kernel_timex timex_with(unsigned int modes)
{
	struct __kernel_timex t = {};

	t.modes = modes;
	return t;
}

TEST(ntp, adjtimex_validation_refuses_bad_values_and_unprivileged_changes)
{
	static const struct {
		const char *what;
		struct __kernel_timex txc;
		int capable, want;
	} cases[] = {
		{ "read only", timex_with(0), 0, 0 },
		{ "set without the capability", timex_with(ADJ_OFFSET), 0, -EPERM },
		{ "adjtime without single shot", timex_with(ADJ_ADJTIME), 1, -EINVAL },
		{ "adjtime read back without the capability", timex_with(ADJ_OFFSET_SS_READ), 0, 0 },
		{ "adjtime set without the capability", timex_with(ADJ_OFFSET_SINGLESHOT), 0, -EPERM },
		{ "tick too short",
		  [] { auto t = timex_with(ADJ_TICK); t.tick = 900000 / USER_HZ - 1; return t; }(), 1, -EINVAL },
		{ "tick too long",
		  [] { auto t = timex_with(ADJ_TICK); t.tick = 1100000 / USER_HZ + 1; return t; }(), 1, -EINVAL },
		{ "tick at the bound",
		  [] { auto t = timex_with(ADJ_TICK); t.tick = 1100000 / USER_HZ; return t; }(), 1, 0 },
		{ "negative offset microseconds",
		  [] { auto t = timex_with(ADJ_SETOFFSET); t.time.tv_usec = -1; return t; }(), 1, -EINVAL },
		{ "a second of microseconds",
		  [] { auto t = timex_with(ADJ_SETOFFSET); t.time.tv_usec = 1000000; return t; }(), 1, -EINVAL },
		{ "nanoseconds under a second",
		  [] { auto t = timex_with(ADJ_SETOFFSET | ADJ_NANO); t.time.tv_usec = 999999999; return t; }(), 1, 0 },
		{ "frequency overflowing its scale",
		  [] { auto t = timex_with(ADJ_FREQUENCY); t.freq = LLONG_MAX / 1000; return t; }(), 1, -EINVAL },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vemro_host_set_capable(c.capable);
		EXPECT_EQ(timex_validate(&c.txc), c.want);
	}
	vemro_host_set_capable(1);
}

int adjtimex_at(struct __kernel_timex *txc, time64_t sec)
{
	struct timespec64 ts = { sec, 0 };
	static s32 tai;

	if (timex_validate(txc))
		return -EINVAL;
	return __do_adjtimex(txc, &ts, &tai, nullptr);
}

/* An offset under the PLL is slewed into the tick; the frequency follows and stays clamped. */
TEST(ntp, the_phase_locked_loop_slews_the_offset_and_clamps_the_frequency)
{
	in_fresh_process([] {
		ntp_init();
		u64 base = ntp_tick_length();
		struct __kernel_timex t = timex_with(ADJ_STATUS);

		t.status = STA_PLL | STA_UNSYNC;
		CHECK(adjtimex_at(&t, 1000) == TIME_ERROR); /* still unsynchronised */
		t = timex_with(ADJ_OFFSET | ADJ_STATUS);
		t.status = STA_PLL;
		t.offset = 1000; /* microseconds: the clock is behind */
		adjtimex_at(&t, 1016);
		second_overflow(1017);
		CHECK(ntp_tick_length() > base);
		/* The offset drains: each second takes a share, the rest reads back smaller. */
		for (int s = 1018; s < 1100; s++)
			second_overflow(s);
		t = timex_with(0);
		adjtimex_at(&t, 1100);
		CHECK(t.offset >= 0 && t.offset < 1000);
		CHECK(t.freq > 0);

		/* A huge frequency is clamped to the 500 ppm tolerance. */
		t = timex_with(ADJ_FREQUENCY);
		t.freq = 100000LL << 16;
		adjtimex_at(&t, 1101);
		CHECK(t.freq == 500LL << 16);
		/* An offset in microseconds past a second is clamped, not overflowed. */
		t = timex_with(ADJ_OFFSET);
		t.offset = LONG_MAX;
		adjtimex_at(&t, 1200);
		t = timex_with(0);
		adjtimex_at(&t, 1200);
		CHECK(t.offset > 0 && t.offset <= MAXPHASE / 1000);
		return true;
	});
}

/* The phase left to correct reads back with its sign, in the unit the status names. */
TEST(ntp, the_offset_reads_back_signed_in_either_unit)
{
	in_fresh_process([] {
		static const struct {
			unsigned int unit;
			long offset;
		} cases[] = {
			{ ADJ_MICRO, -400 }, { ADJ_MICRO, 400 }, { ADJ_NANO, -400000 }, { ADJ_NANO, 400000 },
		};
		for (const auto &c : cases) {
			ntp_init();
			struct __kernel_timex t = timex_with(ADJ_STATUS | c.unit);

			t.status = STA_PLL;
			adjtimex_at(&t, 3000);
			t = timex_with(ADJ_OFFSET);
			t.offset = c.offset;
			adjtimex_at(&t, 3000);
			t = timex_with(0);
			adjtimex_at(&t, 3000);
			/* The scaling may lose the last unit; never the sign. */
			CHECK((t.offset < 0) == (c.offset < 0));
			CHECK(t.offset - c.offset <= 1 && c.offset - t.offset <= 1);
		}
		return true;
	});
}

/* With FLL chosen and a long interval, the frequency steps by offset / interval. */
TEST(ntp, the_frequency_locked_loop_takes_over_for_long_intervals)
{
	in_fresh_process([] {
		ntp_init();
		struct __kernel_timex t = timex_with(ADJ_STATUS | ADJ_NANO);

		t.status = STA_PLL | STA_FLL;
		adjtimex_at(&t, 5000);
		t = timex_with(ADJ_OFFSET);
		t.offset = 1000000; /* ns */
		adjtimex_at(&t, 5000 + 2048);
		t = timex_with(0);
		adjtimex_at(&t, 7048);
		CHECK(t.status & STA_MODE);
		CHECK(t.freq > 0);

		/* Back under the minimum interval the FLL gives nothing and the mode bit clears. */
		t = timex_with(ADJ_OFFSET);
		t.offset = 1000000;
		adjtimex_at(&t, 7049);
		t = timex_with(0);
		adjtimex_at(&t, 7049);
		CHECK(!(t.status & STA_MODE));
		return true;
	});
}

/* An inserted leap second: announced at midnight UTC, the second repeats, and the state settles. */
TEST(ntp, leap_second_insertion_and_deletion)
{
	in_fresh_process([] {
		ntp_init();
		time64_t midnight = mktime64(2016, 12, 31, 24, 0, 0);
		struct __kernel_timex t = timex_with(ADJ_STATUS);

		t.status = STA_INS;
		adjtimex_at(&t, midnight - 100);
		CHECK(second_overflow(midnight - 99) == 0);
		CHECK(ntp_get_next_leap() == (ktime_t)midnight * NSEC_PER_SEC);
		CHECK(second_overflow(midnight - 1) == 0);
		vemro_host_reset_reports();
		CHECK(second_overflow(midnight) == -1);
		CHECK(std::string(vemro_host_log()).find("Clock: inserting leap second 23:59:60 UTC\n") != std::string::npos);
		/* Reading in the leap second shows 23:59:60 as the repeated second. */
		t = timex_with(0);
		CHECK(adjtimex_at(&t, midnight) == TIME_WAIT || adjtimex_at(&t, midnight) == TIME_OOP);
		CHECK(second_overflow(midnight + 1) == 0);
		t = timex_with(ADJ_STATUS);
		t.status = 0;
		adjtimex_at(&t, midnight + 2);
		second_overflow(midnight + 3);
		t = timex_with(0);
		CHECK(adjtimex_at(&t, midnight + 3) == TIME_ERROR || t.status == 0);

		/* Deletion: 23:59:59 is skipped. */
		t = timex_with(ADJ_STATUS);
		t.status = STA_DEL;
		adjtimex_at(&t, midnight + 86400 - 50);
		second_overflow(midnight + 86400 - 49);
		CHECK(second_overflow(midnight + 86400 - 1) == 1);
		return true;
	});
}

} // namespace

#include "../../kernel/time/timer_wheel.h"

namespace {
/* Levels by distance from the wheel clock, also across the counter's wrap; never early. */
TEST(timer_wheel, index_by_distance_rounds_up_and_survives_the_wrap)
{
	static const struct {
		unsigned long delta;
		unsigned int level;
	} cases[] = {
		{ 0, 0 }, { 1, 0 }, { 62, 0 }, { 63, 1 }, { 503, 1 }, { 504, 2 },
		{ 4031, 2 }, { 4032, 3 }, { WHEEL_TIMEOUT_CUTOFF - 1, 8 }, { ~0UL / 4, 8 },
	};
	static const unsigned long clocks[] = { 0, 12345, 0xFFFFFFFFUL - 20, ~0UL - 20, INITIAL_JIFFIES };
	for (unsigned long clk : clocks)
		for (const auto &c : cases) {
			unsigned int idx = calc_wheel_index(clk + c.delta, clk);
			SCOPED_TRACE(clk);
			SCOPED_TRACE(c.delta);
			EXPECT_EQ(idx / LVL_SIZE, c.level);
			if (c.delta >= WHEEL_TIMEOUT_CUTOFF)
				continue;
			/* The bucket's time on its level is at or after the expiry, within a granule. */
			unsigned long due = clk + c.delta;
			unsigned long gran = LVL_GRAN(c.level);
			unsigned long bucket = (idx % LVL_SIZE);
			unsigned long lvl_clk = (due + gran) >> LVL_SHIFT(c.level);
			EXPECT_EQ(bucket, lvl_clk & LVL_MASK);
			EXPECT_GT((lvl_clk << LVL_SHIFT(c.level)) - due, 0ul);
			EXPECT_LE((lvl_clk << LVL_SHIFT(c.level)) - due, gran);
		}
	/* Already expired: the current bucket of level 0. */
	EXPECT_EQ(calc_wheel_index(100, 105), 105u % LVL_SIZE);
}

/* The next expiry over pending bits of several levels, with and without wrap of the bucket words. */
TEST(timer_wheel, next_expiry_finds_the_earliest_pending_bucket)
{
	for (unsigned long clk : { 0UL, 1000UL, 0xFFFFFFFFUL - 3, INITIAL_JIFFIES }) {
		u64 pending[LVL_DEPTH] = {};
		SCOPED_TRACE(clk);
		EXPECT_EQ(wheel_next_expiry(pending, clk), clk + NEXT_TIMER_MAX_DELTA);

		unsigned long deltas[] = { 5, 62, 100, 600, 5000 };
		for (unsigned long d : deltas) {
			u64 p[LVL_DEPTH] = {};
			unsigned int idx = calc_wheel_index(clk + d, clk);
			p[idx / LVL_SIZE] |= 1ULL << (idx % LVL_SIZE);
			unsigned long next = wheel_next_expiry(p, clk);
			SCOPED_TRACE(d);
			/* Never before the timer; late by less than its level's granule. */
			EXPECT_GE((long)(next - (clk + d)), 0);
			EXPECT_LE(next - (clk + d), LVL_GRAN(idx / LVL_SIZE));
			/* A nearer timer on level 0 wins. */
			unsigned int near = calc_wheel_index(clk + 3, clk);
			p[0] |= 1ULL << (near % LVL_SIZE);
			EXPECT_EQ(wheel_next_expiry(p, clk), clk + 4);
		}
	}
}
} // namespace
