/*
 * What the memory suites need of the machine. On a small machine (the
 * image alone takes about 23 MiB) a case whose sizes or blocks the free
 * memory cannot give leaves them out and says so instead of failing.
 */
#pragma once

#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/list.h>
#include <vemro/mmzone.h>

/* Whether some zone holds a free block of at least this order. */
static inline bool free_block_of_order(unsigned int order)
{
	struct zone *zone;

	for_each_populated_zone(zone) {
		spin_irqsave_guard guard(&zone->lock);

		for (unsigned int o = order; o < MAX_ORDER; o++)
			if (zone->free_area[o].nr_free)
				return true;
	}
	return false;
}

/*
 * Pages of an order above the first MiB, whose legacy range keeps no
 * memory type of its own; null when the allocator has none left there.
 * The pages it met below are given back.
 */
static inline struct page *alloc_pages_above_1m(gfp_t gfp, unsigned int order)
{
	LIST_HEAD(low);
	struct page *page, *p, *tmp;

	while ((page = alloc_pages(gfp | __GFP_NOWARN, order)) && page_to_phys(page) < 0x100000)
		list_add(&page->lru, &low);
	list_for_each_entry_safe(p, tmp, &low, lru) {
		list_del(&p->lru);
		__free_pages(p, order);
	}
	return page;
}
