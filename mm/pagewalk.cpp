/*
 * The generic page-table walker: descends the levels of a range, calls
 * the caller's callbacks per entry and per hole, and locks the last-level
 * table around the per-entry calls. User mappings here hold no huge
 * entries (no transparent huge pages), so nothing is ever split: a huge
 * entry met on the way is left to pmd_entry/pud_entry and not descended.
 */
#include <vemro/pagewalk.h>
#include <vemro/pgtable.h>
#include <vemro/spinlock.h>
#include <vemro/errno.h>

static int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	spinlock_t *ptl = pte_lockptr(pmd);
	pte_t *pte;
	int err = 0;

	spin_lock(ptl);
	pte = pte_offset_map(pmd, addr);
	for (;;) {
		err = walk->ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		addr += PAGE_SIZE;
		if (addr == end)
			break;
		pte++;
	}
	pte_unmap(pte);
	spin_unlock(ptl);
	return err;
}

static int walk_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;
	int err = 0;

	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		if (pmd_none(*pmd)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (ops->pmd_entry)
			err = ops->pmd_entry(pmd, addr, next, walk);
		if (err)
			break;
		if (!ops->pte_entry)
			continue;
		/* A huge entry has no last level to visit; a corrupt one is cleared. */
		if (pmd_large(*pmd))
			continue;
		if (pmd_bad(*pmd)) {
			pmd_clear_bad(pmd);
			continue;
		}
		err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			break;
	} while (pmd++, addr = next, addr != end);
	return err;
}

static int walk_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;
	int err = 0;

	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		if (pud_none(*pud)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (pud_large(*pud)) {
			if (ops->pud_entry)
				err = ops->pud_entry(pud, addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (ops->pmd_entry || ops->pte_entry)
			err = walk_pmd_range(pud, addr, next, walk);
		if (err)
			break;
	} while (pud++, addr = next, addr != end);
	return err;
}

static int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	pgd_t *pgd = pgd_offset_pgd(walk->mm->pgd, addr);
	unsigned long next;
	int err = 0;

	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		if (pgd_none_or_clear_bad(pgd)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, walk);
			if (err)
				break;
			continue;
		}
		if (ops->pmd_entry || ops->pte_entry)
			err = walk_pud_range(pgd, addr, next, walk);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);
	return err;
}

/* 0 walks the mapping, positive skips it, negative stops the walk. */
static int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;

	if (ops->test_walk)
		return ops->test_walk(start, end, walk);
	/* Raw frame ranges have no pages behind them to look at: only the hole is reported. */
	if (vma->vm_flags & VM_PFNMAP) {
		int err = 1;

		if (ops->pte_hole)
			err = ops->pte_hole(start, end, walk);
		return err ? err : 1;
	}
	return 0;
}

static int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;
	int err;

	if (vma && ops->pre_vma) {
		err = ops->pre_vma(start, end, walk);
		if (err)
			return err;
	}
	if (!vma) {
		/* A gap between mappings is one hole, whatever tables cover it. */
		err = ops->pte_hole ? ops->pte_hole(start, end, walk) : 0;
	} else if (vma->vm_flags & VM_HUGETLB) {
		/* No huge-page file system exists to hold such entries. */
		err = 0;
	} else {
		err = walk_pgd_range(start, end, walk);
	}
	if (vma && ops->post_vma)
		ops->post_vma(walk);
	return err;
}

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_)
{
	struct mm_walk walk = {ops, mm, nullptr, private_};
	struct vm_area_struct *vma;
	unsigned long next;
	int err = 0;

	if (start >= end || !walk.mm)
		return -EINVAL;
	vma = find_vma(walk.mm, start);
	do {
		if (!vma) {
			walk.vma = nullptr;
			next = end;
		} else if (start < vma->vm_start) {
			walk.vma = nullptr;
			next = end < vma->vm_start ? end : vma->vm_start;
		} else {
			walk.vma = vma;
			next = end < vma->vm_end ? end : vma->vm_end;
			vma = vma->vm_next;
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
				continue;
			}
			if (err < 0)
				break;
		}
		if (walk.vma || walk.ops->pte_hole)
			err = __walk_page_range(start, next, &walk);
		if (err)
			break;
	} while (start = next, start < end);
	return err;
}

int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {ops, vma->vm_mm, vma, private_};
	int err;

	if (!walk.mm)
		return -EINVAL;
	err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}
