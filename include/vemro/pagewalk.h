/*
 * A walk over the page tables of an address space with a table of
 * callbacks, one per level. The caller holds the address space's
 * mmap_sem (for reading at least) for the whole walk.
 */
#pragma once

#include <vemro/mm.h>
#include <asm/pgtable.h>

struct mm_walk;

/*
 * Any slot may be empty. A nonzero return stops the walk and is what the
 * walk returns (test_walk: 0 walks the range, positive skips it).
 * pte_entry runs under the last-level table's lock; the rest may sleep.
 */
struct mm_walk_ops {
	int (*pud_entry)(pud_t *pud, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*hugetlb_entry)(pte_t *pte, unsigned long hmask, unsigned long addr, unsigned long next,
			     struct mm_walk *walk);
	int (*test_walk)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pre_vma)(unsigned long start, unsigned long end, struct mm_walk *walk);
	void (*post_vma)(struct mm_walk *walk);
};

/* The walk's state; vma is null over a gap between mappings. */
struct mm_walk {
	const struct mm_walk_ops *ops;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	void *private_;
};

__BEGIN_DECLS
/* Walks [start, end): -EINVAL when start is not below end or mm is null. */
int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_);
/* Walks one whole mapping: -EINVAL when it belongs to no address space. */
int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_);
__END_DECLS
