/*
 * Pages: the memory map, page identity and the boot-time set-up of nodes,
 * zones and the page allocator.
 *
 * The descriptor of frame p is vmemmap[p]: the virtual memory map is one
 * array over all frames, backed only where sections are present
 * (pfn_valid).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mm_types.h>
#include <vemro/page-flags.h>
#include <vemro/mmzone.h>
#include <vemro/gfp.h>
#include <asm/page_types.h>

/* Layout of page->flags: flags 0-23, last CPU/PID 38-54, zone 55-57, node 58-63. */
#define NODES_WIDTH NODES_SHIFT
#define ZONES_WIDTH ZONES_SHIFT
#define LAST_CPUPID_WIDTH 17
#define LAST_CPUPID_SHIFT LAST_CPUPID_WIDTH
#define NODES_PGSHIFT (64 - NODES_WIDTH)
#define ZONES_PGSHIFT (NODES_PGSHIFT - ZONES_WIDTH)
#define LAST_CPUPID_PGSHIFT (ZONES_PGSHIFT - LAST_CPUPID_WIDTH)
#define ZONEID_PGSHIFT ZONES_PGSHIFT
#define ZONEID_SHIFT (NODES_SHIFT + ZONES_SHIFT)
#define NODES_MASK ((1UL << NODES_WIDTH) - 1)
#define ZONES_MASK ((1UL << ZONES_WIDTH) - 1)
#define ZONEID_MASK ((1UL << ZONEID_SHIFT) - 1)
#define LAST_CPUPID_MASK ((1UL << LAST_CPUPID_WIDTH) - 1)
static_assert(NODES_PGSHIFT == 58 && ZONES_PGSHIFT == 55 && LAST_CPUPID_PGSHIFT == 38,
	      "page flags layout");
static_assert(LAST_CPUPID_PGSHIFT >= __NR_PAGEFLAGS, "page flags fit below the identity bits");

__BEGIN_DECLS
/* Base of the virtual memory map (moved at boot with the other regions). */
extern unsigned long vmemmap_base;
/* Whether frame @pfn has a descriptor (its section is present). */
int pfn_valid(unsigned long pfn);
extern unsigned long max_pfn;
__END_DECLS

#define vmemmap ((struct page *)vmemmap_base)
#define page_to_pfn(page) ((unsigned long)((page) - vmemmap))
#define pfn_to_page(pfn) (vmemmap + (pfn))
#define page_to_phys(page) PFN_PHYS(page_to_pfn(page))

static inline enum zone_type page_zonenum(const struct page *page)
{
	return (enum zone_type)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGSHIFT) & NODES_MASK);
}
/* Two pages share a zone exactly when their zone identities are equal. */
static inline int page_zone_id(const struct page *page)
{
	return (int)((page->flags >> ZONEID_PGSHIFT) & ZONEID_MASK);
}
static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= ((unsigned long)zone & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline void set_page_node(struct page *page, unsigned long node)
{
	page->flags &= ~(NODES_MASK << NODES_PGSHIFT);
	page->flags |= (node & NODES_MASK) << NODES_PGSHIFT;
}
static inline void set_page_links(struct page *page, enum zone_type zone, unsigned long node,
				  unsigned long pfn)
{
	set_page_zone(page, zone);
	set_page_node(page, node);
}
/* No CPU or process has touched the page: all ones. */
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}
static inline int page_cpupid_last(const struct page *page)
{
	return (int)((page->flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK);
}

/* Direct-map address of a page, and the page of a direct-map or image address. */
static inline void *page_address(const struct page *page)
{
	return __va(PFN_PHYS(page_to_pfn(page)));
}
#define lowmem_page_address page_address
#define virt_to_page(addr) pfn_to_page(__pa(addr) >> PAGE_SHIFT)
/* The head page of the compound page (or the page) holding a direct-map address. */
#define virt_to_head_page(addr) compound_head(virt_to_page(addr))
#define virt_to_pfn(addr) (__pa(addr) >> PAGE_SHIFT)
#define virt_addr_valid(addr) pfn_valid(__pa(addr) >> PAGE_SHIFT)

/* Smallest order whose block holds @size bytes. */
static constexpr int get_order(unsigned long size)
{
	if (size <= (1UL << PAGE_SHIFT))
		return 0;
	size = (size - 1) >> PAGE_SHIFT;
	return 64 - __builtin_clzl(size);
}

/* Compound pages: destructor, order and map count in the first tail page. */
enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};
typedef void compound_page_dtor(struct page *);
__BEGIN_DECLS
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];
__END_DECLS

static inline unsigned int compound_order(struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}
static inline void set_compound_order(struct page *page, unsigned int order)
{
	page[1].compound_order = (unsigned char)order;
}
static inline void set_compound_page_dtor(struct page *page, enum compound_dtor_id dtor)
{
	page[1].compound_dtor = (unsigned char)dtor;
}

/* Pages taken from the emergency reserves carry all ones in `index`. */
static inline bool page_is_pfmemalloc(const struct page *page)
{
	return page->index == ~0UL;
}
static inline void set_page_pfmemalloc(struct page *page) { page->index = ~0UL; }
static inline void clear_page_pfmemalloc(struct page *page) { page->index = 0; }

/* The migrate type of a free page while it sits on a per-CPU list. */
static inline int get_pcppage_migratetype(const struct page *page) { return (int)page->index; }
static inline void set_pcppage_migratetype(struct page *page, int migratetype)
{
	page->index = (unsigned long)migratetype;
}

#define get_pageblock_migratetype(page) get_pfnblock_migratetype((page), page_to_pfn(page))

/* Initialisation verbosity ("mminit_loglevel"). */
enum mminit_level {
	MMINIT_WARNING,
	MMINIT_VERIFY,
	MMINIT_TRACE
};

/* Last frame range found by __early_pfn_to_nid. */
struct mminit_pfnnid_cache {
	unsigned long last_start;
	unsigned long last_end;
	int last_nid;
};

enum memmap_context {
	MEMMAP_EARLY,
	MEMMAP_HOTPLUG,
};

struct vmem_altmap;
struct dev_pagemap;
struct sysinfo;

__BEGIN_DECLS
extern int mminit_loglevel;
extern atomic_long_t _totalram_pages;
extern unsigned long totalreserve_pages;
extern unsigned long totalcma_pages;
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;
extern unsigned long highest_memmap_pfn;
extern int min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern s32 vm_committed_as_batch;

/*
 * Boot-time set-up, in this order (single-threaded, on the boot CPU):
 *   free_area_init_nodes      zone limits -> zones, nodes, memory map
 *     (memmap_init per zone; zero_resv_unavail for the holes)
 *   build_all_zonelists(NULL) after the per-CPU areas exist
 *   page_alloc_init
 *   reserve_bootmem_region / __free_pages_core (boot allocator hand-over)
 *   mem_init_print_info(NULL)
 *   setup_per_cpu_pageset     once per-CPU allocation works
 *   init_per_zone_wmark_min   core start-up level
 */
void free_area_init_nodes(unsigned long *max_zone_pfn);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
void free_area_init(unsigned long *zones_size);
void free_area_init_core_hotplug(int nid);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long find_min_pfn_with_active_regions(void);
unsigned long node_map_pfn_alignment(void);
void sparse_memory_present_with_active_regions(int nid);
int early_pfn_to_nid(unsigned long pfn);
int __early_pfn_to_nid(unsigned long pfn, struct mminit_pfnnid_cache *state);
void setup_nr_node_ids(void);
void set_dma_reserve(unsigned long new_dma_reserve);
void mem_init_print_info(const char *str);
void page_alloc_init(void);

void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      enum memmap_context context, struct vmem_altmap *altmap);
void memmap_init(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void zero_resv_unavail(void);
bool early_page_uninitialised(unsigned long pfn);
bool _deferred_grow_zone(struct zone *zone, unsigned int order);

/* Boot memory into the buddy lists; the block's descriptors are initialised. */
void __free_pages_core(struct page *page, unsigned int order);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);

void build_all_zonelists(pg_data_t *pgdat);
void setup_per_cpu_pageset(void);
void zone_pcp_update(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
int zone_batchsize(struct zone *zone);

int init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void adjust_managed_page_count(struct page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);

/*
 * The end of start-up, from process 1: the start-up sections of the image
 * go to the page allocator, then the text and read-only data are
 * write-protected and the rest made non-executable. Nothing of the
 * start-up code or data may be used afterwards.
 */
void free_initmem(void);
void mark_rodata_ro(void);
/* The initial RAM disk's pages [start, end) go back once it is unpacked. */
void free_initrd_mem(unsigned long start, unsigned long end);

unsigned long nr_free_buffer_pages(void);
unsigned long nr_free_pagecache_pages(void);
void si_meminfo(struct sysinfo *val);
void si_meminfo_node(struct sysinfo *val, int nid);
long si_mem_available(void);
/* Bit 0x1 of @filter: only the nodes in @nodemask (or the task's allowed nodes). */
void show_free_areas(unsigned int filter, nodemask_t *nodemask);
void show_mem(unsigned int filter, nodemask_t *nodemask);

void lruvec_init(struct lruvec *lruvec);
int page_cpupid_xchg_last(struct page *page, int cpupid);
void mminit_verify_pageflags_layout(void);
void mm_compute_batch(void);
__END_DECLS

#define SHOW_MEM_FILTER_NODES 0x0001u

static inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}
