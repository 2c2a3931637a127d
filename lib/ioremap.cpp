/*
 * Mapping a contiguous physical range into the kernel's page tables, with
 * 2 MiB and 1 GiB leaf entries where the processor, the alignment of both
 * addresses and the boot options allow. The caller owns the virtual range;
 * no TLB or cache flush is made.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/pgtable.h>
#include <vemro/vmalloc.h>
#include <asm/early_ioremap.h>

static int __read_mostly ioremap_p4d_capable;
static int __read_mostly ioremap_pud_capable;
static int __read_mostly ioremap_pmd_capable;
static int __read_mostly ioremap_huge_disabled;

static int __init set_nohugeiomap(char *str)
{
	ioremap_huge_disabled = 1;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

void __init ioremap_huge_init(void)
{
	if (!ioremap_huge_disabled) {
		if (arch_ioremap_p4d_supported())
			ioremap_p4d_capable = 1;
		if (arch_ioremap_pud_supported())
			ioremap_pud_capable = 1;
		if (arch_ioremap_pmd_supported())
			ioremap_pmd_capable = 1;
	}
}

static int ioremap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	unsigned long pfn = phys_addr >> PAGE_SHIFT;
	pte_t *pte = pte_alloc_kernel(pmd, addr);

	if (!pte)
		return -ENOMEM;
	do {
		BUG_ON(!pte_none(*pte));
		set_pte(pte, pfn_pte(pfn, prot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

static int ioremap_try_huge_pmd(pmd_t *pmd, unsigned long addr, unsigned long end,
				phys_addr_t phys_addr, pgprot_t prot)
{
	if (!ioremap_pmd_capable)
		return 0;
	if (end - addr != PMD_SIZE)
		return 0;
	if (!IS_ALIGNED(addr, PMD_SIZE) || !IS_ALIGNED(phys_addr, PMD_SIZE))
		return 0;
	/* A leaf table left from an earlier mapping goes first. */
	if (pmd_present(*pmd) && !pmd_large(*pmd) && !pmd_free_pte_page(pmd, addr))
		return 0;
	return pmd_set_huge(pmd, phys_addr, prot);
}

static int ioremap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	pmd_t *pmd = pmd_alloc(&init_mm, pud, addr);
	unsigned long next;

	if (!pmd)
		return -ENOMEM;
	do {
		next = pgtable_level_end(addr, end, PMD_SIZE);
		if (ioremap_try_huge_pmd(pmd, addr, next, phys_addr, prot))
			continue;
		if (ioremap_pte_range(pmd, addr, next, phys_addr, prot))
			return -ENOMEM;
	} while (pmd++, phys_addr += next - addr, addr = next, addr != end);
	return 0;
}

static int ioremap_try_huge_pud(pud_t *pud, unsigned long addr, unsigned long end,
				phys_addr_t phys_addr, pgprot_t prot)
{
	if (!ioremap_pud_capable)
		return 0;
	if (end - addr != PUD_SIZE)
		return 0;
	if (!IS_ALIGNED(addr, PUD_SIZE) || !IS_ALIGNED(phys_addr, PUD_SIZE))
		return 0;
	if (pud_present(*pud) && !pud_large(*pud) && !pud_free_pmd_page(pud, addr))
		return 0;
	return pud_set_huge(pud, phys_addr, prot);
}

static int ioremap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end,
			     phys_addr_t phys_addr, pgprot_t prot)
{
	pud_t *pud = pud_alloc(&init_mm, pgd, addr);
	unsigned long next;

	if (!pud)
		return -ENOMEM;
	do {
		next = pgtable_level_end(addr, end, PUD_SIZE);
		if (ioremap_try_huge_pud(pud, addr, next, phys_addr, prot))
			continue;
		if (ioremap_pmd_range(pud, addr, next, phys_addr, prot))
			return -ENOMEM;
	} while (pud++, phys_addr += next - addr, addr = next, addr != end);
	return 0;
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	unsigned long start = addr, next;
	bool pgd_changed = false;
	pgd_t *pgd;
	int err;

	BUG_ON(addr >= end);

	pgd = pgd_offset_k(addr);
	do {
		next = pgtable_level_end(addr, end, PGDIR_SIZE);
		/* A 512 GiB entry is never granted on this machine (ioremap_p4d_capable stays 0). */
		if (pgd_none(*pgd))
			pgd_changed = true;
		err = ioremap_pud_range(pgd, addr, next, phys_addr, prot);
		if (err)
			break;
	} while (pgd++, phys_addr += next - addr, addr = next, addr != end);

	if (pgd_changed)
		sync_global_pgds(start, end - 1);
	return err;
}
