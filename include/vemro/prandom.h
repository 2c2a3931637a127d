/*
 * A fast pseudo-random generator for protocol randomisation: the combined
 * Tausworthe generator LFSR113 (period about 2^113). Not cryptographic:
 * its output is predictable from a few values. One state per CPU, reseeded
 * from the random pool every 40 to 79 seconds.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

/* Four components; each must stay at or above its floor (2, 8, 16, 128). */
struct rnd_state {
	u32 s1, s2, s3, s4;
};

/*
 * Until the timer layer exists, this records what the reseed timer must do:
 * while armed is set, call __prandom_timer() delay_secs seconds from the
 * time it was set. The timer layer replaces it with a timer of its own.
 */
struct prandom_timer_request {
	bool armed;
	unsigned int delay_secs;
};

__BEGIN_DECLS

/* One state per CPU, all zero (and unusable) before prandom_init. */
extern struct rnd_state net_rand_state[NR_CPUS];
extern struct prandom_timer_request seed_timer;

/* The next value of a caller-owned state. */
u32 prandom_u32_state(struct rnd_state *state);
/* Fills the buffer from the state, 4 bytes per step in machine order. */
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes);
/* The same on this CPU's state, without locking: from any context. */
u32 prandom_u32(void);
void prandom_bytes(void *buf, size_t nbytes);

/* Mixes the entropy into every possible CPU's state. */
void prandom_seed(u32 entropy);
/* A full reseed of every CPU's state from the random pool, even after an earlier one. */
void prandom_reseed_late(void);
/* The reseed timer's function: called in timer (softirq) context. */
void __prandom_timer(void);

/* Start-up: the early seeding (core level) and the first full one (late level). */
int prandom_init(void);
int prandom_reseed(void);

__END_DECLS

/*
 * Seeds a caller-owned state from 64 bits: folded to 32, then each
 * component raised to its floor.
 */
static inline void prandom_seed_state(struct rnd_state *state, u64 seed)
{
	u32 i = (u32)((seed >> 32) ^ (seed << 10) ^ seed);

	state->s1 = i < 2 ? i + 2 : i;
	state->s2 = i < 8 ? i + 8 : i;
	state->s3 = i < 16 ? i + 16 : i;
	state->s4 = i < 128 ? i + 128 : i;
}
