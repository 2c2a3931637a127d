/*
 * The boot-time allocator on crafted region tables: each test installs
 * small arrays of its own and puts the real tables back afterwards. Host
 * addresses are their own physical addresses (direct-map offset 0), so only
 * tests that own a buffer use the direct-map forms.
 */
#include <vtest.h>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>
#include <vemro/memblock.h>
#include <vemro/kernel.h>
#include "shim/printk_shim.h"
#include "warn_hook.h"

extern "C" char _end[];
extern "C" unsigned long page_offset_base;

namespace {

constexpr phys_addr_t K = 1024, M = K * K, G = M * K;

struct rgn {
	phys_addr_t base, size;
	int nid;
	int flags;
	bool operator==(const rgn &o) const
	{
		return base == o.base && size == o.size && nid == o.nid && flags == o.flags;
	}
};

std::ostream &operator<<(std::ostream &os, const rgn &r)
{
	return os << "[" << std::hex << r.base << "+" << r.size << std::dec << " nid " << r.nid
		  << " flags " << r.flags << "]";
}

class memblock_tables : public ::testing::Test {
protected:
	static constexpr unsigned long CAP = 16;
	struct memblock saved;
	unsigned long saved_offset;
	memblock_region mem[CAP], res[CAP];

	void SetUp() override
	{
		saved = memblock;
		/* Host addresses are physical addresses here. */
		saved_offset = page_offset_base;
		page_offset_base = 0;
		install(CAP);
		movable_node_enabled = false;
		vemro_host_printk_clear();
	}
	void TearDown() override
	{
		memblock = saved;
		page_offset_base = saved_offset;
		movable_node_enabled = false;
	}
	void install(unsigned long cap)
	{
		mem[0] = {0, 0, MEMBLOCK_NONE, MAX_NUMNODES};
		res[0] = {0, 0, MEMBLOCK_NONE, MAX_NUMNODES};
		memblock.memory = {1, cap, 0, mem, "memory"};
		memblock.reserved = {1, cap, 0, res, "reserved"};
		memblock.bottom_up = false;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	}
	static std::vector<rgn> table(const memblock_type &t)
	{
		std::vector<rgn> v;
		for (unsigned long i = 0; i < t.cnt; i++)
			v.push_back({t.regions[i].base, t.regions[i].size, t.regions[i].nid, t.regions[i].flags});
		return v;
	}
	static phys_addr_t sum(const memblock_type &t)
	{
		phys_addr_t s = 0;
		for (unsigned long i = 0; i < t.cnt; i++)
			s += t.regions[i].size;
		return s;
	}
	/* Free ranges, in the walk's order. */
	static std::vector<std::pair<phys_addr_t, phys_addr_t>> free_ranges(bool reverse, int flags = 0)
	{
		std::vector<std::pair<phys_addr_t, phys_addr_t>> v;
		phys_addr_t s, e;
		u64 i;
		if (reverse) {
			for_each_free_mem_range_reverse(i, NUMA_NO_NODE, (enum memblock_flags)flags, &s, &e, nullptr)
				v.push_back({s, e});
		} else {
			for_each_free_mem_range(i, NUMA_NO_NODE, (enum memblock_flags)flags, &s, &e, nullptr)
				v.push_back({s, e});
		}
		return v;
	}
};

constexpr int N = MAX_NUMNODES;

TEST_F(memblock_tables, add_inserts_only_uncovered_pieces_and_merges_equal_neighbours)
{
	ASSERT_EQ(0, memblock_add_node(0x4000, 0x2000, 1));
	ASSERT_EQ(0, memblock_add_node(0x8000, 0x1000, 1));
	/* Overlaps both and the gap between: only [0x2000,0x4000), [0x6000,0x8000), [0x9000,0xa000) are new. */
	size_t warns = host_warn_count();
	ASSERT_EQ(0, memblock_add_node(0x2000, 0x8000, 1));
	EXPECT_EQ(warns, host_warn_count());
	EXPECT_EQ((std::vector<rgn>{{0x2000, 0x8000, 1, 0}}), table(memblock.memory));
	EXPECT_EQ(0x8000u, memblock.memory.total_size);

	/* The same range again changes nothing. */
	ASSERT_EQ(0, memblock_add_node(0x2000, 0x8000, 1));
	EXPECT_EQ((std::vector<rgn>{{0x2000, 0x8000, 1, 0}}), table(memblock.memory));

	/* Touching with other flags: two regions; with equal ones: merged. */
	ASSERT_EQ(0, memblock_add_range(&memblock.memory, 0xa000, 0x1000, 1, MEMBLOCK_NOMAP));
	ASSERT_EQ(0, memblock_add_node(0x1000, 0x1000, 1));
	EXPECT_EQ((std::vector<rgn>{{0x1000, 0x9000, 1, 0}, {0xa000, 0x1000, 1, MEMBLOCK_NOMAP}}),
		  table(memblock.memory));
	EXPECT_EQ(sum(memblock.memory), memblock.memory.total_size);
}

TEST_F(memblock_tables, overlapping_add_keeps_the_existing_regions_node_and_warns_for_the_mismatch)
{
	ASSERT_EQ(0, memblock_add_node(0x5000, 0x1000, 2));
	size_t warns = host_warn_count();
	ASSERT_EQ(0, memblock_add_node(0x4000, 0x3000, 3));
	/* The region after the first new piece has another node: one warning. */
	EXPECT_EQ(warns + 1, host_warn_count());
	EXPECT_EQ((std::vector<rgn>{{0x4000, 0x1000, 3, 0}, {0x5000, 0x1000, 2, 0}, {0x6000, 0x1000, 3, 0}}),
		  table(memblock.memory));
}

TEST_F(memblock_tables, sizes_are_cut_at_the_top_of_the_address_space)
{
	ASSERT_EQ(0, memblock_add(PHYS_ADDR_MAX - 0xfff, 0x10000));
	EXPECT_EQ((std::vector<rgn>{{PHYS_ADDR_MAX - 0xfff, 0xfff, N, 0}}), table(memblock.memory));
	/* A reserved range reaching the top, removed again as a whole. */
	ASSERT_EQ(0, memblock_reserve(0x1000, PHYS_ADDR_MAX));
	EXPECT_EQ(PHYS_ADDR_MAX - 0x1000, memblock.reserved.total_size);
	ASSERT_EQ(0, memblock_free(0, PHYS_ADDR_MAX));
	EXPECT_EQ((std::vector<rgn>{{0, 0, N, 0}}), table(memblock.reserved));
	/* A zero size is a no-op that succeeds. */
	EXPECT_EQ(0, memblock_add(0x1000, 0));
	EXPECT_EQ(1u, memblock.memory.cnt);
}

TEST_F(memblock_tables, removing_splits_regions_and_an_emptied_table_keeps_its_placeholder)
{
	ASSERT_EQ(0, memblock_add(0x10000, 0x10000));
	ASSERT_EQ(0, memblock_remove(0x14000, 0x4000));
	EXPECT_EQ((std::vector<rgn>{{0x10000, 0x4000, N, 0}, {0x18000, 0x8000, N, 0}}), table(memblock.memory));
	EXPECT_EQ(0xc000u, memblock.memory.total_size);
	/* A range across both ends and the hole. */
	ASSERT_EQ(0, memblock_remove(0x12000, 0xc000));
	EXPECT_EQ((std::vector<rgn>{{0x10000, 0x2000, N, 0}, {0x1e000, 0x2000, N, 0}}), table(memblock.memory));
	ASSERT_EQ(0, memblock_remove(0, PHYS_ADDR_MAX));
	EXPECT_EQ((std::vector<rgn>{{0, 0, N, 0}}), table(memblock.memory));
	EXPECT_EQ(0u, memblock.memory.total_size);
	/* And the next add fills the placeholder. */
	ASSERT_EQ(0, memblock_add_node(0x3000, 0x1000, 0));
	EXPECT_EQ((std::vector<rgn>{{0x3000, 0x1000, 0, 0}}), table(memblock.memory));
}

TEST_F(memblock_tables, flags_and_nodes_are_set_on_the_isolated_part_only)
{
	ASSERT_EQ(0, memblock_add(0x100000, 0x100000));
	ASSERT_EQ(0, memblock_mark_hotplug(0x140000, 0x40000));
	ASSERT_EQ(0, memblock_set_node(0x100000, 0x80000, &memblock.memory, 0));
	EXPECT_EQ((std::vector<rgn>{{0x100000, 0x40000, 0, 0},
				    {0x140000, 0x40000, 0, MEMBLOCK_HOTPLUG},
				    {0x180000, 0x80000, N, 0}}),
		  table(memblock.memory));
	ASSERT_EQ(0, memblock_clear_hotplug(0, PHYS_ADDR_MAX));
	EXPECT_EQ((std::vector<rgn>{{0x100000, 0x80000, 0, 0}, {0x180000, 0x80000, N, 0}}),
		  table(memblock.memory));

	unsigned long s, e;
	EXPECT_EQ(0, memblock_search_pfn_nid(0x120, &s, &e));
	EXPECT_EQ(0x100u, s);
	EXPECT_EQ(0x180u, e);
	EXPECT_EQ(-1, memblock_search_pfn_nid(0x200, &s, &e));
	EXPECT_EQ(0x100000u, memblock_start_of_DRAM());
	EXPECT_EQ(0x200000u, memblock_end_of_DRAM());
	EXPECT_TRUE(memblock_is_region_memory(0x110000, 0x10000));
	EXPECT_FALSE(memblock_is_region_memory(0x170000, 0x20000));
}

TEST_F(memblock_tables, free_ranges_walk_both_ways_and_skip_nomap_and_movable_hotplug_memory)
{
	ASSERT_EQ(0, memblock_add(0x1000, 0xf000));
	ASSERT_EQ(0, memblock_add(0x20000, 0x10000));
	ASSERT_EQ(0, memblock_reserve(0x4000, 0x2000));
	ASSERT_EQ(0, memblock_reserve(0xe000, 0x13000));
	using R = std::vector<std::pair<phys_addr_t, phys_addr_t>>;
	EXPECT_EQ((R{{0x1000, 0x4000}, {0x6000, 0xe000}, {0x21000, 0x30000}}), free_ranges(false));
	EXPECT_EQ((R{{0x21000, 0x30000}, {0x6000, 0xe000}, {0x1000, 0x4000}}), free_ranges(true));

	ASSERT_EQ(0, memblock_mark_nomap(0x28000, 0x8000));
	EXPECT_EQ((R{{0x1000, 0x4000}, {0x6000, 0xe000}, {0x21000, 0x28000}}), free_ranges(false));
	EXPECT_EQ((R{{0x1000, 0x4000}, {0x6000, 0xe000}, {0x21000, 0x28000}, {0x28000, 0x30000}}),
		  free_ranges(false, MEMBLOCK_NOMAP));

	ASSERT_EQ(0, memblock_mark_hotplug(0x1000, 0xf000));
	movable_node_enabled = true;
	EXPECT_EQ((R{{0x21000, 0x28000}}), free_ranges(false));
	EXPECT_EQ((R{{0x21000, 0x28000}}), free_ranges(true));
}

TEST_F(memblock_tables, search_is_top_down_aligned_and_never_in_the_first_page)
{
	ASSERT_EQ(0, memblock_add(0, 0x100000));
	ASSERT_EQ(0, memblock_reserve(0xf0000, 0x10000));
	EXPECT_EQ(0xe0000u, memblock_find_in_range(0, 0, 0x10000, 0x10000));
	EXPECT_EQ(0xef000u, memblock_find_in_range(0, 0, 0x1000, 0x1000));
	/* The end limit applies; 1 means the current limit as well. */
	EXPECT_EQ(0x7f000u, memblock_find_in_range(0, 0x80000, 0x1000, 0x1000));
	memblock_set_current_limit(0x40000);
	EXPECT_EQ(0x3f000u, memblock_find_in_range(0, MEMBLOCK_ALLOC_KASAN, 0x1000, 0x1000));
	memblock_set_current_limit(MEMBLOCK_ALLOC_ANYWHERE);
	/* Only the first page is left: nothing, and 0 says so. */
	ASSERT_EQ(0, memblock_reserve(0x1000, 0xef000));
	EXPECT_EQ(0u, memblock_find_in_range(0, 0, 0x1000, 0x1000));
	EXPECT_EQ(0u, memblock_phys_alloc_range(0x1000, 0x1000, 0, 0));
}

TEST_F(memblock_tables, bottom_up_starts_above_the_image_and_falls_back_with_a_warning)
{
	phys_addr_t image_end = (phys_addr_t)(unsigned long)_end;
	phys_addr_t base = ALIGN(image_end, 2 * M) - 2 * M;

	ASSERT_EQ(0, memblock_add(base, 8 * M));
	memblock_set_bottom_up(true);
	phys_addr_t a = memblock_find_in_range(0, 0, 4096, 4096);
	EXPECT_EQ(ALIGN(image_end, 4096), a);
	/* Only room below the image end: top-down is used after one warning. */
	ASSERT_EQ(0, memblock_reserve(ALIGN(image_end, 4096), base + 8 * M - ALIGN(image_end, 4096)));
	size_t warns = host_warn_count_prefix("memblock: bottom-up allocation failed");
	a = memblock_find_in_range(0, 0, 4096, 4096);
	EXPECT_LT(a, image_end);
	EXPECT_GE(a, base);
	EXPECT_LE(host_warn_count_prefix("memblock: bottom-up allocation failed"), warns + 1);
	EXPECT_GE(host_warn_count_prefix("memblock: bottom-up allocation failed"), 1u);
}

TEST_F(memblock_tables, allocations_reserve_what_they_find_and_fall_back_across_nodes)
{
	ASSERT_EQ(0, memblock_add_node(0x100000, 0x100000, 0));
	ASSERT_EQ(0, memblock_add_node(0x200000, 0x100000, 1));
	/* Node 0 is full: a node-0 request lands on node 1 unless exact. */
	ASSERT_EQ(0, memblock_reserve(0x100000, 0x100000));
	EXPECT_EQ(0x2ff000u, memblock_phys_alloc_try_nid(0x1000, 0x1000, 0));
	EXPECT_TRUE(memblock_is_reserved(0x2ff000));
	EXPECT_TRUE(memblock_is_region_reserved(0x2ff800, 0x100));
	EXPECT_EQ(0u, memblock_alloc_range_nid(0x1000, 0x1000, 0, 0, 0, true));
	/* A lower limit that cannot be met, through the direct-map form: retried from 0 would need a buffer. */
	EXPECT_EQ(0u, memblock_alloc_range_nid(0x1000, 0x1000, 0x300000, 0, NUMA_NO_NODE, false));
	/* An alignment of 0 is reported and becomes 64. */
	size_t warns = host_warn_count();
	phys_addr_t a = memblock_phys_alloc_range(100, 0, 0, 0);
	EXPECT_EQ(warns + 1, host_warn_count());
	EXPECT_EQ(0u, a % 64);
	EXPECT_NE(0u, a);
}

TEST_F(memblock_tables, a_lower_limit_that_cannot_be_met_is_retried_from_zero)
{
	static char buf[64 * 1024] __attribute__((aligned(4096)));
	phys_addr_t pa = (phys_addr_t)(unsigned long)buf;

	__builtin_memset(buf, 0x5a, sizeof(buf));
	ASSERT_EQ(0, memblock_add(pa, sizeof(buf)));
	void *p = memblock_alloc_try_nid(4096, 4096, pa + sizeof(buf), MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
	ASSERT_EQ((void *)(buf + sizeof(buf) - 4096), p);
	for (int i = 0; i < 4096; i++)
		ASSERT_EQ(0, ((char *)p)[i]) << i;
	/* The raw form does not clear. */
	void *q = memblock_alloc_try_nid_raw(4096, 4096, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
	ASSERT_EQ((void *)(buf + sizeof(buf) - 8192), q);
	EXPECT_EQ(0x5a, ((char *)q)[0]);
}

TEST_F(memblock_tables, a_memory_limit_keeps_the_first_bytes_of_memory)
{
	ASSERT_EQ(0, memblock_add(0, 640 * K));
	ASSERT_EQ(0, memblock_add(1 * M, 4 * G - 1 * M));
	ASSERT_EQ(0, memblock_reserve(2 * G, 4096));
	memblock_enforce_memory_limit(1 * G);
	EXPECT_EQ((std::vector<rgn>{{0, 640 * K, N, 0}, {1 * M, 1 * G + 384 * K - 1 * M, N, 0}}),
		  table(memblock.memory));
	EXPECT_EQ((std::vector<rgn>{{0, 0, N, 0}}), table(memblock.reserved));
	/* A limit beyond the memory does nothing. */
	memblock_enforce_memory_limit(8 * G);
	EXPECT_EQ(2u, memblock.memory.cnt);
}

TEST_F(memblock_tables, capping_keeps_memory_that_must_stay_unmapped)
{
	ASSERT_EQ(0, memblock_add(0x100000, 0x100000));
	ASSERT_EQ(0, memblock_add(0x300000, 0x100000));
	ASSERT_EQ(0, memblock_mark_nomap(0x380000, 0x80000));
	ASSERT_EQ(0, memblock_reserve(0x390000, 0x1000));
	memblock_mem_limit_remove_map(0x80000);
	EXPECT_EQ((std::vector<rgn>{{0x100000, 0x80000, N, 0}, {0x380000, 0x80000, N, MEMBLOCK_NOMAP}}),
		  table(memblock.memory));
	EXPECT_EQ((std::vector<rgn>{{0, 0, N, 0}}), table(memblock.reserved));
}

TEST_F(memblock_tables, trimming_cuts_partial_pages_and_sizes_count_whole_pages)
{
	ASSERT_EQ(0, memblock_add(0x1800, 0x9e400));	/* [0x1800, 0x9fc00) */
	ASSERT_EQ(0, memblock_add(0xa0800, 0x400));	/* no whole page */
	EXPECT_EQ(0x9d000u, memblock_mem_size(~0UL));	/* the partial region adds nothing */
	EXPECT_EQ(0x9000u, memblock_mem_size(0xb));
	memblock_trim_memory(4096);
	EXPECT_EQ((std::vector<rgn>{{0x2000, 0x9d000, N, 0}}), table(memblock.memory));
	EXPECT_EQ(0x9d000u, memblock.memory.total_size);
}

TEST_F(memblock_tables, hand_over_blocks_are_naturally_aligned_and_frame_0_takes_the_largest_order)
{
	struct {
		unsigned long start, end;
		std::vector<unsigned int> orders;
	} cases[] = {
		{0x201, 0x400, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
		{0, 0x800, {10, 10}},
		{0, 5, {2, 0}},
		{0x400, 0x401, {0}},
		{0x3ff, 0x1000, {0, 10, 10, 10}},
	};
	for (auto &c : cases) {
		std::vector<unsigned int> got;
		for (unsigned long pfn = c.start; pfn < c.end;) {
			unsigned int order = memblock_block_order(pfn, c.end);
			ASSERT_EQ(0u, pfn & ((1UL << order) - 1)) << "block at " << pfn << " not aligned";
			got.push_back(order);
			pfn += 1UL << order;
		}
		EXPECT_EQ(c.orders, got) << "range " << std::hex << c.start << "-" << c.end;
	}
}

TEST_F(memblock_tables, the_debug_dump_lists_both_tables)
{
	ASSERT_EQ(0, memblock_add_node(0x1000, 0x1000, 3));
	ASSERT_EQ(0, memblock_reserve(0x1000, 0x800));
	__memblock_dump_all();
	std::string log = vemro_host_printk_log();
	EXPECT_NE(std::string::npos, log.find("MEMBLOCK configuration:"));
	EXPECT_NE(std::string::npos, log.find(" memory.cnt  = 0x1"));
	EXPECT_NE(std::string::npos, log.find(" on node 3 flags: 0x0"));
	EXPECT_NE(std::string::npos, log.find(" reserved.cnt  = 0x1"));
}

/* Sticky state (resizing allowed, mirrored memory seen) stays in a child process. */
[[noreturn]] void fill_then_double(void)
{
	static memblock_region big[INIT_MEMBLOCK_REGIONS];
	big[0] = {0, 0, MEMBLOCK_NONE, MAX_NUMNODES};
	memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, big, "memory"};
	for (phys_addr_t i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		if (memblock_add(0x10000 + i * 0x2000, 0x1000))
			_exit(2);
	int before = memblock_add(0x1000000, 0x1000);
	unsigned long cnt = memblock.memory.cnt;
	memblock_allow_resize();
	int after = memblock_add(0x1000000, 0x1000);
	bool ok = before == -ENOMEM && cnt == 128 && after == 0 && memblock.memory.cnt == 129 &&
		  memblock.memory.max == 256 && memblock.memory.regions != big &&
		  memblock.memory.regions[128].base == 0x1000000 && memblock.memory.regions[0].base == 0x10000;
	_exit(ok ? 0 : 1);
}

TEST_F(memblock_tables, the_129th_region_needs_resizing_and_then_doubles_the_array)
{
	EXPECT_EXIT(fill_then_double(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void exhaust_mirror(void)
{
	memblock_add(0x100000, 0x100000);
	memblock_mark_mirror(0x100000, 0x1000);
	memblock_reserve(0x100000, 0x1000);
	vemro_host_printk_clear();
	phys_addr_t a = memblock_phys_alloc_range(0x1000, 0x1000, 0, 0);
	std::string log = vemro_host_printk_log();
	bool warned = log.find("Could not allocate ") != std::string::npos &&
		      log.find(" bytes of mirrored memory") != std::string::npos;
	_exit(a == 0x1ff000 && warned ? 0 : 1);
}

TEST_F(memblock_tables, exhausted_mirrored_memory_falls_back_to_ordinary_memory)
{
	EXPECT_EXIT(exhaust_mirror(), ::testing::ExitedWithCode(0), "");
}

} // namespace
