/*
 * The unmap gather's arithmetic: how many pages it holds before it must
 * be flushed, how its batches are reused after a flush, when it flushes
 * the whole address space, and the stride it flushes with.
 */
#include <vtest.h>
#include <vemro/tlb.h>
#include <vemro/gfp.h>
#include "user_space.h"

VTEST(mmu_gather, the_batches_hold_8_then_19_pages_of_510)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);
	struct page *page = alloc_page(GFP_KERNEL);
	VASSERT_TRUE(page != nullptr);

	constexpr unsigned long capacity = MMU_GATHER_BUNDLE + MAX_GATHER_BATCH_COUNT * MAX_GATHER_BATCH;
	static_assert(capacity == 9698);
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, us.mm, 0x400000, 0x800000);
	VEXPECT_EQ(1, atomic_read(&us.mm->tlb_flush_pending));
	VEXPECT_EQ(8u, tlb.local.max);

	/* The same page over and over: each entry holds a reference the flush drops. */
	for (int round = 0; round < 2; round++) {
		page_ref_add(page, (int)capacity);
		unsigned long added = 0;
		bool full = false;
		while (!full && added < capacity + 1) {
			full = __tlb_remove_page_size(&tlb, page, 4096);
			added++;
		}
		VEXPECT_EQ(capacity, added) << "round " << round;
		VEXPECT_EQ((unsigned)MAX_GATHER_BATCH_COUNT, tlb.batch_count) << "round " << round;
		VEXPECT_EQ(510u, tlb.active->max) << "round " << round;
		tlb_flush_mmu(&tlb);
		/* The pages are released; the extra batches stay for the next round. */
		VEXPECT_EQ(1, page_ref_count(page)) << "round " << round;
		VEXPECT_TRUE(tlb.active == &tlb.local);
		VEXPECT_EQ(0u, tlb.local.nr);
		VEXPECT_TRUE(tlb.local.next != nullptr);
	}
	tlb_finish_mmu(&tlb, 0x400000, 0x800000);
	VEXPECT_TRUE(tlb.local.next == nullptr);
	VEXPECT_EQ(0, atomic_read(&us.mm->tlb_flush_pending));
	__free_pages(page, 0);
}

VTEST(mmu_gather, the_whole_space_is_flushed_for_exit_or_a_parallel_gather)
{
	user_space us;
	VASSERT_TRUE(us.mm != nullptr);

	static const struct {
		unsigned long start, end;
		bool fullmm;
	} ranges[] = {
		{0, ~0UL, true},
		{0, 0x1000, false},
		{0x1000, ~0UL, false},
		{0x400000, 0x800000, false},
	};
	for (const auto &r : ranges) {
		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, us.mm, r.start, r.end);
		VEXPECT_EQ(r.fullmm, (bool)tlb.fullmm) << r.start << "-" << r.end;
		/* Nothing cleared yet: an empty range (a full one is all ones). */
		VEXPECT_EQ(r.fullmm ? ~0UL : 0UL, tlb.end) << r.start << "-" << r.end;
		tlb_finish_mmu(&tlb, r.start, r.end);
	}

	/* Two gathers at once: the first to finish cannot trust its range. */
	struct mmu_gather a, b;
	tlb_gather_mmu(&a, us.mm, 0x400000, 0x500000);
	tlb_gather_mmu(&b, us.mm, 0x600000, 0x700000);
	VEXPECT_EQ(2, atomic_read(&us.mm->tlb_flush_pending));
	tlb_finish_mmu(&a, 0x400000, 0x500000);
	VEXPECT_TRUE(a.fullmm);
	tlb_finish_mmu(&b, 0x600000, 0x700000);
	VEXPECT_FALSE(b.fullmm);
	VEXPECT_EQ(0, atomic_read(&us.mm->tlb_flush_pending));
}

VTEST(mmu_gather, the_flush_stride_is_the_smallest_level_cleared)
{
	static const struct {
		bool ptes, pmds, puds, p4ds;
		unsigned int shift;
	} cases[] = {
		{false, false, false, false, 12}, {true, true, true, true, 12}, {false, true, true, false, 21},
		{false, false, true, true, 30},	  {false, false, false, true, 39},
	};
	for (const auto &c : cases) {
		struct mmu_gather tlb = {};
		tlb.cleared_ptes = c.ptes;
		tlb.cleared_pmds = c.pmds;
		tlb.cleared_puds = c.puds;
		tlb.cleared_p4ds = c.p4ds;
		VEXPECT_EQ(c.shift, tlb_get_unmap_shift(&tlb)) << c.ptes << c.pmds << c.puds << c.p4ds;
	}

	/* The range only widens. */
	struct mmu_gather tlb = {};
	tlb.start = ~0UL;
	tlb.end = 0;
	tlb_flush_range_add(&tlb, 0x5000, 0x1000);
	tlb_flush_range_add(&tlb, 0x2000, 0x1000);
	tlb_flush_range_add(&tlb, 0x3000, 0x1000);
	VEXPECT_EQ(0x2000UL, tlb.start);
	VEXPECT_EQ(0x6000UL, tlb.end);
}
