/*
 * The per-CPU pseudo-random generator (LFSR113, see <vemro/prandom.h>).
 *
 * Seeding: early (core level) from the cycle counter and the processor's
 * random-number instructions, then (late level) from the random pool,
 * then every 40 to 79 seconds by the reseed timer. Every seeding raises
 * each component to its floor and warms the state up with 10 steps.
 */
#include <vemro/prandom.h>
#include <vemro/random.h>
#include <vemro/cpumask.h>
#include <vemro/spinlock.h>
#include <vemro/init.h>
#include <asm/archrandom.h>
#include <asm/timex.h>

struct rnd_state net_rand_state[NR_CPUS];
struct prandom_timer_request seed_timer;

/* The first full seeding happens once; only late calls repeat it. */
static DEFINE_SPINLOCK(prandom_reseed_lock);
static bool prandom_latch __guarded_by(prandom_reseed_lock);

#define SEED_TIMER_SECS 40

namespace {

/* Components below their floor would leave the generator stuck. */
inline u32 floor_component(u32 x, u32 m)
{
	return x < m ? x + m : x;
}

inline void floor_state(struct rnd_state *state)
{
	state->s1 = floor_component(state->s1, 2);
	state->s2 = floor_component(state->s2, 8);
	state->s3 = floor_component(state->s3, 16);
	state->s4 = floor_component(state->s4, 128);
}

void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		prandom_u32_state(state);
}

template <typename F> void for_each_possible_state(F &&fn)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			fn(cpu, &net_rand_state[cpu]);
}

/* One fresh hardware value: one RDSEED, else up to 10 RDRAND, else 0. */
u32 __extract_hwseed(void)
{
	u32 v = 0;

	if (cpu_has_rdseed()) {
		rdseed_u32(&v);
	} else if (cpu_has_rdrand()) {
		for (int i = 0; i < 10 && !rdrand_u32(&v); i++)
			;
	}
	return v;
}

void arm_seed_timer(unsigned int secs)
{
	WRITE_ONCE(seed_timer.delay_secs, secs);
	WRITE_ONCE(seed_timer.armed, true);
}

void __prandom_reseed(bool late)
{
	unsigned long flags;

	local_irq_save(flags);
	/* Someone else is reseeding: their result will do. */
	if (spin_trylock(&prandom_reseed_lock)) {
		if (!prandom_latch || late) {
			prandom_latch = true;
			for_each_possible_state([](unsigned int, struct rnd_state *state) {
				u32 seeds[4];

				get_random_bytes(seeds, sizeof(seeds));
				state->s1 = seeds[0];
				state->s2 = seeds[1];
				state->s3 = seeds[2];
				state->s4 = seeds[3];
				floor_state(state);
				prandom_warmup(state);
			});
		}
		spin_unlock(&prandom_reseed_lock);
	}
	local_irq_restore(flags);
}

} // namespace

u32 prandom_u32_state(struct rnd_state *state)
{
	u32 s1 = state->s1, s2 = state->s2, s3 = state->s3, s4 = state->s4;

	s1 = ((s1 & 0xfffffffeU) << 18) ^ (((s1 << 6) ^ s1) >> 13);
	s2 = ((s2 & 0xfffffff8U) << 2) ^ (((s2 << 2) ^ s2) >> 27);
	s3 = ((s3 & 0xfffffff0U) << 7) ^ (((s3 << 13) ^ s3) >> 21);
	s4 = ((s4 & 0xffffff80U) << 13) ^ (((s4 << 3) ^ s4) >> 12);
	state->s1 = s1;
	state->s2 = s2;
	state->s3 = s3;
	state->s4 = s4;
	return s1 ^ s2 ^ s3 ^ s4;
}

void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes)
{
	u8 *p = (u8 *)buf;

	for (; nbytes >= 4; nbytes -= 4, p += 4) {
		u32 v = prandom_u32_state(state);
		__builtin_memcpy(p, &v, 4);
	}
	if (nbytes) {
		u32 v = prandom_u32_state(state);
		for (; nbytes; nbytes--, v >>= 8)
			*p++ = (u8)v;
	}
}

u32 prandom_u32(void)
{
	return prandom_u32_state(&net_rand_state[smp_processor_id()]);
}

void prandom_bytes(void *buf, size_t nbytes)
{
	prandom_bytes_state(&net_rand_state[smp_processor_id()], buf, nbytes);
}

void prandom_seed(u32 entropy)
{
	for_each_possible_state([entropy](unsigned int, struct rnd_state *state) {
		state->s1 ^= entropy;
		/*
		 * The floors hold for every seeded state already; applying them to
		 * all four keeps a never-seeded (zero) state from staying stuck.
		 */
		floor_state(state);
		prandom_warmup(state);
	});
}

void prandom_reseed_late(void)
{
	__prandom_reseed(true);
}

void __prandom_timer(void)
{
	u32 entropy;

	get_random_bytes(&entropy, sizeof(entropy));
	prandom_seed(entropy);
	/* 40 + a uniform whole number of seconds below 40. */
	arm_seed_timer(SEED_TIMER_SECS + (u32)(((u64)prandom_u32() * SEED_TIMER_SECS) >> 32));
}

int __init prandom_init(void)
{
	/*
	 * The tick counter joins the mix once the timer layer keeps one; at
	 * this level it would add little beyond the cycle counter anyway.
	 */
	for_each_possible_state([](unsigned int cpu, struct rnd_state *state) {
		u32 seed = cpu ^ (u32)get_cycles();

		state->s1 = floor_component(__extract_hwseed() ^ (seed * 69069U), 2);
		state->s2 = floor_component(__extract_hwseed() ^ (state->s1 * 69069U), 8);
		state->s3 = floor_component(__extract_hwseed() ^ (state->s2 * 69069U), 16);
		state->s4 = floor_component(__extract_hwseed() ^ (state->s3 * 69069U), 128);
		prandom_warmup(state);
	});
	return 0;
}
core_initcall(prandom_init);

int __init prandom_reseed(void)
{
	__prandom_reseed(false);
	arm_seed_timer(SEED_TIMER_SECS);
	return 0;
}
late_initcall(prandom_reseed);
