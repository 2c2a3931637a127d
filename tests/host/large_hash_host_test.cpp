/*
 * Boot-time hash tables over the host machine's page allocator: bucket
 * counts from memory sizes, limits, the allocator chosen, the report
 * line, halving on failure and the stop when even a page fails.
 */
#include <string>
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/vmalloc.h>
#include <vemro/large_hash.h>
#include "mm_machine.h"
#include "host_hooks.h"
#include "shim/printk_shim.h"

namespace {

struct hash_case {
	const char *what;
	unsigned long kernel_pages, all_pages;
	unsigned long bucketsize, numentries;
	int scale, flags;
	unsigned long low, high;
	int dist;
	unsigned int shift;		/* expected */
	const char *line;		/* expected report, after "t hash table entries: " */
};

const hash_case cases[] = {
	/* 16 GiB: 4194304 pages >> 2 buckets of 8 bytes is 8 MiB, beyond the page allocator. */
	{"16 GiB", 4194304, 4194304, 8, 0, 14, 0, 0, 0, 0, 20, "1048576 (order: 11, 8388608 bytes, vmalloc)"},
	/* 256 GiB: one step of adaptation, half the buckets per byte. */
	{"256 GiB", 67108864, 67108864, 1, 0, 14, 0, 0, 0, 0, 23, "8388608 (order: 11, 8388608 bytes, vmalloc)"},
	/* A high limit switches the adaptation off. */
	{"256 GiB, limited", 67108864, 67108864, 1, 0, 14, 0, 0, 1UL << 30, 0, 24,
	 "16777216 (order: 12, 16777216 bytes, vmalloc)"},
	/* A caller's count is rounded up to a power of two, then bounded. */
	{"given 1000", 65536, 65536, 8, 1000, 14, 0, 0, 0, 0, 10, "1024 (order: 1, 8192 bytes, linear)"},
	{"given 1000, low 2048", 65536, 65536, 8, 1000, 14, 0, 2048, 0, 0, 11, "2048 (order: 2, 16384 bytes, linear)"},
	{"given 1000, high 512", 65536, 65536, 8, 1000, 14, 0, 0, 512, 0, 9, "512 (order: 0, 4096 bytes, linear)"},
	{"given 1000, spread", 65536, 65536, 8, 1000, 14, 0, 0, 0, 1, 10, "1024 (order: 1, 8192 bytes, vmalloc)"},
	/* Small memory: at least one page of buckets; the kernel pages round up to whole megabytes. */
	{"1000 pages", 1000, 1000, 8, 0, 17, 0, 0, 0, 0, 9, "512 (order: 0, 4096 bytes, linear)"},
	/* At most a sixteenth of all memory. */
	{"a sixteenth", 4194304, 4096, 8, 0, 14, 0, 0, 0, 0, 17, "131072 (order: 8, 1048576 bytes, linear)"},
	/* A zeroed table, sized by scale below a page. */
	{"zeroed", 2048, 2048, 16, 0, 10, LARGE_HASH_ZERO, 0, 0, 0, 13, "8192 (order: 5, 131072 bytes, linear)"},
};

class LargeHash : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_mm_boot(&host_mm_one_node);
		saved_kernel = nr_kernel_pages;
		saved_all = nr_all_pages;
		saved_dist = hashdist;
		vemro_host_printk_clear();
	}
	void TearDown() override
	{
		nr_kernel_pages = saved_kernel;
		nr_all_pages = saved_all;
		hashdist = saved_dist;
		vemro_host_alloc_fail_after(-1);
	}
	unsigned long saved_kernel, saved_all;
	int saved_dist;
};

void release(void *table, unsigned long size, bool virt)
{
	if (virt)
		vfree(table);
	else
		free_pages_exact(table, size);
}

} // namespace

TEST_F(LargeHash, SizesLimitsAllocatorAndReport)
{
	for (const hash_case &c : cases) {
		SCOPED_TRACE(c.what);
		nr_kernel_pages = c.kernel_pages;
		nr_all_pages = c.all_pages;
		hashdist = c.dist;
		vemro_host_printk_clear();

		unsigned int shift = 0, mask = 0;
		void *t = alloc_large_system_hash("t", c.bucketsize, c.numentries, c.scale, c.flags, &shift,
						  &mask, c.low, c.high);
		ASSERT_NE(nullptr, t);
		EXPECT_EQ(c.shift, shift);
		EXPECT_EQ((1u << c.shift) - 1, mask);
		std::string line = std::string("t hash table entries: ") + c.line + "\n";
		EXPECT_NE(std::string::npos, std::string(vemro_host_printk_log()).find(line))
			<< vemro_host_printk_log();

		unsigned long size = c.bucketsize << shift;
		if (c.flags & LARGE_HASH_ZERO) {
			const unsigned char *b = (const unsigned char *)t;
			unsigned long nonzero = 0;
			for (unsigned long i = 0; i < size; i++)
				nonzero += b[i] != 0;
			EXPECT_EQ(0UL, nonzero);
		}
		release(t, size, std::string(c.line).find("vmalloc") != std::string::npos);
	}
}

TEST_F(LargeHash, MinimumShiftWithoutBootMemoryWarnsAndApplies)
{
	nr_kernel_pages = nr_all_pages = 1024;
	hashdist = 0;
	int warnings = vemro_host_warn_count();
	unsigned int shift = 12, mask = 0;
	/* One bucket per MiB would be 4; the lower bound asks for 2^12. */
	void *t = alloc_large_system_hash("m", 8, 0, 20, LARGE_HASH_MIN_SHIFT, &shift, &mask, 0, 0);
	ASSERT_NE(nullptr, t);
	EXPECT_EQ(warnings + 1, vemro_host_warn_count());
	EXPECT_EQ(12u, shift);
	EXPECT_EQ(0xfffu, mask);
	free_pages_exact(t, 8UL << 12);
}

TEST_F(LargeHash, FailuresHalveTheTableThenStop)
{
	nr_kernel_pages = nr_all_pages = 65536;
	hashdist = 1;
	/* The first attempt fails: half the table is taken. */
	vemro_host_alloc_fail_after(0);
	unsigned int shift = 0;
	void *t = alloc_large_system_hash("h", 8, 1000, 14, 0, &shift, nullptr, 0, 0);
	ASSERT_NE(nullptr, t);
	EXPECT_EQ(9u, shift);
	EXPECT_NE(std::string::npos, std::string(vemro_host_printk_log())
					     .find("h hash table entries: 512 (order: 0, 4096 bytes, vmalloc)\n"));
	vfree(t);

	/* A single page that fails stops the system. */
	EXPECT_DEATH(
		{
			vemro_host_alloc_fail_after(0);
			alloc_large_system_hash("dead", 8, 512, 14, 0, nullptr, nullptr, 0, 0);
		},
		"Failed to allocate dead hash table");
}
