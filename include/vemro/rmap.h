/*
 * Anonymous reverse mapping: each range with anonymous pages is linked to
 * an anon_vma root through one chain record per root, and every anonymous
 * page names its root in page->mapping (with PAGE_MAPPING_ANON set), so
 * the ranges that may map it can be found.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/rwsem.h>
#include <vemro/atomic.h>
#include <vemro/mm_types.h>

struct vm_area_struct;
struct page;

struct anon_vma {
	struct anon_vma *root;
	struct rw_semaphore rwsem;
	atomic_t refcount;
	/* Ranges and child roots that point here; a root with degree below 2 may be reused. */
	unsigned int degree;
	struct anon_vma *parent;
	/* The chain records of the ranges linked to this root. */
	struct list_head rb_root;
};

/* One link between a range and a root, on the range's list and the root's. */
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;
	struct list_head same_anon_vma;
};

__BEGIN_DECLS
/* Gives @vma its root, reusing a mergeable neighbour's: 0 or -ENOMEM. mmap_sem held. */
int __anon_vma_prepare(struct vm_area_struct *vma);
/* Links @dst to every root @src is linked to: 0 or -ENOMEM (nothing linked). */
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
/* Links a fork child's copy @vma of @pvma to the parent's roots and its own: 0 or -ENOMEM. */
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
/* Unlinks @vma from its roots and frees the roots nothing uses any more. */
void unlink_anon_vmas(struct vm_area_struct *vma);
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound);
void page_remove_rmap(struct page *page, bool compound);
void page_add_file_rmap(struct page *page, bool compound);
void anon_vma_init(void);
__END_DECLS

static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
}
