/*
 * Attribute changes of the kernel's mappings: protections that the
 * processor enforces, the aliases that follow, large pages kept or split
 * with the direct-map counters, the fixed protections of the image,
 * memory types of RAM pages, and mappings in a private table.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/kernel.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/memblock.h>
#include <vemro/seq_file.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/memtype.h>
#include <asm/sections.h>
#include <asm/tlbflush.h>
#include "fault_probe.h"
#include "private_table.h"
#include "../../arch/x86/mm/mm_internal.h"
#include "memory_room.h"

namespace {

/* The entry mapping addr (0 when none) and its level. */
unsigned long entry_of(unsigned long addr, unsigned int *level)
{
	pte_t *pte = lookup_address(addr, level);

	return pte ? pte_val(*pte) : 0;
}

unsigned long entry_of(unsigned long addr)
{
	unsigned int level;

	return entry_of(addr, &level);
}

unsigned int level_of(unsigned long addr)
{
	unsigned int level;

	entry_of(addr, &level);
	return level;
}

struct counts {
	unsigned long c[PG_LEVEL_NUM];
	counts()
	{
		for (int l = 0; l < PG_LEVEL_NUM; l++)
			c[l] = direct_pages_mapped(l);
	}
};

/* An image page with a direct-map alias, touched by nothing else. */
char image_page[PAGE_SIZE] __aligned(PAGE_SIZE);

unsigned long image_addr()
{
	return (unsigned long)image_page;
}

unsigned long image_alias()
{
	return (unsigned long)__va(__pa_symbol(image_page));
}

/*
 * A free block whose direct map starts with an entry of at least
 * @min_level, or null. Blocks freed by earlier tests may be split
 * already: look further, up to @tries blocks.
 */
struct page *alloc_large_mapped(unsigned int order, unsigned int min_level = PG_LEVEL_2M, int tries = 16)
{
	static struct page *rejects[1024];
	struct page *found = nullptr;
	int n = 0;

	while (n < tries && n < (int)ARRAY_SIZE(rejects)) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_NOWARN, order);

		if (!page)
			break;
		if (level_of((unsigned long)page_address(page)) >= min_level) {
			found = page;
			break;
		}
		rejects[n++] = page;
	}
	while (n)
		__free_pages(rejects[--n], order);
	return found;
}

bool has_nx()
{
	return __supported_pte_mask & _PAGE_NX;
}

} // namespace

VTEST(pageattr, read_only_pages_fault_on_write_until_made_writable)
{
	struct page *page = alloc_page(GFP_KERNEL);

	VASSERT_TRUE(page != nullptr);
	unsigned long addr = (unsigned long)page_address(page);
	unsigned long v;

	VEXPECT_EQ(0, probe_write(addr));
	VEXPECT_EQ(0, set_memory_ro(addr, 1));
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write(addr + 100));
	VEXPECT_EQ(0, probe_read(addr, &v));
	VEXPECT_FALSE(entry_of(addr) & _PAGE_RW);
	VEXPECT_EQ(0, set_memory_rw(addr, 1));
	VEXPECT_EQ(0, probe_write(addr + 100));
	VEXPECT_TRUE(entry_of(addr) & _PAGE_RW);
	__free_page(page);
}

VTEST(pageattr, the_alias_follows_and_its_translation_is_flushed)
{
	unsigned long img = image_addr(), dm = image_alias();

	/* Both mappings in 4 KiB entries first, so that no split flushes everything. */
	VASSERT_EQ(0, set_memory_4k(img, 1));
	VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(img));
	VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(dm));
	/* A write through the alias leaves a writable translation in the TLB. */
	VEXPECT_EQ(0, probe_write(dm));

	VASSERT_EQ(0, set_memory_ro(img, 1));
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write(img));
	VEXPECT_EQ((int)X86_TRAP_PF, probe_write(dm));

	VASSERT_EQ(0, set_memory_rw(img, 1));
	VEXPECT_EQ(0, probe_write(img));
	VEXPECT_EQ(0, probe_write(dm));

	/* Named through the direct map, the image alias follows too. */
	VASSERT_EQ(0, set_memory_ro(dm, 1));
	VEXPECT_FALSE(entry_of(img) & _PAGE_RW);
	VASSERT_EQ(0, set_memory_rw(dm, 1));
	VEXPECT_TRUE(entry_of(img) & _PAGE_RW);
}

VTEST(pageattr, no_execute_changes_leave_the_aliases_alone)
{
	unsigned long img = image_addr(), dm = image_alias();
	unsigned long img_nx = entry_of(img) & _PAGE_NX, dm_nx = entry_of(dm) & _PAGE_NX;

	if (!has_nx()) {
		/* Nothing to set or clear: both calls change nothing. */
		VEXPECT_EQ(0, set_memory_nx(img, 1));
		VEXPECT_EQ(0, set_memory_x(dm, 1));
		VEXPECT_EQ(0ul, entry_of(img) & _PAGE_NX);
		VEXPECT_EQ(0ul, entry_of(dm) & _PAGE_NX);
		return;
	}
	VEXPECT_EQ(0, set_memory_nx(img, 1));
	VEXPECT_TRUE(entry_of(img) & _PAGE_NX);
	VEXPECT_EQ(dm_nx, entry_of(dm) & _PAGE_NX);
	VEXPECT_EQ(0, set_memory_x(dm, 1));
	VEXPECT_FALSE(entry_of(dm) & _PAGE_NX);
	VEXPECT_TRUE(entry_of(img) & _PAGE_NX);

	/* Back as they were. */
	VEXPECT_EQ(0, dm_nx ? set_memory_nx(dm, 1) : 0);
	VEXPECT_EQ(0, img_nx ? 0 : set_memory_x(img, 1));
	VEXPECT_EQ(img_nx, entry_of(img) & _PAGE_NX);
	VEXPECT_EQ(dm_nx, entry_of(dm) & _PAGE_NX);
}

VTEST(pageattr, a_whole_large_page_stays_whole_and_a_shifted_range_splits_two)
{
	/* Where the direct map has 1 GiB pages, one of them is split to 2 MiB pages. */
	struct page *page = direct_pages_mapped(PG_LEVEL_1G) ? alloc_large_mapped(10, PG_LEVEL_1G, 1024) : nullptr;

	if (!page)
		page = alloc_large_mapped(10);
	if (!page)
		VSKIP("the direct map has no large pages here");
	unsigned long base = (unsigned long)page_address(page);
	unsigned int level0 = level_of(base);
	counts before;

	/* One aligned 2 MiB page: kept as one entry (a 1 GiB page is split once). */
	VASSERT_EQ(0, set_memory_ro(base, 512));
	VEXPECT_EQ((unsigned int)PG_LEVEL_2M, level_of(base));
	VEXPECT_EQ((unsigned int)PG_LEVEL_2M, level_of(base + PMD_SIZE - PAGE_SIZE));
	VEXPECT_FALSE(entry_of(base) & _PAGE_RW);
	VEXPECT_TRUE(entry_of(base + PMD_SIZE) & _PAGE_RW);
	counts after_ro;
	if (level0 == PG_LEVEL_1G) {
		VEXPECT_EQ(before.c[PG_LEVEL_1G] - 1, after_ro.c[PG_LEVEL_1G]);
		VEXPECT_EQ(before.c[PG_LEVEL_2M] + 512, after_ro.c[PG_LEVEL_2M]);
	} else {
		VEXPECT_EQ(before.c[PG_LEVEL_2M], after_ro.c[PG_LEVEL_2M]);
	}
	VEXPECT_EQ(before.c[PG_LEVEL_4K], after_ro.c[PG_LEVEL_4K]);
	VASSERT_EQ(0, set_memory_rw(base, 512));
	VEXPECT_EQ((unsigned int)PG_LEVEL_2M, level_of(base));
	VEXPECT_TRUE(entry_of(base) & _PAGE_RW);

	/* A request for what the page already has keeps it, however it is aligned. */
	VASSERT_EQ(0, set_memory_rw(base + 3 * PAGE_SIZE, 7));
	VEXPECT_EQ((unsigned int)PG_LEVEL_2M, level_of(base));

	/* Shifted by one page: both large pages become 4 KiB entries. */
	counts mid;
	VASSERT_EQ(0, set_memory_ro(base + PAGE_SIZE, 512));
	counts split;
	VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(base));
	VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(base + PMD_SIZE));
	VEXPECT_EQ(mid.c[PG_LEVEL_2M] - 2, split.c[PG_LEVEL_2M]);
	VEXPECT_EQ(mid.c[PG_LEVEL_4K] + 1024, split.c[PG_LEVEL_4K]);
	VEXPECT_TRUE(entry_of(base) & _PAGE_RW);
	VEXPECT_FALSE(entry_of(base + PAGE_SIZE) & _PAGE_RW);
	VEXPECT_FALSE(entry_of(base + PMD_SIZE) & _PAGE_RW);
	VEXPECT_TRUE(entry_of(base + PMD_SIZE + PAGE_SIZE) & _PAGE_RW);
	VASSERT_EQ(0, set_memory_rw(base + PAGE_SIZE, 512));
	VEXPECT_TRUE(entry_of(base + PMD_SIZE) & _PAGE_RW);
	__free_pages(page, 10);
}

VTEST(pageattr, a_split_keeps_every_other_entry_as_the_large_one_had_it)
{
	struct page *page = alloc_large_mapped(9);

	if (!page)
		VSKIP("the direct map has no large pages here");
	unsigned long base = (unsigned long)page_address(page);
	unsigned long pfn = page_to_pfn(page);
	unsigned int level;

	/* Within a 1 GiB page, first make the 2 MiB page its own entry. */
	if (level_of(base) == PG_LEVEL_1G) {
		VASSERT_EQ(0, set_memory_ro(base, 512));
		VASSERT_EQ(0, set_memory_rw(base, 512));
	}
	unsigned long large = entry_of(base, &level);
	VASSERT_EQ((unsigned int)PG_LEVEL_2M, level);
	unsigned long want = protval_large_2_4k(large & ~(PHYSICAL_PMD_PAGE_MASK | _PAGE_PSE));

	VASSERT_EQ(0, set_memory_ro(base + 5 * PAGE_SIZE, 1));
	for (unsigned long i = 0; i < 512; i++) {
		unsigned long e = entry_of(base + i * PAGE_SIZE, &level);

		VASSERT_EQ((unsigned int)PG_LEVEL_4K, level);
		VEXPECT_EQ(pfn + i, (e & PTE_PFN_MASK) >> PAGE_SHIFT) << i;
		VEXPECT_EQ(i == 5 ? want & ~_PAGE_RW : want, e & PTE_FLAGS_MASK) << i;
	}
	VEXPECT_EQ(0, set_memory_rw(base + 5 * PAGE_SIZE, 1));

	/* No bits at all and no forced split: nothing to do. */
	struct page *other = alloc_large_mapped(9);
	if (other) {
		unsigned long b2 = (unsigned long)page_address(other);
		unsigned long large2 = entry_of(b2, &level);

		VEXPECT_EQ(0, set_memory_rw(b2, 0));
		VEXPECT_EQ(large2, entry_of(b2, &level));
		/* A forced split keeps the bits. */
		VEXPECT_EQ(0, set_memory_4k(b2 + 7 * PAGE_SIZE, 1));
		VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(b2));
		VEXPECT_EQ(protval_large_2_4k(large2 & ~(PHYSICAL_PMD_PAGE_MASK | _PAGE_PSE)),
			   entry_of(b2 + 7 * PAGE_SIZE) & PTE_FLAGS_MASK);
		__free_pages(other, 9);
	}
	__free_pages(page, 9);
}

VTEST(pageattr, an_unaligned_start_is_rounded_down)
{
	struct page *page = alloc_page(GFP_KERNEL);

	VASSERT_TRUE(page != nullptr);
	unsigned long addr = (unsigned long)page_address(page);

	VEXPECT_EQ(0, set_memory_ro(addr + 123, 1));
	VEXPECT_FALSE(entry_of(addr) & _PAGE_RW);
	VEXPECT_EQ(0, set_memory_rw(addr, 1));
	VEXPECT_TRUE(entry_of(addr) & _PAGE_RW);
	__free_page(page);
}

VTEST(pageattr, the_kernel_text_stays_executable)
{
	unsigned long text = PFN_ALIGN((unsigned long)_text + 5 * PAGE_SIZE);

	VEXPECT_EQ(0, set_memory_nx(text, 1));
	VEXPECT_FALSE(entry_of(text) & _PAGE_NX);
	/* The text runs from here, so it still executes: this returned. */
	VEXPECT_TRUE(entry_of(text) & _PAGE_PRESENT);
}

VTEST(pageattr, holes_in_the_direct_map_are_skipped_and_unmapped_addresses_refused)
{
	struct memblock_region *r, *prev = nullptr;
	unsigned long hole = 0, hole_end = 0;

	for_each_memblock(memory, r) {
		if (prev && prev->base + prev->size >= 0x100000 && r->base > prev->base + prev->size &&
		    r->base - (prev->base + prev->size) <= (4UL << 30) &&
		    PFN_DOWN(r->base) < max_pfn_mapped) {
			hole = prev->base + prev->size;
			hole_end = r->base;
			break;
		}
		prev = r;
	}
	if (hole) {
		unsigned long start = (unsigned long)__va(PAGE_ALIGN(hole) - PAGE_SIZE);
		unsigned long end = (unsigned long)__va(hole_end & PAGE_MASK) + PAGE_SIZE;

		VEXPECT_FALSE(pfn_range_is_mapped(PFN_UP(hole), PFN_UP(hole) + 1));
		/* No bit changes (the direct map is non-executable): only the walk is tried. */
		VEXPECT_EQ(0, set_memory_nx(start, (int)((end - start) >> PAGE_SHIFT)));
		VEXPECT_EQ(0, set_memory_4k(start, (int)((end - start) >> PAGE_SHIFT)));
		VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level_of(start));
	}
	/* Outside every mapping: refused with a report. */
	VEXPECT_EQ(-EFAULT, set_memory_ro(0xffff800000123000UL, 1));
	if (!hole)
		VSKIP("no hole in the direct map on this machine");
}

VTEST(pageattr, present_and_global_bits)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long v;

	VASSERT_TRUE(page != nullptr);
	unsigned long addr = (unsigned long)page_address(page);

	VEXPECT_TRUE(kernel_page_present(page));
	__kernel_map_pages(page, 1, 0);
	VEXPECT_FALSE(kernel_page_present(page));
	VEXPECT_EQ((int)X86_TRAP_PF, probe_read(addr, &v));
	__kernel_map_pages(page, 1, 1);
	VEXPECT_TRUE(kernel_page_present(page));
	VEXPECT_EQ(0, probe_read(addr, &v));

	VEXPECT_EQ(0, set_direct_map_invalid_noflush(page));
	__flush_tlb_all();
	VEXPECT_EQ((int)X86_TRAP_PF, probe_read(addr, &v));
	VEXPECT_EQ(0, set_direct_map_default_noflush(page));
	__flush_tlb_all();
	VEXPECT_EQ(0, probe_write(addr));

	VEXPECT_EQ(0, set_memory_np(addr, 1));
	VEXPECT_EQ((int)X86_TRAP_PF, probe_read(addr, &v));
	/* A non-present entry keeps its frame (stored inverted). */
	VEXPECT_EQ(page_to_pfn(page), pte_pfn(__pte(entry_of(addr))));
	VEXPECT_EQ(0, set_direct_map_default_noflush(page));
	__flush_tlb_all();
	VEXPECT_EQ(0, probe_read(addr, &v));

	if (__supported_pte_mask & _PAGE_GLOBAL) {
		VEXPECT_EQ(0, set_memory_nonglobal(addr, 1));
		VEXPECT_FALSE(entry_of(addr) & _PAGE_GLOBAL);
		VEXPECT_EQ(0, set_memory_global(addr, 1));
		VEXPECT_TRUE(entry_of(addr) & _PAGE_GLOBAL);
	}
	__free_page(page);
}

VTEST(pageattr, memory_types_of_ram_pages)
{
	struct page *p[3];
	unsigned long a[3];
	enum page_cache_mode got;

	for (int i = 0; i < 3; i++) {
		/* Separate pages, so that no two share a reservation. */
		p[i] = alloc_pages_above_1m(GFP_KERNEL, 1);
		if (!p[i]) {
			while (i--)
				__free_pages(p[i], 1);
			VSKIP("no free pages above 1 MiB, where RAM keeps memory types");
		}
		a[i] = (unsigned long)page_address(p[i]);
	}
	const unsigned long uc_minus = cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS);
	const unsigned long wc = cachemode2protval(_PAGE_CACHE_MODE_WC);

	VEXPECT_EQ(0, set_memory_uc(a[0], 1));
	VEXPECT_EQ(uc_minus, entry_of(a[0]) & _PAGE_CACHE_MASK);
	VEXPECT_EQ(0, probe_write(a[0]));
	if (pat_enabled()) {
		VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, lookup_memtype(page_to_phys(p[0])));
		/* A page that records a type refuses every further reservation. */
		VEXPECT_EQ(-EBUSY, reserve_memtype(page_to_phys(p[0]), page_to_phys(p[0]) + PAGE_SIZE,
						   _PAGE_CACHE_MODE_WC, &got));
		VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, got);
		/* A second uncached request conflicts the same way and leaves the mapping. */
		VEXPECT_EQ(-EBUSY, set_memory_wc(a[0], 1));
		VEXPECT_EQ(uc_minus, entry_of(a[0]) & _PAGE_CACHE_MASK);
	}
	VEXPECT_EQ(0, set_memory_wb(a[0], 1));
	VEXPECT_EQ(0ul, entry_of(a[0]) & _PAGE_CACHE_MASK);
	VEXPECT_EQ(_PAGE_CACHE_MODE_WB, lookup_memtype(page_to_phys(p[0])));
	/* Write-back for a page never made uncached: nothing to undo, still fine. */
	VEXPECT_EQ(0, set_memory_wb(a[1], 1));

	VEXPECT_EQ(0, set_memory_wc(a[1], 1));
	VEXPECT_EQ(wc, entry_of(a[1]) & _PAGE_CACHE_MASK);
	VEXPECT_EQ(0, set_memory_wb(a[1], 1));

	/* Arrays: each page on its own; a failed reservation undoes the ones before it. */
	VEXPECT_EQ(0, set_pages_array_uc(p, 3));
	for (int i = 0; i < 3; i++)
		VEXPECT_EQ(uc_minus, entry_of(a[i]) & _PAGE_CACHE_MASK) << i;
	VEXPECT_EQ(0, set_pages_array_wb(p, 3));
	for (int i = 0; i < 3; i++)
		VEXPECT_EQ(0ul, entry_of(a[i]) & _PAGE_CACHE_MASK) << i;
	if (pat_enabled()) {
		VEXPECT_EQ(0, set_memory_uc(a[2], 1));
		VEXPECT_EQ(-EINVAL, set_pages_array_wc(p, 3));
		for (int i = 0; i < 2; i++) {
			VEXPECT_EQ(0ul, entry_of(a[i]) & _PAGE_CACHE_MASK) << i;
			VEXPECT_EQ(_PAGE_CACHE_MODE_WB, lookup_memtype(page_to_phys(p[i]))) << i;
		}
		VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, lookup_memtype(page_to_phys(p[2])));
		VEXPECT_EQ(0, set_memory_wb(a[2], 1));
	}
	for (int i = 0; i < 3; i++)
		__free_pages(p[i], 1);
}

VTEST(pageattr, translations_and_valid_addresses)
{
	struct page *page = alloc_large_mapped(9);

	if (page) {
		unsigned long addr = (unsigned long)page_address(page) + 0x12345;

		VEXPECT_EQ((phys_addr_t)__pa(addr), slow_virt_to_phys((void *)addr));
		__free_pages(page, 9);
	}
	VEXPECT_EQ((phys_addr_t)__pa_symbol(image_page + 77), slow_virt_to_phys(image_page + 77));

	unsigned long ram_end = PFN_PHYS(max_pfn);
	const struct {
		unsigned long addr;
		bool valid;
	} cases[] = {
		{(unsigned long)_text, true},
		{(unsigned long)image_page, true},
		{(unsigned long)__va(0x100000), true},
		{(unsigned long)__va(ram_end - 1), true},
		/* The high mapping is 1 GiB long. */
		{__START_KERNEL_map + KERNEL_IMAGE_SIZE, false},
		{__START_KERNEL_map + KERNEL_IMAGE_SIZE + 0x1000, false},
		/* Below the direct map. */
		{PAGE_OFFSET - PAGE_SIZE, false},
		/* Beyond the last section of memory. */
		{(unsigned long)__va(ALIGN(ram_end, 128UL << 20) + (128UL << 20)), false},
		/* Beyond the physical address width. */
		{(unsigned long)__va(1UL << boot_cpu_data.x86_phys_bits), false},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.valid, __virt_addr_valid(c.addr)) << (void *)c.addr;
}

VTEST(pageattr, private_tables_are_built_with_the_largest_entries_that_fit)
{
	private_table pt;
	pgd_t *pgd = pt.pgd;

	VASSERT_TRUE(pgd != nullptr);
	/* 3 pages, a 2 MiB page, a 1 GiB stretch and 2 pages, at an address of the lower half. */
	const unsigned long va = 0x0000100000000000UL + PUD_SIZE - PMD_SIZE - 3 * PAGE_SIZE;
	/* Frames congruent with the addresses modulo 1 GiB, as large entries need. */
	const unsigned long pfn = 5 * (PUD_SIZE >> PAGE_SHIFT) + ((va & ~PUD_MASK) >> PAGE_SHIFT);
	const unsigned int n = 3 + 512 + 512 * 512 + 2;
	unsigned int level;

	if (!has_nx()) {
		VEXPECT_EQ(-EINVAL, kernel_map_pages_in_pgd(pgd, pfn, va, n, _PAGE_RW));
		return;
	}
	VASSERT_EQ(0, kernel_map_pages_in_pgd(pgd, pfn, va, n, _PAGE_RW));

	const struct {
		unsigned long off;
		unsigned int level;
	} want[] = {
		{0, PG_LEVEL_4K},
		{2 * PAGE_SIZE, PG_LEVEL_4K},
		{3 * PAGE_SIZE, PG_LEVEL_2M},
		{3 * PAGE_SIZE + PMD_SIZE, cpu_has_gbpages() ? PG_LEVEL_1G : PG_LEVEL_2M},
		{3 * PAGE_SIZE + PMD_SIZE + PUD_SIZE - PMD_SIZE, cpu_has_gbpages() ? PG_LEVEL_1G : PG_LEVEL_2M},
		{3 * PAGE_SIZE + PMD_SIZE + PUD_SIZE, PG_LEVEL_4K},
		{3 * PAGE_SIZE + PMD_SIZE + PUD_SIZE + PAGE_SIZE, PG_LEVEL_4K},
	};
	for (const auto &w : want) {
		unsigned long addr = va + w.off;
		pte_t *pte = lookup_address_in_pgd(pgd + pgd_index(addr), addr, &level);

		VASSERT_TRUE(pte != nullptr) << w.off;
		VEXPECT_EQ(w.level, level) << w.off;
		unsigned long e = pte_val(*pte);
		unsigned long frame = level == PG_LEVEL_4K ? pte_pfn(*pte)
				      : level == PG_LEVEL_2M ? pmd_pfn(*(pmd_t *)pte) : pud_pfn(*(pud_t *)pte);
		/* The frame of the entry's first page, then the page inside it. */
		unsigned long first = (addr & ~(level == PG_LEVEL_4K ? PAGE_SIZE - 1
						: level == PG_LEVEL_2M ? PMD_SIZE - 1 : PUD_SIZE - 1));
		VEXPECT_EQ(pfn + ((first - va) >> PAGE_SHIFT), frame) << w.off;
		VEXPECT_TRUE(e & _PAGE_PRESENT);
		VEXPECT_TRUE(e & _PAGE_RW);
		VEXPECT_FALSE(e & _PAGE_NX);
	}
	/* Nothing past the end. */
	unsigned long past = va + (unsigned long)n * PAGE_SIZE;
	pte_t *pte = lookup_address_in_pgd(pgd + pgd_index(past), past, &level);
	VEXPECT_TRUE(!pte || pte_none(*pte));

	/* Mapping over a range whose first page is mapped: the hole after it gets its own frame. */
	const unsigned long va2 = 0x0000200000000000UL;
	VASSERT_EQ(0, kernel_map_pages_in_pgd(pgd, 0x1000, va2, 1, _PAGE_RW));
	VASSERT_EQ(0, kernel_map_pages_in_pgd(pgd, 0x1000, va2, 3, _PAGE_RW));
	for (unsigned long i = 0; i < 3; i++) {
		pte = lookup_address_in_pgd(pgd + pgd_index(va2 + i * PAGE_SIZE), va2 + i * PAGE_SIZE, &level);
		VASSERT_TRUE(pte != nullptr) << i;
		VEXPECT_EQ(0x1000 + i, pte_pfn(*pte)) << i;
	}

	/* Unmapping leaves the entries not present. */
	VEXPECT_EQ(0, kernel_unmap_pages_in_pgd(pgd, va, 3));
	pte = lookup_address_in_pgd(pgd + pgd_index(va), va, &level);
	VASSERT_TRUE(pte != nullptr);
	VEXPECT_FALSE(pte_val(*pte) & _PAGE_PRESENT);
}

VTEST(pageattr, direct_map_lines_give_the_counts)
{
	static char buf[256];
	struct seq_file m = {buf, sizeof(buf), 0};
	char want[256];

	arch_report_meminfo(&m);
	VASSERT_FALSE(seq_has_overflowed(&m));
	buf[m.count] = '\0';
	int n = snprintf(want, sizeof(want), "DirectMap4k:    %8lu kB\nDirectMap2M:    %8lu kB\n",
			 direct_pages_mapped(PG_LEVEL_4K) * 4, direct_pages_mapped(PG_LEVEL_2M) * 2048);
	if (direct_gbpages)
		snprintf(want + n, sizeof(want) - n, "DirectMap1G:    %8lu kB\n",
			 direct_pages_mapped(PG_LEVEL_1G) * 1048576);
	VEXPECT_STREQ(want, buf);
}

VTEST(initmem, freed_ranges_are_whole_pages)
{
	struct page *p = alloc_pages(GFP_KERNEL, 2);

	VASSERT_TRUE(p != nullptr);
	unsigned long start = (unsigned long)page_address(p);
	/* As boot memory: reserved and not counted as managed. */
	for (int i = 0; i < 4; i++) {
		SetPageReserved(p + i);
		adjust_managed_page_count(p + i, -1);
	}
	unsigned long total = totalram_pages();

	/* An initial RAM disk ending 16 bytes into its last page frees that page too. */
	free_initrd_mem(start, start + PAGE_SIZE + 16);
	VEXPECT_EQ(total + 2, totalram_pages());
	VEXPECT_FALSE(PageReserved(p));
	VEXPECT_FALSE(PageReserved(p + 1));
	/* An unaligned range is trimmed to the whole pages inside it, with a warning. */
	free_init_pages("test", start + 2 * PAGE_SIZE + 16, start + 4 * PAGE_SIZE);
	VEXPECT_EQ(total + 3, totalram_pages());
	VEXPECT_TRUE(PageReserved(p + 2));
	VEXPECT_FALSE(PageReserved(p + 3));
	/* The page left out goes back as well. */
	free_init_pages("test", start + 2 * PAGE_SIZE, start + 3 * PAGE_SIZE);
	VEXPECT_EQ(total + 4, totalram_pages());
}
