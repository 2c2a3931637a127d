/*
 * The kernel's random pool. What exists now is the early stand-in of
 * drivers/char/random_early.cpp, which the random device replaces: a keyed
 * generator seeded from the cycle counter (and the CPU's random-number
 * instruction where there is one). It never reports itself initialised,
 * so nothing may rely on its bytes being unpredictable.
 * Everything here is callable from any context, interrupts disabled included.
 */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
void get_random_bytes(void *buf, size_t nbytes);
u32 get_random_u32(void);
u64 get_random_u64(void);
/* True once the pool is fully seeded; the stand-in always says no. */
bool rng_is_initialized(void);
__END_DECLS
