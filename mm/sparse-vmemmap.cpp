/*
 * The virtual memory map: the descriptor of frame p lives at
 * vmemmap_base + 64 * p, and only the parts describing existing memory are
 * backed. This file finds memory for descriptors and builds the missing
 * kernel page-table levels with 4 KiB pages; the architecture chooses
 * 2 MiB mappings where it can.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bitops.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/memblock.h>
#include <vemro/sparse.h>
#include <vemro/topology.h>
#include <asm/pgtable.h>

#define MAX_DMA_ADDRESS_PHYS (16UL << 20)

/* Boot memory aligned to its size, not below 16 MiB, not zeroed. */
static void *__init __earlyonly_bootmem_alloc(int node, unsigned long size, unsigned long align,
					      unsigned long goal)
{
	return memblock_alloc_try_nid_raw(size, align, goal, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

void *vmemmap_alloc_block(unsigned long size, int node)
{
	if (slab_is_available()) {
		gfp_t gfp_mask = GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN;
		unsigned int order = (unsigned int)get_order(size);
		static bool warned;
		struct page *page;

		page = __alloc_pages_node(node == NUMA_NO_NODE ? numa_node_id() : node, gfp_mask, order);
		if (page)
			return page_address(page);
		if (!warned) {
			warn_alloc(gfp_mask & ~__GFP_NOWARN, nullptr, "vmemmap alloc failure: order:%u", order);
			warned = true;
		}
		return nullptr;
	}
	return __earlyonly_bootmem_alloc(node, size, size, MAX_DMA_ADDRESS_PHYS);
}

void *vmemmap_alloc_block_zero(unsigned long size, int node)
{
	void *p = vmemmap_alloc_block(size, node);

	if (!p)
		return nullptr;
	memset(p, 0, size);
	return p;
}

void *vmemmap_alloc_block_buf(unsigned long size, int node)
{
	void *ptr = sparse_buffer_alloc(size);

	if (!ptr)
		ptr = vmemmap_alloc_block(size, node);
	return ptr;
}

static unsigned long vmem_altmap_next_pfn(struct vmem_altmap *altmap)
{
	return altmap->base_pfn + altmap->reserve + altmap->alloc + altmap->align;
}

static unsigned long vmem_altmap_nr_free(struct vmem_altmap *altmap)
{
	unsigned long allocated = altmap->alloc + altmap->align;

	if (altmap->free > allocated)
		return altmap->free - allocated;
	return 0;
}

void *altmap_alloc_block_buf(unsigned long size, struct vmem_altmap *altmap)
{
	unsigned long pfn, nr_pfns, nr_align;

	if (size & ~PAGE_MASK) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("%s: allocations must be multiple of PAGE_SIZE (%ld)\n", __func__, size);
		}
		return nullptr;
	}

	pfn = vmem_altmap_next_pfn(altmap);
	nr_pfns = size >> PAGE_SHIFT;
	/* A block goes to a frame aligned to the lowest set bit of its page count. */
	nr_align = 1UL << __ffs(nr_pfns);
	nr_align = ALIGN(pfn, nr_align) - pfn;
	if (nr_pfns + nr_align > vmem_altmap_nr_free(altmap))
		return nullptr;

	altmap->alloc += nr_pfns;
	altmap->align += nr_align;
	pfn += nr_align;

	pr_debug("%s: pfn: %#lx alloc: %ld align: %ld nr: %#lx\n", __func__, pfn, altmap->alloc,
		 altmap->align, nr_pfns);
	return __va(pfn << PAGE_SHIFT);
}

void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end)
{
	unsigned long pfn = pte_pfn(*pte);
	int actual_node = early_pfn_to_nid(pfn);

	if (node_distance(actual_node, node) > LOCAL_DISTANCE)
		pr_warn("[%lx-%lx] potential offnode page_structs\n", start, end - 1);
}

pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	if (pte_none(*pte)) {
		void *p = vmemmap_alloc_block_buf(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		set_pte(pte, pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL));
	}
	return pte;
}

pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node)
{
	pmd_t *pmd = pmd_offset(pud, addr);

	if (pmd_none(*pmd)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		pmd_populate_kernel(pmd, (pte_t *)p);
	}
	return pmd;
}

pud_t *vmemmap_pud_populate(pgd_t *p4d, unsigned long addr, int node)
{
	pud_t *pud = pud_offset(p4d, addr);

	if (pud_none(*pud)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		pud_populate(pud, (pmd_t *)p);
	}
	return pud;
}

/* The fourth level is folded into the top one: its entry is the top-level entry. */
pgd_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node)
{
	if (pgd_none(*pgd)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		pgd_populate(pgd, (pud_t *)p);
	}
	return pgd;
}

pgd_t *vmemmap_pgd_populate(unsigned long addr, int node)
{
	return pgd_offset_k(addr);
}

int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node)
{
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		pgd_t *pgd = vmemmap_pgd_populate(addr, node);
		pgd_t *p4d;
		pud_t *pud;
		pmd_t *pmd;
		pte_t *pte;

		if (!pgd)
			return -ENOMEM;
		p4d = vmemmap_p4d_populate(pgd, addr, node);
		if (!p4d)
			return -ENOMEM;
		pud = vmemmap_pud_populate(p4d, addr, node);
		if (!pud)
			return -ENOMEM;
		pmd = vmemmap_pmd_populate(pud, addr, node);
		if (!pmd)
			return -ENOMEM;
		pte = vmemmap_pte_populate(pmd, addr, node);
		if (!pte)
			return -ENOMEM;
		vmemmap_verify(pte, node, addr, addr + PAGE_SIZE);
	}
	return 0;
}

/* Widened to whole subsections; returns the descriptor of the widened start. */
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap)
{
	unsigned long pfn_start = pfn & PAGE_SUBSECTION_MASK;
	unsigned long pfn_end = ALIGN(pfn + nr_pages, PAGES_PER_SUBSECTION);
	unsigned long start = (unsigned long)pfn_to_page(pfn_start);
	unsigned long end = (unsigned long)pfn_to_page(pfn_end);

	if (vmemmap_populate(start, end, nid, altmap))
		return nullptr;
	return pfn_to_page(pfn_start);
}
