/*
 * Reaching the pages behind user addresses: look each one up in the page
 * tables of an address space, fault it in when it is absent or not
 * writable enough, and hand it back with a reference (pinned), or only
 * make it present. User ranges here hold no huge entries and no device
 * pages, and the fixed vsyscall page has no page to give, so the walk is
 * a plain four-level descent.
 */
#include <vemro/mm.h>
#include <vemro/mman.h>
#include <vemro/pgtable.h>
#include <vemro/sched.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <asm/pgtable.h>

static struct page *no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	/* A hole in a dump of a range nothing fills on fault is surely zero. */
	if ((flags & FOLL_DUMP) && (!vma->vm_ops || !vma->vm_ops->fault))
		return (struct page *)ERR_PTR(-EFAULT);
	return nullptr;
}

static bool can_follow_write_pte(pte_t pte, unsigned int flags)
{
	return pte_write(pte) || ((flags & FOLL_FORCE) && (flags & FOLL_COW) && pte_dirty(pte));
}

static struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
				    unsigned int flags)
{
	spinlock_t *ptl;
	struct page *page;
	pte_t *ptep, pte;

	if (pmd_bad(*pmd))
		return no_page_table(vma, flags);
	ptl = pte_lockptr(pmd);
	spin_lock(ptl);
	ptep = pte_offset_map(pmd, address);
	pte = *ptep;
	if (!pte_present(pte) || ((flags & FOLL_NUMA) && pte_protnone(pte))) {
		spin_unlock(ptl);
		return pte_none(pte) ? no_page_table(vma, flags) : nullptr;
	}
	if ((flags & FOLL_WRITE) && !can_follow_write_pte(pte, flags)) {
		spin_unlock(ptl);
		return nullptr;
	}
	page = vm_normal_page(vma, address, pte);
	if (!page) {
		if (flags & FOLL_DUMP) {
			page = (struct page *)ERR_PTR(-EFAULT);
		} else if (pte_pfn(pte) == zero_pfn) {
			page = pfn_to_page(zero_pfn);
		} else {
			/* A frame without a descriptor: nothing to pin. */
			if (!(flags & FOLL_GET) && (flags & FOLL_TOUCH)) {
				pte_t young = pte_mkyoung(pte);

				if (flags & FOLL_WRITE)
					young = pte_mkdirty(young);
				if (!pte_same(young, pte))
					set_pte(ptep, young);
			}
			page = (struct page *)ERR_PTR((flags & FOLL_GET) ? -EFAULT : -EEXIST);
		}
		if (IS_ERR(page)) {
			spin_unlock(ptl);
			return page;
		}
	}
	if (flags & FOLL_GET) {
		if (WARN_ON_ONCE(page_ref_count(page) <= 0)) {
			spin_unlock(ptl);
			return (struct page *)ERR_PTR(-ENOMEM);
		}
		get_page(page);
	}
	if (flags & FOLL_TOUCH) {
		pte_t young = pte_mkyoung(pte);

		if ((flags & FOLL_WRITE) && page != pfn_to_page(zero_pfn))
			young = pte_mkdirty(young);
		if (!pte_same(young, pte))
			set_pte(ptep, young);
	}
	spin_unlock(ptl);
	return page;
}

struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			      struct follow_page_context *ctx)
{
	struct mm_struct *mm = vma->vm_mm;
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd, pmdval;

	ctx->page_mask = 0;
	pgd = pgd_offset_pgd(mm->pgd, address);
	if (pgd_none(*pgd) || pgd_bad(*pgd))
		return no_page_table(vma, flags);
	pud = pud_offset(pgd, address);
	if (pud_none(*pud) || pud_large(*pud) || pud_bad(*pud))
		return no_page_table(vma, flags);
	pmd = pmd_offset(pud, address);
	pmdval = __pmd(READ_ONCE(pmd->pmd));
	if (pmd_none(pmdval) || pmd_large(pmdval))
		return no_page_table(vma, flags);
	return follow_page_pte(vma, address, pmd, flags);
}

struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags)
{
	struct follow_page_context ctx = {};

	return follow_page_mask(vma, address, foll_flags, &ctx);
}

static int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags)
{
	unsigned long vm_flags = vma->vm_flags;

	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & FOLL_ANON) && !vma_is_anonymous(vma))
		return -EFAULT;
	if (gup_flags & FOLL_WRITE) {
		if (!(vm_flags & VM_WRITE)) {
			if (!(gup_flags & FOLL_FORCE))
				return -EFAULT;
			/* Only a private copy-on-write range may be written by force. */
			if ((vm_flags & (VM_MAYWRITE | VM_SHARED)) != VM_MAYWRITE)
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & FOLL_FORCE) || !(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	return 0;
}

static int faultin_page(struct task_struct *tsk, struct vm_area_struct *vma, unsigned long address,
			unsigned int *flags, int *nonblocking)
{
	unsigned int fault_flags = 0;
	vm_fault_t ret;

	if ((*flags & (FOLL_MLOCK | FOLL_POPULATE)) == FOLL_MLOCK)
		return -ENOENT;
	if (*flags & FOLL_WRITE)
		fault_flags |= FAULT_FLAG_WRITE;
	if (*flags & FOLL_REMOTE)
		fault_flags |= FAULT_FLAG_REMOTE;
	if (nonblocking)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY;
	if (*flags & FOLL_NOWAIT)
		fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	if (*flags & FOLL_TRIED)
		fault_flags |= FAULT_FLAG_TRIED;

	ret = handle_mm_fault(vma, address, fault_flags);
	if (ret & VM_FAULT_ERROR) {
		if (ret & VM_FAULT_OOM)
			return -ENOMEM;
		if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
			return (*flags & FOLL_HWPOISON) ? -EHWPOISON : -EFAULT;
		if (ret & (VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV))
			return -EFAULT;
		BUG();
	}
	if (tsk) {
		if (ret & VM_FAULT_MAJOR)
			tsk->maj_flt++;
		else
			tsk->min_flt++;
	}
	if (ret & VM_FAULT_RETRY) {
		if (nonblocking && !(fault_flags & FAULT_FLAG_RETRY_NOWAIT))
			*nonblocking = 0;
		return -EBUSY;
	}
	/* The copy was made although the range may not be written: accept the read-only entry next time. */
	if ((ret & VM_FAULT_WRITE) && !(vma->vm_flags & VM_WRITE))
		*flags |= FOLL_COW;
	return 0;
}

long __get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
		      unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *nonblocking)
{
	struct vm_area_struct *vma = nullptr;
	struct follow_page_context ctx = {};
	long ret = 0, i = 0;

	if (!nr_pages)
		return 0;
	start &= PAGE_MASK;
	if (!(gup_flags & FOLL_FORCE))
		gup_flags |= FOLL_NUMA;

	do {
		unsigned int foll_flags = gup_flags;
		struct page *page;

		if (!vma || start >= vma->vm_end) {
			vma = find_extend_vma(mm, start);
			if (!vma || check_vma_flags(vma, gup_flags)) {
				ret = -EFAULT;
				goto out;
			}
			if (vma->vm_flags & VM_HUGETLB) {
				/* No huge-page file system can have made such a range. */
				ret = -EFAULT;
				goto out;
			}
		}
retry:
		if (fatal_signal_pending(current)) {
			ret = -ERESTARTSYS;
			goto out;
		}
		cond_resched();
		page = follow_page_mask(vma, start, foll_flags, &ctx);
		if (!page) {
			ret = faultin_page(tsk, vma, start, &foll_flags, nonblocking);
			switch (ret) {
			case 0:
				goto retry;
			case -EBUSY:
				ret = 0;
				goto out;
			case -ENOENT:
				goto next_page;
			default:
				goto out;
			}
		} else if (PTR_ERR(page) == -EEXIST) {
			/* A frame without a descriptor counts as done, with nothing to hand back. */
			goto next_page;
		} else if (IS_ERR(page)) {
			ret = PTR_ERR(page);
			goto out;
		}
		if (pages)
			pages[i] = page;
next_page:
		if (vmas)
			vmas[i] = vma;
		i++;
		start += PAGE_SIZE;
		nr_pages--;
	} while (nr_pages);
out:
	return i ? i : ret;
}

/* The walk with the retry protocol: a fault that dropped mmap_sem is retried alone with the lock taken again. */
static long __get_user_pages_locked(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
				    unsigned long nr_pages, struct page **pages, struct vm_area_struct **vmas,
				    int *locked, unsigned int flags) __no_thread_safety
{
	long ret, pages_done = 0;
	bool lock_dropped = false;

	if (locked)
		BUG_ON(vmas);
	if (pages)
		flags |= FOLL_GET;
	for (;;) {
		ret = __get_user_pages(tsk, mm, start, nr_pages, flags, pages, vmas, locked);
		if (!locked)
			return ret;
		if (*locked) {
			if (!pages_done)
				pages_done = ret;
			else if (ret > 0)
				pages_done += ret;
			break;
		}
		/* The lock went with a retrying fault: what was done before it stands. */
		if (ret > 0) {
			nr_pages -= ret;
			pages_done += ret;
			if (!nr_pages)
				break;
			start += ret << PAGE_SHIFT;
			if (pages)
				pages += ret;
		}
		lock_dropped = true;
		*locked = 1;
		down_read(&mm->mmap_sem);
		ret = __get_user_pages(tsk, mm, start, 1, flags | FOLL_TRIED, pages, nullptr, nullptr);
		if (ret != 1) {
			if (!pages_done)
				pages_done = ret;
			break;
		}
		nr_pages--;
		pages_done++;
		if (!nr_pages)
			break;
		start += PAGE_SIZE;
		if (pages)
			pages++;
	}
	if (lock_dropped && *locked) {
		/* The caller must learn that its critical section was broken. */
		up_read(&mm->mmap_sem);
		*locked = 0;
	}
	return pages_done;
}

long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas)
{
	/* Long-term pins of file-system DAX memory cannot exist: no such file system is here. */
	if ((gup_flags & FOLL_LONGTERM) && !pages)
		return -EINVAL;
	return __get_user_pages_locked(current, current->mm, start, nr_pages, pages, vmas, nullptr,
				       gup_flags | FOLL_TOUCH);
}

long get_user_pages_remote(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
			   unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   struct vm_area_struct **vmas, int *locked)
{
	if (WARN_ON_ONCE(gup_flags & FOLL_LONGTERM))
		return -EINVAL;
	return __get_user_pages_locked(tsk, mm, start, nr_pages, pages, vmas, locked,
				       gup_flags | FOLL_TOUCH | FOLL_REMOTE);
}

long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags) __no_thread_safety
{
	struct mm_struct *mm = current->mm;
	int locked = 1;
	long ret;

	if (WARN_ON_ONCE(gup_flags & FOLL_LONGTERM))
		return -EINVAL;
	down_read(&mm->mmap_sem);
	ret = __get_user_pages_locked(current, mm, start, nr_pages, pages, nullptr, &locked,
				      gup_flags | FOLL_TOUCH);
	if (locked)
		up_read(&mm->mmap_sem);
	return ret;
}

long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end, int *nonblocking)
{
	unsigned long nr_pages = (end - start) / PAGE_SIZE;
	unsigned int gup_flags = FOLL_TOUCH | FOLL_POPULATE | FOLL_MLOCK;

	if (vma->vm_flags & VM_LOCKONFAULT)
		gup_flags &= ~FOLL_POPULATE;
	/* Break copy-on-write now, so later writes to a locked range take no fault. */
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= FOLL_WRITE;
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= FOLL_FORCE;
	return __get_user_pages(current, vma->vm_mm, start, nr_pages, gup_flags, nullptr, nullptr, nonblocking);
}

int __mm_populate(unsigned long start, unsigned long len, int ignore_errors) __no_thread_safety
{
	struct mm_struct *mm = current->mm;
	unsigned long end = start + len, nstart, nend;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;

	for (nstart = start; nstart < end; nstart = nend) {
		if (!locked) {
			locked = 1;
			down_read(&mm->mmap_sem);
			vma = find_vma(mm, nstart);
		} else if (nstart >= vma->vm_end) {
			vma = vma->vm_next;
		}
		if (!vma || vma->vm_start >= end)
			break;
		nend = vma->vm_end < end ? vma->vm_end : end;
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				continue;
			}
			break;
		}
		nend = nstart + ret * PAGE_SIZE;
		ret = 0;
	}
	if (locked)
		up_read(&mm->mmap_sem);
	return (int)ret;
}

struct page *get_dump_page(unsigned long addr)
{
	struct vm_area_struct *vma;
	struct page *page;

	if (__get_user_pages(current, current->mm, addr, 1, FOLL_FORCE | FOLL_DUMP | FOLL_GET, &page, &vma,
			     nullptr) < 1)
		return nullptr;
	return page;
}

void put_user_pages(struct page **pages, unsigned long npages)
{
	for (unsigned long i = 0; i < npages; i++)
		put_page(pages[i]);
}
