/*
 * General-purpose pools: the placement algorithms over crafted bitmaps,
 * units, owners and address translation, a claim that loses a race part
 * way, the DMA-style wrappers, device-managed pools, and a random run of
 * allocations and frees checked against a model of every chunk.
 */
#include <vtest.h>
#include <vemro/genalloc.h>
#include <vemro/device.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include "test_random.h"

namespace {

/* A 128-bit map from text: '1' for an allocated unit, anything else free. */
struct text_map {
	unsigned long w[2] = {0, 0};

	explicit text_map(const char *s)
	{
		for (unsigned int i = 0; s[i]; i++)
			if (s[i] == '1')
				w[i / 64] |= 1UL << (i % 64);
	}
};

struct gen_pool pool_of_order(int order)
{
	struct gen_pool p = {};
	p.min_alloc_order = order;
	return p;
}

#define NO_ROOM 128ul

} // namespace

VTEST(genalloc, placement_algorithms)
{
	/* Free runs: 2-7 (6), 10-12 (3), 20-23 (4), 30-33 (4), 40-127 (88). */
	const char *holes = "1100000011000111111100001111110000111111";
	struct gen_pool p0 = pool_of_order(0);
	static const struct {
		genpool_algo_t algo;
		unsigned int nr;
		unsigned long start, expect;
	} cases[] = {
		{gen_pool_first_fit, 1, 0, 2},
		{gen_pool_first_fit, 6, 0, 2},
		{gen_pool_first_fit, 7, 0, 40},
		{gen_pool_first_fit, 3, 5, 5},
		{gen_pool_first_fit, 89, 0, NO_ROOM},
		/* Best fit: an exact hole wins over an earlier larger one; ties keep the first. */
		{gen_pool_best_fit, 3, 0, 10},
		{gen_pool_best_fit, 4, 0, 20},
		{gen_pool_best_fit, 5, 0, 2},
		{gen_pool_best_fit, 7, 0, 40},
		{gen_pool_best_fit, 88, 0, 40},
		{gen_pool_best_fit, 89, 0, NO_ROOM},
		{gen_pool_best_fit, 2, 0, 10},
		{gen_pool_best_fit, 2, 11, 11},
		/* Own-size alignment: runs of 3 start on multiples of 4, of 5 on multiples of 8. */
		{gen_pool_first_fit_order_align, 1, 0, 2},
		{gen_pool_first_fit_order_align, 3, 0, 4},
		{gen_pool_first_fit_order_align, 3, 5, 20},
		{gen_pool_first_fit_order_align, 4, 0, 4},
		{gen_pool_first_fit_order_align, 5, 0, 40},
		{gen_pool_first_fit_order_align, 2, 0, 2},
	};
	for (const auto &c : cases) {
		text_map m(holes);
		unsigned long got = c.algo(m.w, 128, c.start, c.nr, nullptr, &p0, 0);
		if (c.expect == NO_ROOM)
			VEXPECT_GE(got, 128ul) << "nr " << c.nr;
		else
			VEXPECT_EQ(c.expect, got) << "nr " << c.nr << " from " << c.start;
	}

	/* Fixed offsets, in 4-byte units: only the exact place will do. */
	struct gen_pool p2 = pool_of_order(2);
	static const struct {
		unsigned long offset;
		unsigned int nr;
		unsigned long expect;
	} fixed[] = {
		{8, 1, 2},   {8, 6, 2},   {8, 7, NO_ROOM},  {4, 1, NO_ROOM},
		{40, 3, 10}, {44, 2, 11}, {48, 3, NO_ROOM}, {6, 1, NO_ROOM}, /* not a whole unit: warns */
	};
	for (const auto &c : fixed) {
		text_map m(holes);
		struct genpool_data_fixed d = {c.offset};
		unsigned long got = gen_pool_fixed_alloc(m.w, 128, 0, c.nr, &d, &p2, 0);
		if (c.expect == NO_ROOM)
			VEXPECT_GE(got, 128ul) << "offset " << c.offset;
		else
			VEXPECT_EQ(c.expect, got) << "offset " << c.offset;
	}

	/* Alignment in bytes of the address, not of the bit: a chunk 64 bytes past a 256 boundary. */
	struct gen_pool p5 = pool_of_order(5);
	static const struct {
		int align;
		unsigned long start_addr;
		const char *map;
		unsigned long expect;
	} aligned[] = {
		{256, 0x1040, "", 6},
		{256, 0x1040, "0000001", 14},
		{256, 0x1000, "", 0},
		{32, 0x1040, "1", 1},
		{64, 0x1020, "", 1},
		{100, 0x1000, "1", 4}, /* four units cover 100 bytes */
	};
	for (const auto &c : aligned) {
		text_map m(c.map);
		struct genpool_data_align d = {c.align};
		unsigned long got = gen_pool_first_fit_align(m.w, 128, 0, 1, &d, &p5, c.start_addr);
		VEXPECT_EQ(c.expect, got) << "align " << c.align << " at " << (void *)c.start_addr;
		if ((c.align & (c.align - 1)) == 0) {
			VEXPECT_EQ(0ul, (c.start_addr + (got << 5)) % (unsigned long)c.align);
		}
	}
}

VTEST(genalloc, units_owners_and_addresses)
{
	if (!slab_is_available())
		VSKIP("no object allocator for pools and chunks");
	int tag_a, tag_b;
	void *owner = &tag_b;
	struct gen_pool *pool = gen_pool_create(5, NUMA_NO_NODE);
	VASSERT_NE(nullptr, pool);
	VEXPECT_EQ(0ul, gen_pool_alloc(pool, 32)) << "no chunk yet";
	VEXPECT_EQ(0u, gen_pool_size(pool));

	VASSERT_EQ(0, gen_pool_add_owner(pool, 0x10000, 0x900000, 4096, NUMA_NO_NODE, &tag_a));
	VEXPECT_EQ(4096u, gen_pool_size(pool));
	VEXPECT_EQ(4096u, gen_pool_avail(pool));

	/* One byte takes a whole 32-byte unit. */
	unsigned long a = gen_pool_alloc_algo_owner(pool, 1, pool->algo, pool->data, &owner);
	VEXPECT_EQ(0x10000ul, a);
	VEXPECT_EQ((void *)&tag_a, owner);
	VEXPECT_EQ(4064u, gen_pool_avail(pool));
	unsigned long b = gen_pool_alloc(pool, 33);
	VEXPECT_EQ(0x10020ul, b);
	VEXPECT_EQ(4000u, gen_pool_avail(pool));

	VEXPECT_EQ((phys_addr_t)0x900020, gen_pool_virt_to_phys(pool, b));
	VEXPECT_EQ((phys_addr_t)0x900fff, gen_pool_virt_to_phys(pool, 0x10fff));
	VEXPECT_EQ((phys_addr_t)-1, gen_pool_virt_to_phys(pool, 0x11000));
	VEXPECT_EQ((phys_addr_t)-1, gen_pool_virt_to_phys(pool, 0xffff));

	static const struct {
		unsigned long start;
		size_t size;
		bool in;
	} ranges[] = {
		{0x10000, 4096, true}, {0x10001, 4096, false}, {0x10fff, 1, true},
		{0x11000, 1, false},   {0xffff, 2, false},     {0x10800, ~(size_t)0, false},
	};
	for (const auto &r : ranges)
		VEXPECT_EQ(r.in, gen_pool_has_addr(pool, r.start, r.size)) << (void *)r.start << " + " << r.size;

	/* Size 0 and sizes above what is free give nothing, and clear the owner. */
	owner = &tag_b;
	VEXPECT_EQ(0ul, gen_pool_alloc_algo_owner(pool, 0, pool->algo, pool->data, &owner));
	VEXPECT_EQ(nullptr, owner);
	VEXPECT_EQ(0ul, gen_pool_alloc(pool, 4001));
	VEXPECT_EQ(0ul, gen_pool_alloc(pool, ~(size_t)0));

	/* A freed unit is found again first. */
	gen_pool_free_owner(pool, a, 1, &owner);
	VEXPECT_EQ((void *)&tag_a, owner);
	VEXPECT_EQ(4032u, gen_pool_avail(pool));
	VEXPECT_EQ(a, gen_pool_alloc(pool, 20));

	/* Newer chunks are searched first. */
	VASSERT_EQ(0, gen_pool_add_owner(pool, 0x40000, 0x800000, 1024, NUMA_NO_NODE, &tag_b));
	unsigned long c = gen_pool_alloc_algo_owner(pool, 64, pool->algo, pool->data, &owner);
	VEXPECT_EQ(0x40000ul, c);
	VEXPECT_EQ((void *)&tag_b, owner);
	VEXPECT_EQ((phys_addr_t)0x800040, gen_pool_virt_to_phys(pool, c + 64));
	VEXPECT_EQ(5120u, gen_pool_size(pool));
	/* Too big for the new chunk, so from the old one. */
	unsigned long d = gen_pool_alloc(pool, 2048);
	VEXPECT_EQ(0x10060ul, d);

	struct visit {
		int chunks;
		unsigned long first_start;
	} v = {0, 0};
	gen_pool_for_each_chunk(
		pool,
		[](struct gen_pool *, struct gen_pool_chunk *chunk, void *data) {
			struct visit *v = (struct visit *)data;
			if (!v->chunks++)
				v->first_start = chunk->start_addr;
		},
		&v);
	VEXPECT_EQ(2, v.chunks);
	VEXPECT_EQ(0x40000ul, v.first_start);

	gen_pool_free(pool, a, 20);
	gen_pool_free(pool, b, 33);
	gen_pool_free(pool, c, 64);
	gen_pool_free(pool, d, 2048);
	VEXPECT_EQ(gen_pool_size(pool), gen_pool_avail(pool));
	gen_pool_destroy(pool);
}

namespace {

/*
 * First fit that, the first time it is asked, lets a competing claim
 * take the last unit of the run it is about to return.
 */
unsigned long racing_first_fit(unsigned long *map, unsigned long size, unsigned long start,
			       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	int *calls = (int *)data;
	unsigned long bit = gen_pool_first_fit(map, size, start, nr, data, pool, start_addr);

	if ((*calls)++ == 0 && bit < size)
		map[(bit + nr - 1) / BITS_PER_LONG] |= 1UL << ((bit + nr - 1) % BITS_PER_LONG);
	return bit;
}

} // namespace

VTEST(genalloc, a_lost_race_releases_its_partial_claim)
{
	if (!slab_is_available())
		VSKIP("no object allocator for pools and chunks");
	struct gen_pool *pool = gen_pool_create(0, NUMA_NO_NODE);
	VASSERT_NE(nullptr, pool);
	VASSERT_EQ(0, gen_pool_add(pool, 0x1000, 256, NUMA_NO_NODE));

	/* 100 units across two words: the second word is found taken. */
	int calls = 0;
	unsigned long a = gen_pool_alloc_algo(pool, 100, racing_first_fit, &calls);
	VEXPECT_EQ(2, calls);
	VEXPECT_EQ(0x1000ul + 100, a) << "the next free run, after the competitor's unit";
	/* The first word was given back: a run of 99 still fits at the start. */
	VEXPECT_EQ(0x1000ul, gen_pool_alloc(pool, 99));
	VEXPECT_EQ(0ul, gen_pool_alloc(pool, 57)) << "units 200-255 are all that is left";
	VEXPECT_EQ(0x1000ul + 200, gen_pool_alloc(pool, 56));
	gen_pool_free(pool, 0x1000, 99);
	gen_pool_free(pool, a, 100);
	gen_pool_free(pool, 0x1000 + 200, 56);
	/* The competitor's unit is the only one left; the pool's count never saw it. */
	gen_pool_free(pool, 0x1000 + 99, 1);
	VEXPECT_EQ(256u + 1, gen_pool_avail(pool));
	gen_pool_destroy(pool);
}

VTEST(genalloc, dma_wrappers)
{
	VEXPECT_EQ(nullptr, gen_pool_dma_alloc(nullptr, 8, nullptr));
	VEXPECT_EQ(nullptr, gen_pool_dma_zalloc(nullptr, 8, nullptr));
	VEXPECT_EQ(nullptr, gen_pool_dma_alloc_align(nullptr, 8, nullptr, 64));
	VEXPECT_EQ(nullptr, gen_pool_dma_zalloc_align(nullptr, 8, nullptr, 64));
	VEXPECT_EQ(nullptr, gen_pool_dma_alloc_algo(nullptr, 8, nullptr, gen_pool_best_fit, nullptr));
	VEXPECT_EQ(nullptr, gen_pool_dma_zalloc_algo(nullptr, 8, nullptr, gen_pool_best_fit, nullptr));
	if (!slab_is_available())
		VSKIP("no object allocator for pools and chunks");

	alignas(256) static u8 arena[1024];
	struct gen_pool *pool = gen_pool_create(4, NUMA_NO_NODE);
	VASSERT_NE(nullptr, pool);
	/* The chunk starts 16 bytes into the arena, which is 256-aligned. */
	VASSERT_EQ(0, gen_pool_add_virt(pool, (unsigned long)arena + 16, 0x7000010, 1008, NUMA_NO_NODE));
	memset(arena, 0xee, sizeof(arena));

	dma_addr_t dma = 0;
	u8 *a = (u8 *)gen_pool_dma_alloc(pool, 40, &dma);
	VEXPECT_EQ(arena + 16, a);
	VEXPECT_EQ((dma_addr_t)0x7000010, dma);
	VEXPECT_EQ(0xee, a[0]);

	u8 *z = (u8 *)gen_pool_dma_zalloc_align(pool, 100, &dma, 256);
	VEXPECT_EQ(arena + 256, z);
	VEXPECT_EQ((dma_addr_t)0x7000100, dma);
	size_t nonzero = 0;
	for (int i = 0; i < 100; i++)
		nonzero += z[i] != 0;
	VEXPECT_EQ(0u, nonzero);
	VEXPECT_EQ(0xee, z[100]) << "only the size asked for is cleared";

	/* The algorithm and its argument are passed through: a fixed place. */
	struct genpool_data_fixed fx = {512};
	u8 *f = (u8 *)gen_pool_dma_zalloc_algo(pool, 48, &dma, gen_pool_fixed_alloc, &fx);
	VEXPECT_EQ(arena + 16 + 512, f);
	VEXPECT_EQ((dma_addr_t)0x7000010 + 512, dma);
	VEXPECT_EQ(0, f[47]);
	VEXPECT_EQ(0xee, f[48]);
	VEXPECT_EQ(nullptr, gen_pool_dma_alloc_algo(pool, 16, &dma, gen_pool_fixed_alloc, &fx))
		<< "the place is taken";
	gen_pool_free(pool, (unsigned long)a, 40);
	gen_pool_free(pool, (unsigned long)z, 100);
	gen_pool_free(pool, (unsigned long)f, 48);
	VEXPECT_EQ(gen_pool_size(pool), gen_pool_avail(pool));
	gen_pool_destroy(pool);
}

VTEST(genalloc, device_managed_pools)
{
	if (!slab_is_available())
		VSKIP("no object allocator for pools and resource records");
	static struct device dev;
	device_initialize(&dev);

	char name[] = "sram";
	struct gen_pool *sram = devm_gen_pool_create(&dev, 3, NUMA_NO_NODE, name);
	VASSERT_FALSE(IS_ERR_OR_NULL(sram));
	VEXPECT_EQ(-EINVAL, PTR_ERR(devm_gen_pool_create(&dev, 3, NUMA_NO_NODE, "sram")));
	struct gen_pool *other = devm_gen_pool_create(&dev, 4, NUMA_NO_NODE, "other");
	VASSERT_FALSE(IS_ERR_OR_NULL(other));
	struct gen_pool *anon = devm_gen_pool_create(&dev, 5, NUMA_NO_NODE, nullptr);
	VASSERT_FALSE(IS_ERR_OR_NULL(anon));

	/* The name was copied. */
	name[0] = 'x';
	VEXPECT_EQ(sram, gen_pool_get(&dev, "sram"));
	VEXPECT_EQ(other, gen_pool_get(&dev, "other"));
	VEXPECT_EQ(anon, gen_pool_get(&dev, nullptr)) << "null matches only an unnamed pool";
	VEXPECT_EQ(nullptr, gen_pool_get(&dev, "xram"));
	VEXPECT_EQ(3, sram->min_alloc_order);

	VASSERT_EQ(0, gen_pool_add(sram, 0x5000, 512, NUMA_NO_NODE));
	unsigned long a = gen_pool_alloc(sram, 10);
	VEXPECT_EQ(0x5000ul, a);
	gen_pool_free(sram, a, 10);

	/* Releasing the device's resources destroys the pools. */
	VEXPECT_EQ(3, devres_release_all(&dev));
	VEXPECT_EQ(nullptr, gen_pool_get(&dev, "sram"));
	VEXPECT_EQ(0, devres_release_all(&dev));
}

namespace {

/* The model of one chunk: a flag per unit. */
struct model_chunk {
	unsigned long start;
	unsigned int units;
	bool used[1200];
	unsigned long avail;
};

struct live_alloc {
	unsigned long addr;
	size_t size;
};

/* First or best fit over the model, newest chunk first, skipping chunks whose count says no. */
unsigned long model_alloc(model_chunk *chunks, int nchunks, size_t size, int order, bool best)
{
	unsigned int n = (unsigned int)((size + (1u << order) - 1) >> order);

	for (int c = nchunks - 1; c >= 0; c--) {
		model_chunk &m = chunks[c];
		if (size > m.avail)
			continue;
		long pick = -1;
		unsigned int pick_len = ~0u;
		for (unsigned int i = 0; i < m.units;) {
			if (m.used[i]) {
				i++;
				continue;
			}
			unsigned int j = i;
			while (j < m.units && !m.used[j])
				j++;
			unsigned int len = j - i;
			if (len >= n && (!best ? pick < 0 : len < pick_len)) {
				pick = i;
				pick_len = len;
			}
			i = j;
		}
		if (pick < 0)
			continue;
		for (unsigned int i = 0; i < n; i++)
			m.used[pick + i] = true;
		m.avail -= (unsigned long)n << order;
		return m.start + ((unsigned long)pick << order);
	}
	return 0;
}

void model_free(model_chunk *chunks, int nchunks, unsigned long addr, size_t size, int order)
{
	unsigned int n = (unsigned int)((size + (1u << order) - 1) >> order);

	for (int c = 0; c < nchunks; c++) {
		model_chunk &m = chunks[c];
		if (addr < m.start || addr >= m.start + ((unsigned long)m.units << order))
			continue;
		unsigned long first = (addr - m.start) >> order;
		for (unsigned int i = 0; i < n; i++)
			m.used[first + i] = false;
		m.avail += (unsigned long)n << order;
	}
}

model_chunk model[2];
live_alloc live[400];

} // namespace

VTEST(genalloc, random_run_matches_a_model)
{
	if (!slab_is_available())
		VSKIP("no object allocator for pools and chunks");
	const int order = 3;
	const unsigned int units[2] = {1200, 300}; /* neither a multiple of 64 */
	const unsigned long starts[2] = {0x100000, 0x800000};

	for (int best = 0; best < 2; best++) {
		struct gen_pool *pool = gen_pool_create(order, NUMA_NO_NODE);
		VASSERT_NE(nullptr, pool);
		gen_pool_set_algo(pool, best ? gen_pool_best_fit : nullptr, nullptr);
		VEXPECT_TRUE(pool->algo == (best ? gen_pool_best_fit : gen_pool_first_fit));
		for (int c = 0; c < 2; c++) {
			VASSERT_EQ(0, gen_pool_add(pool, starts[c], (size_t)units[c] << order, NUMA_NO_NODE));
			model[c].start = starts[c];
			model[c].units = units[c];
			model[c].avail = (unsigned long)units[c] << order;
			for (unsigned int i = 0; i < units[c]; i++)
				model[c].used[i] = false;
		}

		test_rng rng(best ? 77 : 5);
		int nlive = 0;
		unsigned int mismatches = 0, allocs = 0;
		const unsigned int steps = 6000 * test_soak_factor();
		for (unsigned int step = 0; step < steps; step++) {
			bool do_alloc = nlive == 0 || (nlive < 400 && rng.below(100) < 55);
			if (do_alloc) {
				size_t size = 1 + rng.below(rng.below(4) ? 64 : 900);
				unsigned long want = model_alloc(model, 2, size, order, best);
				unsigned long got = gen_pool_alloc(pool, size);
				mismatches += want != got;
				if (want != got) {
					VEXPECT_EQ(want, got) << "step " << step << " size " << size;
				}
				if (got) {
					live[nlive++] = {got, size};
					allocs++;
				}
				if (want != got)
					break;
			} else {
				int i = (int)rng.below((u32)nlive);
				gen_pool_free(pool, live[i].addr, live[i].size);
				model_free(model, 2, live[i].addr, live[i].size, order);
				live[i] = live[--nlive];
			}
			if (gen_pool_avail(pool) != model[0].avail + model[1].avail) {
				VEXPECT_EQ(model[0].avail + model[1].avail, gen_pool_avail(pool)) << "step " << step;
				break;
			}
		}
		VEXPECT_EQ(0u, mismatches) << (best ? "best fit" : "first fit");
		VEXPECT_GT(allocs, 1000u);
		while (nlive) {
			nlive--;
			gen_pool_free(pool, live[nlive].addr, live[nlive].size);
		}
		VEXPECT_EQ(gen_pool_size(pool), gen_pool_avail(pool));
		gen_pool_destroy(pool);
	}
}
