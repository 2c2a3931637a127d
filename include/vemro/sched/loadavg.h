/*
 * The load averages: exponentially decayed counts of runnable and
 * uninterruptible tasks over 1, 5 and 15 minutes, sampled every 5 seconds,
 * in fixed point with FSHIFT fraction bits.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/jiffies.h>

#define FSHIFT   11
#define FIXED_1  (1 << FSHIFT)
/* A sample every 5 s, one tick late so that every CPU has folded its count. */
#define LOAD_FREQ (5 * HZ + 1)
/* 2048 * e^(-5/60), e^(-5/300), e^(-5/900). */
#define EXP_1  1884
#define EXP_5  2014
#define EXP_15 2037

/* For printing: the integer and hundredths of a fixed-point average. */
#define LOAD_INT(x)  ((x) >> FSHIFT)
#define LOAD_FRAC(x) LOAD_INT(((x) & (FIXED_1 - 1)) * 100)

__BEGIN_DECLS
extern unsigned long avenrun[3];
/* out[i] = (avenrun[i] + offset) << shift. Any context. */
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
/* Once per tick, from the CPU that advances jiffies. */
void calc_global_load(unsigned long ticks);
__END_DECLS

/* One decay step: rounds up while the load rises, down while it falls. */
static inline unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);

	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

/* x^n in fixed point with frac_bits fraction bits, every product rounded. */
static inline unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;

	while (n) {
		if (n & 1) {
			result *= x;
			result += 1UL << (frac_bits - 1);
			result >>= frac_bits;
		}
		n >>= 1;
		if (!n)
			break;
		x *= x;
		x += 1UL << (frac_bits - 1);
		x >>= frac_bits;
	}
	return result;
}

/* n decay steps at once, for a CPU that missed whole sample periods. */
static inline unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
					unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}
