/* Best rational approximation under bounds on the numerator and denominator. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
__END_DECLS
