/*
 * Gathering what an unmap frees: the pages whose entries were cleared and
 * the range whose TLB entries must go. Everything is freed only after the
 * flush, so no CPU can still reach a freed page through a stale entry.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mm_struct.h>

struct page;

#define MMU_GATHER_BUNDLE 8
/* An extra batch fills one page; at most this many of them bound the work between flushes. */
#define MAX_GATHER_BATCH_COUNT 19

struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct page *pages[0];
};
#define MAX_GATHER_BATCH ((4096 - sizeof(struct mmu_gather_batch)) / sizeof(void *))
static_assert(MAX_GATHER_BATCH == 510, "an extra batch is one page");

struct mmu_gather {
	struct mm_struct *mm;
	void *batch;
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
};

__BEGIN_DECLS
void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, unsigned long start, unsigned long end);
void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long start, unsigned long end);
void tlb_flush_mmu(struct mmu_gather *tlb);
/* Adds a page whose entry was cleared: true when the gather is full and must be flushed first. */
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);
__END_DECLS

static inline void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	if (__tlb_remove_page_size(tlb, page, 4096))
		tlb_flush_mmu(tlb);
}

/* Widens the range to flush by [address, address + size). */
static inline void tlb_flush_range_add(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + size > tlb->end)
		tlb->end = address + size;
}

static inline unsigned int tlb_get_unmap_shift(const struct mmu_gather *tlb)
{
	if (tlb->cleared_ptes)
		return 12;
	if (tlb->cleared_pmds)
		return 21;
	if (tlb->cleared_puds)
		return 30;
	if (tlb->cleared_p4ds)
		return 39;
	return 12;
}
