/*
 * A private top-level table for tests of the attribute code: mappings are
 * made with kernel_map_pages_in_pgd, and every table page below the top
 * goes with the table. Start-up code is used: not for late suites.
 */
#pragma once

#include <vemro/gfp.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>

namespace {

/* Owns its table pages; frees them with it. */
struct private_table {
	pgd_t *pgd;

	private_table() : pgd((pgd_t *)get_zeroed_page(GFP_KERNEL)) {}
	bool map(unsigned long va, unsigned int pages, unsigned long flags)
	{
		/* Any frames, congruent with the addresses for large entries. */
		unsigned long pfn = (va & 0xffffffffffUL) >> PAGE_SHIFT;

		return pgd && kernel_map_pages_in_pgd(pgd, pfn, va, pages, flags) == 0;
	}
	~private_table()
	{
		if (!pgd)
			return;
		for (int i = 0; i < PTRS_PER_PGD; i++) {
			if (pgd_none(pgd[i]))
				continue;
			pud_t *pud = (pud_t *)pgd_page_vaddr(pgd[i]);
			for (int j = 0; j < PTRS_PER_PUD; j++) {
				if (pud_none(pud[j]) || pud_large(pud[j]))
					continue;
				pmd_t *pmd = (pmd_t *)pud_page_vaddr(pud[j]);
				for (int k = 0; k < PTRS_PER_PMD; k++)
					if (!pmd_none(pmd[k]) && !pmd_large(pmd[k]))
						free_page(pmd_page_vaddr(pmd[k]));
				free_page((unsigned long)pmd);
			}
			free_page((unsigned long)pud);
		}
		free_page((unsigned long)pgd);
	}
};

} // namespace
