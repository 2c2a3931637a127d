/*
 * Helpers for the randomized container tests: a small seeded generator
 * (the same sequence everywhere) and the soak factor, which the host takes
 * from the environment (VEMRO_SOAK=1 runs the long sequences).
 */
#pragma once

#include <vtest.h>
#include <vemro/types.h>

struct test_rng {
	u64 state;

	explicit constexpr test_rng(u64 seed) : state(seed ? seed : 0x9e3779b97f4a7c15ULL) {}

	/* xorshift64* */
	u64 next()
	{
		state ^= state >> 12;
		state ^= state << 25;
		state ^= state >> 27;
		return state * 0x2545f4914f6cdd1dULL;
	}

	/* Uniform enough in [0, n) for n well below 2^32. */
	u32 below(u32 n) { return (u32)((next() >> 32) % n); }
};

/* How many times longer to run: 1 normally, more for a soak. */
static inline unsigned int test_soak_factor(void)
{
#if VTEST_ON_HOST
	const char *s = std::getenv("VEMRO_SOAK");
	return s && *s && *s != '0' ? 100 : 1;
#else
	return 1;
#endif
}
