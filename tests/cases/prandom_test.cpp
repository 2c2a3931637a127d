/* The LFSR113 generator: its step, byte filling, seeding and reseed timer. */
#include <vtest.h>
#include <vemro/prandom.h>
#include <vemro/cpumask.h>
#include <vemro/string.h>

namespace {

bool floors_hold(const struct rnd_state &s)
{
	return s.s1 >= 2 && s.s2 >= 8 && s.s3 >= 16 && s.s4 >= 128;
}

bool same_state(const struct rnd_state &a, const struct rnd_state &b)
{
	return a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3 && a.s4 == b.s4;
}

/* The tests borrow this CPU's live state and give it back afterwards. */
struct borrowed_state {
	int cpu;
	struct rnd_state saved;
	struct prandom_timer_request saved_timer;

	borrowed_state() : cpu(smp_processor_id()), saved(net_rand_state[cpu]), saved_timer(seed_timer)
	{
		set_cpu_possible(cpu, true); /* already so in the image; the host starts empty */
	}
	~borrowed_state()
	{
		net_rand_state[cpu] = saved;
		seed_timer = saved_timer;
	}
	struct rnd_state &live() { return net_rand_state[cpu]; }
};

} // namespace

VTEST(prandom_state, known_sequences)
{
	/* The first six values of fixed states (computed from the recurrence's definition). */
	const struct {
		struct rnd_state start;
		u32 values[6];
		struct rnd_state end;
	} cases[] = {
		{{12345, 12345, 12345, 12345},
		 {0xc6f8d8aa, 0x0d8bbc98, 0x7603004e, 0x08c62223, 0x83a312ab, 0x504d3e0a},
		 {0xdf2c3800, 0x03038000, 0x8f0f0606, 0x036d800c}},
		{{2, 8, 16, 128},
		 {0x00180820, 0x000419c8, 0x42200624, 0x00828214, 0x31412e59, 0x904da602},
		 {0x10410200, 0x00008000, 0x80050002, 0x00092400}},
		{{0xdeadbeef, 0x01234567, 0x89abcdef, 0xfedcba98},
		 {0xbd80cf86, 0x497de192, 0x049d0943, 0xf9da794e, 0xe1701116, 0x2eced8fd},
		 {0xa2fe3046, 0x345602d7, 0x8b70d6b9, 0x33163cd5}},
	};
	for (const auto &c : cases) {
		struct rnd_state s = c.start;
		for (int i = 0; i < 6; i++)
			VEXPECT_EQ(c.values[i], prandom_u32_state(&s)) << "start s1 " << c.start.s1 << " step " << i;
		VEXPECT_TRUE(same_state(c.end, s)) << "start s1 " << c.start.s1;
	}
}

VTEST(prandom_state, bytes_are_whole_values_in_machine_order)
{
	const struct rnd_state start = {0xdeadbeef, 0x01234567, 0x89abcdef, 0xfedcba98};
	const u8 v0[4] = {0x86, 0xcf, 0x80, 0xbd}, v1[4] = {0x92, 0xe1, 0x7d, 0x49};

	for (size_t n = 0; n <= 8; n++) {
		u8 buf[12];
		memset(buf, 0xa5, sizeof(buf));
		struct rnd_state s = start, ref = start;
		prandom_bytes_state(&s, buf + 1, n);

		/* A remainder of 1-3 bytes takes the low bytes of one more value. */
		size_t steps = (n + 3) / 4;
		for (size_t i = 0; i < steps; i++)
			prandom_u32_state(&ref);
		VEXPECT_TRUE(same_state(ref, s)) << "bytes " << n;
		for (size_t i = 0; i < n; i++)
			VEXPECT_EQ(i < 4 ? v0[i] : v1[i - 4], buf[1 + i]) << "bytes " << n << " index " << i;
		VEXPECT_EQ(0xa5, buf[0]);
		VEXPECT_EQ(0xa5, buf[1 + n]) << "bytes " << n;
	}
}

VTEST(prandom_state, seed_state_folds_and_floors)
{
	const struct {
		u64 seed;
		struct rnd_state want;
	} cases[] = {
		{0, {2, 8, 16, 128}},
		{1, {0x401, 0x401, 0x401, 0x401}},
		{1ULL << 32, {3, 9, 17, 129}},
		{0x0000000500000000ULL | 0x7f, {0x1fc7a, 0x1fc7a, 0x1fc7a, 0x1fc7a}},
	};
	for (const auto &c : cases) {
		struct rnd_state s = {};
		prandom_seed_state(&s, c.seed);
		VEXPECT_TRUE(same_state(c.want, s)) << "seed " << c.seed << " got " << s.s1 << " " << s.s2 << " "
						    << s.s3 << " " << s.s4;
	}
}

VTEST(prandom_percpu, seeding_a_zero_state_raises_every_floor)
{
	borrowed_state b;
	b.live() = {0, 0, 0, 0};
	prandom_seed(0);
	VEXPECT_TRUE(floors_hold(b.live()));
	/* And it keeps producing: no component is stuck at zero. */
	for (int i = 0; i < 1000; i++) {
		prandom_u32();
		VASSERT_TRUE(floors_hold(b.live())) << "step " << i;
	}
}

VTEST(prandom_percpu, seed_mixes_s1_then_warms_up)
{
	borrowed_state b;
	const struct rnd_state start = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321};
	struct rnd_state ref = start;

	b.live() = start;
	prandom_seed(0x5a5a5a5a);
	ref.s1 ^= 0x5a5a5a5a;
	for (int i = 0; i < 10; i++)
		prandom_u32_state(&ref);
	VEXPECT_TRUE(same_state(ref, b.live()));
}

VTEST(prandom_percpu, draws_come_from_this_cpus_state)
{
	borrowed_state b;
	const struct rnd_state start = {0xdeadbeef, 0x01234567, 0x89abcdef, 0xfedcba98};
	struct rnd_state ref = start;

	b.live() = start;
	VEXPECT_EQ(0xbd80cf86U, prandom_u32());
	prandom_u32_state(&ref);

	/* Six bytes are two steps: one whole value and the low half of the next. */
	u8 buf[6];
	prandom_bytes(buf, sizeof(buf));
	prandom_u32_state(&ref);
	prandom_u32_state(&ref);
	VEXPECT_TRUE(same_state(ref, b.live()));
	const u8 want[6] = {0x92, 0xe1, 0x7d, 0x49, 0x43, 0x09};
	for (int i = 0; i < 6; i++)
		VEXPECT_EQ(want[i], buf[i]) << "index " << i;
}

VTEST(prandom_percpu, reseed_timer_rearms_within_40_to_79_seconds)
{
	borrowed_state b;
	for (int round = 0; round < 20; round++) {
		WRITE_ONCE(seed_timer.armed, false);
		__prandom_timer();
		VASSERT_TRUE(seed_timer.armed);
		VEXPECT_TRUE(floors_hold(b.live()));
		/* The delay is drawn last, so it is the value of the state's last step. */
		const struct rnd_state &s = b.live();
		u32 drawn = s.s1 ^ s.s2 ^ s.s3 ^ s.s4;
		VEXPECT_EQ(40 + (unsigned)(((u64)drawn * 40) >> 32), seed_timer.delay_secs);
		VEXPECT_GE(seed_timer.delay_secs, 40U);
		VEXPECT_LE(seed_timer.delay_secs, 79U);
	}
}

VTEST(prandom_percpu, late_reseed_replaces_the_state)
{
	borrowed_state b;
	const struct rnd_state start = {0, 0, 0, 0};
	b.live() = start;
	prandom_reseed_late();
	/* From the pool, so only what any seed must give can be checked. */
	VEXPECT_TRUE(floors_hold(b.live()));
	struct rnd_state first = b.live();
	prandom_reseed_late();
	VEXPECT_FALSE(same_state(first, b.live()));
}
