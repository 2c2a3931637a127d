/*
 * Changing the protection and caching bits of the kernel's own mappings:
 * the direct map, the image's high mapping, vmalloc and ioremap areas, and
 * private tables built for the firmware.
 *
 * A request walks its range page by page. A large page is kept whole when
 * the whole of it can take the new bits and split into a table of smaller
 * entries otherwise; bits that would break the fixed protections of the
 * image (executable text, read-only data) are refused; the other mappings
 * of the same frames (the direct-map alias, the high-mapping alias) get the
 * same change; and finally the TLBs and, when caching bits changed, the
 * data caches are flushed. A large page, once split, stays split.
 *
 * cpa_lock serialises the changes of the kernel tables; it is dropped only
 * to allocate a split's table page, so every decision under pgd_lock looks
 * the entry up again and gives up when another change got there first.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/spinlock.h>
#include <vemro/irqflags.h>
#include <vemro/barrier.h>
#include <vemro/cpumask.h>
#include <vemro/seq_file.h>
#include <vemro/vmalloc.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <asm/memtype.h>
#include "mm_internal.h"

/* One change request; lives on the caller's stack. */
struct cpa_data {
	unsigned long *vaddr;
	pgd_t *pgd;
	pgprot_t mask_set;
	pgprot_t mask_clr;
	unsigned long numpages;
	unsigned long curpage;
	unsigned long pfn;
	/* Private tables: the frame of the request's first page. */
	unsigned long first_pfn;
	unsigned int flags;
	unsigned int force_split : 1;
	unsigned int force_static_prot : 1;
	/* An alias was changed: its addresses are not in the request's list. */
	unsigned int force_flush_all : 1;
	struct page **pages;
};

enum cpa_warn {
	CPA_CONFLICT,
	CPA_PROTECT,
	CPA_DETECT,
};

static const char *const lvltxt[] = {
	[CPA_CONFLICT] = "conflict",
	[CPA_PROTECT] = "protect",
	[CPA_DETECT] = "detect",
};

#define CPA_FLUSH_NEEDED   1
#define CPA_ADDR_ARRAY     2
#define CPA_PAGE_ARRAY     4
#define CPA_NO_ALIAS_CHECK 8

static DEFINE_SPINLOCK(cpa_lock);

int kernel_set_to_readonly;

static unsigned long direct_pages_count[PG_LEVEL_NUM] __guarded_by(pgd_lock);

void update_page_count(int level, unsigned long pages)
{
	spin_lock(&pgd_lock);
	direct_pages_count[level] += pages;
	spin_unlock(&pgd_lock);
}

unsigned long direct_pages_mapped(int level)
{
	unsigned long n;

	spin_lock(&pgd_lock);
	n = direct_pages_count[level];
	spin_unlock(&pgd_lock);
	return n;
}

/* A split moves one entry of @level to PTRS_PER_PTE entries one level down. */
static void split_page_count(int level) __requires(pgd_lock)
{
	if (direct_pages_count[level] == 0)
		return;
	direct_pages_count[level]--;
	direct_pages_count[level - 1] += PTRS_PER_PTE;
}

void arch_report_meminfo(struct seq_file *m)
{
	seq_printf(m, "DirectMap4k:    %8lu kB\n", direct_pages_mapped(PG_LEVEL_4K) << 2);
	seq_printf(m, "DirectMap2M:    %8lu kB\n", direct_pages_mapped(PG_LEVEL_2M) << 11);
	if (direct_gbpages)
		seq_printf(m, "DirectMap1G:    %8lu kB\n", direct_pages_mapped(PG_LEVEL_1G) << 20);
}

static inline unsigned long page_level_size(unsigned int level)
{
	return 1UL << (9 * level + 3);
}

static inline unsigned long page_level_mask(unsigned int level)
{
	return ~(page_level_size(level) - 1);
}

/* Both ranges include their ends. */
static inline bool overlaps(unsigned long r1_start, unsigned long r1_end, unsigned long r2_start,
			    unsigned long r2_end)
{
	return r1_start <= r2_end && r1_end >= r2_start;
}

static inline bool within(unsigned long addr, unsigned long start, unsigned long end)
{
	return addr >= start && addr < end;
}

static inline bool within_inclusive(unsigned long addr, unsigned long start, unsigned long end)
{
	return addr >= start && addr <= end;
}

static inline unsigned long highmap_start_pfn(void)
{
	return __pa_symbol(_text) >> PAGE_SHIFT;
}

static inline unsigned long highmap_end_pfn(void)
{
	return __pa_symbol(round_up(_brk_end, PMD_SIZE) - 1) >> PAGE_SHIFT;
}

static bool __cpa_pfn_in_highmap(unsigned long pfn)
{
	return within_inclusive(pfn, highmap_start_pfn(), highmap_end_pfn());
}

static inline bool in_direct_map(unsigned long vaddr)
{
	return within(vaddr, PAGE_OFFSET, PAGE_OFFSET + (max_pfn_mapped << PAGE_SHIFT));
}

/*
 * A request may name a direct-map page with bit 63 flipped; the flush
 * instructions need the canonical form.
 */
static inline unsigned long fix_addr(unsigned long addr)
{
	return (unsigned long)((long)(addr << 1) >> 1);
}

static unsigned long __cpa_addr(struct cpa_data *cpa, unsigned long idx)
{
	if (cpa->flags & CPA_PAGE_ARRAY)
		return (unsigned long)page_address(cpa->pages[idx]);
	if (cpa->flags & CPA_ADDR_ARRAY)
		return cpa->vaddr[idx];
	return *cpa->vaddr + idx * PAGE_SIZE;
}

/* In a non-present entry the global bit means "no access" to the fault code. */
static inline pgprot_t pgprot_clear_protnone_bits(pgprot_t prot)
{
	if (!pgprot_has(prot, _PAGE_PRESENT))
		return prot & ~_PAGE_GLOBAL;
	return prot;
}

/* The flag bits of a directory entry; the frame field of a large one starts above its PAT bit. */
static inline pgprot_t pmd_pgprot(pmd_t pmd)
{
	return __pgprot(pmd_val(pmd) & ~pmd_pfn_mask(pmd));
}

static inline pgprot_t pud_pgprot(pud_t pud)
{
	return __pgprot(pud_val(pud) & ~pud_pfn_mask(pud));
}

/* ---- flushing ---- */

/* @line: the CLFLUSH line size, read once by callers that flush many ranges. */
static void clflush_cache_range_opt(void *vaddr, unsigned int size, unsigned long line)
{
	char *p = (char *)((unsigned long)vaddr & ~(line - 1));
	char *vend = (char *)vaddr + size;

	for (; p < vend; p += line)
		asm volatile("clflush %0" : "+m"(*(volatile char *)p));
}

void clflush_cache_range(void *vaddr, unsigned int size)
{
	mb();
	clflush_cache_range_opt(vaddr, size, cpu_clflush_size());
	mb();
}

void arch_invalidate_pmem(void *addr, size_t size)
{
	clflush_cache_range(addr, (unsigned int)size);
}

static void __cpa_flush_all(void *arg)
{
	unsigned long cache = (unsigned long)arg;

	__flush_tlb_all();
	if (cache && cpu_family() >= 4)
		native_wbinvd();
}

/* The other CPUs are reached by cross-CPU calls once they run; until then this one. */
static void cpa_run_on_each_cpu(void (*fn)(void *), void *info)
{
	unsigned long flags;

	local_irq_save(flags);
	fn(info);
	local_irq_restore(flags);
}

void cpa_flush_all(unsigned long cache)
{
	BUG_ON(irqs_disabled() && !early_boot_irqs_disabled);
	cpa_run_on_each_cpu(__cpa_flush_all, (void *)cache);
}

static void __cpa_flush_tlb(void *data)
{
	struct cpa_data *cpa = (struct cpa_data *)data;

	for (unsigned long i = 0; i < cpa->numpages; i++)
		__flush_tlb_one_kernel(fix_addr(__cpa_addr(cpa, i)));
}

static void cpa_flush(struct cpa_data *cpa, int cache)
{
	BUG_ON(irqs_disabled() && !early_boot_irqs_disabled);

	if (cache && !cpu_has_clflush()) {
		cpa_flush_all(cache);
		return;
	}

	if (cpa->force_flush_all || cpa->numpages > tlb_single_page_flush_ceiling)
		flush_tlb_all();
	else
		cpa_run_on_each_cpu(__cpa_flush_tlb, cpa);

	if (!cache)
		return;

	const unsigned long line = cpu_clflush_size();

	mb();
	for (unsigned long i = 0; i < cpa->numpages; i++) {
		unsigned long addr = __cpa_addr(cpa, i);
		unsigned int level;
		pte_t *pte = lookup_address(addr, &level);

		/* Only flush present addresses: */
		if (pte && (pte_val(*pte) & _PAGE_PRESENT))
			clflush_cache_range_opt((void *)fix_addr(addr), PAGE_SIZE, line);
	}
	mb();
}

/* ---- the fixed protections of the image ---- */

/* The text must stay executable. */
static pgprotval_t protect_kernel_text(unsigned long start, unsigned long end)
{
	unsigned long t_end = (unsigned long)_etext - 1;
	unsigned long t_start = (unsigned long)_text;

	if (overlaps(start, end, t_start, t_end))
		return _PAGE_NX;
	return 0;
}

/*
 * Once write-protected, the text and read-only data stay so while they are
 * mapped large: a write through a split large page would otherwise open
 * the rest of it. What is already mapped with 4 KiB entries stays free.
 */
static pgprotval_t protect_kernel_text_ro(unsigned long start, unsigned long end)
{
	unsigned long t_end = (unsigned long)__end_rodata_hpage_align - 1;
	unsigned long t_start = (unsigned long)_text;
	unsigned int level;

	if (!kernel_set_to_readonly || !overlaps(start, end, t_start, t_end))
		return 0;
	if (lookup_address(start, &level) && level != PG_LEVEL_4K)
		return _PAGE_RW;
	return 0;
}

/* By frame, so that every alias of the read-only data is covered. */
static pgprotval_t protect_rodata(unsigned long spfn, unsigned long epfn)
{
	unsigned long spfn_ro = PFN_DOWN(__pa_symbol(__start_rodata));
	unsigned long epfn_ro = PFN_DOWN(__pa_symbol(__end_rodata)) - 1;

	if (kernel_set_to_readonly && overlaps(spfn, epfn, spfn_ro, epfn_ro))
		return _PAGE_RW;
	return 0;
}

static void check_conflict(int warnlvl, pgprot_t prot, pgprotval_t val, unsigned long start,
			   unsigned long end, unsigned long pfn, const char *txt)
{
	if (warnlvl > CPA_PROTECT || !pgprot_has(prot, val))
		return;
	pr_warn("CPA %8s %10s: 0x%016lx - 0x%016lx PFN %lx req %016llx prevent %016llx\n",
		lvltxt[warnlvl], txt, start, end, pfn, (unsigned long long)pgprot_val(prot),
		(unsigned long long)val);
}

/*
 * @prot without the bits the fixed protections forbid for @npg pages from
 * @start (frames from @pfn). @lpsize is the size of the large page being
 * changed whole, or 0.
 */
static pgprot_t static_protections(pgprot_t prot, unsigned long start, unsigned long pfn,
				   unsigned long npg, unsigned long lpsize, int warnlvl)
{
	pgprotval_t forbidden, res;
	unsigned long end;

	/* Non-present entries are not checked: nothing can use them. */
	if (!pgprot_has(prot, _PAGE_PRESENT))
		return prot;

	end = start + npg * PAGE_SIZE - 1;

	res = protect_kernel_text(start, end);
	check_conflict(warnlvl, prot, res, start, end, pfn, "Text NX");
	forbidden = res;

	/* A change of a whole large page keeps it large: the check is for splits. */
	if (lpsize != npg * PAGE_SIZE || (start & (lpsize - 1))) {
		res = protect_kernel_text_ro(start, end);
		check_conflict(warnlvl, prot, res, start, end, pfn, "Text RO");
		forbidden |= res;
	}

	res = protect_rodata(pfn, pfn + npg - 1);
	check_conflict(warnlvl, prot, res, start, end, pfn, "Rodata RO");
	forbidden |= res;

	return prot & ~forbidden;
}

/* ---- lookups ---- */

pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level)
{
	pud_t *pud;
	pmd_t *pmd;

	*level = PG_LEVEL_NONE;
	if (pgd_none(*pgd))
		return nullptr;

	/* The fourth level is folded into the top one. */
	*level = PG_LEVEL_512G;
	if (!pgd_present(*pgd))
		return (pte_t *)pgd;

	pud = pud_offset(pgd, address);
	if (pud_none(*pud))
		return nullptr;

	*level = PG_LEVEL_1G;
	if (pud_large(*pud) || !pud_present(*pud))
		return (pte_t *)pud;

	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return nullptr;

	*level = PG_LEVEL_2M;
	if (pmd_large(*pmd) || !pmd_present(*pmd))
		return (pte_t *)pmd;

	*level = PG_LEVEL_4K;
	return pte_offset_kernel(pmd, address);
}

pte_t *lookup_address(unsigned long address, unsigned int *level)
{
	return lookup_address_in_pgd(pgd_offset_k(address), address, level);
}

static pte_t *_lookup_address_cpa(struct cpa_data *cpa, unsigned long address, unsigned int *level)
{
	if (cpa->pgd)
		return lookup_address_in_pgd(cpa->pgd + pgd_index(address), address, level);
	return lookup_address(address, level);
}

pmd_t *lookup_pmd_address(unsigned long address)
{
	pgd_t *pgd = pgd_offset_k(address);
	pud_t *pud;

	if (pgd_none(*pgd) || !pgd_present(*pgd))
		return nullptr;
	pud = pud_offset(pgd, address);
	if (pud_none(*pud) || pud_large(*pud) || !pud_present(*pud))
		return nullptr;
	return pmd_offset(pud, address);
}

phys_addr_t slow_virt_to_phys(void *__virt_addr)
{
	unsigned long virt_addr = (unsigned long)__virt_addr;
	phys_addr_t phys_addr;
	unsigned long offset;
	unsigned int level;
	pte_t *pte;

	pte = lookup_address(virt_addr, &level);
	BUG_ON(!pte);

	switch (level) {
	case PG_LEVEL_1G:
		phys_addr = (phys_addr_t)pud_pfn(*(pud_t *)pte) << PAGE_SHIFT;
		offset = virt_addr & ~PUD_MASK;
		break;
	case PG_LEVEL_2M:
		phys_addr = (phys_addr_t)pmd_pfn(*(pmd_t *)pte) << PAGE_SHIFT;
		offset = virt_addr & ~PMD_MASK;
		break;
	default:
		phys_addr = (phys_addr_t)pte_pfn(*pte) << PAGE_SHIFT;
		offset = virt_addr & ~PAGE_MASK;
	}
	return phys_addr | offset;
}

/* ---- large pages ---- */

/* Kernel tables below the top level are shared by every address space. */
static void __set_pmd_pte(pte_t *kpte, pte_t pte)
{
	set_pte(kpte, pte);
}

/*
 * 0 when the step is done with the large page kept (changed or not), 1
 * when it must be split, or a negative error.
 */
static int __should_split_large_page(pte_t *kpte, unsigned long address, struct cpa_data *cpa)
	__requires(pgd_lock)
{
	unsigned long numpages, psize, pmask, lpaddr, old_pfn;
	pgprot_t old_prot, req_prot, tmp_prot;
	unsigned int level;
	pte_t *tmp;

	/* Another CPU may have split it meanwhile: the repeat finds the small entry. */
	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte)
		return 1;

	switch (level) {
	case PG_LEVEL_2M:
		old_prot = pmd_pgprot(*(pmd_t *)kpte);
		old_pfn = pmd_pfn(*(pmd_t *)kpte);
		break;
	case PG_LEVEL_1G:
		old_prot = pud_pgprot(*(pud_t *)kpte);
		old_pfn = pud_pfn(*(pud_t *)kpte);
		break;
	default:
		return -EINVAL;
	}

	psize = page_level_size(level);
	pmask = page_level_mask(level);

	/* The pages from the address to the end of the large page. */
	lpaddr = (address + psize) & pmask;
	numpages = (lpaddr - address) >> PAGE_SHIFT;
	if (numpages < cpa->numpages)
		cpa->numpages = numpages;

	req_prot = pgprot_large_2_4k(old_prot);
	req_prot &= ~cpa->mask_clr;
	req_prot |= cpa->mask_set;
	req_prot = pgprot_4k_2_large(req_prot);
	req_prot = pgprot_clear_protnone_bits(req_prot);
	/* Without the present bit a PSE entry would still count as present. */
	if (pgprot_has(req_prot, _PAGE_PRESENT))
		req_prot |= _PAGE_PSE;
	else
		req_prot &= ~_PAGE_PSE;

	lpaddr = address & pmask;
	cpa->pfn = old_pfn + ((address & (psize - 1)) >> PAGE_SHIFT);

	/* A large page that already breaks a fixed protection is split and repaired. */
	tmp_prot = static_protections(old_prot, lpaddr, old_pfn, psize >> PAGE_SHIFT, psize, CPA_CONFLICT);
	if (WARN_ON_ONCE(tmp_prot != old_prot)) {
		cpa->force_static_prot = 1;
		return 1;
	}

	/* Nothing to change, however the request is aligned. */
	if (req_prot == old_prot)
		return 0;

	/* Only a change of the whole large page keeps it. */
	if (address != lpaddr || cpa->numpages != numpages)
		return 1;

	tmp_prot = static_protections(req_prot, lpaddr, old_pfn, numpages, psize, CPA_DETECT);
	if (tmp_prot != req_prot)
		return 1;

	__set_pmd_pte(kpte, pfn_pte(old_pfn, req_prot));
	cpa->flags |= CPA_FLUSH_NEEDED;
	return 0;
}

static int should_split_large_page(pte_t *kpte, unsigned long address, struct cpa_data *cpa)
{
	int do_split;

	if (cpa->force_split)
		return 1;

	spin_lock(&pgd_lock);
	do_split = __should_split_large_page(kpte, address, cpa);
	spin_unlock(&pgd_lock);
	return do_split;
}

static void split_set_pte(struct cpa_data *cpa, pte_t *pte, unsigned long pfn, pgprot_t ref_prot,
			  unsigned long address, unsigned long size)
{
	unsigned long npg = PFN_DOWN(size);
	pgprot_t prot;

	if (cpa->force_static_prot) {
		/* Each new entry is checked on its own (no large-page size). */
		prot = static_protections(ref_prot, address, pfn, npg, 0, CPA_PROTECT);
		if (prot != ref_prot) {
			/* A 2 MiB entry would need a split of its own. */
			if (npg != 1) {
				static bool warned;

				if (!warned) {
					warned = true;
					pr_warn("CPA: Cannot fixup static protections for PUD split\n");
				}
			} else {
				ref_prot = prot;
			}
		}
	}
	set_pte(pte, pfn_pte(pfn, ref_prot));
}

/* 1 when the entry changed meanwhile: the caller frees @base. */
static int __split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address, struct page *base)
{
	unsigned long lpaddr, lpinc, ref_pfn, pfn, pfninc = 1;
	pte_t *pbase = (pte_t *)page_address(base);
	unsigned int level;
	pgprot_t ref_prot;
	pte_t *tmp;

	spin_lock(&pgd_lock);
	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte) {
		spin_unlock(&pgd_lock);
		return 1;
	}

	switch (level) {
	case PG_LEVEL_2M:
		ref_prot = pgprot_large_2_4k(pmd_pgprot(*(pmd_t *)kpte));
		ref_pfn = pmd_pfn(*(pmd_t *)kpte);
		lpaddr = address & PMD_MASK;
		lpinc = PAGE_SIZE;
		break;
	case PG_LEVEL_1G:
		ref_prot = pud_pgprot(*(pud_t *)kpte);
		ref_pfn = pud_pfn(*(pud_t *)kpte);
		pfninc = PMD_SIZE >> PAGE_SHIFT;
		lpaddr = address & PUD_MASK;
		lpinc = PMD_SIZE;
		if (!pgprot_has(ref_prot, _PAGE_PRESENT))
			ref_prot &= ~_PAGE_PSE;
		break;
	default:
		spin_unlock(&pgd_lock);
		return 1;
	}

	ref_prot = pgprot_clear_protnone_bits(ref_prot);

	pfn = ref_pfn;
	for (unsigned int i = 0; i < PTRS_PER_PTE; i++, pfn += pfninc, lpaddr += lpinc)
		split_set_pte(cpa, pbase + i, pfn, ref_prot, lpaddr, lpinc);

	/*
	 * Only entries of the direct map are counted: the image's high mapping
	 * and private tables have their own large pages.
	 */
	if (!cpa->pgd && in_direct_map(address) && __virt_addr_valid(address)) {
		unsigned long dpfn = PFN_DOWN(__pa(address));

		if (pfn_range_is_mapped(dpfn, dpfn + 1))
			split_page_count((int)level);
	}

	__set_pmd_pte(kpte, pfn_pte(page_to_pfn(base), __pgprot(_KERNPG_TABLE)));

	/*
	 * Before any attribute of the small entries changes, no CPU may keep
	 * the large translation and the small ones at once.
	 */
	flush_tlb_all();
	spin_unlock(&pgd_lock);
	return 0;
}

static int split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address)
	__requires(cpa_lock)
{
	struct page *base;

	spin_unlock(&cpa_lock);
	base = alloc_pages(GFP_KERNEL, 0);
	spin_lock(&cpa_lock);
	if (!base)
		return -ENOMEM;

	if (__split_large_page(cpa, kpte, address, base))
		__free_page(base);
	return 0;
}

/* ---- private tables ---- */

static bool table_page_empty(const void *table)
{
	const unsigned long *e = (const unsigned long *)table;

	for (unsigned int i = 0; i < PTRS_PER_PTE; i++)
		if (e[i] & ~_PAGE_KNL_ERRATUM_MASK)
			return false;
	return true;
}

static void unmap_pte_range(pmd_t *pmd, unsigned long start, unsigned long end)
{
	pte_t *pte = pte_offset_kernel(pmd, start);

	for (; start < end; start += PAGE_SIZE, pte++)
		pte_clear(pte);

	if (table_page_empty((void *)pmd_page_vaddr(*pmd))) {
		free_page(pmd_page_vaddr(*pmd));
		pmd_clear(pmd);
	}
}

static void unmap_pmd_range(pud_t *pud, unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned long next = min((start + PMD_SIZE) & PMD_MASK, end);
		pmd_t *pmd = pmd_offset(pud, start);

		if (pmd_none(*pmd)) {
			/* Nothing was built here. */
		} else if (pmd_large(*pmd) || !pmd_present(*pmd)) {
			if (!(start & ~PMD_MASK) && next - start == PMD_SIZE)
				pmd_clear(pmd);
		} else {
			unmap_pte_range(pmd, start, next);
		}
		start = next;
	}

	if (table_page_empty((void *)pud_page_vaddr(*pud))) {
		free_page(pud_page_vaddr(*pud));
		pud_clear(pud);
	}
}

/* The upper directory itself stays: another user may have found it already. */
static void unmap_pud_range(pgd_t *pgd, unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned long next = min((start + PUD_SIZE) & PUD_MASK, end);
		pud_t *pud = pud_offset(pgd, start);

		if (pud_none(*pud)) {
			/* Nothing was built here. */
		} else if (pud_large(*pud) || !pud_present(*pud)) {
			if (!(start & ~PUD_MASK) && next - start == PUD_SIZE)
				pud_clear(pud);
		} else {
			unmap_pmd_range(pud, start, next);
		}
		start = next;
	}
}

static int alloc_pte_page(pmd_t *pmd)
{
	pte_t *pte = (pte_t *)get_zeroed_page(GFP_KERNEL);

	if (!pte)
		return -1;
	set_pmd(pmd, __pmd(__pa(pte) | _KERNPG_TABLE));
	return 0;
}

static int alloc_pmd_page(pud_t *pud)
{
	pmd_t *pmd = (pmd_t *)get_zeroed_page(GFP_KERNEL);

	if (!pmd)
		return -1;
	set_pud(pud, __pud(__pa(pmd) | _KERNPG_TABLE));
	return 0;
}

static void populate_pte(struct cpa_data *cpa, unsigned long start, unsigned long end,
			 unsigned long num_pages, pmd_t *pmd, pgprot_t pgprot)
{
	pte_t *pte = pte_offset_kernel(pmd, start);

	pgprot = pgprot_clear_protnone_bits(pgprot);
	while (num_pages-- && start < end) {
		set_pte(pte, pfn_pte(cpa->pfn, pgprot));
		start += PAGE_SIZE;
		cpa->pfn++;
		pte++;
	}
}

/* Maps [start, end), at most @num_pages, inside the 1 GiB of @pud; pages mapped or -1. */
static long populate_pmd(struct cpa_data *cpa, unsigned long start, unsigned long end,
			 unsigned long num_pages, pud_t *pud, pgprot_t pgprot)
{
	unsigned long cur_pages = 0;
	pgprot_t pmd_prot;
	pmd_t *pmd;

	/* Up to the first 2 MiB boundary in 4 KiB pages. */
	if (start & (PMD_SIZE - 1)) {
		unsigned long pre_end = start + (num_pages << PAGE_SHIFT);
		unsigned long next_page = (start + PMD_SIZE) & PMD_MASK;

		pre_end = min(pre_end, next_page);
		cur_pages = min(num_pages, (pre_end - start) >> PAGE_SHIFT);

		pmd = pmd_offset(pud, start);
		if (pmd_none(*pmd) && alloc_pte_page(pmd))
			return -1;
		populate_pte(cpa, start, pre_end, cur_pages, pmd, pgprot);
		start = pre_end;
	}

	if (num_pages == cur_pages)
		return (long)cur_pages;

	pmd_prot = pgprot_4k_2_large(pgprot);
	while (end - start >= PMD_SIZE) {
		if (pud_none(*pud) && alloc_pmd_page(pud))
			return -1;
		pmd = pmd_offset(pud, start);
		set_pmd(pmd, __pmd(pte_val(pfn_pte(cpa->pfn, pmd_prot | _PAGE_PSE))));
		start += PMD_SIZE;
		cpa->pfn += PMD_SIZE >> PAGE_SHIFT;
		cur_pages += PMD_SIZE >> PAGE_SHIFT;
	}

	/* The 4 KiB tail. */
	if (start < end) {
		pmd = pmd_offset(pud, start);
		if (pmd_none(*pmd) && alloc_pte_page(pmd))
			return -1;
		populate_pte(cpa, start, end, num_pages - cur_pages, pmd, pgprot);
	}
	return (long)num_pages;
}

/*
 * Maps the request's pages from @start inside the 512 GiB of @pgd: smaller
 * pages up to the first 1 GiB boundary, then 1 GiB pages where the
 * processor has them, each further gigabyte through its own middle
 * directory otherwise. Pages mapped, or -1 when none could be.
 */
static long populate_pud(struct cpa_data *cpa, unsigned long start, pgd_t *pgd, pgprot_t pgprot)
{
	unsigned long end = start + (cpa->numpages << PAGE_SHIFT);
	unsigned long pgd_end = (start + PGDIR_SIZE) & PGDIR_MASK;
	unsigned long cur_pages = 0;
	pgprot_t pud_prot;
	pud_t *pud;

	/* The rest is mapped through the next top-level entry, by the next step. */
	if (pgd_end && end > pgd_end)
		end = pgd_end;

	while (start < end) {
		unsigned long next = min((start + PUD_SIZE) & PUD_MASK, end);
		long tmp;

		if (!(start & ~PUD_MASK) && next - start == PUD_SIZE && cpu_has_gbpages()) {
			pud = pud_offset(pgd, start);
			pud_prot = pgprot_4k_2_large(pgprot);
			set_pud(pud, __pud(pte_val(pfn_pte(cpa->pfn, pud_prot | _PAGE_PSE))));
			cpa->pfn += PUD_SIZE >> PAGE_SHIFT;
			cur_pages += PUD_SIZE >> PAGE_SHIFT;
			start = next;
			continue;
		}

		pud = pud_offset(pgd, start);
		if (pud_none(*pud) && alloc_pmd_page(pud))
			return cur_pages ? (long)cur_pages : -1;
		tmp = populate_pmd(cpa, start, next, (next - start) >> PAGE_SHIFT, pud, pgprot);
		if (tmp < 0)
			return cur_pages ? (long)cur_pages : -1;
		cur_pages += (unsigned long)tmp;
		start = next;
	}
	return (long)cur_pages;
}

static int populate_pgd(struct cpa_data *cpa, unsigned long addr)
{
	pgprot_t pgprot = __pgprot(_KERNPG_TABLE);
	pgd_t *pgd_entry = cpa->pgd + pgd_index(addr);
	long ret;

	if (pgd_none(*pgd_entry)) {
		pud_t *pud = (pud_t *)get_zeroed_page(GFP_KERNEL);

		if (!pud)
			return -1;
		set_pgd(pgd_entry, __pgd(__pa(pud) | _KERNPG_TABLE));
	}

	pgprot &= ~cpa->mask_clr;
	pgprot |= cpa->mask_set;

	ret = populate_pud(cpa, addr, pgd_entry, pgprot);
	if (ret < 0) {
		unmap_pud_range(pgd_entry, addr, addr + (cpa->numpages << PAGE_SHIFT));
		return (int)ret;
	}

	cpa->numpages = (unsigned long)ret;
	return 0;
}

/* ---- one step ---- */

static int __cpa_process_fault(struct cpa_data *cpa, unsigned long vaddr, int primary)
{
	if (cpa->pgd) {
		/* A step over an existing entry left that entry's frame here. */
		cpa->pfn = cpa->first_pfn + cpa->curpage;
		return populate_pgd(cpa, vaddr);
	}

	/* Alias work: the alias may simply not be mapped. */
	if (!primary) {
		cpa->numpages = 1;
		return 0;
	}

	/* The direct map has holes. */
	if (in_direct_map(vaddr)) {
		cpa->numpages = 1;
		cpa->pfn = __pa(vaddr) >> PAGE_SHIFT;
		return 0;
	}

	/* The image's high mapping ends imprecisely: no report. */
	if (vaddr >= __START_KERNEL_map && vaddr - __START_KERNEL_map < KERNEL_IMAGE_SIZE &&
	    __cpa_pfn_in_highmap((vaddr - __START_KERNEL_map + phys_base) >> PAGE_SHIFT))
		return -EFAULT;

	WARN(1, KERN_WARNING "CPA: called for zero pte. vaddr = %lx cpa->vaddr = %lx\n", vaddr,
	     (cpa->flags & CPA_PAGE_ARRAY) ? 0UL : *cpa->vaddr);
	return -EFAULT;
}

static int __change_page_attr(struct cpa_data *cpa, int primary) __requires(cpa_lock)
{
	unsigned long address;
	int do_split, err;
	unsigned int level;
	pte_t *kpte, old_pte;

	address = __cpa_addr(cpa, cpa->curpage);
repeat:
	kpte = _lookup_address_cpa(cpa, address, &level);
	if (!kpte)
		return __cpa_process_fault(cpa, address, primary);

	old_pte = *kpte;
	if (pte_none(old_pte))
		return __cpa_process_fault(cpa, address, primary);

	if (level == PG_LEVEL_4K) {
		pgprot_t new_prot = pte_pgprot(old_pte);
		unsigned long pfn = pte_pfn(old_pte);
		pte_t new_pte;

		new_prot &= ~cpa->mask_clr;
		new_prot |= cpa->mask_set;

		new_prot = static_protections(new_prot, address, pfn, 1, 0, CPA_PROTECT);
		new_prot = pgprot_clear_protnone_bits(new_prot);

		new_pte = pfn_pte(pfn, new_prot);
		cpa->pfn = pfn;
		if (pte_val(old_pte) != pte_val(new_pte)) {
			set_pte(kpte, new_pte);
			cpa->flags |= CPA_FLUSH_NEEDED;
		}
		cpa->numpages = 1;
		return 0;
	}

	do_split = should_split_large_page(kpte, address, cpa);
	if (do_split <= 0)
		return do_split;

	err = split_large_page(cpa, kpte, address);
	if (!err)
		goto repeat;
	return err;
}

static int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias);

static int cpa_process_alias(struct cpa_data *cpa)
{
	struct cpa_data alias_cpa;
	unsigned long laddr = (unsigned long)__va(cpa->pfn << PAGE_SHIFT);
	unsigned long vaddr;
	int ret;

	if (!pfn_range_is_mapped(cpa->pfn, cpa->pfn + 1))
		return 0;

	/* The primary change went through the direct map already, or not: */
	vaddr = __cpa_addr(cpa, cpa->curpage);
	if (!in_direct_map(vaddr)) {
		alias_cpa = *cpa;
		alias_cpa.vaddr = &laddr;
		alias_cpa.flags &= ~(CPA_PAGE_ARRAY | CPA_ADDR_ARRAY | CPA_FLUSH_NEEDED);
		alias_cpa.curpage = 0;

		ret = __change_page_attr_set_clr(&alias_cpa, 0);
		if (alias_cpa.flags & CPA_FLUSH_NEEDED) {
			cpa->flags |= CPA_FLUSH_NEEDED;
			cpa->force_flush_all = 1;
		}
		if (ret)
			return ret;
	}

	/* Frames of the image also have their high-mapping alias. */
	if (!within(vaddr, (unsigned long)_text, _brk_end) && __cpa_pfn_in_highmap(cpa->pfn)) {
		unsigned long temp_cpa_vaddr = (cpa->pfn << PAGE_SHIFT) + __START_KERNEL_map - phys_base;

		alias_cpa = *cpa;
		alias_cpa.vaddr = &temp_cpa_vaddr;
		alias_cpa.flags &= ~(CPA_PAGE_ARRAY | CPA_ADDR_ARRAY | CPA_FLUSH_NEEDED);
		alias_cpa.curpage = 0;

		/* The high mapping's extent is imprecise: its result does not count. */
		__change_page_attr_set_clr(&alias_cpa, 0);
		if (alias_cpa.flags & CPA_FLUSH_NEEDED) {
			cpa->flags |= CPA_FLUSH_NEEDED;
			cpa->force_flush_all = 1;
		}
	}
	return 0;
}

static int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias)
{
	unsigned long numpages = cpa->numpages;
	unsigned long rempages = numpages;
	int ret = 0;

	while (rempages) {
		/* The pages left decide whether a large page can be kept. */
		cpa->numpages = rempages;
		/* Array members share no large page decision. */
		if (cpa->flags & (CPA_ADDR_ARRAY | CPA_PAGE_ARRAY))
			cpa->numpages = 1;

		spin_lock(&cpa_lock);
		ret = __change_page_attr(cpa, checkalias);
		spin_unlock(&cpa_lock);
		if (ret)
			goto out;

		if (checkalias) {
			ret = cpa_process_alias(cpa);
			if (ret)
				goto out;
		}

		BUG_ON(cpa->numpages > rempages || !cpa->numpages);
		rempages -= cpa->numpages;
		cpa->curpage += cpa->numpages;
	}

out:
	cpa->numpages = numpages;
	return ret;
}

static int change_page_attr_set_clr(unsigned long *addr, int numpages, pgprot_t mask_set, pgprot_t mask_clr,
				    int force_split, int in_flag, struct page **pages)
{
	struct cpa_data cpa;
	int ret, cache, checkalias;

	memset(&cpa, 0, sizeof(cpa));

	/* Setting what the processor lacks is refused silently; clearing is fine. */
	mask_set = __pgprot(massage_pgprot(mask_set));

	if (!pgprot_val(mask_set) && !pgprot_val(mask_clr) && !force_split)
		return 0;

	if (in_flag & CPA_ADDR_ARRAY) {
		for (int i = 0; i < numpages; i++) {
			if (addr[i] & ~PAGE_MASK) {
				addr[i] &= PAGE_MASK;
				WARN_ON_ONCE(1);
			}
		}
	} else if (!(in_flag & CPA_PAGE_ARRAY)) {
		if (*addr & ~PAGE_MASK) {
			*addr &= PAGE_MASK;
			WARN_ON_ONCE(1);
		}
	}

	/* Lazily freed vmalloc mappings would keep the old attributes. */
	vm_unmap_aliases();

	cpa.vaddr = addr;
	cpa.pages = pages;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = mask_set;
	cpa.mask_clr = mask_clr;
	cpa.flags = 0;
	cpa.curpage = 0;
	cpa.force_split = force_split ? 1 : 0;

	if (in_flag & (CPA_ADDR_ARRAY | CPA_PAGE_ARRAY))
		cpa.flags |= (unsigned int)in_flag;

	/* The no-execute bit alone never touches the aliases. */
	checkalias = (pgprot_val(mask_set) | pgprot_val(mask_clr)) != _PAGE_NX;
	if (in_flag & CPA_NO_ALIAS_CHECK)
		checkalias = 0;

	ret = __change_page_attr_set_clr(&cpa, checkalias);

	if (!(cpa.flags & CPA_FLUSH_NEEDED))
		return ret;

	/* Caches are written back only when a caching mode other than write-back was set. */
	cache = pgprot2cachemode(mask_set) != _PAGE_CACHE_MODE_WB;

	if (ret) {
		cpa_flush_all((unsigned long)cache);
		return ret;
	}

	cpa_flush(&cpa, cache);
	return 0;
}

static inline int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, mask, __pgprot(0), 0, array ? CPA_ADDR_ARRAY : 0,
					nullptr);
}

static inline int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, __pgprot(0), mask, 0, array ? CPA_ADDR_ARRAY : 0,
					nullptr);
}

static inline int cpa_set_pages_array(struct page **pages, int numpages, pgprot_t mask)
{
	return change_page_attr_set_clr(nullptr, numpages, mask, __pgprot(0), 0, CPA_PAGE_ARRAY, pages);
}

static inline int cpa_clear_pages_array(struct page **pages, int numpages, pgprot_t mask)
{
	return change_page_attr_set_clr(nullptr, numpages, __pgprot(0), mask, 0, CPA_PAGE_ARRAY, pages);
}

/* ---- the interface ---- */

int _set_memory_uc(unsigned long addr, int numpages)
{
	/* Uncached-minus: an MTRR write-combining range stays write-combining. */
	return change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_UC_MINUS), 0);
}

int set_memory_uc(unsigned long addr, int numpages)
{
	int ret;

	ret = reserve_memtype(__pa(addr), __pa(addr) + numpages * PAGE_SIZE, _PAGE_CACHE_MODE_UC_MINUS,
			      nullptr);
	if (ret)
		return ret;

	ret = _set_memory_uc(addr, numpages);
	if (ret)
		free_memtype(__pa(addr), __pa(addr) + numpages * PAGE_SIZE);
	return ret;
}

/* Through uncached-minus, so that no moment has the range write-back and write-combining at once. */
int _set_memory_wc(unsigned long addr, int numpages)
{
	int ret;

	ret = change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_UC_MINUS), 0);
	if (!ret)
		ret = change_page_attr_set_clr(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_WC),
					       __pgprot(_PAGE_CACHE_MASK), 0, 0, nullptr);
	return ret;
}

int set_memory_wc(unsigned long addr, int numpages)
{
	int ret;

	ret = reserve_memtype(__pa(addr), __pa(addr) + numpages * PAGE_SIZE, _PAGE_CACHE_MODE_WC, nullptr);
	if (ret)
		return ret;

	ret = _set_memory_wc(addr, numpages);
	if (ret)
		free_memtype(__pa(addr), __pa(addr) + numpages * PAGE_SIZE);
	return ret;
}

int _set_memory_wt(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_WT), 0);
}

int _set_memory_wb(unsigned long addr, int numpages)
{
	/* Write-back is all caching bits clear. */
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_CACHE_MASK), 0);
}

int set_memory_wb(unsigned long addr, int numpages)
{
	int ret;

	ret = _set_memory_wb(addr, numpages);
	if (ret)
		return ret;

	free_memtype(__pa(addr), __pa(addr) + numpages * PAGE_SIZE);
	return 0;
}

int set_memory_x(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_nx(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_ro(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_rw(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_np(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_PRESENT), 0);
}

int set_memory_np_noalias(unsigned long addr, int numpages)
{
	return change_page_attr_set_clr(&addr, numpages, __pgprot(0), __pgprot(_PAGE_PRESENT), 0,
					CPA_NO_ALIAS_CHECK, nullptr);
}

int set_memory_4k(unsigned long addr, int numpages)
{
	return change_page_attr_set_clr(&addr, numpages, __pgprot(0), __pgprot(0), 1, 0, nullptr);
}

int set_memory_nonglobal(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_GLOBAL), 0);
}

int set_memory_global(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_GLOBAL), 0);
}

/* No memory encryption here: nothing to change. */
int set_memory_encrypted(unsigned long addr, int numpages)
{
	return 0;
}

int set_memory_decrypted(unsigned long addr, int numpages)
{
	return 0;
}

int set_pages_uc(struct page *page, int numpages)
{
	return set_memory_uc((unsigned long)page_address(page), numpages);
}

int set_pages_wb(struct page *page, int numpages)
{
	return set_memory_wb((unsigned long)page_address(page), numpages);
}

int set_pages_ro(struct page *page, int numpages)
{
	return set_memory_ro((unsigned long)page_address(page), numpages);
}

int set_pages_rw(struct page *page, int numpages)
{
	return set_memory_rw((unsigned long)page_address(page), numpages);
}

static int _set_pages_array(struct page **pages, int numpages, enum page_cache_mode new_type)
{
	enum page_cache_mode set_type;
	int i, free_idx, ret;

	for (i = 0; i < numpages; i++) {
		u64 start = page_to_phys(pages[i]);

		if (reserve_memtype(start, start + PAGE_SIZE, new_type, nullptr))
			goto err_out;
	}

	set_type = new_type == _PAGE_CACHE_MODE_WC ? _PAGE_CACHE_MODE_UC_MINUS : new_type;
	ret = cpa_set_pages_array(pages, numpages, cachemode2pgprot(set_type));
	if (!ret && new_type == _PAGE_CACHE_MODE_WC)
		ret = change_page_attr_set_clr(nullptr, numpages, cachemode2pgprot(_PAGE_CACHE_MODE_WC),
					       __pgprot(_PAGE_CACHE_MASK), 0, CPA_PAGE_ARRAY, pages);
	if (ret)
		goto err_out;
	return 0;

err_out:
	free_idx = i;
	for (i = 0; i < free_idx; i++) {
		u64 start = page_to_phys(pages[i]);

		free_memtype(start, start + PAGE_SIZE);
	}
	return -EINVAL;
}

int set_pages_array_uc(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_UC_MINUS);
}

int set_pages_array_wc(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_WC);
}

int set_pages_array_wt(struct page **pages, int addrinarray)
{
	return _set_pages_array(pages, addrinarray, _PAGE_CACHE_MODE_WT);
}

int set_pages_array_wb(struct page **pages, int addrinarray)
{
	int retval;

	retval = cpa_clear_pages_array(pages, addrinarray, __pgprot(_PAGE_CACHE_MASK));
	if (retval)
		return retval;

	for (int i = 0; i < addrinarray; i++) {
		u64 start = page_to_phys(pages[i]);

		free_memtype(start, start + PAGE_SIZE);
	}
	return 0;
}

static int __set_pages_p(struct page *page, int numpages)
{
	unsigned long tempaddr = (unsigned long)page_address(page);
	struct cpa_data cpa = {};

	cpa.vaddr = &tempaddr;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = __pgprot(_PAGE_PRESENT | _PAGE_RW);
	cpa.mask_clr = __pgprot(0);
	return __change_page_attr_set_clr(&cpa, 0);
}

static int __set_pages_np(struct page *page, int numpages)
{
	unsigned long tempaddr = (unsigned long)page_address(page);
	struct cpa_data cpa = {};

	cpa.vaddr = &tempaddr;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = __pgprot(0);
	cpa.mask_clr = __pgprot(_PAGE_PRESENT | _PAGE_RW);
	return __change_page_attr_set_clr(&cpa, 0);
}

int set_direct_map_invalid_noflush(struct page *page)
{
	return __set_pages_np(page, 1);
}

int set_direct_map_default_noflush(struct page *page)
{
	return __set_pages_p(page, 1);
}

void __kernel_map_pages(struct page *page, int numpages, int enable)
{
	if (enable)
		__set_pages_p(page, numpages);
	else
		__set_pages_np(page, numpages);

	/* Only this CPU: callers may run with interrupts off, where no cross-CPU call is allowed. */
	preempt_disable();
	__flush_tlb_all();
	preempt_enable();
}

bool kernel_page_present(struct page *page)
{
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)page_address(page), &level);

	return pte && (pte_val(*pte) & _PAGE_PRESENT);
}

int __init kernel_map_pages_in_pgd(pgd_t *pgd, u64 pfn, unsigned long address, unsigned int numpages,
				   unsigned long page_flags)
{
	struct cpa_data cpa = {};
	int retval;

	cpa.vaddr = &address;
	cpa.pfn = pfn;
	cpa.first_pfn = pfn;
	cpa.pgd = pgd;
	cpa.numpages = numpages;
	cpa.mask_set = __pgprot(0);
	cpa.mask_clr = __pgprot(~page_flags & (_PAGE_NX | _PAGE_RW));

	WARN_ONCE(num_online_cpus() > 1, "Don't call after initializing SMP");

	if (!(__supported_pte_mask & _PAGE_NX))
		return -EINVAL;

	cpa.mask_set = __pgprot(_PAGE_PRESENT | page_flags);

	retval = __change_page_attr_set_clr(&cpa, 0);
	__flush_tlb_all();
	return retval;
}

int __init kernel_unmap_pages_in_pgd(pgd_t *pgd, unsigned long address, unsigned long numpages)
{
	struct cpa_data cpa = {};
	int retval;

	cpa.vaddr = &address;
	cpa.pfn = 0;
	cpa.pgd = pgd;
	cpa.numpages = numpages;
	cpa.mask_set = __pgprot(0);
	cpa.mask_clr = __pgprot(_PAGE_PRESENT | _PAGE_RW);

	WARN_ONCE(num_online_cpus() > 1, "Don't call after initializing SMP");

	retval = __change_page_attr_set_clr(&cpa, 0);
	__flush_tlb_all();
	return retval;
}
