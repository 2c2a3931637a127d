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
	if (pgd_present(*pgd)) {
		free_page((unsigned long)new_);
	} else {
		if (mm != &init_mm)
			mm_inc_nr_puds(mm);
		pgd_populate(pgd, new_);
	}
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
	if (!pud_present(*pud)) {
		if (mm != &init_mm)
			mm_inc_nr_pmds(mm);
		pud_populate(pud, new_);
	} else {
		free_page((unsigned long)new_);
	}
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

/* ---- user page tables: faults, unmapping and freeing ---- */
#include <vemro/tlb.h>
#include <vemro/rmap.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include <vemro/ratelimit.h>
#include <vemro/panic.h>
#include <vemro/vmstat.h>
#include <vemro/init.h>
#include <vemro/printk.h>
#include <asm/tlbflush.h>

/* The page every never-written anonymous page reads as. */
alignas(PAGE_SIZE) unsigned long empty_zero_page[PAGE_SIZE / sizeof(unsigned long)];
unsigned long zero_pfn __ro_after_init;
extern unsigned long highest_memmap_pfn;

extern "C" int __init init_zero_pfn(void)
{
	zero_pfn = page_to_pfn(virt_to_page(empty_zero_page));
	return 0;
}
early_initcall(init_zero_pfn);

static inline bool is_zero_pfn(unsigned long pfn)
{
	return pfn == zero_pfn;
}

static void pmd_populate(pmd_t *pmd, struct page *pte)
{
	set_pmd(pmd, __pmd(PFN_PHYS(page_to_pfn(pte)) | _PAGE_TABLE));
}

/* Puts @table in at @pmd unless a racing fault did first; whether it went in. */
static bool pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page *table) __requires(&mm->page_table_lock)
{
	if (!pmd_none(*pmd))
		return false;
	mm_inc_nr_ptes(mm);
	pmd_populate(pmd, table);
	return true;
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *new_ = pte_alloc_one(mm);
	bool installed;

	if (!new_)
		return -ENOMEM;
	/* The zeroed table is visible before the entry that points to it. */
	smp_wmb();
	spin_lock(&mm->page_table_lock);
	installed = pmd_install(mm, pmd, new_);
	spin_unlock(&mm->page_table_lock);
	if (!installed)
		pte_free(mm, new_);
	return 0;
}

static void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	static DEFINE_RATELIMIT_STATE(bad_pte_rs, 60 * HZ, 60);

	if (!__ratelimit(&bad_pte_rs))
		return;
	pr_alert("BUG: Bad page map in process %s  pte:%08llx\n", current->comm, (unsigned long long)pte_val(pte));
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", (void *)addr, vma->vm_flags,
		 (void *)vma->anon_vma, vma->vm_file ? (void *)vma->vm_file : nullptr,
		 ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (unlikely(pte_special(pte))) {
		if (vma->vm_ops && vma->vm_ops->find_special_page)
			return vma->vm_ops->find_special_page(vma, addr);
		if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
			return nullptr;
		if (is_zero_pfn(pfn))
			return nullptr;
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (unlikely(pfn > highest_memmap_pfn && highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

static struct page *alloc_zeroed_user_highpage_movable(struct vm_area_struct *vma, unsigned long vaddr)
{
	return alloc_page(GFP_HIGHUSER_MOVABLE | __GFP_ZERO);
}

/* A never-touched page of a range without operations: the zero page for a read, a fresh page for a write. */
static vm_fault_t do_anonymous_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	pte_t entry;

	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pmd_none(*vmf->pmd) && __pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;
	if (unlikely(pmd_large(*vmf->pmd)))
		return 0;

	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot));
		vmf->ptl = pte_lockptr(vmf->pmd);
		spin_lock(vmf->ptl);
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		if (!pte_none(*vmf->pte))
			goto unlock;
		if (test_bit(MMF_UNSTABLE, &mm->flags)) {
			spin_unlock(vmf->ptl);
			return VM_FAULT_SIGBUS;
		}
		goto setpte;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	page = alloc_zeroed_user_highpage_movable(vma, vmf->address);
	if (!page)
		return VM_FAULT_OOM;
	__SetPageUptodate(page);
	/* The zeroes are visible before the entry. */
	smp_wmb();
	entry = mk_pte(page, vma->vm_page_prot);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	vmf->ptl = pte_lockptr(vmf->pmd);
	spin_lock(vmf->ptl);
	vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
	if (!pte_none(*vmf->pte) || test_bit(MMF_UNSTABLE, &mm->flags)) {
		bool unstable = pte_none(*vmf->pte);

		spin_unlock(vmf->ptl);
		put_page(page);
		return unstable ? VM_FAULT_SIGBUS : 0;
	}
	inc_mm_counter(mm, MM_ANONPAGES);
	page_add_new_anon_rmap(page, vma, vmf->address, false);
setpte:
	set_pte(vmf->pte, entry);
unlock:
	spin_unlock(vmf->ptl);
	return 0;
}

/*
 * A write to a read-only entry of a writable private range: an anonymous
 * page only this range maps becomes writable in place; anything else (the
 * zero page, a shared page) is copied. Called with the entry's lock held;
 * returns with it released.
 */
/* A forced write (pinning by force) to a range without VM_WRITE leaves its copy read-only. */
static pte_t maybe_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) ? pte_mkwrite(pte) : pte;
}

static vm_fault_t do_wp_page(struct vm_fault *vmf) __releases(vmf->ptl)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	struct page *new_page;
	pte_t entry;

	if (old_page && PageAnon(old_page) && page_mapcount(old_page) == 1 && page_ref_count(old_page) == 1) {
		entry = pte_mkyoung(vmf->orig_pte);
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		set_pte(vmf->pte, entry);
		flush_tlb_mm_range(mm, vmf->address, vmf->address + PAGE_SIZE, PAGE_SHIFT, false);
		spin_unlock(vmf->ptl);
		return VM_FAULT_WRITE;
	}
	if (old_page)
		page_ref_inc(old_page);
	spin_unlock(vmf->ptl);

	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	new_page = alloc_page(GFP_HIGHUSER_MOVABLE | (old_page ? 0 : __GFP_ZERO));
	if (!new_page)
		goto oom;
	if (old_page)
		memcpy(page_address(new_page), page_address(old_page), PAGE_SIZE);
	__SetPageUptodate(new_page);
	smp_wmb();

	spin_lock(vmf->ptl);
	if (likely(pte_same(*vmf->pte, vmf->orig_pte))) {
		if (old_page) {
			if (!PageAnon(old_page))
				dec_mm_counter(mm, MM_FILEPAGES);
			else
				dec_mm_counter(mm, MM_ANONPAGES);
		}
		inc_mm_counter(mm, MM_ANONPAGES);
		entry = mk_pte(new_page, vma->vm_page_prot);
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		ptep_get_and_clear(vmf->pte);
		flush_tlb_mm_range(mm, vmf->address, vmf->address + PAGE_SIZE, PAGE_SHIFT, false);
		page_add_new_anon_rmap(new_page, vma, vmf->address, false);
		set_pte(vmf->pte, entry);
		if (old_page) {
			page_remove_rmap(old_page, false);
			/* The table's reference goes with the entry. */
			put_page(old_page);
		}
		new_page = nullptr;
	}
	spin_unlock(vmf->ptl);
	if (new_page)
		put_page(new_page);
	if (old_page)
		put_page(old_page);
	return VM_FAULT_WRITE;
oom:
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

static vm_fault_t do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	vm_fault_t ret;
	pte_t entry;

	/* Only special mappings have pages to hand out until file mappings exist. */
	if (!vma->vm_ops->fault)
		return VM_FAULT_SIGBUS;
	if (pmd_none(*vmf->pmd) && __pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;
	vmf->page = nullptr;
	ret = vma->vm_ops->fault(vmf);
	if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY))
		return ret;
	if ((vmf->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED)) {
		put_page(vmf->page);
		return VM_FAULT_SIGBUS;
	}
	vmf->ptl = pte_lockptr(vmf->pmd);
	spin_lock(vmf->ptl);
	vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
	if (!pte_none(*vmf->pte)) {
		spin_unlock(vmf->ptl);
		put_page(vmf->page);
		return 0;
	}
	entry = mk_pte(vmf->page, vma->vm_page_prot);
	inc_mm_counter(mm, MM_FILEPAGES);
	page_add_file_rmap(vmf->page, false);
	set_pte(vmf->pte, entry);
	spin_unlock(vmf->ptl);
	return ret;
}

static vm_fault_t handle_pte_fault(struct vm_fault *vmf)
{
	pte_t entry;

	if (pmd_none(*vmf->pmd)) {
		vmf->pte = nullptr;
	} else {
		if (pmd_large(*vmf->pmd))
			return 0;
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = *vmf->pte;
		if (pte_none(vmf->orig_pte))
			vmf->pte = nullptr;
	}
	if (!vmf->pte)
		return vma_is_anonymous(vmf->vma) ? do_anonymous_page(vmf) : do_fault(vmf);
	/* Swap and migration entries arrive with swap. */
	if (!pte_present(vmf->orig_pte))
		return VM_FAULT_SIGBUS;

	vmf->ptl = pte_lockptr(vmf->pmd);
	spin_lock(vmf->ptl);
	entry = vmf->orig_pte;
	if (unlikely(!pte_same(*vmf->pte, entry))) {
		spin_unlock(vmf->ptl);
		return 0;
	}
	if (vmf->flags & FAULT_FLAG_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (!pte_same(*vmf->pte, entry))
		set_pte(vmf->pte, entry);
	spin_unlock(vmf->ptl);
	return 0;
}

static vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct vm_fault vmf = {};
	struct mm_struct *mm = vma->vm_mm;
	pgd_t *pgd;

	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.flags = flags;
	vmf.pgoff = ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	vmf.gfp_mask = GFP_KERNEL;

	pgd = pgd_offset_pgd(mm->pgd, address);
	vmf.pud = pud_alloc(mm, pgd, address);
	if (!vmf.pud)
		return VM_FAULT_OOM;
	vmf.pmd = pmd_alloc(mm, vmf.pud, address);
	if (!vmf.pmd)
		return VM_FAULT_OOM;
	return handle_pte_fault(&vmf);
}

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);
	if (vma->vm_flags & VM_HUGETLB)
		return VM_FAULT_SIGBUS;
	return __handle_mm_fault(vma, address, flags);
}

/* ---- unmapping ---- */

static unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
				   unsigned long addr, unsigned long end)
{
	struct mm_struct *mm = tlb->mm;
	long rss[NR_MM_COUNTERS] = {};
	spinlock_t *ptl = pte_lockptr(pmd);
	bool force_flush = false;
	pte_t *pte;

again:
	spin_lock(ptl);
	pte = pte_offset_map(pmd, addr);
	do {
		pte_t ptent = *pte;
		struct page *page;

		if (pte_none(ptent))
			continue;
		if (!pte_present(ptent)) {
			/* No swap yet: a non-present entry is only ever garbage. */
			print_bad_pte(vma, addr, ptent, nullptr);
			pte_clear(pte);
			continue;
		}
		page = vm_normal_page(vma, addr, ptent);
		ptent = ptep_get_and_clear(pte);
		tlb->cleared_ptes = 1;
		tlb_flush_range_add(tlb, addr, PAGE_SIZE);
		if (!page)
			continue;
		rss[PageAnon(page) ? MM_ANONPAGES : MM_FILEPAGES]--;
		page_remove_rmap(page, false);
		if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
			force_flush = true;
			addr += PAGE_SIZE;
			break;
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
		rss[i] = 0;
	}
	spin_unlock(ptl);
	if (force_flush) {
		/* The gather is full: flush and free what it holds, then go on. */
		force_flush = false;
		tlb_flush_mmu(tlb);
		if (addr != end)
			goto again;
	}
	return addr;
}

static void zap_pmd_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pud_t *pud, unsigned long addr,
			  unsigned long end)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		zap_pte_range(tlb, vma, pmd, addr, next);
	} while (pmd++, addr = next, addr != end);
}

static void zap_pud_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
			  unsigned long end)
{
	pud_t *pud = pud_offset(pgd, addr);
	unsigned long next;

	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		if (pud_none_or_clear_bad(pud))
			continue;
		zap_pmd_range(tlb, vma, pud, addr, next);
	} while (pud++, addr = next, addr != end);
}

static void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
			     unsigned long end)
{
	pgd_t *pgd = pgd_offset_pgd(vma->vm_mm->pgd, addr);
	unsigned long next;

	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		zap_pud_range(tlb, vma, pgd, addr, next);
	} while (pgd++, addr = next, addr != end);
}

static void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
			     unsigned long end_addr)
{
	unsigned long start = start_addr > vma->vm_start ? start_addr : vma->vm_start;
	unsigned long end = end_addr < vma->vm_end ? end_addr : vma->vm_end;

	if (start >= end)
		return;
	unmap_page_range(tlb, vma, start, end);
}

void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr)
{
	for (; vma && vma->vm_start < end_addr; vma = vma->vm_next)
		unmap_single_vma(tlb, vma, start_addr, end_addr);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct mmu_gather tlb;
	unsigned long end = start + size;

	tlb_gather_mmu(&tlb, vma->vm_mm, start, end);
	unmap_vmas(&tlb, vma, start, end);
	tlb_finish_mmu(&tlb, start, end);
}

/* ---- freeing page tables that no range needs any more ---- */

static void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *token = virt_to_page(pmd_page_vaddr(*pmd));

	pmd_clear(pmd);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	tlb_flush_range_add(tlb, addr, PMD_SIZE);
	__ClearPageTable(token);
	dec_zone_page_state(token, NR_PAGETABLE);
	tlb_remove_page(tlb, token);
	mm_dec_nr_ptes(tlb->mm);
}

static void free_pmd_range(struct mmu_gather *tlb, pud_t *pud, unsigned long addr, unsigned long end,
			   unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pmd_t *pmd = pmd_offset(pud, addr);

	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	start &= PUD_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PUD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;
	pmd = pmd_offset(pud, start);
	pud_clear(pud);
	tlb->freed_tables = 1;
	tlb->cleared_puds = 1;
	tlb_flush_range_add(tlb, start, PUD_SIZE);
	tlb_remove_page(tlb, virt_to_page(pmd));
	mm_dec_nr_pmds(tlb->mm);
}

static void free_pud_range(struct mmu_gather *tlb, pgd_t *pgd, unsigned long addr, unsigned long end,
			   unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pud_t *pud = pud_offset(pgd, addr);

	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		if (pud_none_or_clear_bad(pud))
			continue;
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);

	start &= PGDIR_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;
	pud = pud_offset(pgd, start);
	set_pgd(pgd, __pgd(0));
	tlb->freed_tables = 1;
	tlb->cleared_p4ds = 1;
	tlb_flush_range_add(tlb, start, PGDIR_SIZE);
	tlb_remove_page(tlb, virt_to_page(pud));
	mm_dec_nr_puds(tlb->mm);
}

/*
 * Frees the tables under [addr, end) that no range between floor and
 * ceiling (0: the top) still needs. A table is freed only when all it
 * covers lies inside [floor, ceiling).
 */
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	pgd_t *pgd;
	unsigned long next;

	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;
	/* The kernel half of the top level is shared: never freed here. */
	if (end > TASK_SIZE_MAX + PAGE_SIZE || end == 0)
		end = TASK_SIZE_MAX + PAGE_SIZE;
	if (addr >= end)
		return;
	pgd = pgd_offset_pgd(tlb->mm->pgd, addr);
	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		free_pud_range(tlb, pgd, addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling)
{
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;

		/* Neighbouring ranges share their tables: free once over the run. */
		while (next && next->vm_start <= vma->vm_end + PMD_SIZE) {
			vma = next;
			next = vma->vm_next;
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	}
}
