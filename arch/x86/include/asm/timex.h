/* The cycle counter, for seeding and mixing (not for time keeping). */
#pragma once

#include <asm/special_insns.h>

static inline u64 get_cycles(void)
{
	return rdtsc();
}
