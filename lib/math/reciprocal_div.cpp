/* Multipliers and shifts that replace a division by a fixed divisor. */
#include <vemro/reciprocal_div.h>
#include <vemro/kernel.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>

namespace {

/* ceil(log2 d): the bit length of d - 1. */
inline unsigned int ceil_log2(u32 d)
{
	return d > 1 ? (unsigned int)fls(d - 1) : 0;
}

/* A 128-bit value as two words, enough for 2^64 + 2^64. */
struct u128w {
	u64 hi, lo;

	void add_pow2(unsigned int e)
	{
		if (e < 64) {
			u64 old = lo;
			lo += 1ULL << e;
			hi += lo < old;
		} else {
			hi += 1ULL << (e - 64);
		}
	}

	/* floor(this / d), which the callers know fits in 64 bits. */
	u64 div(u32 d) const
	{
		const u32 digits[4] = {(u32)(hi >> 32), (u32)hi, (u32)(lo >> 32), (u32)lo};
		u64 q = 0, rem = 0;

		for (u32 digit : digits) {
			u64 cur = (rem << 32) | digit;
			q = (q << 32) | (cur / d);
			rem = cur % d;
		}
		return q;
	}
};

} // namespace

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	unsigned int l = ceil_log2(d);
	u64 m;

	/* 2^32 * (2^l - d) stays below 2^63 since d > 2^(l-1). */
	m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;
	R.m = (u32)m;
	R.sh1 = min(l, 1U);
	R.sh2 = l ? l - 1 : 0;
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	unsigned int l = ceil_log2(d), post_shift;
	u64 mlow, mhigh;

	WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
	     "reciprocal_value_adv");

	/*
	 * mlow = floor(2^(32+l) / d), mhigh = floor((2^(32+l) + 2^(32+l-prec)) / d).
	 * With l = 32 the numerators reach 2^64, so they are formed in two
	 * words. A term 2^(32+l-prec) below 1 cannot change the floor.
	 */
	u128w n = {0, 0};
	n.add_pow2(32 + l);
	mlow = n.div(d);
	if (prec <= 32 + l)
		n.add_pow2(32 + l - prec);
	mhigh = n.div(d);

	/* The smallest equivalent multiplier: halve while both bounds still differ. */
	for (post_shift = l; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = post_shift;
	R.exp = l;
	R.is_wide_m = mhigh > U32_MAX;
	return R;
}
