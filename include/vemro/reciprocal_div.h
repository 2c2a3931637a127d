/*
 * Division by a run-time constant through a multiply and shifts, for
 * divisors that are used many times.
 */
#pragma once

#include <vemro/types.h>

/* For every 32-bit a: a / d == reciprocal_divide(a, reciprocal_value(d)). */
struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

/*
 * The multiplier for dividends of a given precision: m (its low 32 bits
 * when is_wide_m says it needs 33), the post-shift sh and ceil(log2 d).
 */
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

__BEGIN_DECLS
/* d >= 1. */
struct reciprocal_value reciprocal_value(u32 d);
/* Divisors above 2^31 are not supported: a warning is given. */
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
__END_DECLS

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}
