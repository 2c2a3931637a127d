/*
 * Geometry of the timer wheel: 9 levels of 64 buckets, each level 8 times
 * coarser than the one below. A timer goes to the lowest level whose range
 * holds its distance and is rounded up to that level's granularity, so it
 * never runs early. These helpers are pure, for the wheel and its tests.
 */
#pragma once

#include <vemro/types.h>

#define LVL_CLK_SHIFT	3
#define LVL_CLK_DIV	(1UL << LVL_CLK_SHIFT)
#define LVL_CLK_MASK	(LVL_CLK_DIV - 1)
#define LVL_SHIFT(n)	((n) * LVL_CLK_SHIFT)
#define LVL_GRAN(n)	(1UL << LVL_SHIFT(n))
#define LVL_START(n)	((LVL_SIZE - 1) << (((n) - 1) * LVL_CLK_SHIFT))
#define LVL_BITS	6
#define LVL_SIZE	(1UL << LVL_BITS)
#define LVL_MASK	(LVL_SIZE - 1)
#define LVL_OFFS(n)	((n) * LVL_SIZE)
#define LVL_DEPTH	9
#define WHEEL_SIZE	(LVL_SIZE * LVL_DEPTH)
#define WHEEL_TIMEOUT_CUTOFF	(LVL_START(LVL_DEPTH))
#define WHEEL_TIMEOUT_MAX	(WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1))
#define NEXT_TIMER_MAX_DELTA	((1UL << 30) - 1)

static inline unsigned int wheel_calc_index(unsigned long expires, unsigned int lvl)
{
	expires = (expires + LVL_GRAN(lvl)) >> LVL_SHIFT(lvl);
	return (unsigned int)(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

/* The bucket of a timer due at @expires on a wheel whose clock is @clk. */
static inline unsigned int calc_wheel_index(unsigned long expires, unsigned long clk)
{
	unsigned long delta = expires - clk;
	unsigned int lvl;

	if ((long)delta < 0)
		return (unsigned int)(clk & LVL_MASK);
	if (delta >= WHEEL_TIMEOUT_CUTOFF) {
		expires = clk + WHEEL_TIMEOUT_MAX;
		delta = WHEEL_TIMEOUT_MAX;
	}
	for (lvl = 0; lvl < LVL_DEPTH - 1; lvl++)
		if (delta < LVL_START(lvl + 1))
			break;
	return wheel_calc_index(expires, lvl);
}

/* Distance from slot @offset to the next set bit of one level's word, wrapping; -1 if none. */
static inline int wheel_next_pending_bucket(u64 level_bits, unsigned int offset)
{
	u64 upper = offset ? level_bits >> offset : level_bits;
	u64 lower;

	if (upper)
		return __builtin_ctzll(upper);
	lower = offset ? level_bits & ((1ULL << offset) - 1) : 0;
	if (lower)
		return (int)(__builtin_ctzll(lower) + LVL_SIZE - offset);
	return -1;
}

/* The earliest jiffy at which a bucket of @pending (one word per level) falls due. */
static inline unsigned long wheel_next_expiry(const u64 pending[LVL_DEPTH], unsigned long clk)
{
	unsigned long next = clk + NEXT_TIMER_MAX_DELTA;
	unsigned int lvl;

	for (lvl = 0; lvl < LVL_DEPTH; lvl++) {
		int pos = wheel_next_pending_bucket(pending[lvl], (unsigned int)(clk & LVL_MASK));

		if (pos >= 0) {
			unsigned long tmp = (clk + (unsigned long)pos) << LVL_SHIFT(lvl);

			if ((long)(tmp - next) < 0)
				next = tmp;
		}
		/* The next level's clock: rounded up when this level's low bits are not zero. */
		{
			unsigned long adj = clk & LVL_CLK_MASK ? 1 : 0;

			clk >>= LVL_CLK_SHIFT;
			clk += adj;
		}
	}
	return next;
}
