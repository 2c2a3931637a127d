/*
 * The scheduler's accounting arithmetic: the load-average decay in fixed
 * point (single steps and the bulk catch-up after idle periods) against
 * the exponential it approximates, and the monotonic user/system split of
 * run time against exact 128-bit arithmetic.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "host_names.h"
#include <vemro/sched/loadavg.h>
#include <vemro/sched/cputime.h>

namespace {

/*
 * The average after @steps samples of constant @active tasks from @start,
 * in 1/2048, in real numbers with the same decay factor.
 */
double exact_load(double start, double active, unsigned long exp, int steps)
{
	double k = std::pow(exp / (double)FIXED_1, steps);
	return (start * k + active * (1 - k)) * FIXED_1;
}

struct decay_case {
	const char *name;
	unsigned long exp;
	double minutes;
};

const decay_case decays[] = {
	{"1 min", EXP_1, 1},
	{"5 min", EXP_5, 5},
	{"15 min", EXP_15, 15},
};

} // namespace

TEST(loadavg, factors_are_the_rounded_exponentials)
{
	for (const auto &c : decays)
		EXPECT_EQ(c.exp, (unsigned long)std::lround(FIXED_1 * std::exp(-5.0 / (60.0 * c.minutes)))) << c.name;
}

TEST(loadavg, one_busy_task_approaches_one_within_the_rounding)
{
	for (const auto &c : decays) {
		unsigned long load = 0;
		for (int step = 1; step <= 180; step++) {
			load = calc_load(load, c.exp, FIXED_1);
			/* Rounding up while rising keeps it at or above the exact curve, never past 1.0. */
			EXPECT_GE(load + 1e-9, exact_load(0, 1, c.exp, step)) << c.name << " step " << step;
			EXPECT_LE(load, exact_load(0, 1, c.exp, step) + step) << c.name << " step " << step;
			EXPECT_LE(load, (unsigned long)FIXED_1) << c.name << " step " << step;
		}
	}
	/* Five minutes of one spinning task: the 1-minute average reads at least 0.99. */
	unsigned long load = 0;
	for (int step = 0; step < 60; step++)
		load = calc_load(load, EXP_1, FIXED_1);
	EXPECT_GE(load * 100, 99UL * FIXED_1);
	EXPECT_EQ(99UL, LOAD_INT(load) * 100 + LOAD_FRAC(load));
}

TEST(loadavg, rising_reaches_the_target_and_falling_reaches_zero)
{
	/* Rounding toward the target: neither direction gets stuck one unit short. */
	for (const auto &c : decays) {
		unsigned long up = 0, down = 3 * FIXED_1;
		for (int step = 0; step < 2000; step++) {
			up = calc_load(up, c.exp, 2 * FIXED_1);
			down = calc_load(down, c.exp, 0);
		}
		EXPECT_EQ(2UL * FIXED_1, up) << c.name;
		EXPECT_EQ(0UL, down) << c.name;
	}
}

TEST(loadavg, bulk_steps_match_single_steps)
{
	/* A CPU idle without ticks for 60 s: 12 or 13 periods applied at once; and far longer idles. */
	struct {
		unsigned long start, active;
		unsigned int n;
	} cases[] = {
		{0, FIXED_1, 12}, {4 * FIXED_1, 0, 12}, {FIXED_1 / 2, 3 * FIXED_1, 13}, {7 * FIXED_1, FIXED_1, 1},
		{0, 5 * FIXED_1, 2}, {0, 5 * FIXED_1, 100}, {3 * FIXED_1, 0, 720}, {64 * FIXED_1, 0, 7},
	};
	EXPECT_EQ((unsigned long)FIXED_1, fixed_power_int(EXP_1, FSHIFT, 0));
	EXPECT_EQ((unsigned long)EXP_5, fixed_power_int(EXP_5, FSHIFT, 1));
	for (const auto &c : decays)
		for (const auto &t : cases) {
			unsigned long bulk = calc_load_n(t.start, c.exp, t.active, t.n);
			double exact = exact_load(t.start / (double)FIXED_1, t.active / (double)FIXED_1, c.exp, t.n);
			double span = std::fabs((double)t.start - (double)t.active);
			/* The power carries a few rounded products: a few 1/2048ths of the distance to go. */
			EXPECT_NEAR(exact, (double)bulk, 2 + span * 5 / FIXED_1) << c.name << " n " << t.n;
			if (t.n > 13)
				continue;
			/* Single steps round once each: a unit a step of drift, besides the power's rounding. */
			unsigned long stepped = t.start;
			for (unsigned int i = 0; i < t.n; i++)
				stepped = calc_load(stepped, c.exp, t.active);
			EXPECT_NEAR((double)stepped, (double)bulk, t.n + 2 + span * 5 / FIXED_1) << c.name << " n " << t.n;
		}
}

TEST(cputime, scale_stime_matches_exact_arithmetic)
{
	std::mt19937_64 rng(12345);
	int checked = 0;
	for (int i = 0; i < 200000; i++) {
		/* Magnitudes from nanoseconds to centuries, so every branch of the loop runs. */
		unsigned shift_s = rng() % 64, shift_u = rng() % 64, shift_r = rng() % 64;
		u64 s = (rng() >> shift_s) | 1, u = (rng() >> shift_u) | 1;
		if (s > (1ULL << 62) || u > (1ULL << 62))
			continue;
		u64 r = rng() >> shift_r;
		u64 total = s + u;
		unsigned __int128 exact = (unsigned __int128)s * r / total;
		u64 got = scale_stime(s, r, total);
		/*
		 * The last step is a 32x32-bit product over a 32-bit total, so a
		 * result of 2^k ns keeps about 64 - k bits of the total.
		 */
		double tolerance = 2.0 + (double)exact * (double)exact / std::ldexp(1.0, 61);
		ASSERT_NEAR((double)exact, (double)got, tolerance) << "s " << s << " u " << u << " r " << r;
		checked++;
	}
	EXPECT_GT(checked, 100000);
	/* Exact where nothing needs dropping. */
	EXPECT_EQ(2500000ULL, scale_stime(1, 10000000, 4));
	EXPECT_EQ(0ULL, scale_stime(0, 10000000, 4));
}

namespace {
struct split {
	u64 user, system;
};

split adjust(prev_cputime &prev, u64 utime, u64 stime, u64 rtime)
{
	task_cputime view = {.stime = stime, .utime = utime, .sum_exec_runtime = rtime};
	split out;
	cputime_adjust(&view, &prev, &out.user, &out.system);
	return out;
}
} // namespace

TEST(cputime, split_follows_the_sampled_ratio_and_never_shrinks)
{
	const u64 ms = 1000000;
	prev_cputime prev;
	prev_cputime_init(&prev);

	/* Only ever sampled in user mode: all of the exact time is user time. */
	split s = adjust(prev, 8 * ms, 0, 10 * ms);
	EXPECT_EQ(10 * ms, s.user);
	EXPECT_EQ(0ULL, s.system);

	prev_cputime_init(&prev);
	s = adjust(prev, 0, 4 * ms, 10 * ms);
	EXPECT_EQ(0ULL, s.user);
	EXPECT_EQ(10 * ms, s.system);

	/* Reported (8, 2); new samples that alone would give (7.5, 2.6) never take user below 8. */
	prev_cputime_init(&prev);
	s = adjust(prev, 4 * ms, 1 * ms, 10 * ms);
	EXPECT_EQ(8 * ms, s.user);
	EXPECT_EQ(2 * ms, s.system);
	s = adjust(prev, 75 * ms, 26 * ms, 101 * ms / 10);
	EXPECT_EQ(8 * ms, s.user);
	EXPECT_EQ(101 * ms / 10 - 8 * ms, s.system);
	EXPECT_GE(s.system, 2 * ms);

	/* Exact time not beyond what was reported: the same report again. */
	split again = adjust(prev, 1 * ms, 9 * ms, 5 * ms);
	EXPECT_EQ(s.user, again.user);
	EXPECT_EQ(s.system, again.system);
}

TEST(cputime, random_histories_stay_monotonic_and_exact)
{
	std::mt19937_64 rng(777);
	for (int history = 0; history < 200; history++) {
		prev_cputime prev;
		prev_cputime_init(&prev);
		u64 utime = 0, stime = 0, rtime = 0;
		split last = {0, 0};
		for (int step = 0; step < 300; step++) {
			/* Ticks sample one side at a time; the exact time grows by arbitrary amounts. */
			(rng() & 1 ? utime : stime) += 4000000;
			rtime += rng() % 9000000;
			split s = adjust(prev, utime, stime, rtime);
			ASSERT_GE(s.user, last.user);
			ASSERT_GE(s.system, last.system);
			ASSERT_EQ(std::max(rtime, last.user + last.system), s.user + s.system);
			last = s;
		}
	}
}
