/*
 * The kernel's random pool. What exists now is the temporary form in
 * drivers/char/random_stub.cpp, which the random device replaces: a keyed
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
/* True once the pool is fully seeded; the temporary form always says no. */
bool rng_is_initialized(void);
/*
 * Fills from the processor's random-number instruction as far as it
 * succeeds; returns the bytes filled (0 without such an instruction).
 */
int get_random_bytes_arch(void *buf, int nbytes);

/* Run once, from the pool, when it is first fully seeded. */
struct random_ready_callback {
	struct list_head list;
	void (*func)(struct random_ready_callback *rdy);
};
/*
 * Registers rdy: 0, or -EALREADY when the pool is seeded already (rdy is
 * then not kept). The temporary form is never seeded, so callbacks wait for
 * the random device.
 */
int add_random_ready_callback(struct random_ready_callback *rdy);
__END_DECLS
