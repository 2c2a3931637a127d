/* Page allocator internals shared by the mm/ files. */
#pragma once

#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/printk.h>
#include <vemro/topology.h>

/* Internal allocation flags, passed between the allocator's stages. */
#define ALLOCF_WMARK_MIN     WMARK_MIN
#define ALLOCF_WMARK_LOW     WMARK_LOW
#define ALLOCF_WMARK_HIGH    WMARK_HIGH
#define ALLOCF_NO_WATERMARKS 0x04u
#define ALLOCF_WMARK_MASK    (ALLOCF_NO_WATERMARKS - 1)
#define ALLOCF_OOM           0x08u
#define ALLOCF_HARDER        0x10u
#define ALLOCF_HIGH          0x20u
#define ALLOCF_CPUSET        0x40u
#define ALLOCF_CMA           0x80u	/* reserved: the watermark test ignores it */
#define ALLOCF_NOFRAGMENT    0x100u
#define ALLOCF_KSWAPD        0x200u
static_assert(ALLOCF_HIGH == __GFP_HIGH, "__GFP_HIGH maps straight onto ALLOCF_HIGH");

/* One allocation request, carried through the allocator's stages. */
struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type high_zoneidx;
	bool spread_dirty_pages;
};

/* Order of a free block, kept in the head page's `private`. */
static inline unsigned int page_order(struct page *page)
{
	return (unsigned int)page_private(page);
}
static inline unsigned long __find_buddy_pfn(unsigned long page_pfn, unsigned int order)
{
	return page_pfn ^ (1UL << order);
}

/* Initialisation messages ("mminit::"), shown when their level is below mminit_loglevel. */
#define mminit_dprintk(level, prefix, fmt, ...)                                       \
	do {                                                                          \
		if ((int)(level) < mminit_loglevel) {                                 \
			if ((level) <= MMINIT_WARNING)                                \
				printk(KERN_WARNING "mminit::" prefix " " fmt, ##__VA_ARGS__); \
			else                                                          \
				printk(KERN_DEBUG "mminit::" prefix " " fmt, ##__VA_ARGS__); \
		}                                                                     \
	} while (0)

/* Zeroing on allocation and on free ("init_on_alloc", "init_on_free"). */
extern bool init_on_alloc;
extern bool init_on_free;
extern bool deferred_pages;
DECLARE_PER_CPU(struct per_cpu_pageset, boot_pageset);

__BEGIN_DECLS
/* Page allocator stages (page_alloc.cpp). */
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype) __requires(zone->lock);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
		   int migratetype) __excludes(zone->lock);
void __free_pages_ok(struct page *page, unsigned int order);
void free_compound_page(struct page *page);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
	__requires(zone->lock);
int __isolate_free_page(struct page *page, unsigned int order);
bool is_free_buddy_page(struct page *page);
bool set_hwpoison_free_buddy_page(struct page *page);
void bad_page(struct page *page, const char *reason, unsigned long bad_flags);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
			   bool only_stealable, bool *can_steal);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void prep_compound_page(struct page *page, unsigned int order);
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
		       unsigned int alloc_flags);
bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx);
void pageset_init(struct per_cpu_pageset *p);
void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *pcp);
void zone_pcp_init(struct zone *zone);
void setup_zone_pageset(struct zone *zone);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp);
int page_alloc_cpu_dead(unsigned int cpu);
void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size);
unsigned long nr_free_zone_pages(int offset);
void setup_min_unmapped_ratio(void);
void setup_min_slab_ratio(void);
extern int percpu_pagelist_fraction;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int sysctl_min_unmapped_ratio;
extern int sysctl_min_slab_ratio;
extern int user_min_free_kbytes;
extern unsigned long vm_total_pages;
int mm_compute_batch_init(void);
__END_DECLS

__BEGIN_DECLS
/*
 * From the boot-time allocator: walk its memory ranges in frame numbers
 * (whole pages only). @nid MAX_NUMNODES walks every node's ranges.
 */
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid);
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)               \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0; \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))
/* The node of the memory region holding @pfn, with the region's frames; -1 when none. */
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);
__END_DECLS

/* Attempts of reclaim without progress before the allocator gives up. */
#define MAX_RECLAIM_RETRIES 16

__BEGIN_DECLS
/* From the sparse-section code. */
void memory_present(int nid, unsigned long start, unsigned long end);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);

void boot_pageset_init(unsigned int cpu);
extern struct mminit_pfnnid_cache early_pfnnid_cache;
/* Boot options "kernelcore" and "movablecore". */
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);
int build_zonerefs_node(pg_data_t *pgdat, struct zoneref *zonerefs);
__END_DECLS
