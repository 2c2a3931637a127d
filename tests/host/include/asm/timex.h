/* Host stand-in for the cycle counter: the host's own. */
#pragma once

#include <vemro/types.h>

static inline u64 get_cycles(void) { return __builtin_ia32_rdtsc(); }
