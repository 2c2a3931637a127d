/*
 * The page allocator inside the image, over the machine's real memory.
 * Each case skips while the boot has not handed memory to the allocator.
 */
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/vmstat.h>
#include <vemro/panic.h>
#include <vemro/string.h>
#include "../../mm/internal.h"

namespace {

bool allocator_ready()
{
	int nid = first_online_node;

	return nid < MAX_NUMNODES && NODE_DATA(nid) && totalram_pages() &&
	       NODE_DATA(nid)->node_zonelists[ZONELIST_FALLBACK]._zonerefs[0].zone;
}

#define REQUIRE_ALLOCATOR()                                                 \
	do {                                                                \
		if (!allocator_ready())                                     \
			VSKIP("the page allocator has no memory yet");      \
	} while (0)

/* nr_free of every order of every populated zone, in walk order (at most 64 zones). */
struct area_snapshot {
	unsigned long nr[64][MAX_ORDER];
	int zones;

	void take()
	{
		struct zone *z;

		zones = 0;
		for_each_populated_zone(z) {
			if (zones == 64)
				break;
			spin_irqsave_guard guard(&z->lock);
			for (unsigned int o = 0; o < MAX_ORDER; o++)
				nr[zones][o] = z->free_area[o].nr_free;
			zones++;
		}
	}
	bool operator==(const area_snapshot &o) const
	{
		return zones == o.zones && !memcmp(nr, o.nr, sizeof(nr[0]) * (size_t)zones);
	}
};

VTEST(page_alloc_image, every_order_round_trip)
{
	static area_snapshot before, after;
	struct page *blocks[MAX_ORDER] = {};

	REQUIRE_ALLOCATOR();
	drain_local_pages(nullptr);
	before.take();
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		blocks[order] = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN, order);
		if (!blocks[order])
			continue;	/* a small machine may lack the largest blocks */
		VEXPECT_EQ(0UL, page_to_pfn(blocks[order]) & ((1UL << order) - 1)) << "order " << order;
		VEXPECT_EQ(1, page_ref_count(blocks[order]));
	}
	VASSERT_TRUE(blocks[0] != nullptr);
	for (unsigned int order = 0; order < MAX_ORDER; order++)
		if (blocks[order])
			__free_pages(blocks[order], order);
	drain_local_pages(nullptr);
	after.take();
	VEXPECT_TRUE(before == after);
}

VTEST(page_alloc_image, zones_of_restricted_requests)
{
	REQUIRE_ALLOCATOR();
	struct page *dma32 = alloc_pages(GFP_KERNEL | GFP_DMA32, 0);
	VASSERT_TRUE(dma32 != nullptr);
	VEXPECT_LE(page_zonenum(dma32), ZONE_DMA32);
	VEXPECT_LT(page_to_pfn(dma32), 0x100000UL);
	__free_pages(dma32, 0);

	struct page *dma = alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NOWARN, 0);
	if (dma) {
		VEXPECT_EQ(ZONE_DMA, page_zonenum(dma));
		VEXPECT_LT(page_to_pfn(dma), 0x1000UL);
		__free_pages(dma, 0);
	}

	/* Zeroed pages are zeroed, through the direct map. */
	unsigned long addr = get_zeroed_page(GFP_KERNEL);
	VASSERT_TRUE(addr != 0);
	bool zero = true;
	for (size_t i = 0; i < PAGE_SIZE; i++)
		zero &= ((unsigned char *)addr)[i] == 0;
	VEXPECT_TRUE(zero);
	VEXPECT_EQ(virt_to_page((void *)addr), pfn_to_page(__pa(addr) >> PAGE_SHIFT));
	free_page(addr);
}

VTEST(page_alloc_image, per_cpu_lists)
{
	REQUIRE_ALLOCATOR();
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	VASSERT_TRUE(p != nullptr);
	struct zone *z = page_zone(p);
	if (z->pageset == &boot_pageset) {
		__free_pages(p, 0);
		VSKIP("the zone still uses the boot page sets");
	}
	struct per_cpu_pages *pcp = &this_cpu_ptr(z->pageset)->pcp;
	VEXPECT_EQ(6 * zone_batchsize(z), pcp->high);
	if (!pcp->high) {
		__free_pages(p, 0);
		VSKIP("the zone is too small for per-CPU page lists");
	}

	/* A freed page is cached and handed out again first. */
	int count = pcp->count;
	__free_pages(p, 0);
	VEXPECT_EQ(count + 1, pcp->count);
	VEXPECT_TRUE(alloc_pages(GFP_HIGHUSER_MOVABLE, 0) == p);
	__free_pages(p, 0);
	drain_local_pages(z);
	VEXPECT_EQ(0, pcp->count);
	VEXPECT_TRUE(is_free_buddy_page(p));
}

VTEST(page_alloc_image, bad_page_is_kept_out)
{
	REQUIRE_ALLOCATOR();
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	VASSERT_TRUE(p != nullptr);
	struct zone *z = page_zone(p);
	drain_local_pages(nullptr);
	unsigned long free0 = zone_page_state_snapshot(z, NR_FREE_PAGES);

	/* Reported ("BUG: Bad page state"), tainted and leaked. */
	SetPageLRU(p);
	__free_pages(p, 0);
	drain_local_pages(nullptr);
	VEXPECT_TRUE(tainted_mask & (1UL << TAINT_BAD_PAGE));
	VEXPECT_FALSE(is_free_buddy_page(p));
	VEXPECT_EQ(free0, zone_page_state_snapshot(z, NR_FREE_PAGES));
}

} // namespace
