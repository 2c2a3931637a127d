/*
 * The per-thread cache in front of the range tree: one slot per 2 MiB
 * region, four slots, emptied as a whole when the address space's sequence
 * number moves (a range was removed).
 */
#include <vemro/mm.h>
#include <vemro/sched.h>

#define VMACACHE_SHIFT 21
#define VMACACHE_HASH(addr) (((addr) >> VMACACHE_SHIFT) & VMACACHE_MASK)

/* Only the thread's own address space, and never for kernel threads borrowing one. */
static bool vmacache_valid_mm(struct mm_struct *mm)
{
	return current->mm == mm && !(current->flags & PF_KTHREAD);
}

void vmacache_flush(struct task_struct *tsk)
{
	for (auto &slot : tsk->vmacache.vmas)
		slot = nullptr;
}

void vmacache_update(unsigned long addr, struct vm_area_struct *newvma)
{
	if (vmacache_valid_mm(newvma->vm_mm))
		current->vmacache.vmas[VMACACHE_HASH(addr)] = newvma;
}

static bool vmacache_valid(struct mm_struct *mm)
{
	struct task_struct *curr = current;

	if (!vmacache_valid_mm(mm))
		return false;
	if (mm->vmacache_seqnum != curr->vmacache.seqnum) {
		curr->vmacache.seqnum = mm->vmacache_seqnum;
		vmacache_flush(curr);
		return false;
	}
	return true;
}

struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr)
{
	unsigned int idx = VMACACHE_HASH(addr);

	if (!vmacache_valid(mm))
		return nullptr;
	for (unsigned int i = 0; i < VMACACHE_SIZE; i++) {
		struct vm_area_struct *vma = current->vmacache.vmas[idx];

		if (vma && vma->vm_start <= addr && vma->vm_end > addr)
			return vma;
		idx = (idx + 1) & VMACACHE_MASK;
	}
	return nullptr;
}
