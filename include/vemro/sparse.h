/*
 * Sparse memory sections: physical memory in sections of 32768 pages
 * (128 MiB), each with a record saying whether memory exists there, where
 * its page descriptors are (in the virtual memory map), which 2 MiB
 * subsections are populated, and where its page-block bitmap lives.
 *
 * Boot functions run single-threaded; hot-plug ones under the memory
 * hot-plug lock. Readers (pfn_valid, the online lookup) take no lock.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mm.h>
#include <asm/pgtable_types.h>

#define SECTIONS_SHIFT   (MAX_PHYSMEM_BITS - SECTION_SIZE_BITS)
#define NR_MEM_SECTIONS  (1UL << SECTIONS_SHIFT)
#define PA_SECTION_SHIFT SECTION_SIZE_BITS
#define SUBSECTION_SHIFT 21
#define PFN_SUBSECTION_SHIFT (SUBSECTION_SHIFT - PAGE_SHIFT)
#define PAGES_PER_SUBSECTION (1UL << PFN_SUBSECTION_SHIFT)
#define PAGE_SUBSECTION_MASK (~(PAGES_PER_SUBSECTION - 1))
#define SUBSECTIONS_PER_SECTION (1UL << (SECTION_SIZE_BITS - SUBSECTION_SHIFT))

/* section_mem_map: flag bits, then the encoded memory map. */
#define SECTION_MARKED_PRESENT (1UL << 0)
#define SECTION_HAS_MEM_MAP    (1UL << 1)
#define SECTION_IS_ONLINE      (1UL << 2)
#define SECTION_IS_EARLY       (1UL << 3)
#define SECTION_MAP_LAST_BIT   (1UL << 4)
#define SECTION_MAP_MASK       (~(SECTION_MAP_LAST_BIT - 1))
#define SECTION_NID_SHIFT      3

struct mem_section_usage {
	unsigned long subsection_map[SUBSECTIONS_PER_SECTION / BITS_PER_LONG];
	/* 4 bits for each of the section's 64 page blocks. */
	unsigned long pageblock_flags[(SUBSECTIONS_PER_SECTION * NR_PAGEBLOCK_BITS) / BITS_PER_LONG];
};
static_assert(sizeof(struct mem_section_usage) == 40, "usage maps are 40 bytes");

struct page_ext;
struct mem_section {
	unsigned long section_mem_map;
	struct mem_section_usage *usage;
	struct page_ext *page_ext;
	unsigned long pad;
};

#define SECTIONS_PER_ROOT  (PAGE_SIZE / sizeof(struct mem_section))
#define SECTION_ROOT_MASK  (SECTIONS_PER_ROOT - 1)
#define NR_SECTION_ROOTS   (NR_MEM_SECTIONS / SECTIONS_PER_ROOT)
#define SECTION_NR_TO_ROOT(sec) ((sec) / SECTIONS_PER_ROOT)
static_assert(SECTIONS_PER_ROOT == 128 && NR_SECTION_ROOTS == 4096, "section roots");

/* A device's own pages for its memory map. */
struct vmem_altmap {
	unsigned long base_pfn;
	unsigned long end_pfn;
	unsigned long reserve;
	unsigned long free;
	unsigned long align;
	unsigned long alloc;
};

__BEGIN_DECLS
extern struct mem_section **mem_section;
extern unsigned long __highest_present_section_nr;

void memory_present(int nid, unsigned long start, unsigned long end);
void memblocks_present(void);
void sparse_init(void);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
void online_mem_sections(unsigned long start_pfn, unsigned long end_pfn);
void offline_mem_sections(unsigned long start_pfn, unsigned long end_pfn);
bool present_section_nr(unsigned long nr);
unsigned long __section_nr(struct mem_section *ms);
struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum);
size_t mem_section_usage_size(void);
void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn);
void *sparse_buffer_alloc(unsigned long size);
void sparse_buffer_free(unsigned long size);
struct page *pfn_to_online_page(unsigned long pfn);

/* The virtual memory map: descriptor memory and the tables mapping it. */
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap);
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node);
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
void vmemmap_populate_print_last(void);
pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
pgd_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node);
pud_t *vmemmap_pud_populate(pgd_t *p4d, unsigned long addr, int node);
pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node);
pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node);
void *vmemmap_alloc_block(unsigned long size, int node);
void *vmemmap_alloc_block_zero(unsigned long size, int node);
void *vmemmap_alloc_block_buf(unsigned long size, int node);
void *altmap_alloc_block_buf(unsigned long size, struct vmem_altmap *altmap);
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);
__END_DECLS

static inline unsigned long pfn_to_section_nr(unsigned long pfn)
{
	return pfn >> PFN_SECTION_SHIFT;
}
static inline unsigned long section_nr_to_pfn(unsigned long sec)
{
	return sec << PFN_SECTION_SHIFT;
}
static inline int subsection_map_index(unsigned long pfn)
{
	return (int)((pfn & ~PAGE_SECTION_MASK) / PAGES_PER_SUBSECTION);
}

static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	if (!mem_section || !mem_section[SECTION_NR_TO_ROOT(nr)])
		return nullptr;
	return &mem_section[SECTION_NR_TO_ROOT(nr)][nr & SECTION_ROOT_MASK];
}
static inline int present_section(const struct mem_section *section)
{
	return section && (section->section_mem_map & SECTION_MARKED_PRESENT);
}
static inline int valid_section(const struct mem_section *section)
{
	return section && (section->section_mem_map & SECTION_HAS_MEM_MAP);
}
static inline int early_section(const struct mem_section *section)
{
	return section && (section->section_mem_map & SECTION_IS_EARLY);
}
static inline int online_section(const struct mem_section *section)
{
	return section && (section->section_mem_map & SECTION_IS_ONLINE);
}
static inline struct page *__section_mem_map_addr(struct mem_section *section)
{
	return (struct page *)(section->section_mem_map & SECTION_MAP_MASK);
}
