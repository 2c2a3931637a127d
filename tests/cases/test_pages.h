/*
 * Helpers for tests over real pages from the page allocator: on the host
 * a fresh synthetic machine (tests/host/mm_machine.h), in the image the
 * machine's own memory; and exact counts of free pages.
 */
#pragma once

#include <vtest.h>
#include <vemro/mmzone.h>
#include <vemro/vmstat.h>
#if VTEST_ON_HOST
#include "mm_machine.h"
#endif

/* On the host, boots the page allocator over a one-node machine; nothing in the image. */
static inline void test_boot_pages(void)
{
#if VTEST_ON_HOST
	host_mm_boot(&host_mm_one_node);
#endif
}

/* Free pages, exactly: per-CPU lists drained and per-CPU counter deltas included. */
static inline unsigned long test_free_pages(void)
{
	unsigned long n = 0;
	struct zone *zone;

	drain_local_pages(nullptr);
	for_each_populated_zone(zone)
		n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
	return n;
}
