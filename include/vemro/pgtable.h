/*
 * Walking and filling page tables of an address space: allocation of the
 * missing levels, reports of corrupt entries, and a walk that calls a
 * function on every leaf entry of a range.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mm_struct.h>
#include <vemro/mm.h>
#include <asm/pgtable.h>

typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);

__BEGIN_DECLS
/*
 * A zeroed table for an empty entry, installed under the address space's
 * page-table lock (a racing installer wins, the spare page is freed).
 * 0 or -ENOMEM. May sleep.
 */
int __pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc_kernel(pmd_t *pmd);

/* Report a corrupt entry and clear it. */
void pgd_clear_bad(pgd_t *pgd);
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);

/*
 * Builds any missing tables over [addr, addr + size) of the kernel's
 * address space and calls fn on each leaf entry in address order: 0,
 * -ENOMEM, or fn's first error. May sleep.
 */
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
			void *data);
__END_DECLS

/* The next boundary of a level's entries after addr (size: 2 MiB, 1 GiB, 512 GiB), or end. */
static inline unsigned long pgtable_level_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);

	/* Compared less one, so a boundary that wraps to 0 counts as the top. */
	return boundary - 1 < end - 1 ? boundary : end;
}

/* The split lock of the last-level table @pmd points to. */
static inline spinlock_t *pte_lockptr(pmd_t *pmd)
{
	return &virt_to_page(pmd_page_vaddr(*pmd))->ptl;
}

static inline pud_t *pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	return (unlikely(pgd_none(*pgd)) && __pud_alloc(mm, pgd, address)) ? nullptr
									  : pud_offset(pgd, address);
}
static inline pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	return (unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, address)) ? nullptr
									  : pmd_offset(pud, address);
}
static inline pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	return (unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd)) ? nullptr
								    : pte_offset_kernel(pmd, address);
}

static inline int pgd_none_or_clear_bad(pgd_t *pgd)
{
	if (pgd_none(*pgd))
		return 1;
	if (unlikely(pgd_bad(*pgd))) {
		pgd_clear_bad(pgd);
		return 1;
	}
	return 0;
}
static inline int pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return 1;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return 1;
	}
	return 0;
}
static inline int pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return 1;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return 1;
	}
	return 0;
}
