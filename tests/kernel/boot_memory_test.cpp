/*
 * The rest of the boot's memory set-up as the running image sees it:
 * early ioremap of firmware tables outside the direct map, fixed-map
 * slots, the CPU entry areas, sparse sections and the memory map, the
 * NUMA node, the first per-CPU chunk, and pages of every order from the
 * page allocator once the boot memory was handed over.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/sparse.h>
#include <vemro/percpu.h>
#include <vemro/topology.h>
#include <vemro/xen/pvh.h>
#include <asm/pgtable.h>
#include <asm/fixmap.h>
#include <asm/early_ioremap.h>
#include <asm/cpu_entry_area.h>
#include <asm/tlbflush.h>
#include <asm/numa.h>
#include <vemro/mm_struct.h>
#include <asm/special_insns.h>
#include <asm/sections.h>
#include <vemro/errno.h>
#include "../../arch/x86/mm/mm_internal.h"
#include "../../mm/percpu-internal.h"
#include "memory_room.h"

extern "C" int cpu_number PER_CPU_SECTION("..read_mostly");

namespace {

/* The leaf entry mapping va in the loaded tables (0 when none) and its size. */
unsigned long lookup(unsigned long va, unsigned long *size)
{
	unsigned long table = __read_cr3() & PTE_PFN_MASK;
	const int shifts[] = {39, 30, 21, 12};

	for (int level = 0; level < 4; level++) {
		unsigned long e = ((unsigned long *)__va(table))[(va >> shifts[level]) & 511];

		if (!(e & _PAGE_PRESENT))
			return 0;
		if (level == 3 || (level >= 1 && (e & _PAGE_PSE))) {
			*size = 1UL << shifts[level];
			return e;
		}
		table = e & PTE_PFN_MASK;
	}
	return 0;
}

bool mapped(unsigned long va)
{
	unsigned long size;

	return lookup(va, &size) != 0;
}

/* Whether the 4-byte cell after the first chunk's allocation at ptr is in use. */
bool cell_after_is_taken(const void *ptr)
{
	const struct pcpu_chunk *chunk = pcpu_first_chunk;
	unsigned long bit = ((unsigned long)ptr + (unsigned long)pcpu_base_addr -
			     (unsigned long)chunk->base_addr) / PCPU_MIN_ALLOC_SIZE + 1;

	return (chunk->alloc_map[bit / BITS_PER_LONG] >> (bit % BITS_PER_LONG)) & 1;
}

u8 checksum(const u8 *p, unsigned long len)
{
	u8 sum = 0;

	for (unsigned long i = 0; i < len; i++)
		sum = (u8)(sum + p[i]);
	return sum;
}

} // namespace

VTEST(boot_memory, firmware_tables_outside_the_direct_map_read_through_early_ioremap)
{
	u64 rsdp_pa = pvh_get_root_pointer();

	VASSERT_NE(0ull, rsdp_pa);
	const u8 *rsdp = (const u8 *)early_memremap(rsdp_pa, 20);
	VASSERT_TRUE(rsdp != nullptr);
	VEXPECT_EQ(0, memcmp(rsdp, "RSD PTR ", 8));
	VEXPECT_EQ(0, checksum(rsdp, 20));
	u32 rsdt_pa;
	memcpy(&rsdt_pa, rsdp + 16, 4);
	/* The mapping keeps the offset within the page and lies in the early window. */
	VEXPECT_EQ(rsdp_pa & ~PAGE_MASK, (unsigned long)rsdp & ~PAGE_MASK);
	VEXPECT_GE((unsigned long)rsdp, fix_to_virt(FIX_BTMAP_BEGIN));
	VEXPECT_LT((unsigned long)rsdp, fix_to_virt(FIX_BTMAP_END) + PAGE_SIZE);
	early_memunmap((void *)rsdp, 20);

	/* The root table lives in firmware memory, which the direct map leaves out. */
	VEXPECT_FALSE(memblock_is_memory(rsdt_pa));
	VEXPECT_FALSE(mapped((unsigned long)__va(rsdt_pa)));
	const u8 *hdr = (const u8 *)early_memremap(rsdt_pa, 36);
	VASSERT_TRUE(hdr != nullptr);
	VEXPECT_EQ(0, memcmp(hdr, "RSDT", 4));
	u32 len;
	memcpy(&len, hdr + 4, 4);
	early_memunmap((void *)hdr, 36);
	VASSERT_GE(len, 36u);
	VASSERT_LT(len, 4096u);
	const u8 *table = (const u8 *)early_memremap(rsdt_pa, len);
	VASSERT_TRUE(table != nullptr);
	VEXPECT_EQ(0, checksum(table, len));
	early_memunmap((void *)table, len);
	VEXPECT_FALSE(mapped((unsigned long)table & PAGE_MASK));
}

VTEST(boot_memory, early_ioremap_has_eight_slots_of_64_pages_and_refuses_misuse)
{
	void *slot[FIX_BTMAPS_SLOTS];
	const phys_addr_t pa = 0x1000;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		slot[i] = early_memremap(pa + i, 16);
		VASSERT_TRUE(slot[i] != nullptr) << "slot " << i;
		/* Each slot is 256 KiB above the one before. */
		VEXPECT_EQ(0xffffffffff200000UL + i * 0x40000UL + (unsigned long)i, (unsigned long)slot[i]);
	}
	VEXPECT_TRUE(early_memremap(pa, 16) == nullptr);
	/* The same bytes through every slot. */
	for (int i = 1; i < FIX_BTMAPS_SLOTS; i++)
		VEXPECT_EQ(*((const u8 *)slot[0] + i), *(const u8 *)slot[i]);

	/* A size other than the one mapped is refused and the slot stays in use. */
	early_memunmap(slot[3], 4096);
	VEXPECT_TRUE(early_memremap(pa, 16) == nullptr);
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		early_memunmap(slot[i], 16);
	VEXPECT_FALSE(mapped((unsigned long)slot[0] & PAGE_MASK));

	/* 256 KiB from one byte into a page needs 65 pages: refused. */
	VEXPECT_TRUE(early_memremap(pa + 1, 64 * PAGE_SIZE) == nullptr);
	void *whole = early_memremap(pa, 64 * PAGE_SIZE);
	VEXPECT_TRUE(whole != nullptr);
	early_memunmap(whole, 64 * PAGE_SIZE);
	VEXPECT_EQ(0, check_early_ioremap_leak());

	/* Copies in pieces, one slot at a time. */
	static vtest_buffer<u8, 300 * 1024> buf;
	VASSERT_TRUE(buf.get() != nullptr);
	copy_from_early_mem(buf, __pa_symbol(_text) + 3, buf.size());
	VEXPECT_EQ(0, memcmp(buf, _text + 3, buf.size()));
	VEXPECT_EQ(0, check_early_ioremap_leak());
}

VTEST(boot_memory, fixed_map_slots_and_cpu_entry_areas_are_mapped_in_place)
{
	unsigned long size, e;

	/* Slot 0 is the top of the fixed map; the early window ends below slot 1023. */
	VEXPECT_EQ(0xffffffffff7ff000UL, fix_to_virt(0));
	VEXPECT_EQ(0xffffffffff200000UL, fix_to_virt(FIX_BTMAP_BEGIN));

	/* CPU 3's area, by the layout; CPU 0's by its mappings. */
	VEXPECT_EQ(0xfffffe00000a0000UL, (unsigned long)get_cpu_entry_area(3));
	struct cpu_entry_area *cea = get_cpu_entry_area(0);
	e = lookup((unsigned long)&cea->entry_stack_page, &size);
	VASSERT_NE(0ul, e);
	VEXPECT_EQ(PAGE_SIZE, size);
	VEXPECT_TRUE(e & _PAGE_RW);
	VEXPECT_EQ(cpu_has_pge(), (e & _PAGE_GLOBAL) != 0);
	e = lookup((unsigned long)&cea->gdt, &size);
	VASSERT_NE(0ul, e);
	VEXPECT_FALSE(e & _PAGE_RW);
	VEXPECT_TRUE(mapped((unsigned long)cea->estacks.DF_stack));
	VEXPECT_TRUE(mapped((unsigned long)cea->estacks.MCE_stack));
	/* Guard pages and the third debug stack stay unmapped. */
	VEXPECT_FALSE(mapped((unsigned long)cea->estacks.DF_stack_guard));
	VEXPECT_FALSE(mapped((unsigned long)cea->estacks.DB2_stack));
	VEXPECT_FALSE(mapped((unsigned long)cea->estacks.IST_top_guard));
	if (!cpu_is_intel()) {
		VEXPECT_FALSE(mapped((unsigned long)&cea->cpu_debug_store));
	}
	VEXPECT_EQ(&cea->estacks, *per_cpu_addr(&cea_exception_stacks, 0));

	/* The CR4 shadow follows the register, with global pages where the CPU has them. */
	VEXPECT_EQ(__read_cr4(), cr4_read_shadow());
	VEXPECT_EQ(cpu_has_pge(), (cr4_read_shadow() & X86_CR4_PGE) != 0);
}

VTEST(boot_memory, sections_describe_the_boot_memory_and_its_memory_map)
{
	struct memblock_region *r;

	for_each_memblock(memory, r) {
		unsigned long s = PFN_DOWN(r->base), e = PFN_DOWN(r->base + r->size);

		VEXPECT_TRUE(pfn_valid(s)) << s;
		VEXPECT_TRUE(pfn_valid(e - 1)) << e - 1;
		VEXPECT_TRUE(early_section(__pfn_to_section(s)));
		/* Descriptors are backed: the map holds the frame's own number. */
		VEXPECT_EQ(s, page_to_pfn(pfn_to_page(s)));
		VEXPECT_TRUE(mapped((unsigned long)pfn_to_page(e - 1)));
	}
	VEXPECT_FALSE(pfn_valid(1UL << 34));
	VEXPECT_FALSE(pfn_valid(PFN_DOWN(memblock_end_of_DRAM()) + PAGES_PER_SECTION));
	/* A boot section is valid as a whole, whatever its subsections. */
	unsigned long last = PFN_DOWN(memblock_end_of_DRAM()) - 1;
	VEXPECT_TRUE(pfn_valid(last | (PAGES_PER_SECTION - 1)));
	VEXPECT_EQ(40u, mem_section_usage_size());

	/* The memory map is mapped with 2 MiB pages when the CPU has them. */
	unsigned long size = 0;
	VEXPECT_NE(0ul, lookup((unsigned long)pfn_to_page(0x1000), &size));
	VEXPECT_EQ(cpu_has_pse() ? PMD_SIZE : PAGE_SIZE, size);
}

VTEST(boot_memory, one_fake_node_covers_all_memory)
{
	struct memblock_region *r;

	VEXPECT_TRUE(node_online(0));
	VEXPECT_TRUE(NODE_DATA(0) != nullptr);
	VEXPECT_EQ(1, num_online_nodes());
	for_each_memblock(memory, r)
		VEXPECT_EQ(0, memblock_get_region_node(r));
	VEXPECT_EQ(LOCAL_DISTANCE, node_distance(0, 0));
	VEXPECT_EQ(REMOTE_DISTANCE, node_distance(0, 5));
	VEXPECT_EQ(0, cpu_to_node(0));
	VEXPECT_EQ(1, numa_meminfo.nr_blks);
	VEXPECT_EQ(0ull, numa_meminfo.blk[0].start);
	VEXPECT_EQ((u64)PFN_PHYS(max_pfn), numa_meminfo.blk[0].end);
}

VTEST(boot_memory, node_blocks_merge_across_holes_unless_another_node_lies_between)
{
	static struct numa_meminfo mi;
	const u64 M = 1ULL << 20;

	/* Blocks are cut at the end of RAM. */
	if (PFN_PHYS(max_pfn) < 32 * M)
		VSKIP("needs RAM up to 32 MiB");
	mi = {};
	mi.nr_blks = 3;
	mi.blk[0] = {0, 16 * M, 0};
	mi.blk[1] = {24 * M, 32 * M, 0};
	mi.blk[2] = {PFN_PHYS(max_pfn) + 64 * M, PFN_PHYS(max_pfn) + 128 * M, 0};	/* beyond memory */
	VASSERT_EQ(0, numa_cleanup_meminfo(&mi));
	VASSERT_EQ(1, mi.nr_blks);
	VEXPECT_EQ(0ull, mi.blk[0].start);
	VEXPECT_EQ(32 * M, mi.blk[0].end);
	VEXPECT_EQ(NUMA_NO_NODE, mi.blk[1].nid);

	mi = {};
	mi.nr_blks = 3;
	mi.blk[0] = {0, 16 * M, 0};
	mi.blk[1] = {24 * M, 32 * M, 0};
	mi.blk[2] = {18 * M, 20 * M, 1};
	VASSERT_EQ(0, numa_cleanup_meminfo(&mi));
	VEXPECT_EQ(3, mi.nr_blks);

	mi.blk[2] = {8 * M, 20 * M, 1};
	VEXPECT_EQ(-EINVAL, numa_cleanup_meminfo(&mi));
}

VTEST(boot_memory, the_first_per_cpu_chunk_holds_the_static_section_and_serves_allocations)
{
	/* The boot CPU's copy of the static section lies in the chunk, at its unit's offset. */
	VEXPECT_EQ((unsigned long)pcpu_base_addr + pcpu_unit_offsets[0], __per_cpu_offset[0]);
	VEXPECT_EQ(0ul, (unsigned long)pcpu_base_addr & ~PAGE_MASK);
	VEXPECT_TRUE(is_kernel_percpu_address((unsigned long)this_cpu_addr(&cpu_tlbstate)));
	VEXPECT_FALSE(is_kernel_percpu_address((unsigned long)&cpu_tlbstate));
	VEXPECT_EQ(0, *this_cpu_addr(&cpu_number));

	/*
	 * 4 bytes, then 64-byte aligned, then 4 bytes again into the gap before it.
	 * Earlier allocations leave holes where their alignment skipped cells:
	 * fill them until the first fit is followed by a free, unaligned cell.
	 */
	int *pad[32];
	int npad = 0;
	int *a = nullptr;
	for (;;) {
		a = (int *)__alloc_percpu(4, 4);
		VASSERT_TRUE(a != nullptr);
		if (!cell_after_is_taken(a) && ((unsigned long)a + 4) % 64 != 0)
			break;
		VASSERT_LT(npad, (int)ARRAY_SIZE(pad));
		pad[npad++] = a;
	}
	char *b = (char *)__alloc_percpu(8, 64);
	VASSERT_TRUE(b != nullptr);
	int *c = (int *)__alloc_percpu(4, 4);
	VASSERT_TRUE(c != nullptr);
	VEXPECT_EQ(0ul, ((unsigned long)b) % 64);
	VEXPECT_EQ((unsigned long)a + 4, (unsigned long)c);
	VEXPECT_LT((unsigned long)c, (unsigned long)b);
	VEXPECT_EQ(0, *per_cpu_addr(a, 0));
	*per_cpu_addr(a, 0) = 7;
	VEXPECT_EQ(__pa(per_cpu_addr(a, 0)), per_cpu_ptr_to_phys(per_cpu_addr(a, 0)));

	/* Freed space is reused and handed out zeroed again. */
	int free_before = pcpu_first_chunk->free_bytes;
	free_percpu(a);
	VEXPECT_EQ(free_before + 4, pcpu_first_chunk->free_bytes);
	int *d = (int *)__alloc_percpu(4, 4);
	VEXPECT_EQ(a, d);
	VEXPECT_EQ(0, *per_cpu_addr(d, 0));
	free_percpu(d);
	free_percpu(b);
	free_percpu(c);
	VEXPECT_EQ(free_before + 16, pcpu_first_chunk->free_bytes);
	while (npad)
		free_percpu(pad[--npad]);

	/* Sizes above 32 KiB, empty sizes and alignments above a page are refused. */
	VEXPECT_TRUE(__alloc_percpu_gfp(0, 4, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	VEXPECT_TRUE(__alloc_percpu_gfp(4, 8192, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	VEXPECT_TRUE(__alloc_percpu_gfp(40000, 4, GFP_KERNEL | __GFP_NOWARN) == nullptr);
}

VTEST(boot_memory, pages_of_every_order_come_from_the_handed_over_memory)
{
	if (!memblock_handed_over() || !totalram_pages())
		VSKIP("the boot memory has not been handed over");

	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		if (!free_block_of_order(order))
			VSKIP("no free block of the larger orders: too little memory");
		struct page *page = alloc_pages(GFP_KERNEL, order);

		VASSERT_TRUE(page != nullptr) << "order " << order;
		unsigned long pfn = page_to_pfn(page);
		VEXPECT_EQ(0ul, pfn & ((1UL << order) - 1)) << "order " << order;
		VEXPECT_TRUE(pfn_valid(pfn));
		VEXPECT_TRUE(memblock_is_memory(PFN_PHYS(pfn)));
		VEXPECT_FALSE(memblock_is_reserved(PFN_PHYS(pfn)));
		/* Reachable through the direct map, last byte included. */
		char *p = (char *)page_address(page);
		unsigned long bytes = PAGE_SIZE << order;
		p[0] = 0x5a;
		p[bytes - 1] = (char)0xa5;
		VEXPECT_EQ(0x5a, p[0]);
		VEXPECT_EQ((char)0xa5, p[bytes - 1]);
		__free_pages(page, order);
	}
	/* The boot allocator no longer hands out memory. */
	VEXPECT_TRUE(memblock_handed_over());
	VEXPECT_EQ(1, after_bootmem);
}

VTEST(boot_memory, new_top_level_tables_copy_the_kernel_half_and_follow_its_changes)
{
	static struct mm_struct mm;

	if (!memblock_handed_over() || !totalram_pages())
		VSKIP("the boot memory has not been handed over");

	mm = {};
	spin_lock_init(&mm.page_table_lock);
	/* Other address spaces (the text patcher's) may be on the list already. */
	struct list_head *before = pgd_list.next;
	pgd_t *pgd = pgd_alloc(&mm);
	VASSERT_TRUE(pgd != nullptr);
	const unsigned long boundary = pgd_index(PAGE_OFFSET);
	for (unsigned long i = 0; i < PTRS_PER_PGD; i++) {
		if (i < boundary)
			VEXPECT_EQ(0ul, pgd_val(pgd[i])) << "entry " << i;
		else
			VEXPECT_EQ(pgd_val(init_top_pgt[i]), pgd_val(pgd[i])) << "entry " << i;
	}
	struct page *page = virt_to_page(pgd);
	VEXPECT_EQ(&mm, pgd_page_get_mm(page));
	VEXPECT_EQ(&page->lru, pgd_list.next);

	/* A kernel slot made later reaches the table through the propagation. */
	const unsigned long va = VMALLOC_START;
	bool was_empty = pgd_none(*pgd_offset_k(va));
	pte_t *pte = populate_extra_pte(va);
	VASSERT_TRUE(pte != nullptr);
	if (was_empty) {
		VEXPECT_TRUE(pgd_none(pgd[pgd_index(va)]));
	}
	sync_global_pgds(va, va);
	VEXPECT_EQ(pgd_val(*pgd_offset_k(va)), pgd_val(pgd[pgd_index(va)]));

	/* Switching to the address space and back: CR3 follows, the CPU joins its mask. */
	mm.context.ctx_id = 1;
	switch_mm(&init_mm, &mm, nullptr);
	VEXPECT_EQ(__pa(pgd), __read_cr3() & CR3_ADDR_MASK);
	VEXPECT_EQ(&mm, this_tlbstate()->loaded_mm);
	VEXPECT_TRUE(cpumask_test_cpu(0, mm_cpumask(&mm)));
	flush_tlb_mm_range(&mm, 0x400000, 0x402000, PAGE_SHIFT, false);
	VEXPECT_EQ(1ll, mm.context.tlb_gen.counter);
	VEXPECT_EQ(1ull, this_tlbstate()->ctxs[this_tlbstate()->loaded_mm_asid].tlb_gen);
	switch_mm(&mm, &init_mm, nullptr);
	VEXPECT_EQ(__pa(init_top_pgt), __read_cr3() & CR3_ADDR_MASK);
	VEXPECT_FALSE(cpumask_test_cpu(0, mm_cpumask(&mm)));

	pgd_free(&mm, pgd);
	VEXPECT_TRUE(pgd_list.next == before);

	/* User page tables are marked and counted. */
	struct page *pt = pte_alloc_one(&mm);
	VASSERT_TRUE(pt != nullptr);
	VEXPECT_TRUE(PageTable(pt));
	pte_free(&mm, pt);
}

namespace {

void *ident_alloc(void *context)
{
	int *count = (int *)context;

	(*count)++;
	return (void *)get_zeroed_page(GFP_KERNEL);
}

} // namespace

VTEST(boot_memory, identity_maps_leave_present_entries_and_may_use_an_offset)
{
	if (!memblock_handed_over() || !totalram_pages())
		VSKIP("the boot memory has not been handed over");

	int tables = 0;
	pgd_t *pgd = (pgd_t *)get_zeroed_page(GFP_KERNEL);
	VASSERT_TRUE(pgd != nullptr);
	struct x86_mapping_info info = {ident_alloc, &tables, __PAGE_KERNEL_LARGE_EXEC, 0, false, 0};

	/* 4 MiB from 1 GiB + 1 MiB: one upper and one middle table, three 2 MiB leaves. */
	VASSERT_EQ(0, kernel_ident_mapping_init(&info, pgd, (1UL << 30) + (1UL << 20), (1UL << 30) + (5UL << 20)));
	VEXPECT_EQ(2, tables);
	pud_t *pud = (pud_t *)pgd_page_vaddr(pgd[0]);
	pmd_t *pmd = (pmd_t *)pud_page_vaddr(pud[1]);
	VEXPECT_EQ((1UL << 30) | __PAGE_KERNEL_LARGE_EXEC, pmd_val(pmd[0]));
	VEXPECT_EQ(((1UL << 30) + (4UL << 20)) | __PAGE_KERNEL_LARGE_EXEC, pmd_val(pmd[2]));
	VEXPECT_TRUE(pmd_none(pmd[3]));
	VEXPECT_EQ(_KERNPG_TABLE & __default_kernel_pte_mask, pgd_val(pgd[0]) & ~PTE_PFN_MASK);

	/* Again over an overlapping range: the present leaves stay, no table is added. */
	pmd[0] = __pmd(pmd_val(pmd[0]) | _PAGE_PWT);
	VASSERT_EQ(0, kernel_ident_mapping_init(&info, pgd, 1UL << 30, (1UL << 30) + (8UL << 20)));
	VEXPECT_EQ(2, tables);
	VEXPECT_TRUE(pmd_val(pmd[0]) & _PAGE_PWT);
	VEXPECT_EQ(((1UL << 30) + (6UL << 20)) | __PAGE_KERNEL_LARGE_EXEC, pmd_val(pmd[3]));

	/* With an offset, leaves hold physical addresses at virtual = physical + offset. */
	static const unsigned long off = 512UL << 30;
	struct x86_mapping_info shifted = {ident_alloc, &tables, __PAGE_KERNEL_LARGE_EXEC, off, true, 0};
	VASSERT_EQ(0, kernel_ident_mapping_init(&shifted, pgd, 0, 2UL << 30));
	pud_t *pud1 = (pud_t *)pgd_page_vaddr(pgd[1]);
	VEXPECT_EQ((1UL << 30) | __PAGE_KERNEL_LARGE_EXEC, pud_val(pud1[1]));

	free_page(pud_page_vaddr(pud[1]));
	free_page(pgd_page_vaddr(pgd[0]));
	free_page(pgd_page_vaddr(pgd[1]));
	free_page((unsigned long)pgd);
}

namespace {

/* The largest free run of a chunk, from its allocation map. */
/* A per-CPU pointer from the first chunk (later chunks serve what it cannot). */
bool in_first_chunk(const void *ptr)
{
	const struct pcpu_chunk *chunk = pcpu_first_chunk;
	unsigned long addr = (unsigned long)ptr + (unsigned long)pcpu_base_addr;
	unsigned long start = (unsigned long)chunk->base_addr + chunk->start_offset;
	unsigned long end = (unsigned long)chunk->base_addr + chunk->nr_pages * PAGE_SIZE - chunk->end_offset;

	return addr >= start && addr < end;
}

int largest_free_run(const struct pcpu_chunk *chunk)
{
	int bits = chunk->nr_pages * PCPU_BITMAP_BLOCK_BITS, best = 0, run = 0;

	for (int i = 0; i < bits; i++) {
		run = ((chunk->alloc_map[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & 1) ? 0 : run + 1;
		best = max(best, run);
	}
	return best;
}

} // namespace

VTEST(boot_memory, per_cpu_hints_survive_filling_and_draining_the_first_chunk)
{
	static void *ptrs[9000];
	struct pcpu_chunk *chunk = pcpu_first_chunk;
	const int free0 = chunk->free_bytes;
	const struct pcpu_block_md md0 = chunk->chunk_md;
	const int empty0 = chunk->nr_empty_pop_pages;
	int n = 0;

	/* Every free cell can hold 4 bytes: the chunk fills up exactly, then another chunk serves. */
	while (n < (int)ARRAY_SIZE(ptrs)) {
		void *p = __alloc_percpu_gfp(4, 4, GFP_KERNEL | __GFP_NOWARN);
		if (!p)
			break;
		if (!in_first_chunk(p)) {
			free_percpu(p);
			break;
		}
		ptrs[n++] = p;
	}
	VEXPECT_EQ(free0 / 4, n);
	VEXPECT_EQ(0, chunk->free_bytes);
	VEXPECT_EQ(0, chunk->nr_empty_pop_pages);
	/* Every other one back, then the rest: the hints return to their start. */
	for (int i = 0; i < n; i += 2)
		free_percpu(ptrs[i]);
	VEXPECT_EQ(free0 / 2 + (free0 / 4 % 2) * 2, chunk->free_bytes);
	/* The free cells are single: 8 bytes do not fit in the first chunk any more. */
	void *eight = __alloc_percpu_gfp(8, 4, GFP_KERNEL | __GFP_NOWARN);
	VEXPECT_TRUE(eight == nullptr || !in_first_chunk(eight));
	free_percpu(eight);
	for (int i = 1; i < n; i += 2)
		free_percpu(ptrs[i]);
	VEXPECT_EQ(free0, chunk->free_bytes);
	VEXPECT_EQ(md0.contig_hint, chunk->chunk_md.contig_hint);
	VEXPECT_EQ(md0.first_free, chunk->chunk_md.first_free);
	VEXPECT_EQ(empty0, chunk->nr_empty_pop_pages);

	/* Mixed sizes and alignments, freed in another order, leave no trace either. */
	unsigned int seed = 12345;
	n = 0;
	for (int i = 0; i < 200; i++) {
		seed = seed * 1103515245 + 12345;
		size_t size = 4 + ((seed >> 8) % 300) * 4;
		size_t align = 4UL << ((seed >> 20) % 5);
		void *p = __alloc_percpu_gfp(size, align, GFP_KERNEL | __GFP_NOWARN);
		if (!p)
			continue;
		VEXPECT_EQ(0ul, (unsigned long)p % align);
		memset(per_cpu_addr((char *)p, 0), 0xee, size);
		ptrs[n++] = p;
	}
	VEXPECT_GT(n, 10);
	/* The chunk's hint is the true largest run after every free, also across block edges. */
	for (int i = n - 1; i >= 0; i -= 3) {
		free_percpu(ptrs[i]);
		VASSERT_EQ(largest_free_run(chunk), chunk->chunk_md.contig_hint) << "free " << i;
	}
	for (int i = 0; i < n; i++) {
		if ((n - 1 - i) % 3 == 0)
			continue;
		free_percpu(ptrs[i]);
		VASSERT_EQ(largest_free_run(chunk), chunk->chunk_md.contig_hint) << "free " << i;
	}
	VEXPECT_EQ(free0, chunk->free_bytes);
	VEXPECT_EQ(md0.contig_hint, chunk->chunk_md.contig_hint);
	VEXPECT_EQ(empty0, chunk->nr_empty_pop_pages);
	/* The largest run serves one allocation as large as the region. */
	void *big = __alloc_percpu_gfp((size_t)md0.contig_hint * 4, 4, GFP_KERNEL | __GFP_NOWARN);
	VEXPECT_TRUE(big != nullptr);
	free_percpu(big);
}
