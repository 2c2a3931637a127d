/*
 * Sparse memory sections: the two-level section table, marking sections
 * present from the boot allocator's memory, giving each present section
 * its page descriptors (in the virtual memory map) and its usage map, and
 * the validity and online tests the memory code asks.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/slab.h>
#include <vemro/memblock.h>
#include <vemro/sparse.h>
#include <vemro/cache.h>

/* The memory map is kept out of the ISA DMA range. */
#define MAX_DMA_ADDRESS_PHYS (16UL << 20)

struct mem_section **mem_section;
unsigned long __highest_present_section_nr;

/* The boot buffer the memory maps of one node are carved from. */
static void *sparsemap_buf __initdata;
static void *sparsemap_buf_end __initdata;

size_t mem_section_usage_size(void)
{
	return sizeof(struct mem_section_usage);
}

static unsigned long section_map_size(void)
{
	return ALIGN(sizeof(struct page) * PAGES_PER_SECTION, PMD_SIZE);
}

struct mem_section *__pfn_to_section(unsigned long pfn)
{
	return __nr_to_section(pfn_to_section_nr(pfn));
}

unsigned long *section_to_usemap(struct mem_section *ms)
{
	return ms->usage->pageblock_flags;
}

bool present_section_nr(unsigned long nr)
{
	return present_section(__nr_to_section(nr));
}

static bool test_subsection(const struct mem_section *ms, unsigned long pfn)
{
	int idx = subsection_map_index(pfn);

	return (ms->usage->subsection_map[idx / BITS_PER_LONG] >> (idx % BITS_PER_LONG)) & 1;
}

int pfn_valid(unsigned long pfn)
{
	struct mem_section *ms;

	if (pfn_to_section_nr(pfn) >= NR_MEM_SECTIONS)
		return 0;
	ms = __nr_to_section(pfn_to_section_nr(pfn));
	if (!valid_section(ms))
		return 0;
	/* Boot sections have descriptors for every page, whatever their subsections. */
	return early_section(ms) || test_subsection(ms, pfn);
}

struct page *pfn_to_online_page(unsigned long pfn)
{
	unsigned long nr = pfn_to_section_nr(pfn);

	if (nr < NR_MEM_SECTIONS && online_section(__nr_to_section(nr)) && pfn_valid(pfn))
		return pfn_to_page(pfn);
	return nullptr;
}

static struct mem_section *sparse_index_alloc(int nid)
{
	unsigned long array_size = SECTIONS_PER_ROOT * sizeof(struct mem_section);
	struct mem_section *section;

	if (slab_is_available())
		return (struct mem_section *)kzalloc(array_size, GFP_KERNEL);

	section = (struct mem_section *)memblock_alloc_node(array_size, SMP_CACHE_BYTES, nid);
	if (!section)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", "sparse_index_alloc", array_size, nid);
	return section;
}

static int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = SECTION_NR_TO_ROOT(section_nr);
	struct mem_section *section;

	if (mem_section[root])
		return 0;
	section = sparse_index_alloc(nid);
	if (!section)
		return -ENOMEM;
	mem_section[root] = section;
	return 0;
}

unsigned long __section_nr(struct mem_section *ms)
{
	unsigned long root_nr;
	struct mem_section *root = nullptr;

	for (root_nr = 0; root_nr < NR_SECTION_ROOTS; root_nr++) {
		root = __nr_to_section(root_nr * SECTIONS_PER_ROOT);
		if (!root)
			continue;
		if (ms >= root && ms < root + SECTIONS_PER_ROOT)
			break;
	}
	BUG_ON(root_nr == NR_SECTION_ROOTS);
	return root_nr * SECTIONS_PER_ROOT + (unsigned long)(ms - root);
}

static void section_mark_present(struct mem_section *ms)
{
	unsigned long section_nr = __section_nr(ms);

	if (section_nr > __highest_present_section_nr)
		__highest_present_section_nr = section_nr;
	ms->section_mem_map |= SECTION_MARKED_PRESENT;
}

static unsigned long next_present_section_nr(unsigned long section_nr)
{
	while (++section_nr <= __highest_present_section_nr)
		if (present_section_nr(section_nr))
			return section_nr;
	return ~0UL;
}

#define for_each_present_section_nr(start, section_nr)                         \
	for (section_nr = next_present_section_nr((start) - 1);                \
	     section_nr != ~0UL && section_nr <= __highest_present_section_nr; \
	     section_nr = next_present_section_nr(section_nr))

/* Before the memory maps exist a present section records its node. */
static unsigned long sparse_encode_early_nid(int nid)
{
	return (unsigned long)nid << SECTION_NID_SHIFT;
}

static int sparse_early_nid(struct mem_section *section)
{
	return (int)(section->section_mem_map >> SECTION_NID_SHIFT);
}

void __init mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long max_sparsemem_pfn = 1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT);

	if (*start_pfn > max_sparsemem_pfn) {
		if (mminit_loglevel > 0)
			printk(KERN_WARNING "mminit::pfnvalidation Start of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			       *start_pfn, *end_pfn, max_sparsemem_pfn);
		WARN_ON_ONCE(true);
		*start_pfn = max_sparsemem_pfn;
		*end_pfn = max_sparsemem_pfn;
	} else if (*end_pfn > max_sparsemem_pfn) {
		if (mminit_loglevel > 0)
			printk(KERN_WARNING "mminit::pfnvalidation End of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			       *start_pfn, *end_pfn, max_sparsemem_pfn);
		WARN_ON_ONCE(true);
		*end_pfn = max_sparsemem_pfn;
	}
}

void __init memory_present(int nid, unsigned long start, unsigned long end)
{
	unsigned long pfn;

	if (unlikely(!mem_section)) {
		unsigned long size = sizeof(struct mem_section *) * NR_SECTION_ROOTS;
		unsigned long align = SMP_CACHE_BYTES;

		mem_section = (struct mem_section **)memblock_alloc(size, align);
		if (!mem_section)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "memory_present", size, align);
	}

	start &= PAGE_SECTION_MASK;
	mminit_validate_memmodel_limits(&start, &end);
	for (pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section = pfn_to_section_nr(pfn);
		struct mem_section *ms;

		sparse_index_init(section, nid);
		ms = __nr_to_section(section);
		if (!ms->section_mem_map) {
			ms->section_mem_map = sparse_encode_early_nid(nid) | SECTION_IS_ONLINE;
			section_mark_present(ms);
		}
	}
}

void __init memblocks_present(void)
{
	struct memblock_region *reg;

	for_each_memblock(memory, reg)
		memory_present(memblock_get_region_node(reg), memblock_region_memory_base_pfn(reg),
			       memblock_region_memory_end_pfn(reg));
}

void __init subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long nr, start_sec, end_sec;

	if (!nr_pages)
		return;
	start_sec = pfn_to_section_nr(pfn);
	end_sec = pfn_to_section_nr(pfn + nr_pages - 1);
	for (nr = start_sec; nr <= end_sec; nr++) {
		struct mem_section *ms = __nr_to_section(nr);
		unsigned long pfns = min(nr_pages, PAGES_PER_SECTION - (pfn & ~PAGE_SECTION_MASK));
		int first = subsection_map_index(pfn), last = subsection_map_index(pfn + pfns - 1);

		for (int i = first; i <= last; i++)
			ms->usage->subsection_map[i / BITS_PER_LONG] |= 1UL << (i % BITS_PER_LONG);
		pr_debug("%s: sec: %lu pfns: %lu set(%d, %d)\n", __func__, nr, pfns, first, last);
		pfn += pfns;
		nr_pages -= pfns;
	}
}

/* The map is stored minus the section's first frame: adding a frame number gives its descriptor. */
static unsigned long sparse_encode_mem_map(struct page *mem_map, unsigned long pnum)
{
	unsigned long coded_mem_map = (unsigned long)(mem_map - section_nr_to_pfn(pnum));

	BUG_ON(coded_mem_map & ~SECTION_MAP_MASK);
	return coded_mem_map;
}

struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum)
{
	coded_mem_map &= SECTION_MAP_MASK;
	return ((struct page *)coded_mem_map) + section_nr_to_pfn(pnum);
}

static void __init sparse_init_one_section(struct mem_section *ms, unsigned long pnum,
					   struct page *mem_map, struct mem_section_usage *usage,
					   unsigned long flags)
{
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(mem_map, pnum) | SECTION_HAS_MEM_MAP | flags;
	ms->usage = usage;
}

/* Prefer the section of the node's record: both then go away together on hot-remove. */
static struct mem_section_usage *__init
sparse_early_usemaps_alloc_pgdat_section(struct pglist_data *pgdat, unsigned long size)
{
	phys_addr_t goal, limit;
	void *p;
	int nid;

	goal = __pa(pgdat) & ((phys_addr_t)PAGE_SECTION_MASK << PAGE_SHIFT);
	limit = goal + (1UL << PA_SECTION_SHIFT);
	nid = early_pfn_to_nid(goal >> PAGE_SHIFT);
again:
	p = memblock_alloc_try_nid(size, SMP_CACHE_BYTES, goal, limit, nid);
	if (!p && limit) {
		limit = 0;
		goto again;
	}
	return (struct mem_section_usage *)p;
}

static void __init check_usemap_section_nr(int nid, struct mem_section_usage *usage)
{
	static unsigned long old_usemap_snr __initdata = NR_MEM_SECTIONS;
	static unsigned long old_pgdat_snr __initdata = NR_MEM_SECTIONS;
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long usemap_snr, pgdat_snr;
	int usemap_nid;

	usemap_snr = pfn_to_section_nr(__pa(usage) >> PAGE_SHIFT);
	pgdat_snr = pfn_to_section_nr(__pa(pgdat) >> PAGE_SHIFT);
	if (usemap_snr == pgdat_snr)
		return;
	if (old_usemap_snr == usemap_snr && old_pgdat_snr == pgdat_snr)
		return;

	old_usemap_snr = usemap_snr;
	old_pgdat_snr = pgdat_snr;

	usemap_nid = sparse_early_nid(__nr_to_section(usemap_snr));
	if (usemap_nid != nid) {
		pr_info("node %d must be removed before remove section %ld\n", nid, usemap_snr);
		return;
	}
	pr_info("Section %ld and %ld (node %d) have a circular dependency on usemap and pgdat allocations\n",
		usemap_snr, pgdat_snr, nid);
}

static void __init sparse_buffer_init(unsigned long size, int nid)
{
	WARN_ON(sparsemap_buf);
	sparsemap_buf = memblock_alloc_exact_nid_raw(size, section_map_size(), MAX_DMA_ADDRESS_PHYS,
						     MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	sparsemap_buf_end = sparsemap_buf ? (char *)sparsemap_buf + size : nullptr;
}

static void __init sparse_buffer_fini(void)
{
	unsigned long size = (unsigned long)((char *)sparsemap_buf_end - (char *)sparsemap_buf);

	if (sparsemap_buf && size > 0)
		memblock_free(__pa(sparsemap_buf), size);
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

void __init sparse_buffer_free(unsigned long size)
{
	WARN_ON(!sparsemap_buf || size == 0);
	memblock_free(__pa(sparsemap_buf), size);
}

void *__init sparse_buffer_alloc(unsigned long size)
{
	char *ptr = nullptr;

	if (sparsemap_buf) {
		ptr = (char *)ALIGN((unsigned long)sparsemap_buf, size);
		if (ptr + size > (char *)sparsemap_buf_end) {
			ptr = nullptr;
		} else {
			/* The gap skipped for alignment goes back to the boot allocator. */
			if (ptr > (char *)sparsemap_buf)
				sparse_buffer_free((unsigned long)(ptr - (char *)sparsemap_buf));
			sparsemap_buf = ptr + size;
		}
	}
	return ptr;
}

/* Memory maps and usage maps for the present sections [pnum_begin, pnum_end) of a node. */
static void __init sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end,
				   unsigned long map_count)
{
	struct mem_section_usage *usage;
	unsigned long pnum;
	struct page *map;

	usage = sparse_early_usemaps_alloc_pgdat_section(NODE_DATA(nid),
							 mem_section_usage_size() * map_count);
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", __func__, nid);
		goto failed;
	}
	sparse_buffer_init(map_count * section_map_size(), nid);
	for_each_present_section_nr(pnum_begin, pnum) {
		unsigned long pfn = section_nr_to_pfn(pnum);

		if (pnum >= pnum_end)
			break;

		map = __populate_section_memmap(pfn, PAGES_PER_SECTION, nid, nullptr);
		if (!map) {
			pr_err("%s: node[%d] memory map backing failed. Some memory will not be available.",
			       __func__, nid);
			/* The rest of the buffer goes back before the failed sections are dropped. */
			sparse_buffer_fini();
			pnum_begin = pnum;
			goto failed;
		}
		check_usemap_section_nr(nid, usage);
		sparse_init_one_section(__nr_to_section(pnum), pnum, map, usage, SECTION_IS_EARLY);
		usage++;
	}
	sparse_buffer_fini();
	return;
failed:
	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		__nr_to_section(pnum)->section_mem_map = 0;
	}
}

void __init sparse_init(void)
{
	unsigned long pnum_begin, pnum_end, map_count = 1;
	int nid_begin;

	pnum_begin = next_present_section_nr(~0UL);
	if (pnum_begin == ~0UL)
		return;
	nid_begin = sparse_early_nid(__nr_to_section(pnum_begin));

	/* Runs of consecutive present sections of one node. */
	for_each_present_section_nr(pnum_begin + 1, pnum_end) {
		int nid = sparse_early_nid(__nr_to_section(pnum_end));

		if (nid == nid_begin) {
			map_count++;
			continue;
		}
		sparse_init_nid(nid_begin, pnum_begin, pnum_end, map_count);
		nid_begin = nid;
		pnum_begin = pnum_end;
		map_count = 1;
	}
	sparse_init_nid(nid_begin, pnum_begin, ~0UL, map_count);
	vmemmap_populate_print_last();
}

/* Section steps; a section without a memory map is skipped with a warning. */
static void set_online_bit(unsigned long start_pfn, unsigned long end_pfn, bool online)
{
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		struct mem_section *ms = __nr_to_section(pfn_to_section_nr(pfn));

		if (WARN_ON(!valid_section(ms)))
			continue;
		if (online)
			ms->section_mem_map |= SECTION_IS_ONLINE;
		else
			ms->section_mem_map &= ~SECTION_IS_ONLINE;
	}
}

void online_mem_sections(unsigned long start_pfn, unsigned long end_pfn)
{
	set_online_bit(start_pfn, end_pfn, true);
}

void offline_mem_sections(unsigned long start_pfn, unsigned long end_pfn)
{
	set_online_bit(start_pfn, end_pfn, false);
}
