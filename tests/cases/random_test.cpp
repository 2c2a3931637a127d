/*
 * The random generator: the entropy arithmetic and the mixer on pools of
 * their own, and the ChaCha generator's key erasure, block use, counter
 * carry and reseeding on the live generator.
 */
#include <vtest.h>
#include "../../drivers/char/random_internal.h"
#include <vemro/string.h>
#include <vemro/kernel.h>

namespace {

enum { INPUT_ROW, BLOCKING_ROW };

/* A pool of its own with a real geometry, which no reseed or wake-up acts on. */
struct scratch_pool {
	u32 words[128];
	struct entropy_store store;

	explicit scratch_pool(int row) : words{}, store{&poolinfo_table[row], words, "scratch"} {}
	int count() const { return READ_ONCE(store.entropy_count); }
	void set_count(int c) { WRITE_ONCE(store.entropy_count, c); }
	u32 word(int i)
	{
		spin_irqsave_guard guard(&store.lock);
		return store.pool[i];
	}
};

void key_of(struct crng_state *crng, u32 key[8])
{
	spin_irqsave_guard guard(&crng->lock);
	memcpy(key, &crng->state[4], 8 * sizeof(u32));
}

bool key_changed(struct crng_state *crng, const u32 before[8])
{
	u32 now[8];

	key_of(crng, now);
	return memcmp(before, now, sizeof(now)) != 0;
}

u32 block_counter(struct crng_state *crng)
{
	spin_irqsave_guard guard(&crng->lock);
	return crng->state[12];
}

} // namespace

/* Counts in eighths of a bit; each credit fills 3/4 of its share of the room left. */
VTEST(random_pool, credit_arithmetic)
{
	static const struct {
		int row, start, bits, want;
	} cases[] = {
		{INPUT_ROW, 0, 1, 6},
		{INPUT_ROW, 0, 8, 48},
		{INPUT_ROW, 0, 64, 384},
		{INPUT_ROW, 0, 128, 768},
		/* two steps of half the pool each */
		{INPUT_ROW, 0, 4096, 19968},
		/* the steps stop two eighths short of the size */
		{INPUT_ROW, 0, 100000, 32766},
		{INPUT_ROW, 0, INT_MAX, 32766},
		/* the step rounds to nothing in a nearly full pool */
		{INPUT_ROW, 32700, 1, 32700},
		{INPUT_ROW, 32766, 4096, 32766},
		{INPUT_ROW, 0, 0, 0},
		{INPUT_ROW, 1000, 0, 1000},
		/* debits are exact */
		{INPUT_ROW, 1000, -10, 920},
		{INPUT_ROW, 32768, -4096, 0},
		{BLOCKING_ROW, 0, 1024, 4992},
		{BLOCKING_ROW, 0, 1, 6},
		{BLOCKING_ROW, 8000, 1024, 8117},
	};

	for (const auto &c : cases) {
		scratch_pool p(c.row);

		p.set_count(c.start);
		credit_entropy_bits(&p.store, c.bits);
		VEXPECT_EQ(c.want, p.count()) << "row " << c.row << " from " << c.start << " credit " << c.bits;
	}
}

/* Whatever is credited and debited, the count stays within 0 .. the pool's size. */
VTEST(random_pool, count_stays_in_bounds)
{
	scratch_pool p(BLOCKING_ROW);
	u32 x = 12345;

	for (int i = 0; i < 2000; i++) {
		x = x * 1103515245 + 12345;
		int bits = (int)(x >> 16) % 3000 - 600;

		if (p.count() + bits * 8 < 0)
			bits = -(p.count() / 8);
		credit_entropy_bits(&p.store, bits);
		VASSERT_GE(p.count(), 0) << "step " << i;
		VASSERT_LE(p.count(), p.store.poolinfo->poolfracbits) << "step " << i;
	}
}

/* Whole bytes of entropy, none below the minimum; the rest stays. */
VTEST(random_pool, debit_arithmetic)
{
	static const struct {
		int start;
		size_t want_bytes;
		int min, took, left;
	} cases[] = {
		{1024, 32, 16, 16, 0},
		{1023, 32, 16, 0, 1023},
		{700, 5, 0, 5, 380},
		{64 * 3 + 5, 10, 0, 3, 5},
		{64 * 40, 32, 16, 32, 64 * 8},
		{0, 10, 0, 0, 0},
		{63, 1, 0, 0, 63},
	};

	for (const auto &c : cases) {
		scratch_pool p(INPUT_ROW);

		p.set_count(c.start);
		VEXPECT_EQ((size_t)c.took, account(&p.store, c.want_bytes, c.min)) << "from " << c.start;
		VEXPECT_EQ(c.left, p.count()) << "from " << c.start;
	}
}

/* Known answers worked by hand: sign extension, the taps, the wider rotation step at the wrap. */
VTEST(random_pool, mixer)
{
	scratch_pool p(INPUT_ROW);
	const u8 b80 = 0x80, b01 = 0x01;

	/* 0x80 enters as 0xffffff80: word 127 gets (w >> 3) ^ twist[0] */
	mix_pool_bytes(&p.store, &b80, 1);
	VEXPECT_EQ(0x1ffffff0u, p.word(127));
	/* 1 rotated by 7 meets word 127 through the last tap */
	mix_pool_bytes(&p.store, &b01, 1);
	VEXPECT_EQ(0x03ffffeeu, p.word(126));
	{
		spin_irqsave_guard guard(&p.store.lock);
		VEXPECT_EQ(126, p.store.add_ptr);
		VEXPECT_EQ(14, p.store.input_rotate);
	}

	/* a byte whose low three bits of w are set picks twist[7] */
	scratch_pool q(INPUT_ROW);
	const u8 b07 = 0x07;
	mix_pool_bytes(&q.store, &b07, 1);
	VEXPECT_EQ(0xa00ae278u, q.word(127));

	/* 128 bytes bring the cursor round to 0: 127 steps of 7 and one of 14 */
	scratch_pool r(INPUT_ROW);
	u8 zeros[128] = {};
	mix_pool_bytes(&r.store, zeros, sizeof(zeros));
	spin_irqsave_guard guard(&r.store.lock);
	VEXPECT_EQ(0, r.store.add_ptr);
	VEXPECT_EQ((127 * 7 + 14) & 31, r.store.input_rotate);
}

/* Accounted extraction gives only what the count covers; the pool's state moves even for nothing credited. */
VTEST(random_pool, extraction)
{
	scratch_pool p(INPUT_ROW);
	u8 a[EXTRACT_SIZE * 3 + 1], b[EXTRACT_SIZE * 3 + 1];

	for (int i = 0; i < 128; i++) {
		u32 v = (u32)i * 0x9e3779b9;
		mix_pool_bytes(&p.store, &v, sizeof(v));
	}
	VEXPECT_EQ(0, extract_entropy(&p.store, a, sizeof(a), 0));
	p.set_count(64 * 8);
	VEXPECT_EQ(8, extract_entropy(&p.store, a, sizeof(a), 0));
	VEXPECT_EQ(0, p.count());

	/* Unaccounted: every byte asked, and each block differs from the last. */
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	VEXPECT_EQ((ssize_t)sizeof(a), _extract_entropy(&p.store, a, sizeof(a), 0));
	VEXPECT_EQ((ssize_t)sizeof(b), _extract_entropy(&p.store, b, sizeof(b), 0));
	VEXPECT_NE(0, memcmp(a, b, sizeof(a)));
	VEXPECT_NE(0, memcmp(a, a + EXTRACT_SIZE, EXTRACT_SIZE));
	VEXPECT_EQ(0, _extract_entropy(&p.store, a, 0, 0));
}

/* Every request, even an empty one, leaves a key the output cannot be traced back from. */
VTEST(random_crng, key_erased_after_every_request)
{
	static const size_t sizes[] = {0, 1, 31, 32, 33, 63, 64, 65, 256, 4096, 4099};
	static u8 buf[4099 + 16], prev[4099 + 16];

	for (size_t n : sizes) {
		struct crng_state *crng = select_crng();
		u32 before[8];

		key_of(crng, before);
		memset(buf, 0xa5, sizeof(buf));
		get_random_bytes(buf, n);
		VEXPECT_TRUE(key_changed(crng, before)) << n << " bytes";
		/* exactly n bytes written */
		for (size_t i = n; i < sizeof(buf); i++)
			VASSERT_EQ(0xa5, buf[i]) << n << " bytes, byte " << i;
		if (n >= 16) {
			VEXPECT_NE(0, memcmp(buf, prev, n)) << n << " bytes repeated";
			VEXPECT_NE(0, memchr_inv(buf, 0xa5, n) ? 1 : 0) << n << " bytes left unwritten";
		}
		memcpy(prev, buf, n);
	}
}

/*
 * Blocks a request uses: whole blocks go straight out, a tail takes one
 * more, and protection takes a fresh block when fewer than 32 bytes of the
 * last one (from the tail rounded up to 4) are left.
 */
VTEST(random_crng, blocks_per_request)
{
	static const struct {
		size_t n;
		u32 blocks;
	} cases[] = {
		{0, 1}, {1, 1}, {28, 1}, {32, 1}, {33, 2}, {63, 2}, {64, 2}, {65, 2}, {96, 2}, {97, 3}, {4096, 65},
	};
	static u8 buf[4096];

	for (const auto &c : cases) {
		struct crng_state *crng = select_crng();
		u32 before = block_counter(crng);

		get_random_bytes(buf, c.n);
		VEXPECT_EQ(c.blocks, block_counter(crng) - before) << c.n << " bytes";
	}
}

VTEST(random_crng, counter_carries)
{
	struct crng_state *crng = select_crng();
	u8 out[CHACHA_BLOCK_SIZE];
	u32 high;

	{
		spin_irqsave_guard guard(&crng->lock);
		crng->state[12] = 0xffffffff;
		high = crng->state[13];
	}
	extract_crng(out);
	spin_irqsave_guard guard(&crng->lock);
	VEXPECT_EQ(0u, crng->state[12]);
	VEXPECT_EQ(high + 1, crng->state[13]);
}

/* The integer batches: 16 (or 8) values per block, and a stage change refills them. */
VTEST(random_crng, batches)
{
	struct crng_state *crng = select_crng();

	invalidate_batched_entropy();
	u32 before = block_counter(crng);
	u32 v[16];
	for (u32 &x : v)
		x = get_random_u32();
	VEXPECT_EQ(1u, block_counter(crng) - before);
	get_random_u32();
	VEXPECT_EQ(2u, block_counter(crng) - before);

	before = block_counter(crng);
	for (int i = 0; i < 8; i++)
		get_random_u64();
	VEXPECT_LE(block_counter(crng) - before, 1u);
	invalidate_batched_entropy();
	before = block_counter(crng);
	get_random_u64();
	VEXPECT_EQ(1u, block_counter(crng) - before);

	int distinct = 0;
	for (int i = 1; i < 16; i++)
		distinct += v[i] != v[0];
	VEXPECT_GE(distinct, 14);
}

/* A seeded primary reseeds from the input pool at its first block after the interval, and not before. */
VTEST(random_crng, reseed_after_interval)
{
	if (!rng_is_initialized())
		VSKIP("the generator is not seeded");
	struct crng_state *crng = &primary_crng;
	unsigned long saved_global = READ_ONCE(crng_global_init_time);
	u8 out[CHACHA_BLOCK_SIZE];
	u32 key[8];

	static const struct {
		long age;	/* jiffies since the last seeding */
		bool global;	/* the global seeding time moved past it */
		bool reseeds;
	} cases[] = {
		{CRNG_RESEED_INTERVAL + 1, false, true},
		{CRNG_RESEED_INTERVAL + 5000, false, true},
		{CRNG_RESEED_INTERVAL - 100, false, false},
		{0, false, false},
		{1, true, true},
	};

	for (const auto &c : cases) {
		credit_entropy_bits(&input_pool, 1024);
		unsigned long j = jiffies;
		WRITE_ONCE(crng->init_time, j - (unsigned long)c.age);
		/* The global time is older than the generator's seeding, or just past it. */
		WRITE_ONCE(crng_global_init_time, c.global ? j : j - (unsigned long)c.age - 1);
		int count = READ_ONCE(input_pool.entropy_count);

		key_of(crng, key);
		_extract_crng(crng, out);
		WRITE_ONCE(crng_global_init_time, saved_global);

		/* Only a reseed changes the key of a block request. */
		VEXPECT_EQ(c.reseeds, key_changed(crng, key)) << "age " << c.age;
		if (c.reseeds) {
			VEXPECT_TRUE(time_after(READ_ONCE(crng->init_time) + 1, j)) << "age " << c.age;
			/* 32 bytes taken from the pool (interrupts may add a little meanwhile) */
			VEXPECT_LE(READ_ONCE(input_pool.entropy_count), count - 32 * 64 + 64) << "age " << c.age;
		}
	}
}

VTEST(random_crng, randomize_page)
{
	static const struct {
		unsigned long start, range, lo, hi;
	} cases[] = {
		/* shorter than the skip to the next page: the aligned start, not a wrapped range */
		{0x1001, 0x10, 0x2000, 0x2000},
		{0x1001, 0xfff, 0x2000, 0x2000},
		{0x1001, 0x1fff, 0x2000, 0x2000},
		{0x1000, 0xfff, 0x1000, 0x1000},
		{0x1000, 0x4000, 0x1000, 0x4000},
		{0x1800, 0x4800, 0x2000, 0x5000},
		/* a range past the top of the address space is cut there */
		{ULONG_MAX - 0x3fff, ULONG_MAX, ULONG_MAX - 0x3fff, ULONG_MAX - 0x1fff},
	};

	for (const auto &c : cases) {
		for (int i = 0; i < 32; i++) {
			unsigned long a = randomize_page(c.start, c.range);

			VASSERT_EQ(0ul, a & 0xfff) << c.start << "+" << c.range;
			VASSERT_GE(a, c.lo) << c.start << "+" << c.range;
			VASSERT_LE(a, c.hi) << c.start << "+" << c.range;
		}
	}
}

/* Without the instruction nothing is filled; with it, every byte asked and no more. */
VTEST(random_crng, arch_bytes)
{
	u8 buf[21];

	memset(buf, 0, sizeof(buf));
	int got = get_random_bytes_arch(buf, 19);
	VEXPECT_TRUE(got == 0 || got == 19) << got;
	VEXPECT_EQ(0, buf[19]);
	VEXPECT_EQ(0, get_random_bytes_arch(buf, 0));
	VEXPECT_EQ(0, get_random_bytes_arch(buf, -5));
}
