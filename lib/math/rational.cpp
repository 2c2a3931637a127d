/*
 * Best rational approximation by continued fractions: walk the convergents
 * until one breaks a bound, then take the best semi-convergent between the
 * last two convergents, or keep the last convergent.
 */
#include <vemro/rational.h>
#include <vemro/kernel.h>

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	/* n0/d0 and n1/d1: the two latest convergents, from 0/1 and 1/0. */
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0, n2, d2;

	while (d != 0) {
		unsigned long dp = d, a = n / d;

		d = n % d;
		n = dp;

		n2 = n0 + a * n1;
		d2 = d0 + a * d1;

		if (n2 > max_numerator || d2 > max_denominator) {
			/*
			 * The largest t keeping n0 + t*n1 and d0 + t*d1 within bounds.
			 * A zero term does not bound t: d1 is 0 when the integer part
			 * alone is too large, n1 is 0 when a value below 1 has a first
			 * term too large for the denominator.
			 */
			unsigned long t = ULONG_MAX;
			if (n1)
				t = (max_numerator - n0) / n1;
			if (d1)
				t = min(t, (max_denominator - d0) / d1);

			bool fits = n0 + t * n1 <= max_numerator && d0 + t * d1 <= max_denominator;
			/*
			 * The semi-convergent is the better approximation when t is
			 * above half the term (at exactly half, compare the errors).
			 * With d1 = 0 the last convergent is 1/0, which is no answer.
			 */
			if (fits && (!d1 || 2 * t > a || (2 * t == a && d0 * dp > d1 * d))) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
