/* The cycle counter, for seeding and mixing (not for time keeping). */
#pragma once

#include <asm/special_insns.h>

static inline u64 get_cycles(void)
{
	return rdtsc();
}

__BEGIN_DECLS
/* Measures the cycle counter's rate, for the raw clock; before the scheduler starts. */
void tsc_init(void);
/* The measured rate in kHz; 0 before tsc_init. */
extern unsigned int tsc_khz;
__END_DECLS
