/*
 * The 64-bit page-table builders: filling the direct map level by level,
 * single kernel pages at fixed addresses, the trimming of the image map,
 * the propagation of new top-level entries, zone limits and the hand-over
 * of boot memory, and the virtual memory map with 2 MiB pages.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/mm_struct.h>
#include <vemro/list.h>
#include <vemro/errno.h>
#include <vemro/sparse.h>
#include <asm/setup.h>
#include <asm/sections.h>
#include <asm/e820/api.h>
#include <asm/tlbflush.h>
#include <asm/fixmap.h>
#include <asm/x86_init.h>
#include <asm/set_memory.h>
#include <asm/ptdump.h>
#include "mm_internal.h"

int direct_gbpages = 1;

static void set_pte_init(pte_t *pte, pte_t val, bool init)
{
	if (init && pte_present(*pte) && pte_val(*pte) != pte_val(val))
		WARN_ONCE(true, "direct map: entry %lx would become %lx\n", pte_val(*pte), pte_val(val));
	set_pte(pte, val);
}

static void set_pmd_init(pmd_t *pmd, pmd_t val, bool init)
{
	set_pte_init((pte_t *)pmd, __pte(pmd_val(val)), init);
}

static void set_pud_init(pud_t *pud, pud_t val, bool init)
{
	set_pte_init((pte_t *)pud, __pte(pud_val(val)), init);
}

/* Beyond the mapped end, entries of ranges without RAM are cleared during start-up. */
static bool no_ram_in(unsigned long start, unsigned long end)
{
	return !e820__mapped_any(start, end, E820_TYPE_RAM) &&
	       !e820__mapped_any(start, end, E820_TYPE_RESERVED_KERN);
}

static unsigned long phys_pte_init(pte_t *pte_page, unsigned long paddr, unsigned long paddr_end,
				   pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next;
	unsigned long paddr_last = paddr_end;
	pte_t *pte;
	int i;

	pte = pte_page + pte_index(paddr);
	i = (int)pte_index(paddr);

	for (; i < PTRS_PER_PTE; i++, paddr = paddr_next, pte++) {
		paddr_next = (paddr & PAGE_MASK) + PAGE_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && no_ram_in(paddr & PAGE_MASK, paddr_next))
				set_pte_init(pte, __pte(0), init);
			continue;
		}
		/*
		 * An entry already in place is kept. It is not counted again: every
		 * entry of the direct map was counted when this code wrote it.
		 */
		if (!pte_none(*pte))
			continue;
		set_pte_init(pte, pfn_pte(paddr >> PAGE_SHIFT, prot), init);
		paddr_last = (paddr & PAGE_MASK) + PAGE_SIZE;
		pages++;
	}
	update_page_count(PG_LEVEL_4K, pages);
	return paddr_last;
}

static unsigned long phys_pmd_init(pmd_t *pmd_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next;
	unsigned long paddr_last = paddr_end;
	int i = (int)pmd_index(paddr);

	for (; i < PTRS_PER_PMD; i++, paddr = paddr_next) {
		pmd_t *pmd = pmd_page + pmd_index(paddr);
		pgprot_t new_prot = prot;
		pte_t *pte;

		paddr_next = (paddr & PMD_MASK) + PMD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && no_ram_in(paddr & PMD_MASK, paddr_next))
				set_pmd_init(pmd, __pmd(0), init);
			continue;
		}

		if (!pmd_none(*pmd)) {
			if (!pmd_large(*pmd)) {
				spin_lock(&init_mm.page_table_lock);
				pte = (pte_t *)pmd_page_vaddr(*pmd);
				paddr_last = phys_pte_init(pte, paddr, paddr_end, prot, init);
				spin_unlock(&init_mm.page_table_lock);
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_2M)) {
				paddr_last = paddr_next;
				continue;
			}
			/* Split the large page: its replacement keeps its attributes. */
			new_prot = pte_pgprot(pte_clrhuge(*(pte_t *)pmd));
		}

		if (page_size_mask & (1 << PG_LEVEL_2M)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			set_pte_init((pte_t *)pmd,
				     pfn_pte((paddr & PMD_MASK) >> PAGE_SHIFT,
					     prot | _PAGE_PSE),
				     init);
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pte = (pte_t *)alloc_low_page();
		paddr_last = phys_pte_init(pte, paddr, paddr_end, new_prot, init);

		spin_lock(&init_mm.page_table_lock);
		set_pmd_init(pmd, __pmd(__pa(pte) | _PAGE_TABLE), init);
		spin_unlock(&init_mm.page_table_lock);
	}
	update_page_count(PG_LEVEL_2M, pages);
	return paddr_last;
}

static unsigned long phys_pud_init(pud_t *pud_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, bool init)
{
	unsigned long pages = 0, paddr_next;
	unsigned long paddr_last = paddr_end;
	unsigned long vaddr = (unsigned long)__va(paddr);
	int i = (int)pud_index(vaddr);

	for (; i < PTRS_PER_PUD; i++, paddr = paddr_next) {
		pud_t *pud;
		pmd_t *pmd;
		pgprot_t prot = PAGE_KERNEL;

		vaddr = (unsigned long)__va(paddr);
		pud = pud_page + pud_index(vaddr);
		paddr_next = (paddr & PUD_MASK) + PUD_SIZE;

		if (paddr >= paddr_end) {
			if (!after_bootmem && no_ram_in(paddr & PUD_MASK, paddr_next))
				set_pud_init(pud, __pud(0), init);
			continue;
		}

		if (!pud_none(*pud)) {
			if (!pud_large(*pud)) {
				pmd = pmd_offset(pud, 0);
				paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot, init);
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_1G)) {
				paddr_last = paddr_next;
				continue;
			}
			prot = pte_pgprot(pte_clrhuge(*(pte_t *)pud));
		}

		if (page_size_mask & (1 << PG_LEVEL_1G)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			prot |= (__PAGE_KERNEL_LARGE & __default_kernel_pte_mask);
			set_pte_init((pte_t *)pud, pfn_pte((paddr & PUD_MASK) >> PAGE_SHIFT, prot), init);
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pmd = (pmd_t *)alloc_low_page();
		paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot, init);

		spin_lock(&init_mm.page_table_lock);
		set_pud_init(pud, __pud(__pa(pmd) | _PAGE_TABLE), init);
		spin_unlock(&init_mm.page_table_lock);
	}
	update_page_count(PG_LEVEL_1G, pages);
	return paddr_last;
}

static unsigned long __kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
						    unsigned long page_size_mask, bool init)
{
	bool pgd_changed = false;
	unsigned long vaddr, vaddr_start, vaddr_end, vaddr_next, paddr_last;

	paddr_last = paddr_end;
	vaddr = (unsigned long)__va(paddr_start);
	vaddr_end = (unsigned long)__va(paddr_end);
	vaddr_start = vaddr;

	for (; vaddr < vaddr_end; vaddr = vaddr_next) {
		pgd_t *pgd = pgd_offset_k(vaddr);
		pud_t *pud;

		vaddr_next = (vaddr & PGDIR_MASK) + PGDIR_SIZE;

		if (pgd_val(*pgd)) {
			pud = (pud_t *)pgd_page_vaddr(*pgd);
			paddr_last = phys_pud_init(pud, __pa(vaddr), __pa(vaddr_end), page_size_mask, init);
			continue;
		}

		pud = (pud_t *)alloc_low_page();
		paddr_last = phys_pud_init(pud, __pa(vaddr), __pa(vaddr_end), page_size_mask, init);

		spin_lock(&init_mm.page_table_lock);
		set_pgd(pgd, __pgd(__pa(pud) | _PAGE_TABLE));
		spin_unlock(&init_mm.page_table_lock);
		pgd_changed = true;
	}

	if (pgd_changed)
		sync_global_pgds(vaddr_start, vaddr_end - 1);
	return paddr_last;
}

unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, true);
}

unsigned long kernel_physical_mapping_change(unsigned long paddr_start, unsigned long paddr_end,
					     unsigned long page_size_mask)
{
	unsigned long ret = __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, false);

	__flush_tlb_all();
	return ret;
}

/* ---- top-level propagation ---- */

void sync_global_pgds(unsigned long start, unsigned long end)
{
	for (unsigned long addr = start; addr <= end; addr = ALIGN(addr + 1, PGDIR_SIZE)) {
		pgd_t *pgd_ref = pgd_offset_k(addr);

		if (pgd_none(*pgd_ref))
			continue;

		spin_lock(&pgd_lock);
		struct page *page;

		list_for_each_entry (page, &pgd_list, lru) {
			pgd_t *pgd = (pgd_t *)page_address(page) + pgd_index(addr);
			struct mm_struct *mm = pgd_page_get_mm(page);

			spin_lock(&mm->page_table_lock);
			if (!pgd_none(*pgd_ref) && !pgd_none(*pgd))
				BUG_ON(pgd_page_vaddr(*pgd) != pgd_page_vaddr(*pgd_ref));
			if (pgd_none(*pgd))
				set_pgd(pgd, *pgd_ref);
			spin_unlock(&mm->page_table_lock);
		}
		spin_unlock(&pgd_lock);
		/* The last slot: addr + 1 would wrap past the top. */
		if (addr >= (~0UL & PGDIR_MASK))
			break;
	}
}

/* ---- single pages at fixed addresses ---- */

void *spp_getpage(void)
{
	void *ptr;

	if (after_bootmem)
		ptr = (void *)get_zeroed_page(GFP_ATOMIC);
	else
		ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!ptr || ((unsigned long)ptr & ~PAGE_MASK))
		panic("set_pte_phys: cannot allocate page data %s\n", after_bootmem ? "after bootmem" : "");

	pr_debug("spp_getpage %p\n", ptr);
	return ptr;
}

static pud_t *fill_pud(pgd_t *pgd, unsigned long vaddr)
{
	if (pgd_none(*pgd)) {
		pud_t *pud = (pud_t *)spp_getpage();

		pgd_populate(pgd, pud);
		if (pud != pud_offset(pgd, 0))
			printk(KERN_ERR "PAGETABLE BUG #01! %p <-> %p\n", pud, pud_offset(pgd, 0));
	}
	return pud_offset(pgd, vaddr);
}

static pmd_t *fill_pmd(pud_t *pud, unsigned long vaddr)
{
	if (pud_none(*pud)) {
		pmd_t *pmd = (pmd_t *)spp_getpage();

		pud_populate(pud, pmd);
		if (pmd != pmd_offset(pud, 0))
			printk(KERN_ERR "PAGETABLE BUG #02! %p <-> %p\n", pmd, pmd_offset(pud, 0));
	}
	return pmd_offset(pud, vaddr);
}

static pte_t *fill_pte(pmd_t *pmd, unsigned long vaddr)
{
	if (pmd_none(*pmd)) {
		pte_t *pte = (pte_t *)spp_getpage();

		pmd_populate_kernel(pmd, pte);
		if (pte != pte_offset_kernel(pmd, 0))
			printk(KERN_ERR "PAGETABLE BUG #03!\n");
	}
	return pte_offset_kernel(pmd, vaddr);
}

static void __set_pte_vaddr(pud_t *pud, unsigned long vaddr, pte_t new_pte)
{
	pmd_t *pmd = fill_pmd(pud, vaddr);
	pte_t *pte = fill_pte(pmd, vaddr);

	set_pte(pte, new_pte);
	/* Only this CPU: fixed-map users set entries before others use them. */
	__flush_tlb_one_kernel(vaddr);
}

void set_pte_vaddr_p4d(pgd_t *pgd_page, unsigned long vaddr, pte_t new_pte)
{
	pgd_t *pgd = pgd_page + pgd_index(vaddr);
	pud_t *pud = fill_pud(pgd, vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	pud_t *pud = pud_page + pud_index(vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pr_debug("set_pte_vaddr %lx to %lx\n", vaddr, pte_val(pteval));
	set_pte_vaddr_p4d(init_top_pgt, vaddr, pteval);
}

pmd_t *populate_extra_pmd(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	pud_t *pud = fill_pud(pgd, vaddr);

	return fill_pmd(pud, vaddr);
}

pte_t *populate_extra_pte(unsigned long vaddr)
{
	pmd_t *pmd = populate_extra_pmd(vaddr);

	return fill_pte(pmd, vaddr);
}

/* 2 MiB mappings of extra physical ranges at their direct-map addresses. */
static void __init __init_extra_mapping(unsigned long phys, unsigned long size,
					enum page_cache_mode cache)
{
	pgprot_t prot;

	prot = __pgprot((__PAGE_KERNEL_LARGE & __default_kernel_pte_mask) |
			protval_4k_2_large(cachemode2protval(cache)));
	BUG_ON((phys & ~PMD_MASK) || (size & ~PMD_MASK));
	for (; size; phys += PMD_SIZE, size -= PMD_SIZE) {
		pgd_t *pgd = pgd_offset_k((unsigned long)__va(phys));
		pud_t *pud;
		pmd_t *pmd;

		if (pgd_none(*pgd)) {
			pud = (pud_t *)spp_getpage();
			set_pgd(pgd, __pgd(__pa(pud) | _PAGE_TABLE));
		}
		pud = pud_offset(pgd, (unsigned long)__va(phys));
		if (pud_none(*pud)) {
			pmd = (pmd_t *)spp_getpage();
			set_pud(pud, __pud(__pa(pmd) | _PAGE_TABLE));
		}
		pmd = pmd_offset(pud, phys);
		BUG_ON(!pmd_none(*pmd));
		set_pmd(pmd, __pmd(phys | pgprot_val(prot)));
	}
}

void __init init_extra_mapping_wb(unsigned long phys, unsigned long size)
{
	__init_extra_mapping(phys, size, _PAGE_CACHE_MODE_WB);
}

void __init init_extra_mapping_uc(unsigned long phys, unsigned long size)
{
	__init_extra_mapping(phys, size, _PAGE_CACHE_MODE_UC);
}

/*
 * The image map covers 1 GiB from __START_KERNEL_map in 2 MiB pages: keep
 * only the blocks from _text to the end of the brk area.
 */
void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long vaddr_end = __START_KERNEL_map + KERNEL_IMAGE_SIZE;
	unsigned long end = round_up((unsigned long)_brk_end, PMD_SIZE) - 1;
	pmd_t *pmd = level2_kernel_pgt;

	if (max_pfn_mapped)
		vaddr_end = __START_KERNEL_map + (max_pfn_mapped << PAGE_SHIFT);

	for (; vaddr + PMD_SIZE - 1 < vaddr_end; pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < (unsigned long)_text || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
}

/* ---- zones and the hand-over ---- */

#define MAX_DMA_PFN   ((16UL * 1024 * 1024) >> PAGE_SHIFT)
#define MAX_DMA32_PFN (1UL << (32 - PAGE_SHIFT))

void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES];

	memset(max_zone_pfns, 0, sizeof(max_zone_pfns));
	max_zone_pfns[ZONE_DMA] = min(MAX_DMA_PFN, max_low_pfn);
	max_zone_pfns[ZONE_DMA32] = min(MAX_DMA32_PFN, max_low_pfn);
	max_zone_pfns[ZONE_NORMAL] = max_low_pfn;
	free_area_init_nodes(max_zone_pfns);
}

/* The pages below 16 MiB that boot memory holds count as the DMA zone's reserve. */
void __init memblock_find_dma_reserve(void)
{
	u64 nr_pages = 0, nr_free_pages = 0;
	unsigned long start_pfn, end_pfn;
	phys_addr_t start_addr, end_addr;
	int i;
	u64 u;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		start_pfn = min(start_pfn, MAX_DMA_PFN);
		end_pfn = min(end_pfn, MAX_DMA_PFN);
		nr_pages += end_pfn - start_pfn;
	}

	for_each_free_mem_range(u, NUMA_NO_NODE, MEMBLOCK_NONE, &start_addr, &end_addr, nullptr) {
		start_pfn = min<unsigned long>(PFN_UP(start_addr), MAX_DMA_PFN);
		end_pfn = min<unsigned long>(PFN_DOWN(end_addr), MAX_DMA_PFN);
		if (start_pfn < end_pfn)
			nr_free_pages += end_pfn - start_pfn;
	}

	set_dma_reserve((unsigned long)(nr_pages - nr_free_pages));
}

void __init paging_init(void)
{
	memblocks_present();
	sparse_init();

	/* Set again from the real memory layout by the zone set-up. */
	node_clear_state(0, N_MEMORY);
	node_clear_state(0, N_NORMAL_MEMORY);

	zone_sizes_init();
}

void __init mem_init(void)
{
	memblock_free_all();
	after_bootmem = 1;
	x86_init.hyper.init_after_bootmem();
	mem_init_print_info(nullptr);
}

/* ---- write protection of the image ---- */

/*
 * The text and read-only data become read-only as whole 2 MiB pages, the
 * rest of the image non-executable, and the alignment gaps around the
 * read-only data go back to the page allocator.
 */
void mark_rodata_ro(void)
{
	unsigned long start = PFN_ALIGN(_text);
	unsigned long rodata_start = PFN_ALIGN(__start_rodata);
	unsigned long end = (unsigned long)__end_rodata_hpage_align;
	unsigned long text_end = PFN_ALIGN(_etext);
	unsigned long rodata_end = PFN_ALIGN(__end_rodata);
	unsigned long all_end;
	int err;

	pr_info("Write protecting the kernel read-only data: %luk\n", (end - start) >> 10);
	err = set_memory_ro(start, (int)((end - start) >> PAGE_SHIFT));
	if (err) {
		pr_warn("Write protecting the kernel read-only data failed: %d\n", err);
		/*
		 * Undo what was done, so that writers of the text need not go
		 * through set_kernel_text_rw(); where even that fails, they must.
		 */
		if (set_memory_rw(start, (int)((end - start) >> PAGE_SHIFT)))
			kernel_set_to_readonly = 1;
	} else {
		kernel_set_to_readonly = 1;
	}

	/*
	 * Up to the end of the 2 MiB page holding the end of the brk area: the
	 * mapping there is one large page, and a rest left out would stay
	 * executable. The large pages after it were removed at start-up.
	 */
	all_end = round_up(_brk_end, PMD_SIZE);
	err = set_memory_nx(text_end, (int)((all_end - text_end) >> PAGE_SHIFT));
	if (err)
		pr_warn("Making the kernel data non-executable failed: %d\n", err);

	free_kernel_image_pages("unused kernel image (text/rodata gap)", (void *)text_end, (void *)rodata_start);
	free_kernel_image_pages("unused kernel image (rodata/data gap)", (void *)rodata_end, (void *)_sdata);

	ptdump_walk_pgd_level_checkwx();
}

static void set_kernel_text(bool rw)
{
	unsigned long start = PFN_ALIGN(_text);
	unsigned long end = PFN_ALIGN(_etext);
	int pages = (int)((end - start) >> PAGE_SHIFT);

	if (!kernel_set_to_readonly)
		return;

	pr_debug("Set kernel text: %lx - %lx for read %s\n", start, end, rw ? "write" : "only");
	int err = rw ? set_memory_rw(start, pages) : set_memory_ro(start, pages);

	WARN(err, "Set kernel text %s failed: %d\n", rw ? "writable" : "read-only", err);
}

void set_kernel_text_rw(void)
{
	set_kernel_text(true);
}

void set_kernel_text_ro(void)
{
	set_kernel_text(false);
}

/* ---- the virtual memory map ---- */

/* The run of physically contiguous 2 MiB blocks being reported. */
static unsigned long addr_start, addr_end;
static void *p_start, *p_end;
static int node_start;

static int vmemmap_populate_hugepages(unsigned long start, unsigned long end, int node,
				      struct vmem_altmap *altmap)
{
	unsigned long addr, next;

	for (addr = start; addr < end; addr = next) {
		pgd_t *pgd, *p4d;
		pud_t *pud;
		pmd_t *pmd;

		next = min((addr + PMD_SIZE) & PMD_MASK, end);

		pgd = vmemmap_pgd_populate(addr, node);
		if (!pgd)
			return -ENOMEM;
		p4d = vmemmap_p4d_populate(pgd, addr, node);
		if (!p4d)
			return -ENOMEM;
		pud = vmemmap_pud_populate(p4d, addr, node);
		if (!pud)
			return -ENOMEM;

		pmd = pmd_offset(pud, addr);
		if (pmd_none(*pmd)) {
			void *p;

			if (altmap)
				p = altmap_alloc_block_buf(PMD_SIZE, altmap);
			else
				p = vmemmap_alloc_block_buf(PMD_SIZE, node);
			if (p) {
				pte_t entry = pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL_LARGE);

				set_pmd(pmd, __pmd(pte_val(entry)));

				/* Report runs of contiguous blocks, not every block. */
				if (p_end != p || node_start != node) {
					if (p_start)
						pr_debug(" [%lx-%lx] PMD -> [%p-%p] on node %d\n", addr_start,
							 addr_end - 1, p_start, (char *)p_end - 1, node_start);
					addr_start = addr;
					node_start = node;
					p_start = p;
				}
				addr_end = addr + PMD_SIZE;
				p_end = (char *)p + PMD_SIZE;
				continue;
			} else if (altmap) {
				return -ENOMEM;
			}
		} else if (pmd_large(*pmd)) {
			vmemmap_verify((pte_t *)pmd, node, addr, next);
			continue;
		}
		if (vmemmap_populate_basepages(addr, next, node))
			return -ENOMEM;
	}
	return 0;
}

int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	int err;

	if (end - start < PAGES_PER_SECTION * sizeof(struct page)) {
		err = vmemmap_populate_basepages(start, end, node);
	} else if (cpu_has_pse()) {
		err = vmemmap_populate_hugepages(start, end, node, altmap);
	} else if (altmap) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_err("%s: no cpu support for altmap allocations\n", __func__);
		}
		err = -ENOMEM;
	} else {
		err = vmemmap_populate_basepages(start, end, node);
	}
	if (!err)
		sync_global_pgds(start, end - 1);
	return err;
}

void vmemmap_populate_print_last(void)
{
	if (p_start) {
		pr_debug(" [%lx-%lx] PMD -> [%p-%p] on node %d\n", addr_start, addr_end - 1, p_start,
			 (char *)p_end - 1, node_start);
		p_start = nullptr;
		p_end = nullptr;
		node_start = 0;
	}
}
