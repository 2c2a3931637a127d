/* Integer arithmetic helpers. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* gcd(0, b) = b, gcd(a, 0) = a. */
unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));
/* 0 when either is 0. */
unsigned long lcm(unsigned long a, unsigned long b) __attribute__((const));
/* lcm, or when that is 0 the non-zero argument (b first). */
unsigned long lcm_not_zero(unsigned long a, unsigned long b) __attribute__((const));
/* base^exp modulo 2^64. */
u64 int_pow(u64 base, unsigned int exp);
/* floor(sqrt(x)). */
unsigned long int_sqrt(unsigned long x);
/*
 * dividend / divisor by repeated subtraction, for quotients known to be
 * small; the remainder goes to *remainder. The cost grows with the quotient.
 */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
__END_DECLS
