/*
 * The direct map after the switch to the kernel's own page tables: exactly
 * the boot allocator's RAM and the first MiB, with the page sizes allowed,
 * and the piece splits of init_memory_mapping on crafted memory tables.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/memblock.h>
#include <vemro/mm.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>
#include "../../arch/x86/mm/mm_internal.h"

namespace {

struct prange {
	unsigned long start, end;
};

/* Sorted, merged physical ranges. */
struct range_list {
	prange r[64];
	int n = 0;
	bool overflow = false;

	void add(unsigned long s, unsigned long e)
	{
		if (n && r[n - 1].end == s) {
			r[n - 1].end = e;
			return;
		}
		if (n == 64) {
			overflow = true;
			return;
		}
		r[n++] = {s, e};
	}
};

struct walk_stats {
	unsigned long leaves[PG_LEVEL_NUM] = {};
	unsigned long bad_flags = 0;
	unsigned long misplaced = 0;
};

/* Every leaf of the direct map's top-level slot: its physical range and its flags. */
void walk_direct_map(range_list *mapped, walk_stats *st)
{
	pgd_t pgd = init_top_pgt[pgd_index(PAGE_OFFSET)];
	const unsigned long want = _PAGE_PRESENT | _PAGE_RW;
	const pud_t *pud = (const pud_t *)pgd_page_vaddr(pgd);

	auto leaf = [&](unsigned long va_off, unsigned long e, unsigned long size, int level, unsigned long mask) {
		unsigned long pa = e & mask;

		st->leaves[level]++;
		if ((e & want) != want || (e & _PAGE_USER) || ((__supported_pte_mask & _PAGE_NX) && !(e & _PAGE_NX)))
			st->bad_flags++;
		/* The direct map's virtual offset is its physical address. */
		if (pa != va_off)
			st->misplaced++;
		mapped->add(pa, pa + size);
	};

	for (unsigned long i = 0; i < PTRS_PER_PUD; i++) {
		unsigned long e = pud_val(pud[i]);
		unsigned long base = i << PUD_SHIFT;

		if (!(e & _PAGE_PRESENT))
			continue;
		if (e & _PAGE_PSE) {
			leaf(base, e, PUD_SIZE, PG_LEVEL_1G, PHYSICAL_PUD_PAGE_MASK);
			continue;
		}
		const pmd_t *pmd = (const pmd_t *)__va(e & PTE_PFN_MASK);
		for (unsigned long j = 0; j < PTRS_PER_PMD; j++) {
			unsigned long pe = pmd_val(pmd[j]);
			unsigned long pbase = base + (j << PMD_SHIFT);

			if (!(pe & _PAGE_PRESENT))
				continue;
			if (pe & _PAGE_PSE) {
				leaf(pbase, pe, PMD_SIZE, PG_LEVEL_2M, PHYSICAL_PMD_PAGE_MASK);
				continue;
			}
			const pte_t *pte = (const pte_t *)__va(pe & PTE_PFN_MASK);
			for (unsigned long k = 0; k < PTRS_PER_PTE; k++)
				if (pte_val(pte[k]) & _PAGE_PRESENT)
					leaf(pbase + (k << PAGE_SHIFT), pte_val(pte[k]), PAGE_SIZE, PG_LEVEL_4K, PTE_PFN_MASK);
		}
	}
}

/* [0, 1 MiB) whole, then the trimmed boot-allocator memory. */
void expected_direct_map(range_list *want)
{
	struct memblock_region *r;

	want->add(0, 0x100000);
	for_each_memblock(memory, r) {
		unsigned long s = r->base, e = r->base + r->size;

		if (e <= 0x100000)
			continue;
		s = s < 0x100000 ? 0x100000 : s;
		want->add(s, e);
	}
}

} // namespace

VTEST(direct_map, maps_the_boot_memory_and_the_first_mib_and_nothing_else)
{
	static range_list mapped, want;
	static walk_stats st;

	mapped = {};
	want = {};
	st = {};
	walk_direct_map(&mapped, &st);
	expected_direct_map(&want);
	VASSERT_FALSE(mapped.overflow);
	VASSERT_FALSE(want.overflow);
	VASSERT_EQ(want.n, mapped.n);
	for (int i = 0; i < want.n; i++) {
		VEXPECT_EQ(want.r[i].start, mapped.r[i].start) << "range " << i;
		VEXPECT_EQ(want.r[i].end, mapped.r[i].end) << "range " << i;
	}
	VEXPECT_EQ(0ul, st.bad_flags);
	VEXPECT_EQ(0ul, st.misplaced);
	/* The page counters saw every leaf written or kept at start-up. */
	for (int level = PG_LEVEL_4K; level <= PG_LEVEL_1G; level++)
		VEXPECT_EQ(st.leaves[level], direct_pages_mapped(level)) << "level " << level;
}

VTEST(direct_map, uses_1g_pages_only_when_the_cpu_has_them)
{
	static range_list mapped;
	static walk_stats st;
	struct memblock_region *r;
	bool whole_gb = false;

	mapped = {};
	st = {};
	walk_direct_map(&mapped, &st);
	for_each_memblock(memory, r)
		if (ALIGN(r->base, PUD_SIZE) + PUD_SIZE <= r->base + r->size)
			whole_gb = true;

	if (!cpu_has_gbpages()) {
		VEXPECT_EQ(0ul, st.leaves[PG_LEVEL_1G]);
		VEXPECT_EQ(0, page_size_mask & (1 << PG_LEVEL_1G));
	} else {
		VEXPECT_EQ(whole_gb, st.leaves[PG_LEVEL_1G] > 0);
	}
	/* Large pages are the rule wherever memory allows them. */
	if (cpu_has_pse()) {
		VEXPECT_GT(st.leaves[PG_LEVEL_2M] + st.leaves[PG_LEVEL_1G], 0ul);
	}
}

VTEST(direct_map, recorded_ranges_answer_for_sub_ranges_only)
{
	struct memblock_region *r;

	VEXPECT_TRUE(pfn_range_is_mapped(0, 0x100));
	VEXPECT_TRUE(pfn_range_is_mapped(max_pfn_mapped - 1, max_pfn_mapped));
	VEXPECT_FALSE(pfn_range_is_mapped(max_pfn_mapped - 1, max_pfn_mapped + 1));
	/* A range across a hole of the memory above 4 GiB or between regions is not mapped. */
	for_each_memblock(memory, r) {
		struct memblock_region *next = r + 1;

		if (next >= memblock.memory.regions + memblock.memory.cnt || r->base + r->size < 0x100000)
			continue;
		unsigned long end_pfn = PFN_DOWN(r->base + r->size), next_pfn = PFN_DOWN(next->base);

		VEXPECT_TRUE(pfn_range_is_mapped(end_pfn - 1, end_pfn));
		VEXPECT_TRUE(pfn_range_is_mapped(next_pfn, next_pfn + 1));
		VEXPECT_FALSE(pfn_range_is_mapped(end_pfn - 1, next_pfn + 1));
	}
}

namespace {

/* Runs the splitter on a crafted memory table with both large sizes allowed. */
int split_on(const struct memblock_region *regions, unsigned long nr, unsigned int mask,
	     unsigned long start, unsigned long end, struct map_range *mr)
{
	static struct memblock_region table[8];
	struct memblock_type saved = memblock.memory;
	int saved_mask = page_size_mask, saved_after = after_bootmem, n;

	memcpy(table, regions, nr * sizeof(*regions));
	memblock.memory = {nr, 8, 0, table, "memory"};
	page_size_mask = (int)mask;
	after_bootmem = 0;
	memset(mr, 0, NR_RANGE_MR * sizeof(*mr));
	n = split_mem_range(mr, 0, start, end);
	n = adjust_and_merge_ranges(mr, n);
	after_bootmem = saved_after;
	page_size_mask = saved_mask;
	memblock.memory = saved;
	return n;
}

constexpr unsigned long M = 1UL << 20, G = 1UL << 30;

} // namespace

VTEST(direct_map, a_request_splits_into_at_most_five_pieces_widened_inside_one_region)
{
	struct map_range mr[NR_RANGE_MR];
	const unsigned long start = 1 * M, end = 3 * G + 6 * M + 8 * 1024;
	const unsigned int both = (1 << PG_LEVEL_2M) | (1 << PG_LEVEL_1G);

	/* Memory exactly the request: every rounded range reaches outside, nothing widens. */
	const struct memblock_region exact[] = {{start, end - start, MEMBLOCK_NONE, 0}};
	const struct {
		unsigned long s, e;
		const char *size;
	} five[] = {
		{1 * M, 2 * M, "4k"}, {2 * M, 1 * G, "2M"}, {1 * G, 3 * G, "1G"},
		{3 * G, 3 * G + 6 * M, "2M"}, {3 * G + 6 * M, end, "4k"},
	};
	VASSERT_EQ(5, split_on(exact, 1, both, start, end, mr));
	for (int i = 0; i < 5; i++) {
		VEXPECT_EQ(five[i].s, mr[i].start) << "piece " << i;
		VEXPECT_EQ(five[i].e, mr[i].end) << "piece " << i;
		VEXPECT_STREQ(five[i].size, page_size_string(&mr[i])) << "piece " << i;
	}

	/* Memory [0, 4 GiB): every piece widens to both sizes and they merge into one. */
	const struct memblock_region all[] = {{0, 4 * G, MEMBLOCK_NONE, 0}};
	VASSERT_EQ(1, split_on(all, 1, both, start, end, mr));
	VEXPECT_EQ(start, mr[0].start);
	VEXPECT_EQ(end, mr[0].end);
	VEXPECT_STREQ("1G", page_size_string(&mr[0]));

	/* Without 1 GiB pages the gigabytes are 2 MiB pages: three pieces after merging. */
	VASSERT_EQ(3, split_on(exact, 1, 1 << PG_LEVEL_2M, start, end, mr));
	VEXPECT_EQ(2 * M, mr[1].start);
	VEXPECT_EQ(3 * G + 6 * M, mr[1].end);
	VEXPECT_STREQ("2M", page_size_string(&mr[1]));

	/* A head inside a 2 MiB page of RAM is mapped large; across a region boundary it is not. */
	const struct memblock_region two[] = {{0, 6 * M, MEMBLOCK_NONE, 0}, {6 * M, 1 * M, MEMBLOCK_NONE, 1}};
	VASSERT_EQ(1, split_on(two, 2, both, 1 * M + 4096, 4 * M, mr));
	VEXPECT_STREQ("2M", page_size_string(&mr[0]));
	VASSERT_EQ(2, split_on(two, 2, both, 4 * M, 7 * M, mr));
	VEXPECT_STREQ("2M", page_size_string(&mr[0]));
	VEXPECT_STREQ("4k", page_size_string(&mr[1]));
}
