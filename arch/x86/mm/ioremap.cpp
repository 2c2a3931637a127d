/*
 * The x86 side of early ioremap: one static page table for the 2 MiB of
 * the early-ioremap window, hooked into the image's fixmap tables, which
 * both the early and the final top-level tables share. Mapping through
 * vmalloc space comes with the vmalloc allocator.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <asm/fixmap.h>
#include <asm/early_ioremap.h>
#include <asm/tlbflush.h>
#include <asm/io.h>
#include <asm/set_memory.h>
#include "mm_internal.h"

int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm)
{
	int nrpages = (int)(size >> PAGE_SHIFT);

	switch (pcm) {
	case _PAGE_CACHE_MODE_WC:
		return _set_memory_wc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WT:
		return _set_memory_wt(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WB:
		return _set_memory_wb(vaddr, nrpages);
	case _PAGE_CACHE_MODE_UC:
	default:
		return _set_memory_uc(vaddr, nrpages);
	}
}

static pte_t bm_pte[PAGE_SIZE / sizeof(pte_t)] __page_aligned_bss;

/* Through whatever top-level table is loaded: nothing is allocated, the levels exist. */
static pmd_t *__init early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(__native_read_cr3() & CR3_ADDR_MASK & PTE_PFN_MASK);
	pgd_t *pgd = &base[pgd_index(addr)];
	pud_t *pud = pud_offset(pgd, addr);

	return pmd_offset(pud, addr);
}

static pte_t *__init early_ioremap_pte(unsigned long addr)
{
	return &bm_pte[pte_index(addr)];
}

bool is_early_ioremap_ptep(pte_t *ptep)
{
	return ptep >= &bm_pte[0] && ptep < &bm_pte[PAGE_SIZE / sizeof(pte_t)];
}

void __init early_ioremap_init(void)
{
	pmd_t *pmd;

	early_ioremap_setup();

	pmd = early_ioremap_pmd(fix_to_virt(FIX_BTMAP_BEGIN));
	memset(bm_pte, 0, sizeof(bm_pte));
	pmd_populate_kernel(pmd, bm_pte);

	/* The whole window must sit under this one middle entry. */
	if (pmd != early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(true);
		printk(KERN_WARNING "pmd %p != %p\n", pmd, early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END)));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n", fix_to_virt(FIX_BTMAP_BEGIN));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_END):   %08lx\n", fix_to_virt(FIX_BTMAP_END));
		printk(KERN_WARNING "FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		printk(KERN_WARNING "FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void __init __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte;

	BUG_ON((unsigned int)idx >= __end_of_fixed_addresses);
	pte = early_ioremap_pte(addr);

	flags = __pgprot(pgprot_val(flags) & __supported_pte_mask);
	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		pte_clear(pte);
	__flush_tlb_one_kernel(addr);
}

/* No memory encryption: memory is mapped as asked. */
pgprot_t early_memremap_pgprot_adjust(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	return prot;
}

bool arch_ioremap_p4d_supported(void)
{
	return false;
}

bool arch_ioremap_pud_supported(void)
{
	return cpu_has_gbpages();
}

bool arch_ioremap_pmd_supported(void)
{
	return cpu_has_pse();
}
