/*
 * Mappings of physical ranges, usually device registers, with a chosen
 * memory type: the type is reserved first (so that no two mappings of a
 * range disagree), RAM in use is refused, and the range is mapped into a
 * vmalloc area. Also the x86 side of early ioremap: one static page table
 * for the 2 MiB of the early-ioremap window, hooked into the image's
 * fixmap tables, which both the early and the final top-level tables
 * share.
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
#include <asm/memtype.h>
#include <asm/processor.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/ioport.h>
#include <vemro/vmalloc.h>
#include <vemro/memremap.h>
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

	flags &= __supported_pte_mask;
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

/* ---- mappings through vmalloc space ---- */

/* Bit 0 of the collection record: the range holds RAM in use. */
#define IORES_MAP_SYSTEM_RAM 1u

struct ioremap_desc {
	unsigned int flags;
};

/* RAM counts as in use when a whole frame of it has a descriptor and is not reserved. */
static unsigned int __ioremap_check_ram(struct resource *res)
{
	unsigned long start_pfn, stop_pfn;

	if ((res->flags & IORESOURCE_SYSTEM_RAM) != IORESOURCE_SYSTEM_RAM)
		return 0;

	start_pfn = (res->start + PAGE_SIZE - 1) >> PAGE_SHIFT;
	stop_pfn = (res->end + 1) >> PAGE_SHIFT;
	for (unsigned long pfn = start_pfn; pfn < stop_pfn; pfn++)
		if (pfn_valid(pfn) && !PageReserved(pfn_to_page(pfn)))
			return IORES_MAP_SYSTEM_RAM;
	return 0;
}

static int __ioremap_collect_map_flags(struct resource *res, void *arg)
{
	struct ioremap_desc *desc = (struct ioremap_desc *)arg;

	if (!(desc->flags & IORES_MAP_SYSTEM_RAM))
		desc->flags |= __ioremap_check_ram(res);
	/* Nothing is ever mapped encrypted: every resource is looked at. */
	return 0;
}

static void __ioremap_check_mem(resource_size_t addr, unsigned long size, struct ioremap_desc *desc)
{
	desc->flags = 0;
	walk_mem_res(addr, addr + size - 1, desc, __ioremap_collect_map_flags);
}

/*
 * Maps [phys_addr, + size) with the memory type @pcm or the one an earlier
 * reservation imposes where that is compatible. May sleep.
 */
static void *__ioremap_caller(resource_size_t phys_addr, unsigned long size, enum page_cache_mode pcm,
			      const void *caller)
{
	const resource_size_t unaligned_phys_addr = phys_addr;
	const unsigned long unaligned_size = size;
	enum page_cache_mode new_pcm;
	struct ioremap_desc io_desc;
	resource_size_t last_addr;
	struct vm_struct *area;
	unsigned long offset, vaddr;
	pgprot_t prot;
	int retval;

	last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr)
		return nullptr;

	if (!phys_addr_valid(phys_addr)) {
		printk(KERN_WARNING "ioremap: invalid physical address %llx\n", (unsigned long long)phys_addr);
		WARN_ON_ONCE(1);
		return nullptr;
	}

	/*
	 * RAM the kernel uses is never mapped a second time. The pages the
	 * mapping will cover are checked, so that a range smaller than a page
	 * cannot slip through.
	 */
	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;
	__ioremap_check_mem(phys_addr, size, &io_desc);
	if (io_desc.flags & IORES_MAP_SYSTEM_RAM) {
		WARN_ONCE(1, "ioremap on RAM at %pa - %pa\n", &unaligned_phys_addr, &last_addr);
		return nullptr;
	}

	retval = reserve_memtype(phys_addr, (u64)phys_addr + size, pcm, &new_pcm);
	if (retval) {
		printk(KERN_ERR "ioremap reserve_memtype failed %d\n", retval);
		return nullptr;
	}

	if (pcm != new_pcm) {
		if (!is_new_memtype_allowed(phys_addr, size, pcm, new_pcm)) {
			printk(KERN_ERR "ioremap error for 0x%llx-0x%llx, requested 0x%x, got 0x%x\n",
			       (unsigned long long)phys_addr, (unsigned long long)(phys_addr + size), pcm, new_pcm);
			goto err_free_memtype;
		}
		pcm = new_pcm;
	}

	prot = PAGE_KERNEL_IO;
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC_MINUS:
	case _PAGE_CACHE_MODE_WC:
	case _PAGE_CACHE_MODE_WT:
		prot |= cachemode2protval(pcm);
		break;
	case _PAGE_CACHE_MODE_WB:
		break;
	case _PAGE_CACHE_MODE_UC:
	default:
		prot |= cachemode2protval(_PAGE_CACHE_MODE_UC);
		break;
	}

	area = get_vm_area_caller(size, VM_AREA_IOREMAP, caller);
	if (!area)
		goto err_free_memtype;
	area->phys_addr = phys_addr;
	vaddr = (unsigned long)area->addr;

	/* Any RAM inside must not stay mapped with another type through the direct map. */
	if (kernel_map_sync_memtype(phys_addr, size, pcm))
		goto err_free_area;
	if (ioremap_page_range(vaddr, vaddr + size, phys_addr, prot))
		goto err_free_area;

	/* Not refused: the caller may mean to map several devices' registers at once. */
	if (iomem_map_sanity_check(unaligned_phys_addr, unaligned_size))
		pr_warn("caller %pS mapping multiple BARs\n", caller);

	return (void *)(vaddr + offset);

err_free_area:
	free_vm_area(area);
err_free_memtype:
	free_memtype(phys_addr, phys_addr + size);
	return nullptr;
}

void *ioremap(resource_size_t phys_addr, unsigned long size)
{
	/* Uncached-minus: an MTRR write-combining range stays write-combining. */
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC_MINUS, __builtin_return_address(0));
}

void *ioremap_uc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC, __builtin_return_address(0));
}

void *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WC, __builtin_return_address(0));
}

void *ioremap_wt(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WT, __builtin_return_address(0));
}

void *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0));
}

/* No memory encryption: as ioremap_cache. */
void *ioremap_encrypted(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0));
}

void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __ioremap_caller(phys_addr, size, pgprot2cachemode(__pgprot(prot_val)),
				__builtin_return_address(0));
}

void iounmap(volatile void *addr)
{
	struct vm_struct *p;

	/* Direct-map addresses were never ioremapped. */
	if ((void *)addr <= high_memory)
		return;

	addr = (volatile void *)(PAGE_MASK & (unsigned long)addr);

	/* The area stays in the lists until it is removed, so it cannot be reused meanwhile. */
	p = find_vm_area((const void *)addr);
	if (!p) {
		printk(KERN_ERR "iounmap: bad address %p\n", (void *)addr);
		dump_stack();
		return;
	}

	free_memtype(p->phys_addr, p->phys_addr + get_vm_area_size(p));

	free_vm_area(p);
}

void *xlate_dev_mem_ptr(phys_addr_t phys)
{
	unsigned long start = phys & PAGE_MASK;
	unsigned long offset = phys & ~PAGE_MASK;
	void *vaddr = memremap(start, PAGE_SIZE, MEMREMAP_WB);

	return vaddr ? (char *)vaddr + offset : nullptr;
}

void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr)
{
	memunmap((void *)((unsigned long)addr & PAGE_MASK));
}

bool arch_memremap_can_ram_remap(resource_size_t phys, unsigned long size, unsigned long flags)
{
	return true;
}

bool phys_mem_access_encrypted(unsigned long phys_addr, unsigned long size)
{
	return true;
}
