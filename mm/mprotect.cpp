/*
 * Changing the protection of mapped ranges: mprotect and pkey_mprotect,
 * the split and merge of the ranges concerned, and the rewrite of their
 * page-table entries. Every change runs under mmap_sem held for writing.
 */
#include <vemro/mm.h>
#include <vemro/mman.h>
#include <vemro/pagewalk.h>
#include <vemro/pgtable.h>
#include <vemro/sched.h>
#include <vemro/security.h>
#include <vemro/syscalls.h>
#include <vemro/errno.h>
#include <uapi/vemro/mman.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/ptrace.h>
#include <asm/cpufeature.h>

/* ---- protection keys: the per-address-space allocation map ---- */

/*
 * Keys are only handed out while the thread state carries PKRU; until
 * then only key 0 exists, so execute-only ranges stay readable.
 */
static int arch_max_pkey(void)
{
	return 1;
}

static bool mm_pkey_is_allocated(struct mm_struct *mm, int pkey)
{
	if (pkey < 0 || pkey >= arch_max_pkey())
		return false;
	if (pkey == mm->context.execute_only_pkey)
		return false;
	return mm->context.pkey_allocation_map & (1U << pkey);
}

static int __execute_only_pkey(struct mm_struct *mm)
{
	(void)mm;
	/* No key can be taken while PKRU cannot be set for the thread. */
	return -1;
}

static bool vma_is_pkey_exec_only(struct vm_area_struct *vma)
{
	if ((vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)) != VM_EXEC)
		return false;
	return (int)((vma->vm_flags & VM_PKEY_MASK) >> VM_PKEY_SHIFT) == vma->vm_mm->context.execute_only_pkey;
}

static int __arch_override_mprotect_pkey(struct vm_area_struct *vma, unsigned long prot, int pkey)
{
	if (pkey != -1)
		return pkey;
	if (prot == PROT_EXEC) {
		pkey = __execute_only_pkey(vma->vm_mm);
		if (pkey > 0)
			return pkey;
	} else if (vma_is_pkey_exec_only(vma)) {
		return 0;
	}
	return (int)((vma->vm_flags & VM_PKEY_MASK) >> VM_PKEY_SHIFT);
}

/* ---- the entries ---- */

static unsigned long change_pte_range(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
				      unsigned long end, pgprot_t newprot, int dirty_accountable)
{
	spinlock_t *ptl = pte_lockptr(pmd);
	unsigned long pages = 0;
	pte_t *pte;

	spin_lock(ptl);
	pte = pte_offset_map(pmd, addr);
	do {
		pte_t oldpte = *pte;

		if (!pte_present(oldpte))
			continue;
		pte_t ptent = pte_modify(ptep_get_and_clear(pte), newprot);
		/* A page known dirty needs no write fault to be written again. */
		if (dirty_accountable && pte_dirty(ptent) &&
		    (pte_soft_dirty(ptent) || !(vma->vm_flags & VM_SOFTDIRTY)))
			ptent = pte_mkwrite(ptent);
		set_pte(pte, ptent);
		pages++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	pte_unmap(pte - 1);
	spin_unlock(ptl);
	return pages;
}

static unsigned long change_pmd_range(struct vm_area_struct *vma, pud_t *pud, unsigned long addr,
				      unsigned long end, pgprot_t newprot, int dirty_accountable)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next, pages = 0;

	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		pages += change_pte_range(vma, pmd, addr, next, newprot, dirty_accountable);
		cond_resched();
	} while (pmd++, addr = next, addr != end);
	return pages;
}

static unsigned long change_pud_range(struct vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
				      unsigned long end, pgprot_t newprot, int dirty_accountable)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next, pages = 0;

	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		if (pud_none_or_clear_bad(pud))
			continue;
		pages += change_pmd_range(vma, pud, addr, next, newprot, dirty_accountable);
	} while (pud++, addr = next, addr != end);
	return pages;
}

unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				pgprot_t newprot, int dirty_accountable, int prot_numa)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long addr = start, next, pages = 0;
	pgd_t *pgd;

	/* Balancing between nodes does not exist here: only whole protection changes come in. */
	(void)prot_numa;
	if (vma->vm_flags & VM_HUGETLB)
		return 0;
	atomic_inc(&mm->tlb_flush_pending);
	pgd = pgd_offset_pgd(mm->pgd, addr);
	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		pages += change_pud_range(vma, pgd, addr, next, newprot, dirty_accountable);
	} while (pgd++, addr = next, addr != end);
	if (pages)
		flush_tlb_range(vma, start, end);
	atomic_dec(&mm->tlb_flush_pending);
	return pages;
}

/* ---- the ranges ---- */

/* Raw high frames made inaccessible could leak through the L1TF flaw: refuse those. */
static int prot_none_pte_entry(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	(void)addr;
	(void)next;
	(void)walk;
	if (!pte_present(*pte))
		return 0;
	return pfn_modify_allowed(pte_pfn(*pte), *(pgprot_t *)walk->private_) ? 0 : -EACCES;
}

static int prot_none_test(unsigned long addr, unsigned long next, struct mm_walk *walk)
{
	(void)addr;
	(void)next;
	(void)walk;
	return 0;
}

static const struct mm_walk_ops prot_none_walk_ops = {
	.pte_entry = prot_none_pte_entry,
	.test_walk = prot_none_test,
};

int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
		   unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;
	int dirty_accountable, error;
	unsigned long pgoff;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	if (boot_cpu_has_bug(X86_BUG_L1TF) && (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) &&
	    !(newflags & (VM_READ | VM_WRITE | VM_EXEC))) {
		pgprot_t new_pgprot = vm_get_page_prot(newflags);

		error = walk_page_range(mm, start, end, &prot_none_walk_ops, &new_pgprot);
		if (error)
			return error;
	}
	if (newflags & VM_WRITE) {
		/* The range becomes data: the data limit applies to it now. */
		if (!may_expand_vm(mm, newflags, nrpages) && may_expand_vm(mm, oldflags, nrpages))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = nrpages;
			if (security_vm_enough_memory_mm(mm, (long)charged))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file,
						  pgoff, vma->vm_policy, vma->vm_userfaultfd_ctx);
	if (merged) {
		vma = merged;
		*pprev = vma;
		goto success;
	}
	*pprev = vma;
	if (start != vma->vm_start) {
		error = split_vma(mm, vma, start, 1);
		if (error)
			goto fail;
	}
	if (end != vma->vm_end) {
		error = split_vma(mm, vma, end, 0);
		if (error)
			goto fail;
	}

success:
	/* Published with one store: faults read the flags and the protection without the lock. */
	WRITE_ONCE(vma->vm_flags, newflags);
	dirty_accountable = vma_wants_writenotify(vma, vma->vm_page_prot);
	vma_set_page_prot(vma);
	change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable, 0);
	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	return 0;

fail:
	if (charged)
		vm_unacct_memory((long)charged);
	return error;
}

int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey)
{
	struct mm_struct *mm = current->mm;
	unsigned long nstart, end, tmp, reqprot;
	struct vm_area_struct *vma, *prev;
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	int error = -EINVAL;

	prot &= ~(PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM))
		return -EINVAL;
	reqprot = prot;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	error = -EINVAL;
	if (pkey != -1 && !mm_pkey_is_allocated(mm, pkey))
		goto out;

	vma = find_vma(mm, start);
	error = -ENOMEM;
	if (!vma)
		goto out;
	prev = vma->vm_prev;
	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		/* No range grows upwards on this processor. */
		error = -EINVAL;
		if (grows & PROT_GROWSUP)
			goto out;
	}
	if (start > vma->vm_start)
		prev = vma;

	for (nstart = start;;) {
		unsigned long newflags;
		int new_vma_pkey;

		if (rier && (vma->vm_flags & VM_MAYEXEC))
			prot |= PROT_EXEC;
		new_vma_pkey = boot_cpu_has(X86_FEATURE_OSPKE) ? __arch_override_mprotect_pkey(vma, prot, pkey) : 0;
		newflags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) |
			   ((unsigned long)new_vma_pkey << VM_PKEY_SHIFT) |
			   (vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC | VM_PKEY_MASK));

		/* Each right needs its "may" counterpart, four bits higher. */
		if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}
		error = security_file_mprotect(vma, reqprot, prot);
		if (error)
			goto out;
		tmp = vma->vm_end < end ? vma->vm_end : end;
		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
		prot = reqprot;
	}
out:
	up_write(&mm->mmap_sem);
	return error;
}

SYSCALL_DEFINE3(mprotect, unsigned long, start, size_t, len, unsigned long, prot)
{
	return do_mprotect_pkey(start, len, prot, -1);
}

SYSCALL_DEFINE4(pkey_mprotect, unsigned long, start, size_t, len, unsigned long, prot, int, pkey)
{
	return do_mprotect_pkey(start, len, prot, pkey);
}
