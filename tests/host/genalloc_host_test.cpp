/*
 * General-purpose pools on the host only: threads allocating and freeing
 * at once never receive overlapping units, allocation failures while
 * growing a pool, and the fatal misuses.
 */
#include <atomic>
#include <thread>
#include <vector>
#include <vtest.h>
#include <vemro/genalloc.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/device.h>
#include "host_hooks.h"
#include "../cases/test_random.h"

namespace {

constexpr int kOrder = 4;
constexpr unsigned long kBase = 0x4000000;
constexpr unsigned int kUnits[] = {700, 500, 333};
constexpr unsigned int kTotalUnits = 700 + 500 + 333;

/* Which thread holds each unit, over all chunks laid end to end. */
std::atomic<int> holder[kTotalUnits];

unsigned long chunk_start(int c)
{
	return kBase + (unsigned long)c * 0x100000;
}

/* The unit's index in holder[], or -1 outside every chunk. */
long unit_index(unsigned long addr)
{
	long before = 0;
	for (int c = 0; c < 3; c++) {
		unsigned long start = chunk_start(c);
		if (addr >= start && addr < start + ((unsigned long)kUnits[c] << kOrder))
			return before + (long)((addr - start) >> kOrder);
		before += kUnits[c];
	}
	return -1;
}

} // namespace

TEST(genalloc_host, concurrent_allocations_never_overlap)
{
	struct gen_pool *pool = gen_pool_create(kOrder, NUMA_NO_NODE);
	ASSERT_NE(nullptr, pool);
	for (int c = 0; c < 3; c++)
		ASSERT_EQ(0, gen_pool_add(pool, chunk_start(c), (size_t)kUnits[c] << kOrder, NUMA_NO_NODE));
	for (auto &h : holder)
		h.store(0);

	std::atomic<long> overlaps{0}, outside{0}, done{0};
	const int nthreads = 4;
	const int steps = 20000 * (int)test_soak_factor();
	std::vector<std::thread> threads;
	for (int t = 1; t <= nthreads; t++) {
		threads.emplace_back([&, t] {
			vemro_host_set_cpu(t - 1);
			test_rng rng((u64)t * 0x9e37);
			struct held {
				unsigned long addr;
				size_t size;
			} mine[64];
			int n = 0;
			for (int step = 0; step < steps; step++) {
				if (n < 64 && (n == 0 || rng.below(2))) {
					size_t size = 1 + rng.below(rng.below(8) ? 100 : 1500);
					unsigned long addr = gen_pool_alloc(pool, size);
					if (!addr)
						continue;
					long first = unit_index(addr), last = unit_index(addr + size - 1);
					if (first < 0 || last < 0 || last - first != (long)((size - 1) >> kOrder)) {
						outside++;
						continue;
					}
					for (long u = first; u <= last; u++) {
						int expect = 0;
						if (!holder[u].compare_exchange_strong(expect, t))
							overlaps++;
					}
					mine[n++] = {addr, size};
					done++;
				} else {
					int i = (int)rng.below((u32)n);
					long first = unit_index(mine[i].addr), last = unit_index(mine[i].addr + mine[i].size - 1);
					for (long u = first; u <= last; u++) {
						int expect = t;
						if (!holder[u].compare_exchange_strong(expect, 0))
							overlaps++;
					}
					gen_pool_free(pool, mine[i].addr, mine[i].size);
					mine[i] = mine[--n];
				}
			}
			while (n) {
				n--;
				long first = unit_index(mine[n].addr), last = unit_index(mine[n].addr + mine[n].size - 1);
				for (long u = first; u <= last; u++)
					holder[u].store(0);
				gen_pool_free(pool, mine[n].addr, mine[n].size);
			}
			vemro_host_set_cpu(0);
		});
	}
	for (auto &th : threads)
		th.join();

	EXPECT_EQ(0, overlaps.load());
	EXPECT_EQ(0, outside.load());
	EXPECT_GT(done.load(), (long)nthreads * steps / 4);
	EXPECT_EQ(gen_pool_size(pool), gen_pool_avail(pool));
	EXPECT_EQ((size_t)kTotalUnits << kOrder, gen_pool_size(pool));
	gen_pool_destroy(pool);
}

TEST(genalloc_host, growth_fails_cleanly)
{
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(nullptr, gen_pool_create(3, NUMA_NO_NODE));
	struct gen_pool *pool = gen_pool_create(3, NUMA_NO_NODE);
	ASSERT_NE(nullptr, pool);
	vemro_host_alloc_fail_after(0);
	EXPECT_EQ(-ENOMEM, gen_pool_add(pool, 0x1000, 4096, NUMA_NO_NODE));
	EXPECT_EQ(0u, gen_pool_size(pool));
	gen_pool_destroy(pool);

	/* Each step of a device-managed pool: the record, the name, the pool. */
	static struct device dev;
	device_initialize(&dev);
	for (long n = 0; n < 3; n++) {
		vemro_host_alloc_fail_after(n);
		EXPECT_EQ(-ENOMEM, PTR_ERR(devm_gen_pool_create(&dev, 3, NUMA_NO_NODE, "dev-sram"))) << n;
		vemro_host_alloc_fail_after(-1);
		EXPECT_EQ(nullptr, gen_pool_get(&dev, "dev-sram"));
	}
	EXPECT_EQ(0, devres_release_all(&dev));
}

TEST(genalloc_host, fatal_misuse)
{
	struct gen_pool *pool = gen_pool_create(4, NUMA_NO_NODE);
	ASSERT_NE(nullptr, pool);
	ASSERT_EQ(0, gen_pool_add(pool, 0x10000, 1024, NUMA_NO_NODE));
	unsigned long a = gen_pool_alloc(pool, 32);
	ASSERT_EQ(0x10000ul, a);

	EXPECT_DEATH(gen_pool_free(pool, 0x20000, 16), "kernel BUG") << "in no chunk";
	EXPECT_DEATH(gen_pool_free(pool, 0x10020, 16), "kernel BUG") << "not allocated";
	EXPECT_DEATH(gen_pool_free(pool, 0x10000, 48), "kernel BUG") << "partly allocated";
	EXPECT_DEATH(gen_pool_free(pool, 0x10000, 2048), "kernel BUG") << "past the chunk";
	EXPECT_DEATH(gen_pool_free(pool, 0x10000, ~(size_t)0 - 0x100), "kernel BUG") << "wrapping size";
	EXPECT_DEATH(gen_pool_destroy(pool), "kernel BUG") << "still allocated";
	gen_pool_free(pool, a, 32);
	gen_pool_destroy(pool);
}
