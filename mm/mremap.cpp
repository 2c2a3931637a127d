/*
 * Resizing and moving mapped ranges: mremap, and the move of page-table
 * entries it shares with exec (which shifts the argument pages). The
 * pages stay where they are; only the entries that map them move. All
 * of it runs under mmap_sem held for writing.
 */
#include <vemro/mm.h>
#include <vemro/mman.h>
#include <vemro/pgtable.h>
#include <vemro/rmap.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/security.h>
#include <vemro/capability.h>
#include <vemro/syscalls.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/fs.h>
#include <vemro/printk.h>
#include <uapi/vemro/mman.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/ptrace.h>

#define MREMAP_MAYMOVE 1
#define MREMAP_FIXED   2

extern int sysctl_max_map_count;

static pmd_t *get_old_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(mm->pgd, addr);

	if (pgd_none_or_clear_bad(pgd))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none_or_clear_bad(pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return pmd;
}

static pmd_t *alloc_new_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(mm->pgd, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);

	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, addr);
}

/* The reverse-map locks a range has depend on it: the pair is checked by hand, not by the analysis. */
static void take_rmap_locks(struct vm_area_struct *vma) __no_thread_safety
{
	if (vma->vm_file)
		down_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
	if (vma->anon_vma)
		down_write(&vma->anon_vma->root->rwsem);
}

static void drop_rmap_locks(struct vm_area_struct *vma) __no_thread_safety
{
	if (vma->anon_vma)
		up_write(&vma->anon_vma->root->rwsem);
	if (vma->vm_file)
		up_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
}

/*
 * The lock order of the two tables does not matter: mmap_sem held for
 * writing keeps every other mover out.
 */
static void move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr, unsigned long old_end,
		      struct vm_area_struct *new_vma, pmd_t *new_pmd, unsigned long new_addr, bool need_rmap_locks)
	__no_thread_safety
{
	spinlock_t *old_ptl = pte_lockptr(old_pmd), *new_ptl = pte_lockptr(new_pmd);
	unsigned long start = old_addr;
	bool force_flush = false;
	pte_t *old_pte, *new_pte;

	(void)new_vma;
	if (need_rmap_locks)
		take_rmap_locks(vma);
	spin_lock(old_ptl);
	if (new_ptl != old_ptl)
		spin_lock(new_ptl);
	old_pte = pte_offset_map(old_pmd, old_addr);
	new_pte = pte_offset_map(new_pmd, new_addr);
	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		if (pte_none(*old_pte))
			continue;
		pte_t pte = ptep_get_and_clear(old_pte);
		/* A stale TLB entry must not outlive the lock: the page could be freed through the new place. */
		if (pte_present(pte))
			force_flush = true;
		set_pte(new_pte, pte_mksoft_dirty(pte));
	}
	if (force_flush)
		flush_tlb_range(vma, start, old_end);
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	spin_unlock(old_ptl);
	if (need_rmap_locks)
		drop_rmap_locks(vma);
}

/* Moves a whole last-level table between two empty-aligned middle entries. */
static bool move_normal_pmd(struct vm_area_struct *vma, unsigned long old_addr, unsigned long new_addr,
			    pmd_t *old_pmd, pmd_t *new_pmd)
{
	struct mm_struct *mm = vma->vm_mm;
	pmd_t pmd;

	if (WARN_ON(!pmd_none(*new_pmd)))
		return false;
	spin_lock(&mm->page_table_lock);
	pmd = *old_pmd;
	pmd_clear(old_pmd);
	set_pmd(new_pmd, pmd);
	flush_tlb_range(vma, old_addr, old_addr + PMD_SIZE);
	spin_unlock(&mm->page_table_lock);
	(void)new_addr;
	return true;
}

unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks)
{
	unsigned long extent, next, old_end = old_addr + len;
	pmd_t *old_pmd, *new_pmd;

	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		cond_resched();
		next = (old_addr + PMD_SIZE) & PMD_MASK;
		extent = next - old_addr;
		if (extent > old_end - old_addr)
			extent = old_end - old_addr;
		old_pmd = get_old_pmd(vma->vm_mm, old_addr);
		if (!old_pmd)
			continue;
		new_pmd = alloc_new_pmd(vma->vm_mm, new_addr);
		if (!new_pmd)
			break;
		if (pmd_large(*old_pmd)) {
			/* No huge entries in user ranges here: a large one is corrupt. */
			pmd_clear_bad(old_pmd);
			continue;
		}
		if (extent == PMD_SIZE && !(new_addr & ~PMD_MASK)) {
			bool moved;

			if (need_rmap_locks)
				take_rmap_locks(vma);
			moved = move_normal_pmd(vma, old_addr, new_addr, old_pmd, new_pmd);
			if (need_rmap_locks)
				drop_rmap_locks(vma);
			if (moved)
				continue;
		}
		if (pmd_none(*new_pmd) && __pte_alloc(new_vma->vm_mm, new_pmd))
			break;
		next = (new_addr + PMD_SIZE) & PMD_MASK;
		if (extent > next - new_addr)
			extent = next - new_addr;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_vma, new_pmd, new_addr, need_rmap_locks);
	}
	return len + old_addr - old_end;
}

static unsigned long move_vma(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
			      unsigned long new_len, unsigned long new_addr, bool *locked)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *new_vma;
	unsigned long vm_flags = vma->vm_flags;
	unsigned long new_pgoff, moved_len, excess = 0, hiwater_vm;
	bool need_rmap_locks, split = false;
	long err = 0;

	/* The final unmap may split one range into three. */
	if (mm->map_count >= sysctl_max_map_count - 3)
		return -ENOMEM;
	new_pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	new_vma = copy_vma(&vma, new_addr, new_len, new_pgoff, &need_rmap_locks);
	if (!new_vma)
		return -ENOMEM;

	moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	if (moved_len < old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);

	if (unlikely(err)) {
		/* Put back what moved, then drop the new range instead of the old. */
		move_page_tables(new_vma, new_addr, vma, old_addr, moved_len, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = (unsigned long)err;
	}

	/* The charge moves with the range: the unmap below must not return it. */
	if (vm_flags & VM_ACCOUNT) {
		vma->vm_flags &= ~VM_ACCOUNT;
		excess = (vma->vm_end - vma->vm_start) - old_len;
		if (old_addr > vma->vm_start && old_addr + old_len < vma->vm_end)
			split = true;
	}

	hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, (long)(new_len >> PAGE_SHIFT));

	if (do_munmap(mm, old_addr, old_len, nullptr) < 0) {
		/* Our new range is still in place; the old one stayed too. */
		vm_unacct_memory((long)(excess >> PAGE_SHIFT));
		excess = 0;
	}
	mm->hiwater_vm = hiwater_vm;

	/* The unmap left this record as a remaining piece (the low one when it was split). */
	if (excess) {
		vma->vm_flags |= VM_ACCOUNT;
		if (split && vma->vm_next)
			vma->vm_next->vm_flags |= VM_ACCOUNT;
	}
	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}
	return new_addr;
}

static struct vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
					    unsigned long *p)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = find_vma(mm, addr);
	unsigned long pgoff;

	if (!vma || vma->vm_start > addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	/* Duplicating private pages would need copies the caller does not expect. */
	if (!old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE))) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("%s (%d): attempted to duplicate a private mapping with mremap.  This is not supported.\n",
				current->comm, current->pid);
		}
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	}
	if (vma->vm_flags & VM_HUGETLB)
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (old_len > vma->vm_end - addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (new_len == old_len)
		return vma;

	pgoff = (addr - vma->vm_start) >> PAGE_SHIFT;
	pgoff += vma->vm_pgoff;
	if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long locked = (mm->locked_vm << PAGE_SHIFT) + new_len - old_len;

		if (locked > rlimit(RLIMIT_MEMLOCK) && !capable(CAP_IPC_LOCK))
			return (struct vm_area_struct *)ERR_PTR(-EAGAIN);
	}
	if (!may_expand_vm(mm, vma->vm_flags, (new_len - old_len) >> PAGE_SHIFT))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	if (vma->vm_flags & VM_ACCOUNT) {
		unsigned long charged = (new_len - old_len) >> PAGE_SHIFT;

		if (security_vm_enough_memory_mm(mm, (long)charged))
			return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
		*p = charged;
	}
	return vma;
}

static unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr,
			       unsigned long new_len, bool *locked)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long ret, charged = 0, map_flags;
	unsigned long limit = TASK_SIZE_MAX;

	if (new_addr & ~PAGE_MASK)
		return -EINVAL;
	if (new_len > limit || new_addr > limit - new_len)
		return -EINVAL;
	/* The ranges must not overlap. */
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return -EINVAL;
	/* Both ranges may split into three before anything is unmapped: fail now, not half-way. */
	if (mm->map_count + 2 >= sysctl_max_map_count - 3)
		return -ENOMEM;

	ret = (unsigned long)do_munmap(mm, new_addr, new_len, nullptr);
	if (ret)
		return ret;
	if (old_len >= new_len) {
		ret = (unsigned long)do_munmap(mm, addr + new_len, old_len - new_len, nullptr);
		if (ret && old_len != new_len)
			return ret;
		old_len = new_len;
	}

	vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);

	map_flags = MAP_FIXED;
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
				vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
	if (ret & ~PAGE_MASK)
		goto out;
	ret = move_vma(vma, addr, old_len, new_len, new_addr, locked);
	if (!(ret & ~PAGE_MASK))
		return ret;
out:
	if (charged)
		vm_unacct_memory((long)charged);
	return ret;
}

static bool vma_expandable(struct vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;

	if (end < vma->vm_end)
		return false;
	if (vma->vm_next && vma->vm_next->vm_start < end)
		return false;
	if (get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED) & ~PAGE_MASK)
		return false;
	return true;
}

SYSCALL_DEFINE5(mremap, unsigned long, addr, unsigned long, old_len, unsigned long, new_len, unsigned long, flags,
		unsigned long, new_addr)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long ret = -EINVAL, charged = 0;
	bool locked = false;

	if (flags & ~(MREMAP_FIXED | MREMAP_MAYMOVE))
		return ret;
	if ((flags & MREMAP_FIXED) && !(flags & MREMAP_MAYMOVE))
		return ret;
	if (addr & ~PAGE_MASK)
		return ret;
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	/* Zero, or rounded up past the top. */
	if (!new_len)
		return ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	if (flags & MREMAP_FIXED) {
		ret = mremap_to(addr, old_len, new_addr, new_len, &locked);
		goto out;
	}

	if (old_len >= new_len) {
		int err = do_munmap(mm, addr + new_len, old_len - new_len, nullptr);

		ret = addr;
		if (err && old_len != new_len)
			ret = (unsigned long)err;
		goto out;
	}

	vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma)) {
		ret = (unsigned long)PTR_ERR(vma);
		goto out;
	}

	/* Growing in place, when the range reaches exactly to the end of its mapping. */
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		long pages = (long)((new_len - old_len) >> PAGE_SHIFT);

		if (__vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr, nullptr)) {
			ret = -ENOMEM;
			goto out;
		}
		vm_stat_account(mm, vma->vm_flags, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += (unsigned long)pages;
			locked = true;
		}
		ret = addr;
		goto out;
	}

	ret = -ENOMEM;
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = 0;

		if (vma->vm_flags & VM_MAYSHARE)
			map_flags |= MAP_SHARED;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		if (new_addr & ~PAGE_MASK) {
			ret = new_addr;
			goto out;
		}
		ret = move_vma(vma, addr, old_len, new_len, new_addr, &locked);
	}
out:
	if (ret & ~PAGE_MASK) {
		if (charged)
			vm_unacct_memory((long)charged);
		locked = false;
	}
	up_write(&mm->mmap_sem);
	/* A locked range that grew is faulted in on first use: populating ahead comes with pinning. */
	(void)locked;
	return (long)ret;
}
