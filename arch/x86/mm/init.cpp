/*
 * The direct mapping of all RAM at page_offset_base, built at start-up
 * with the largest page sizes the processor and the memory layout allow,
 * and the record of which frame ranges are mapped.
 *
 * Page-table pages for the first mappings come from a small buffer in the
 * image's brk area (nothing else is mapped yet), later ones from the boot
 * allocator below memory already mapped, and after the hand-over from the
 * page allocator.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/bug.h>
#include <asm/setup.h>
#include <asm/sections.h>
#include <asm/e820/api.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <asm/set_memory.h>
#include "mm_internal.h"

#define ISA_END_ADDRESS 0x100000UL
/* Enough for the first mappings: the ISA range and the first 2 MiB step. */
#define INIT_PGT_BUF_SIZE (12 * PAGE_SIZE)

int after_bootmem;
int page_size_mask;
pteval_t __default_kernel_pte_mask __read_mostly = ~0UL;

unsigned long pgt_buf_start;
unsigned long pgt_buf_end;
unsigned long pgt_buf_top;
unsigned long min_pfn_mapped;
static bool can_use_brk_pgt = true;

struct pfn_range {
	u64 start;
	u64 end;
};
static struct pfn_range pfn_mapped[E820_MAX_ENTRIES];
static int nr_pfn_mapped;

/*
 * The translation between cache modes and entry bits. Until PAT is set up
 * only PWT and PCD act, so every mode but WB and UC falls back to UC-.
 */
u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = {
	0, _PAGE_PCD, _PAGE_PCD, _PAGE_PCD | _PAGE_PWT, _PAGE_PCD, _PAGE_PCD,
};
u8 __pte2cachemode_tbl[8] = {
	_PAGE_CACHE_MODE_WB,       _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC_MINUS,
	_PAGE_CACHE_MODE_UC,       _PAGE_CACHE_MODE_WB,       _PAGE_CACHE_MODE_UC_MINUS,
	_PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
};

void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache)
{
	/* The default memory type must stay write-back. */
	BUG_ON(!entry && cache != _PAGE_CACHE_MODE_WB);

	__cachemode2pte_tbl[cache] = (u16)(((entry & 4) ? _PAGE_PAT : 0) | ((entry & 2) ? _PAGE_PCD : 0) |
					   ((entry & 1) ? _PAGE_PWT : 0));
	__pte2cachemode_tbl[entry] = (u8)cache;
}

void *__init alloc_low_pages(unsigned int num)
{
	unsigned long pfn;
	unsigned int i;

	if (after_bootmem) {
		unsigned int order = get_order((unsigned long)num << PAGE_SHIFT);

		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, order);
	}

	if ((pgt_buf_end + num) > pgt_buf_top || !can_use_brk_pgt) {
		unsigned long ret = 0;

		if (min_pfn_mapped < max_pfn_mapped)
			ret = memblock_find_in_range(min_pfn_mapped << PAGE_SHIFT,
						     max_pfn_mapped << PAGE_SHIFT, PAGE_SIZE * num,
						     PAGE_SIZE);
		if (ret) {
			if (memblock_reserve(ret, PAGE_SIZE * num))
				ret = 0;
		} else if (can_use_brk_pgt) {
			ret = __pa(extend_brk(PAGE_SIZE * num, PAGE_SIZE));
		}
		if (!ret)
			panic("alloc_low_pages: can not alloc memory");
		pfn = ret >> PAGE_SHIFT;
	} else {
		pfn = pgt_buf_end;
		pgt_buf_end += num;
		printk(KERN_DEBUG "BRK [%#010lx, %#010lx] PGTABLE\n", pfn << PAGE_SHIFT,
		       (pgt_buf_end << PAGE_SHIFT) - 1);
	}

	for (i = 0; i < num; i++)
		memset(__va((pfn + i) << PAGE_SHIFT), 0, PAGE_SIZE);
	return __va(pfn << PAGE_SHIFT);
}

void __init early_alloc_pgt_buf(void)
{
	unsigned long tables = INIT_PGT_BUF_SIZE;
	phys_addr_t base = __pa(extend_brk(tables, PAGE_SIZE));

	pgt_buf_start = base >> PAGE_SHIFT;
	pgt_buf_end = pgt_buf_start;
	pgt_buf_top = pgt_buf_start + (tables >> PAGE_SHIFT);
}

static void __init probe_page_size_mask(void)
{
	if (cpu_has_pse())
		page_size_mask |= 1 << PG_LEVEL_2M;
	else
		direct_gbpages = 0;

	if (cpu_has_pse())
		cr4_set_bits_and_update_boot(X86_CR4_PSE);

	/* Global pages only when the processor has them. */
	__supported_pte_mask &= ~_PAGE_GLOBAL;
	if (cpu_has_pge()) {
		cr4_set_bits_and_update_boot(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	}
	__default_kernel_pte_mask = __supported_pte_mask;

	if (direct_gbpages && cpu_has_gbpages()) {
		printk(KERN_INFO "Using GB pages for direct mapping\n");
		page_size_mask |= 1 << PG_LEVEL_1G;
	} else {
		direct_gbpages = 0;
	}
}

static void __init setup_pcid(void)
{
	if (!cpu_has_pcid())
		return;
	if (cpu_has_pge()) {
		cr4_set_bits(X86_CR4_PCIDE);
		if (cpu_has_invpcid())
			tlb_invpcid_single = true;
	} else {
		/* Without global pages, kernel entries would be flushed on every switch. */
		tlb_pcid_disabled = true;
	}
}

static int __init save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn,
			  unsigned long end_pfn, unsigned long mask)
{
	if (start_pfn < end_pfn) {
		if (nr_range >= NR_RANGE_MR)
			panic("run out of range for init_memory_mapping\n");
		mr[nr_range].start = start_pfn << PAGE_SHIFT;
		mr[nr_range].end = end_pfn << PAGE_SHIFT;
		mr[nr_range].page_size_mask = (unsigned int)mask;
		nr_range++;
	}
	return nr_range;
}

/* A partly covered large page is still mapped large when the memory around it is RAM. */
static void __init adjust_range_page_size_mask(struct map_range *mr, int nr_range)
{
	for (int i = 0; i < nr_range; i++) {
		if ((page_size_mask & (1 << PG_LEVEL_2M)) &&
		    !(mr[i].page_size_mask & (1 << PG_LEVEL_2M))) {
			unsigned long start = round_down(mr[i].start, PMD_SIZE);
			unsigned long end = round_up(mr[i].end, PMD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_2M;
		}
		if ((page_size_mask & (1 << PG_LEVEL_1G)) &&
		    !(mr[i].page_size_mask & (1 << PG_LEVEL_1G))) {
			unsigned long start = round_down(mr[i].start, PUD_SIZE);
			unsigned long end = round_up(mr[i].end, PUD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_1G;
		}
	}
}

const char *page_size_string(const struct map_range *mr)
{
	if (mr->page_size_mask & (1 << PG_LEVEL_1G))
		return "1G";
	if (mr->page_size_mask & (1 << PG_LEVEL_2M))
		return "2M";
	return "4k";
}

int __init adjust_and_merge_ranges(struct map_range *mr, int nr_range)
{
	if (!after_bootmem)
		adjust_range_page_size_mask(mr, nr_range);

	for (int i = 0; nr_range > 1 && i < nr_range - 1; i++) {
		unsigned long old_start;

		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		old_start = mr[i].start;
		memmove(&mr[i], &mr[i + 1], (nr_range - 1 - i) * sizeof(struct map_range));
		mr[i--].start = old_start;
		nr_range--;
	}
	return nr_range;
}

/*
 * At most five pieces: a 4 KiB head up to the first 2 MiB boundary, 2 MiB
 * pages up to the first 1 GiB boundary, whole gigabytes, the 2 MiB-aligned
 * tail and a 4 KiB rest.
 */
int __init split_mem_range(struct map_range *mr, int nr_range, unsigned long start,
			   unsigned long end)
{
	unsigned long start_pfn, end_pfn, limit_pfn, pfn;
	const unsigned long pmd_pfns = PFN_DOWN(PMD_SIZE), pud_pfns = PFN_DOWN(PUD_SIZE);

	limit_pfn = PFN_DOWN(end);

	pfn = start_pfn = PFN_DOWN(start);
	end_pfn = min(round_up(pfn, pmd_pfns), limit_pfn);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
		pfn = end_pfn;
	}

	start_pfn = round_up(pfn, pmd_pfns);
	end_pfn = min(round_up(pfn, pud_pfns), round_down(limit_pfn, pmd_pfns));
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & (1 << PG_LEVEL_2M));
		pfn = end_pfn;
	}

	start_pfn = round_up(pfn, pud_pfns);
	end_pfn = round_down(limit_pfn, pud_pfns);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn,
				   page_size_mask & ((1 << PG_LEVEL_2M) | (1 << PG_LEVEL_1G)));
		pfn = end_pfn;
	}

	start_pfn = round_up(pfn, pmd_pfns);
	end_pfn = round_down(limit_pfn, pmd_pfns);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & (1 << PG_LEVEL_2M));
		pfn = end_pfn;
	}

	nr_range = save_mr(mr, nr_range, pfn, limit_pfn, 0);
	return nr_range;
}

static void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	int i, j;

	/* Merge with every recorded range it overlaps or touches. */
	for (i = 0; i < nr_pfn_mapped; i++) {
		if (pfn_mapped[i].end < start_pfn || pfn_mapped[i].start > end_pfn)
			continue;
		start_pfn = min<unsigned long>(start_pfn, pfn_mapped[i].start);
		end_pfn = max<unsigned long>(end_pfn, pfn_mapped[i].end);
		pfn_mapped[i] = pfn_mapped[--nr_pfn_mapped];
		i = -1;
	}
	if (nr_pfn_mapped < E820_MAX_ENTRIES)
		pfn_mapped[nr_pfn_mapped++] = {start_pfn, end_pfn};
	else
		WARN_ON(true);

	/* Keep them sorted. */
	for (i = 1; i < nr_pfn_mapped; i++)
		for (j = i; j > 0 && pfn_mapped[j - 1].start > pfn_mapped[j].start; j--)
			swap(pfn_mapped[j - 1], pfn_mapped[j]);

	max_pfn_mapped = max(max_pfn_mapped, end_pfn);
	if (start_pfn < (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn_mapped = max(max_low_pfn_mapped, min(end_pfn, 1UL << (32 - PAGE_SHIFT)));
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_pfn_mapped; i++)
		if (start_pfn >= pfn_mapped[i].start && end_pfn <= pfn_mapped[i].end)
			return true;
	return false;
}

unsigned long init_memory_mapping(unsigned long start, unsigned long end)
{
	struct map_range mr[NR_RANGE_MR];
	unsigned long ret = 0;
	int nr_range, i;

	pr_debug("init_memory_mapping: [mem %#010lx-%#010lx]\n", start, end - 1);

	memset(mr, 0, sizeof(mr));
	nr_range = split_mem_range(mr, 0, start, end);
	nr_range = adjust_and_merge_ranges(mr, nr_range);
	for (i = 0; i < nr_range; i++)
		pr_debug(" [mem %#010lx-%#010lx] page %s\n", mr[i].start, mr[i].end - 1,
			 page_size_string(&mr[i]));

	for (i = 0; i < nr_range; i++)
		ret = kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask);

	add_pfn_range_mapped(start >> PAGE_SHIFT, ret >> PAGE_SHIFT);
	return ret >> PAGE_SHIFT;
}

/* Maps the RAM of [r_start, r_end); holes between RAM regions stay unmapped. */
static unsigned long __init init_range_memory_mapping(unsigned long r_start, unsigned long r_end)
{
	unsigned long start_pfn, end_pfn;
	unsigned long mapped_ram_size = 0;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		u64 start = clamp_t(u64, PFN_PHYS(start_pfn), r_start, r_end);
		u64 end = clamp_t(u64, PFN_PHYS(end_pfn), r_start, r_end);

		if (start >= end)
			continue;
		/* Not from the part of the brk buffer that is being mapped here. */
		can_use_brk_pgt = max(start, (u64)pgt_buf_end << PAGE_SHIFT) >=
				  min(end, (u64)pgt_buf_top << PAGE_SHIFT);
		init_memory_mapping(start, end);
		mapped_ram_size += end - start;
		can_use_brk_pgt = true;
	}
	return mapped_ram_size;
}

/* Each pass may map 256 times more than the memory already mapped can hold tables for. */
static unsigned long __init get_new_step_size(unsigned long step_size)
{
	return step_size << (PMD_SHIFT - PAGE_SHIFT - 1);
}

static void __init memory_map_top_down(unsigned long map_start, unsigned long map_end)
{
	unsigned long real_end, start, last_start;
	unsigned long step_size;
	unsigned long addr;
	unsigned long mapped_ram_size = 0;

	addr = memblock_find_in_range(map_start, map_end, PMD_SIZE, PMD_SIZE);
	real_end = addr + PMD_SIZE;

	step_size = PMD_SIZE;
	max_pfn_mapped = 0;
	min_pfn_mapped = real_end >> PAGE_SHIFT;
	last_start = start = real_end;

	while (last_start > map_start) {
		if (last_start > step_size) {
			start = round_down(last_start - 1, step_size);
			if (start < map_start)
				start = map_start;
		} else {
			start = map_start;
		}
		mapped_ram_size += init_range_memory_mapping(start, last_start);
		last_start = start;
		min_pfn_mapped = last_start >> PAGE_SHIFT;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}

	if (real_end < map_end)
		init_range_memory_mapping(real_end, map_end);
}

static void __init memory_map_bottom_up(unsigned long map_start, unsigned long map_end)
{
	unsigned long next, start;
	unsigned long mapped_ram_size = 0;
	unsigned long step_size = PMD_SIZE;

	start = map_start;
	min_pfn_mapped = start >> PAGE_SHIFT;

	while (start < map_end) {
		if (step_size && map_end - start > step_size) {
			next = round_up(start + 1, step_size);
			if (next > map_end)
				next = map_end;
		} else {
			next = map_end;
		}
		mapped_ram_size += init_range_memory_mapping(start, next);
		start = next;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}
}

void __init init_mem_mapping(void)
{
	unsigned long end;

	probe_page_size_mask();
	setup_pcid();

	end = max_pfn << PAGE_SHIFT;

	/* The ISA range is always mapped, whatever the memory map says. */
	init_memory_mapping(0, ISA_END_ADDRESS);

	init_trampoline();

	if (memblock_bottom_up()) {
		unsigned long kernel_end = __pa_symbol(_end);

		memory_map_bottom_up(kernel_end, end);
		memory_map_bottom_up(ISA_END_ADDRESS, kernel_end);
	} else {
		memory_map_top_down(ISA_END_ADDRESS, end);
	}

	if (max_pfn > max_low_pfn)
		max_low_pfn = max_pfn;

	load_cr3(swapper_pg_dir);
	__flush_tlb_all();

	x86_init.hyper.init_mem_mapping();

	early_memtest(0, max_pfn_mapped << PAGE_SHIFT);
}

static int __init parse_direct_gbpages_off(char *arg)
{
	direct_gbpages = 0;
	return 0;
}
early_param("nogbpages", parse_direct_gbpages_off);

static int __init parse_direct_gbpages_on(char *arg)
{
	direct_gbpages = 1;
	return 0;
}
early_param("gbpages", parse_direct_gbpages_on);

/* ---- freeing start-up memory ---- */

#define POISON_FREE_INITMEM 0xcc

void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	unsigned long begin_aligned = PAGE_ALIGN(begin);
	unsigned long end_aligned = end & PAGE_MASK;

	if (WARN_ON(begin_aligned != begin || end_aligned != end)) {
		begin = begin_aligned;
		end = end_aligned;
	}
	if (begin >= end)
		return;

	/*
	 * Image pages may be write-protected and executable: neither suits
	 * free memory, so pages that cannot be changed are kept, not freed.
	 */
	int pages = (int)((end - begin) >> PAGE_SHIFT);
	int err = set_memory_nx(begin, pages);

	if (!err)
		err = set_memory_rw(begin, pages);
	if (err) {
		pr_warn("Freeing %s memory: cannot make it writable and non-executable (%d), kept\n", what, err);
		return;
	}
	free_reserved_area((void *)begin, (void *)end, POISON_FREE_INITMEM, what);
}

/* Page-table isolation is not set up: no user-visible copy of the image mapping to trim. */
void free_kernel_image_pages(const char *what, void *begin, void *end)
{
	free_init_pages(what, (unsigned long)begin, (unsigned long)end);
}

/* No memory encryption: no decrypted start-up memory to hand back. */
static void mem_encrypt_free_decrypted_mem(void)
{
}

void free_initmem(void)
{
	e820__reallocate_tables();
	mem_encrypt_free_decrypted_mem();
	free_kernel_image_pages("unused kernel image (initmem)", __init_begin, __init_end);
}

/* The last partial page goes too: nothing else lives in it. */
void free_initrd_mem(unsigned long start, unsigned long end)
{
	free_init_pages("initrd", start, PAGE_ALIGN(end));
}
