/*
 * Page-table pages of address spaces: top-level tables with the kernel
 * half copied from the reference table (and the list of them that kernel
 * mapping changes must reach), user page tables, the huge-mapping helpers
 * of the kernel range mapper, and fixed-address slots.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/mm_struct.h>
#include <asm/pgtable.h>
#include <asm/fixmap.h>
#include <asm/tlbflush.h>

LIST_HEAD(pgd_list);
DEFINE_SPINLOCK(pgd_lock);
int fixmaps_set;

/* Accounted and zeroed; "userpte=nohigh" keeps user page tables out of high memory. */
static gfp_t __userpte_alloc_gfp = GFP_KERNEL | __GFP_ACCOUNT | __GFP_ZERO;

static int __init setup_userpte(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (strcmp(arg, "nohigh") == 0)
		__userpte_alloc_gfp &= ~__GFP_HIGHMEM;
	else
		return -EINVAL;
	return 0;
}
early_param("userpte", setup_userpte);

/* Entries from the start of the direct map up are the kernel's half. */
#define KERNEL_PGD_BOUNDARY pgd_index(PAGE_OFFSET)
#define KERNEL_PGD_PTRS     (PTRS_PER_PGD - KERNEL_PGD_BOUNDARY)
#define PGD_ALLOCATION_ORDER 1

struct mm_struct *pgd_page_get_mm(struct page *page)
{
	return page->pt_mm;
}

pgd_t *pgd_alloc(struct mm_struct *mm)
{
	pgd_t *pgd = (pgd_t *)__get_free_pages(GFP_KERNEL | __GFP_ACCOUNT | __GFP_ZERO,
					       PGD_ALLOCATION_ORDER);
	struct page *page;

	if (!pgd)
		return nullptr;
	mm->pgd = pgd;

	/* Filled under the lock, so a walker of the list never sees half a table. */
	spin_lock(&pgd_lock);
	memcpy(pgd + KERNEL_PGD_BOUNDARY, init_top_pgt + KERNEL_PGD_BOUNDARY,
	       KERNEL_PGD_PTRS * sizeof(pgd_t));
	page = virt_to_page(pgd);
	page->pt_mm = mm;
	list_add(&page->lru, &pgd_list);
	spin_unlock(&pgd_lock);
	return pgd;
}

void pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	spin_lock(&pgd_lock);
	list_del(&virt_to_page(pgd)->lru);
	spin_unlock(&pgd_lock);
	free_pages((unsigned long)pgd, PGD_ALLOCATION_ORDER);
}

struct page *pte_alloc_one(struct mm_struct *mm)
{
	struct page *pte = alloc_pages(__userpte_alloc_gfp, 0);

	if (!pte)
		return nullptr;
	__SetPageTable(pte);
	spin_lock_init(&pte->ptl);
	inc_zone_page_state(pte, NR_PAGETABLE);
	return pte;
}

void pte_free(struct mm_struct *mm, struct page *pte_page)
{
	__ClearPageTable(pte_page);
	dec_zone_page_state(pte_page, NR_PAGETABLE);
	__free_page(pte_page);
}

/*
 * The MTRRs are not read yet: every range counts as not uniformly typed
 * by them, which never refuses a large mapping.
 */
static bool mtrr_refuses_large(phys_addr_t start, phys_addr_t end)
{
	return false;
}

int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	if (mtrr_refuses_large(addr, addr + PUD_SIZE))
		return 0;
	/* A table below: the caller maps with smaller entries. */
	if (pud_present(*pud) && !pud_large(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT,
			     pgprot_4k_2_large(prot) | _PAGE_PSE));
	return 1;
}

int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	if (mtrr_refuses_large(addr, addr + PMD_SIZE)) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("%s: Cannot satisfy [mem %#010llx-%#010llx] with a huge-page mapping due to MTRR override.\n",
				__func__, addr, addr + PMD_SIZE);
		}
		return 0;
	}
	if (pmd_present(*pmd) && !pmd_large(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT,
			     pgprot_4k_2_large(prot) | _PAGE_PSE));
	return 1;
}

int pud_clear_huge(pud_t *pud)
{
	if (pud_large(*pud)) {
		pud_clear(pud);
		return 1;
	}
	return 0;
}

int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_large(*pmd)) {
		pmd_clear(pmd);
		return 1;
	}
	return 0;
}

int p4d_free_pud_page(pgd_t *p4d, unsigned long addr)
{
	return 0;
}

/* The range below was unmapped before: every non-empty entry names a page table. */
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr)
{
	pte_t *pte = (pte_t *)pmd_page_vaddr(*pmd);

	pmd_clear(pmd);
	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);
	free_page((unsigned long)pte);
	return 1;
}

int pud_free_pmd_page(pud_t *pud, unsigned long addr)
{
	pmd_t *pmd, *pmd_sv;
	int i;

	pmd = (pmd_t *)pud_page_vaddr(*pud);
	pmd_sv = (pmd_t *)__get_free_page(GFP_KERNEL);
	if (!pmd_sv)
		return 0;

	for (i = 0; i < PTRS_PER_PMD; i++) {
		pmd_sv[i] = pmd[i];
		if (!pmd_none(pmd[i]))
			pmd_clear(&pmd[i]);
	}
	pud_clear(pud);
	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);

	for (i = 0; i < PTRS_PER_PMD; i++)
		if (!pmd_none(pmd_sv[i]))
			free_page(pmd_page_vaddr(pmd_sv[i]));
	free_page((unsigned long)pmd_sv);
	free_page((unsigned long)pmd);
	return 1;
}

void reserve_top_address(unsigned long reserve)
{
}

void __native_set_fixmap(enum fixed_addresses idx, pte_t pte)
{
	unsigned long address = __fix_to_virt(idx);

	BUG_ON((unsigned int)idx >= __end_of_fixed_addresses);
	set_pte_vaddr(address, pte);
	fixmaps_set++;
}

void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	flags &= __default_kernel_pte_mask;
	__native_set_fixmap((enum fixed_addresses)idx, pfn_pte(phys >> PAGE_SHIFT, flags));
}
