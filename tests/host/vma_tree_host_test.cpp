/*
 * The range tree of an address space against a plain model: random
 * ranges, some growing down with their guard gap, are linked and
 * unlinked, and after each change the stored gaps are checked and both
 * free-range searches are compared with a walk of the sorted list. Last,
 * the arithmetic of the two layout bases.
 */
#include <cstdlib>
#include <random>
#include <vector>
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/sched.h>
#include <vemro/errno.h>

namespace {

constexpr unsigned long UNIVERSE_PAGES = 1024;

struct tree_fixture : ::testing::Test {
	struct mm_struct *mm;
	std::vector<struct vm_area_struct *> vmas;
	struct mm_struct *saved_mm;
	unsigned long saved_guard;

	void SetUp() override
	{
		mm = (struct mm_struct *)calloc(1, sizeof(*mm));
		mm->mm_rb = RB_ROOT;
		saved_mm = current->mm;
		current->mm = mm;
		saved_guard = stack_guard_gap;
		stack_guard_gap = 3 * PAGE_SIZE;
	}
	void TearDown() override
	{
		current->mm = saved_mm;
		stack_guard_gap = saved_guard;
		for (auto *v : vmas)
			free(v);
		free(mm);
	}

	/* Links [start, end) (in pages) where the tree says it goes; false when it overlaps. */
	bool add(unsigned long start, unsigned long end, bool grows_down)
	{
		struct rb_node **link = &mm->mm_rb.rb_node, *parent = nullptr;
		struct vm_area_struct *prev = nullptr;

		start *= PAGE_SIZE;
		end *= PAGE_SIZE;
		while (*link) {
			struct vm_area_struct *v = rb_entry(*link, struct vm_area_struct, vm_rb);
			parent = *link;
			if (v->vm_end <= start) {
				prev = v;
				link = &parent->rb_right;
			} else if (v->vm_start >= end) {
				link = &parent->rb_left;
			} else {
				return false;
			}
		}
		auto *vma = (struct vm_area_struct *)calloc(1, sizeof(struct vm_area_struct));
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_mm = mm;
		vma->vm_flags = VM_READ | VM_WRITE | (grows_down ? VM_GROWSDOWN : 0);
		vma_link(mm, vma, prev, link, parent);
		vmacache_invalidate(mm);
		vmas.push_back(vma);
		return true;
	}

	void remove(size_t i)
	{
		struct vm_area_struct *vma = vmas[i], *prev = vma->vm_prev, *next = vma->vm_next;

		__vma_rb_erase(vma, &mm->mm_rb);
		if (prev)
			prev->vm_next = next;
		else
			mm->mmap = next;
		if (next) {
			next->vm_prev = prev;
			vma_gap_update(next);
		} else {
			mm->highest_vm_end = prev ? vm_end_gap(prev) : 0;
		}
		mm->map_count--;
		vmacache_invalidate(mm);
		free(vma);
		vmas.erase(vmas.begin() + i);
	}

	/* The free gaps in address order, guards counted as used, the last one open-ended. */
	std::vector<std::pair<unsigned long, unsigned long>> gaps() const
	{
		std::vector<std::pair<unsigned long, unsigned long>> out;
		unsigned long start = 0;
		for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
			unsigned long end = vm_start_gap(v);
			out.push_back({start, end > start ? end : start});
			start = vm_end_gap(v);
		}
		out.push_back({start, ~0UL});
		return out;
	}

	/* What a search for @info should answer, from the gaps alone. */
	long model(const struct vm_unmapped_area_info &info) const
	{
		unsigned long length = info.length + info.align_mask;
		if (length < info.length || info.high_limit < length || info.low_limit > info.high_limit - length)
			return -ENOMEM;
		unsigned long high = info.high_limit - length, low = info.low_limit + length;
		auto g = gaps();

		if (!(info.flags & VM_UNMAPPED_AREA_TOPDOWN)) {
			for (auto [s, e] : g) {
				if (s > high)
					break;
				if (e >= low && e > s && e - s >= length) {
					unsigned long a = s < info.low_limit ? info.low_limit : s;
					return (long)(a + ((info.align_offset - a) & info.align_mask));
				}
			}
			return -ENOMEM;
		}
		for (auto it = g.rbegin(); it != g.rend(); ++it) {
			auto [s, e] = *it;
			if (s > high)
				continue;
			if (e > info.high_limit)
				e = info.high_limit;
			if (e < low)
				break;
			if (e >= s && e - s >= length) {
				unsigned long a = e - info.length;
				return (long)(a - ((a - info.align_offset) & info.align_mask));
			}
		}
		return -ENOMEM;
	}
};

} // namespace

TEST_F(tree_fixture, searches_agree_with_the_model_through_links_and_unlinks)
{
	std::mt19937_64 rng(20);
	auto pick = [&](unsigned long n) { return (unsigned long)(rng() % n); };
	int searches = 0, found = 0;

	for (int step = 0; step < 600; step++) {
		if (vmas.size() > 40 || (!vmas.empty() && pick(3) == 0)) {
			remove(pick(vmas.size()));
		} else {
			unsigned long start = 1 + pick(UNIVERSE_PAGES - 40);
			add(start, start + 1 + pick(24), pick(4) == 0);
		}
		ASSERT_TRUE(validate_mm_tree(mm)) << "step " << step;

		for (int q = 0; q < 20; q++) {
			struct vm_unmapped_area_info info = {};
			info.flags = pick(2) ? VM_UNMAPPED_AREA_TOPDOWN : 0;
			info.length = (1 + pick(48)) * PAGE_SIZE;
			info.low_limit = pick(UNIVERSE_PAGES / 2) * PAGE_SIZE;
			info.high_limit = (UNIVERSE_PAGES / 2 + pick(UNIVERSE_PAGES)) * PAGE_SIZE;
			if (pick(3) == 0) {
				info.align_mask = ((PAGE_SIZE << pick(5)) - 1) & PAGE_MASK;
				info.align_offset = pick(8) * PAGE_SIZE;
			}
			long want = model(info);
			long got = (long)vm_unmapped_area(&info);
			ASSERT_EQ(want, got) << "step " << step << " length " << info.length << " limits " << info.low_limit
					     << ".." << info.high_limit << " mask " << info.align_mask
					     << (info.flags ? " top-down" : " bottom-up");
			searches++;
			found += want >= 0;
		}
	}
	/* The cases were not all trivial answers. */
	EXPECT_GT(found, searches / 4);
	EXPECT_LT(found, searches);
}

TEST_F(tree_fixture, lookups_find_the_range_at_or_above)
{
	ASSERT_TRUE(add(10, 20, false));
	ASSERT_TRUE(add(30, 40, true));
	ASSERT_FALSE(add(15, 35, false));
	const struct {
		unsigned long page;
		long start; /* -1: none */
	} cases[] = {{0, 10}, {10, 10}, {19, 10}, {20, 30}, {39, 30}, {40, -1}};
	for (const auto &c : cases) {
		struct vm_area_struct *prev = nullptr;
		struct vm_area_struct *v = find_vma_prev(mm, c.page * PAGE_SIZE, &prev);
		EXPECT_EQ(c.start, v ? (long)(v->vm_start / PAGE_SIZE) : -1) << c.page;
		/* The one before is the last range ending at or below the address. */
		if (c.start == 30 || c.start == -1) {
			EXPECT_EQ(c.start == 30 ? 10UL : 30UL, prev ? prev->vm_start / PAGE_SIZE : 0) << c.page;
		}
	}
	/* The stack range's guard is counted as used by the gap above the last range. */
	EXPECT_EQ(40 * PAGE_SIZE, mm->highest_vm_end);
	EXPECT_EQ(27 * PAGE_SIZE, vm_start_gap(find_vma(mm, 30 * PAGE_SIZE)));
}

TEST(mmap_layout, bases_follow_the_clamped_gap)
{
	constexpr unsigned long TS = 0x7ffffffff000UL, MB = 1UL << 20;
	const struct {
		unsigned long rnd, gap, pad, want;
	} cases[] = {
		/* An 8 MiB stack limit is raised to the 128 MiB floor. */
		{0, 8 * MB, 0, TS - 128 * MB},
		/* The pad counts before the clamp. */
		{0, 8 * MB, 200 * MB, TS - 208 * MB},
		/* An unlimited stack is held at five sixths of the space. */
		{0, ~0UL, 0, (TS - (TS / 6) * 5 + PAGE_SIZE - 1) & PAGE_MASK},
		/* A pad that would wrap the sum is left out. */
		{0, ~0UL - 10, 100, (TS - (TS / 6) * 5 + PAGE_SIZE - 1) & PAGE_MASK},
		/* The random shift goes down, after the clamp. */
		{0x1234000, 8 * MB, 0, TS - 128 * MB - 0x1234000},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.want, mmap_base_topdown(c.rnd, TS, c.gap, c.pad)) << c.gap << " " << c.pad;

	/* The legacy base: a third of the space, page-aligned upwards, then the shift. */
	EXPECT_EQ(0x2aaaaaaab000UL, mmap_base_legacy(0, TS));
	EXPECT_EQ(0x2aaaaaaab000UL + 0x5000, mmap_base_legacy(0x5000, TS));
	EXPECT_EQ(0x55555000UL, mmap_base_legacy(0, 0xffffe000UL));
}
