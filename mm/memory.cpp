/*
 * Page-table levels on demand: the allocation of missing tables, the
 * report of corrupt entries, and the leaf walk over a kernel range.
 */
#include <vemro/pgtable.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/barrier.h>

/* Page-table pages are zeroed; the kernel's are not charged to anyone. */
#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

int __pud_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	pud_t *new_ = (pud_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	/* The zeroed table is visible before the entry that points to it. */
	smp_wmb();
	spin_lock(&mm->page_table_lock);
	if (pgd_present(*pgd))
		free_page((unsigned long)new_);
	else
		pgd_populate(pgd, new_);
	spin_unlock(&mm->page_table_lock);
	return 0;
}

int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	pmd_t *new_ = (pmd_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	smp_wmb();
	spin_lock(&mm->page_table_lock);
	if (!pud_present(*pud))
		pud_populate(pud, new_);
	else
		free_page((unsigned long)new_);
	spin_unlock(&mm->page_table_lock);
	return 0;
}

int __pte_alloc_kernel(pmd_t *pmd)
{
	pte_t *new_ = (pte_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	smp_wmb();
	spin_lock(&init_mm.page_table_lock);
	if (likely(pmd_none(*pmd))) {
		pmd_populate_kernel(pmd, new_);
		new_ = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (new_)
		free_page((unsigned long)new_);
	return 0;
}

void pgd_clear_bad(pgd_t *pgd)
{
	pr_err("%s:%d: bad pgd %p(%016lx)\n", __FILE__, __LINE__, (void *)pgd, pgd_val(*pgd));
	set_pgd(pgd, __pgd(0));
}

void pud_clear_bad(pud_t *pud)
{
	pr_err("%s:%d: bad pud %p(%016lx)\n", __FILE__, __LINE__, (void *)pud, pud_val(*pud));
	pud_clear(pud);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pr_err("%s:%d: bad pmd %p(%016lx)\n", __FILE__, __LINE__, (void *)pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}

static int apply_to_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pte_fn_t fn,
			      void *data)
{
	pte_t *pte = pte_alloc_kernel(pmd, addr);
	int err = 0;

	if (!pte)
		return -ENOMEM;
	do {
		err = fn(pte++, addr, data);
		if (err)
			break;
	} while (addr += PAGE_SIZE, addr != end);
	return err;
}

static int apply_to_pmd_range(struct mm_struct *mm, pud_t *pud, unsigned long addr,
			      unsigned long end, pte_fn_t fn, void *data)
{
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	unsigned long next;
	int err;

	if (!pmd)
		return -ENOMEM;
	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		/* Huge entries are not walked into. */
		BUG_ON(pmd_large(*pmd));
		err = apply_to_pte_range(pmd, addr, next, fn, data);
		if (err)
			return err;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int apply_to_pud_range(struct mm_struct *mm, pgd_t *pgd, unsigned long addr,
			      unsigned long end, pte_fn_t fn, void *data)
{
	pud_t *pud = pud_alloc(mm, pgd, addr);
	unsigned long next;
	int err;

	if (!pud)
		return -ENOMEM;
	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		BUG_ON(pud_large(*pud));
		err = apply_to_pmd_range(mm, pud, addr, next, fn, data);
		if (err)
			return err;
	} while (pud++, addr = next, addr != end);
	return 0;
}

int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
			void *data)
{
	unsigned long start = addr, end = addr + size, next;
	bool pgd_changed = false;
	pgd_t *pgd;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	/* User address spaces map through their own fault path, which does not exist yet. */
	if (WARN_ON(mm != &init_mm))
		return -EINVAL;

	pgd = pgd_offset_pgd(mm->pgd, addr);
	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		if (pgd_none(*pgd))
			pgd_changed = true;
		err = apply_to_pud_range(mm, pgd, addr, next, fn, data);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	/* Other address spaces see new top-level kernel entries at once. */
	if (pgd_changed)
		sync_global_pgds(start, end - 1);
	return err;
}
