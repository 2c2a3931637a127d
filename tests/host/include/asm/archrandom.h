/* Host stand-in: a processor without random-number instructions. */
#pragma once

#include <vemro/types.h>

static inline bool cpu_has_rdrand(void) { return false; }
static inline bool cpu_has_rdseed(void) { return false; }
static inline bool rdrand_u32(u32 *v) { *v = 0; return false; }
static inline bool rdseed_u32(u32 *v) { *v = 0; return false; }
static inline bool rdrand_u64(u64 *v) { *v = 0; return false; }
static inline bool rdseed_u64(u64 *v) { *v = 0; return false; }
