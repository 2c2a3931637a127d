/*
 * The range tree of an address space: lookup, linking with gap upkeep and
 * the two free-range searches. Each node carries the largest free gap
 * just below any range of its subtree, so a search visits only subtrees
 * that can hold the request. Callers hold mmap_sem.
 */
#include <vemro/mm.h>
#include <vemro/rbtree.h>
#include <vemro/sched.h>
#include <vemro/errno.h>
#include <vemro/bug.h>

unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

/* The free gap just below @vma (its stack guard counted as used). */
static unsigned long vma_compute_gap(struct vm_area_struct *vma)
{
	unsigned long gap = vm_start_gap(vma);
	struct vm_area_struct *prev = vma->vm_prev;

	if (prev) {
		unsigned long prev_end = vm_end_gap(prev);

		gap = gap > prev_end ? gap - prev_end : 0;
	}
	return gap;
}

struct vma_gap_traits {
	using node_type = struct vm_area_struct;
	using value_type = unsigned long;
	static node_type *entry(rb_node *rb) { return rb_entry(rb, struct vm_area_struct, vm_rb); }
	static rb_node *rb(node_type *n) { return &n->vm_rb; }
	static value_type &augmented(node_type *n) { return n->rb_subtree_gap; }
	static value_type value(const node_type *n) { return vma_compute_gap(const_cast<node_type *>(n)); }
};
using vma_gap = rb_augment_max<vma_gap_traits>;
static constexpr const rb_augment_callbacks *vma_gap_callbacks = &vma_gap::callbacks;

static unsigned long vma_compute_subtree_gap(struct vm_area_struct *vma)
{
	return vma_gap::compute(vma);
}

/* After a change of @vma's start or of its predecessor's end: recompute upwards. */
void vma_gap_update(struct vm_area_struct *vma)
{
	vma_gap::propagate(&vma->vm_rb, nullptr);
}

void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rb_node **rb_link,
		   struct rb_node *rb_parent)
{
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vm_end_gap(vma);

	/* Linked with gap 0, consistent with the path; then the real gap goes up the tree. */
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, vma_gap_callbacks);
}

void __vma_rb_erase(struct vm_area_struct *vma, struct rb_root *root)
{
	rb_erase_augmented(&vma->vm_rb, root, vma_gap_callbacks);
}

void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rb_node **rb_link, struct rb_node *rb_parent)
{
	struct vm_area_struct *next;

	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		/* Without a predecessor the new range is the first; its successor is the old first. */
		next = mm->mmap;
		mm->mmap = vma;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
	__vma_link_rb(mm, vma, rb_link, rb_parent);
	mm->map_count++;
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	struct rb_node *rb_node;
	struct vm_area_struct *vma = vmacache_find(mm, addr);

	if (likely(vma))
		return vma;
	rb_node = mm->mm_rb.rb_node;
	while (rb_node) {
		struct vm_area_struct *tmp = rb_entry(rb_node, struct vm_area_struct, vm_rb);

		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			rb_node = rb_node->rb_left;
		} else {
			rb_node = rb_node->rb_right;
		}
	}
	if (vma)
		vmacache_update(addr, vma);
	return vma;
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	if (vma) {
		*pprev = vma->vm_prev;
	} else {
		struct rb_node *rb_node = rb_last(&mm->mm_rb);

		*pprev = rb_node ? rb_entry(rb_node, struct vm_area_struct, vm_rb) : nullptr;
	}
	return vma;
}

static inline struct vm_area_struct *node_vma(struct rb_node *node)
{
	return rb_entry(node, struct vm_area_struct, vm_rb);
}

/*
 * The search length with room for the alignment, and the window its start
 * may take: false when no such window exists or the sum wraps.
 */
static bool gap_limits(const struct vm_unmapped_area_info *info, unsigned long *length,
		       unsigned long *low_limit, unsigned long *high_limit)
{
	*length = info->length + info->align_mask;
	if (*length < info->length || info->high_limit < *length)
		return false;
	*high_limit = info->high_limit - *length;
	if (info->low_limit > *high_limit)
		return false;
	*low_limit = info->low_limit + *length;
	return true;
}

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long length, low_limit, high_limit, gap_start, gap_end;

	if (!gap_limits(info, &length, &low_limit, &high_limit))
		return -ENOMEM;

	if (RB_EMPTY_ROOT(&mm->mm_rb))
		goto check_highest;
	vma = node_vma(mm->mm_rb.rb_node);
	if (vma->rb_subtree_gap < length)
		goto check_highest;

	for (;;) {
		gap_end = vm_start_gap(vma);
		if (gap_end >= low_limit && vma->vm_rb.rb_left) {
			struct vm_area_struct *left = node_vma(vma->vm_rb.rb_left);

			if (left->rb_subtree_gap >= length) {
				vma = left;
				continue;
			}
		}
		gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
check_current:
		if (gap_start > high_limit)
			return -ENOMEM;
		if (gap_end >= low_limit && gap_end > gap_start && gap_end - gap_start >= length)
			goto found;
		if (vma->vm_rb.rb_right) {
			struct vm_area_struct *right = node_vma(vma->vm_rb.rb_right);

			if (right->rb_subtree_gap >= length) {
				vma = right;
				continue;
			}
		}
		/* Up to the first ancestor reached from its left: it lies just above what was searched. */
		for (;;) {
			struct rb_node *prev = &vma->vm_rb;

			if (!rb_parent(prev))
				goto check_highest;
			vma = node_vma(rb_parent(prev));
			if (prev == vma->vm_rb.rb_left) {
				gap_start = vm_end_gap(vma->vm_prev);
				gap_end = vm_start_gap(vma);
				goto check_current;
			}
		}
	}

check_highest:
	gap_start = mm->highest_vm_end;
	gap_end = ~0UL;
	if (gap_start > high_limit)
		return -ENOMEM;
found:
	if (gap_start < info->low_limit)
		gap_start = info->low_limit;
	gap_start += (info->align_offset - gap_start) & info->align_mask;
	return gap_start;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long length, low_limit, high_limit, gap_start, gap_end;

	if (!gap_limits(info, &length, &low_limit, &high_limit))
		return -ENOMEM;

	/* The gap above everything, which no node describes, first. */
	gap_start = mm->highest_vm_end;
	if (gap_start <= high_limit) {
		gap_end = info->high_limit;
		goto found_highest;
	}
	if (RB_EMPTY_ROOT(&mm->mm_rb))
		return -ENOMEM;
	vma = node_vma(mm->mm_rb.rb_node);
	if (vma->rb_subtree_gap < length)
		return -ENOMEM;

	for (;;) {
		gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
		if (gap_start <= high_limit && vma->vm_rb.rb_right) {
			struct vm_area_struct *right = node_vma(vma->vm_rb.rb_right);

			if (right->rb_subtree_gap >= length) {
				vma = right;
				continue;
			}
		}
check_current:
		gap_end = vm_start_gap(vma);
		if (gap_end < low_limit)
			return -ENOMEM;
		if (gap_start <= high_limit && gap_end > gap_start && gap_end - gap_start >= length)
			goto found;
		if (vma->vm_rb.rb_left) {
			struct vm_area_struct *left = node_vma(vma->vm_rb.rb_left);

			if (left->rb_subtree_gap >= length) {
				vma = left;
				continue;
			}
		}
		for (;;) {
			struct rb_node *prev = &vma->vm_rb;

			if (!rb_parent(prev))
				return -ENOMEM;
			vma = node_vma(rb_parent(prev));
			if (prev == vma->vm_rb.rb_right) {
				gap_start = vma->vm_prev ? vm_end_gap(vma->vm_prev) : 0;
				goto check_current;
			}
		}
	}

found:
	if (gap_end > info->high_limit)
		gap_end = info->high_limit;
found_highest:
	gap_end -= info->length;
	gap_end -= (gap_end - info->align_offset) & info->align_mask;
	return gap_end;
}

unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		return unmapped_area_topdown(info);
	return unmapped_area(info);
}

/* Walks list and tree: both in address order, same count, every stored gap right. */
bool validate_mm_tree(struct mm_struct *mm)
{
	struct vm_area_struct *vma = mm->mmap, *prev = nullptr;
	struct rb_node *nd = rb_first(&mm->mm_rb);
	int count = 0;

	for (; vma; prev = vma, vma = vma->vm_next, nd = rb_next(nd)) {
		if (!nd || node_vma(nd) != vma || vma->vm_prev != prev || vma->vm_start >= vma->vm_end)
			return false;
		if (prev && prev->vm_end > vma->vm_start)
			return false;
		if (vma->rb_subtree_gap != vma_compute_subtree_gap(vma))
			return false;
		count++;
	}
	if (nd || count != mm->map_count)
		return false;
	return mm->highest_vm_end == (prev ? vm_end_gap(prev) : 0);
}
