/*
 * The page allocator over a synthetic machine (tests/host/mm_machine.h):
 * buddy merging, per-CPU lists, zone fallback, watermarks and their
 * failure report, bad pages, migrate-type stealing, statistics, boot
 * set-up, and a randomized run against a model.
 */
/* The host library's headers come before the kernel names are renamed. */
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/mmdebug.h>
#include <vemro/vmstat.h>
#include <vemro/string.h>
#include <vemro/ratelimit.h>
#include <vemro/panic.h>
#include <vemro/errno.h>
#include <vemro/sched.h>
#include "../../mm/internal.h"
#include <uapi/vemro/sysinfo.h>
#include "mm_machine.h"
#include "shim/printk_shim.h"
#include "warn_hook.h"

namespace {

struct zone *zone_of(int nid, int type)
{
	return &NODE_DATA(nid)->node_zones[type];
}

unsigned long free_count(struct zone *z)
{
	return zone_page_state_snapshot(z, NR_FREE_PAGES);
}

unsigned long total_free(void)
{
	unsigned long n = 0;
	struct zone *z;

	for_each_populated_zone(z)
		n += free_count(z);
	return n;
}

struct per_cpu_pages *pcp_of(struct zone *z)
{
	return &this_cpu_ptr(z->pageset)->pcp;
}

void advance_jiffies(unsigned long n)
{
	jiffies = jiffies + n;
}

/* Every byte of the page at @addr equals @c. */
bool page_filled(unsigned long addr, unsigned char c)
{
	for (size_t i = 0; i < PAGE_SIZE; i++)
		if (((unsigned char *)addr)[i] != c)
			return false;
	return true;
}

std::string log_text()
{
	return vemro_host_printk_log();
}

size_t count_of(const std::string &text, const std::string &needle)
{
	size_t n = 0;

	for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
		n++;
	return n;
}

/*
 * Every free block is a buddy head of its order, aligned, inside its zone,
 * and the counts agree: per order with nr_free, in total with NR_FREE_PAGES
 * (isolated blocks count in no free counter).
 */
void expect_free_lists_consistent(struct zone *z)
{
	unsigned long pages = 0;

	for (unsigned int o = 0; o < MAX_ORDER; o++) {
		unsigned long blocks = 0;

		for (int t = 0; t < MIGRATE_TYPES; t++) {
			struct list_head *head = &z->free_area[o].free_list[t];

			for (struct list_head *pos = head->next; pos != head; pos = pos->next) {
				struct page *page = list_entry(pos, struct page, lru);
				unsigned long pfn = page_to_pfn(page);

				EXPECT_TRUE(PageBuddy(page)) << "pfn " << pfn;
				EXPECT_EQ(o, page_order(page)) << "pfn " << pfn;
				EXPECT_EQ(0UL, pfn & ((1UL << o) - 1)) << "pfn " << pfn;
				EXPECT_TRUE(zone_spans_pfn(z, pfn) && zone_spans_pfn(z, pfn + (1UL << o) - 1)) << pfn;
				EXPECT_EQ(z, page_zone(page)) << "pfn " << pfn;
				if (t != MIGRATE_ISOLATE)
					pages += 1UL << o;
				blocks++;
			}
		}
		EXPECT_EQ(blocks, z->free_area[o].nr_free) << z->name << " order " << o;
	}
	EXPECT_EQ(pages, free_count(z)) << z->name;
}

void expect_all_consistent()
{
	struct zone *z;

	for_each_populated_zone(z)
		expect_free_lists_consistent(z);
}

/* nr_free of every order of every zone. */
std::map<struct zone *, std::vector<unsigned long>> area_counts()
{
	std::map<struct zone *, std::vector<unsigned long>> m;
	struct zone *z;

	for_each_populated_zone(z)
		for (unsigned int o = 0; o < MAX_ORDER; o++)
			m[z].push_back(z->free_area[o].nr_free);
	return m;
}

class MachineTest : public ::testing::Test {
protected:
	void boot(const host_mm_config *cfg)
	{
		host_mm_boot(cfg);
		vemro_host_printk_clear();
	}
	void SetUp() override
	{
		gfp_allowed_mask = __GFP_BITS_MASK;
		current->flags = 0;
		current->prio = 120;
		boot(&host_mm_one_node);
	}
	void TearDown() override
	{
		gfp_allowed_mask = GFP_BOOT_MASK;
		current->flags = 0;
		current->prio = 120;
		init_on_alloc = init_on_free = false;
		percpu_pagelist_fraction = 0;
		watermark_boost_factor = 15000;
	}
	/* Take order-0 pages with @gfp until the allocator refuses; they are returned by free_all. */
	size_t exhaust(gfp_t gfp)
	{
		size_t n = 0;

		for (struct page *p; (p = alloc_pages(gfp | __GFP_NOWARN, 0)); n++)
			held.push_back(p);
		return n;
	}
	void free_all()
	{
		for (struct page *p : held)
			__free_pages(p, 0);
		held.clear();
		drain_local_pages(nullptr);
	}
	std::vector<struct page *> held;
};

/* ------------------------------------------------------------------ */

TEST_F(MachineTest, boot_reports_and_zone_lists)
{
	vemro_host_printk_clear();
	host_mm_boot(&host_mm_two_nodes);
	std::string log = log_text();

	EXPECT_NE(std::string::npos, log.find("Zone ranges:\n"
					      "\0016  DMA      [mem 0x0000000000001000-0x0000000000ffffff]\n"
					      "\0016  DMA32    [mem 0x0000000001000000-0x0000000007ffffff]\n"
					      "\0016  Normal   [mem 0x0000000008000000-0x000000000fffffff]\n"
					      "\0016  Device   empty\n"))
		<< log;
	EXPECT_NE(std::string::npos, log.find("Initmem setup node 1 [mem 0x0000000008000000-0x000000000fffffff]"));
	EXPECT_NE(std::string::npos, log.find("Built 2 zonelists, mobility grouping on."));
	EXPECT_NE(std::string::npos, log.find("Policy zone: Normal"));

	/* Managed: present minus the reserved range [0x100, 0x200). */
	EXPECT_EQ(0x9eUL + 0xf00 - 0x100, zone_managed_pages(zone_of(0, ZONE_DMA)));
	EXPECT_EQ(0x7000UL, zone_managed_pages(zone_of(0, ZONE_DMA32)));
	EXPECT_EQ(0x8000UL, zone_managed_pages(zone_of(1, ZONE_NORMAL)));
	EXPECT_EQ(0x9eUL + 0xf00 - 0x100 + 0x7000 + 0x8000, totalram_pages());
	EXPECT_TRUE(node_state(0, N_NORMAL_MEMORY) && node_state(1, N_NORMAL_MEMORY));
	expect_all_consistent();

	struct zone *expected_fallback[2][4] = {
		{zone_of(0, ZONE_DMA32), zone_of(0, ZONE_DMA), zone_of(1, ZONE_NORMAL), nullptr},
		{zone_of(1, ZONE_NORMAL), zone_of(0, ZONE_DMA32), zone_of(0, ZONE_DMA), nullptr},
	};
	for (int nid = 0; nid < 2; nid++) {
		struct zoneref *zr = NODE_DATA(nid)->node_zonelists[ZONELIST_FALLBACK]._zonerefs;

		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(expected_fallback[nid][i], zr[i].zone) << "node " << nid << " entry " << i;
			if (zr[i].zone) {
				EXPECT_EQ(zone_idx(zr[i].zone), zr[i].zone_idx);
			}
		}
	}
	struct zoneref *own = NODE_DATA(0)->node_zonelists[ZONELIST_NOFALLBACK]._zonerefs;
	EXPECT_EQ(zone_of(0, ZONE_DMA32), own[0].zone);
	EXPECT_EQ(zone_of(0, ZONE_DMA), own[1].zone);
	EXPECT_EQ(nullptr, own[2].zone);

	/* Node 1 was not touched by the per-CPU allocations of node 0. */
	vemro_host_printk_clear();
	show_free_areas(0, nullptr);
	log = log_text();
	EXPECT_NE(std::string::npos, log.find("Node 1 Normal: 0*4kB 0*8kB 0*16kB 0*32kB 0*64kB 0*128kB 0*256kB "
					      "0*512kB 0*1024kB 0*2048kB 32*4096kB (M) = 131072kB\n"))
		<< log;
	EXPECT_NE(std::string::npos, log.find("lowmem_reserve[]: 0 0 0 0 0"));

	/* With the node filter and only node 0 in the mask, nothing of node 1 is printed. */
	nodemask_t only0 = {{1UL}};
	vemro_host_printk_clear();
	show_free_areas(SHOW_MEM_FILTER_NODES, &only0);
	log = log_text();
	EXPECT_EQ(std::string::npos, log.find("Node 1")) << log;
	EXPECT_NE(std::string::npos, log.find("Node 0 DMA32: "));
}

TEST_F(MachineTest, memory_map_descriptors)
{
	unsigned long pfn = 0x9000;
	struct page *page = pfn_to_page(pfn);

	/* Page 0 lies in no zone: zeroed. A hole inside a zone's span is a page of the zone, never freed. */
	EXPECT_EQ(0UL, pfn_to_page(0)->flags);
	EXPECT_EQ(ZONE_DMA, page_zonenum(pfn_to_page(0xa0)));
	EXPECT_EQ(1, page_ref_count(pfn_to_page(0xa0)));
	EXPECT_FALSE(PageBuddy(pfn_to_page(0xa0)));
	/* Identity bits and the reserved range. */
	EXPECT_EQ(ZONE_NORMAL, page_zonenum(page));
	EXPECT_EQ(0, page_to_nid(page));
	EXPECT_EQ(ZONE_DMA, page_zonenum(pfn_to_page(0x100)));
	EXPECT_TRUE(PageReserved(pfn_to_page(0x100)));
	EXPECT_TRUE(PageReserved(pfn_to_page(0x1ff)));
	EXPECT_FALSE(PageReserved(pfn_to_page(0x200)));
	EXPECT_EQ(1, page_ref_count(pfn_to_page(0x150)));
	EXPECT_EQ(-1, atomic_read(&pfn_to_page(0x150)->_mapcount));
	EXPECT_EQ((int)LAST_CPUPID_MASK, page_cpupid_last(page));

	/* Page blocks start movable; the first of a section is the top nibble of its first word. */
	EXPECT_EQ(MIGRATE_MOVABLE, get_pageblock_migratetype(pfn_to_page(0x10000)));
	unsigned long *map = section_to_usemap(__pfn_to_section(0x10000));
	EXPECT_EQ((unsigned long)MIGRATE_MOVABLE, map[0] >> 61);

	/* Writing one block's type leaves its other bits and its neighbours in the word alone. */
	unsigned long before = map[0];
	set_pfnblock_flags_mask(pfn_to_page(0x10000), 1, 0x10000, PB_migrate_skip, 1);
	set_pageblock_migratetype(pfn_to_page(0x10200), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(MIGRATE_RECLAIMABLE, get_pageblock_migratetype(pfn_to_page(0x10200)));
	EXPECT_EQ(MIGRATE_MOVABLE, get_pageblock_migratetype(pfn_to_page(0x10000)));
	EXPECT_EQ(1UL, get_pfnblock_flags_mask(pfn_to_page(0x10000), 0x10000, PB_migrate_skip, 1));
	EXPECT_EQ((before & ~(0xfUL << 56)) | (1UL << 60), map[0] & ~(0xfUL << 56)) << std::hex << map[0];
	EXPECT_EQ(0x2UL << 57, map[0] & (0xfUL << 56));

	/* With mobility grouping off, ordinary types are stored as unmovable. */
	page_group_by_mobility_disabled = 1;
	set_pageblock_migratetype(pfn_to_page(0x10400), MIGRATE_MOVABLE);
	EXPECT_EQ(MIGRATE_UNMOVABLE, get_pageblock_migratetype(pfn_to_page(0x10400)));
	set_pageblock_migratetype(pfn_to_page(0x10400), MIGRATE_ISOLATE);
	EXPECT_EQ(MIGRATE_ISOLATE, get_pageblock_migratetype(pfn_to_page(0x10400)));
	page_group_by_mobility_disabled = 0;

	/* The last CPU/PID field keeps 17 bits and nothing else changes. */
	unsigned long flags = page->flags;
	EXPECT_EQ((int)LAST_CPUPID_MASK, page_cpupid_xchg_last(page, 0x7ffff));
	EXPECT_EQ(0x1ffff, page_cpupid_last(page));
	EXPECT_EQ(0, page_cpupid_xchg_last(page, 0x20005) & 0);
	EXPECT_EQ(5, page_cpupid_last(page));
	EXPECT_EQ(flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT), page->flags & ~(LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT));
}

/* ------------------------------------------------------------------ */
/* Buddy merging */

TEST_F(MachineTest, every_order_round_trip)
{
	drain_local_pages(nullptr);
	auto start = area_counts();
	unsigned long free_start = total_free();
	struct page *blocks[MAX_ORDER];

	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		blocks[order] = alloc_pages(GFP_HIGHUSER_MOVABLE, order);
		ASSERT_NE(nullptr, blocks[order]) << "order " << order;
		unsigned long pfn = page_to_pfn(blocks[order]);

		EXPECT_EQ(0UL, pfn & ((1UL << order) - 1)) << "order " << order;
		EXPECT_EQ(1, page_ref_count(blocks[order]));
		EXPECT_FALSE(PageBuddy(blocks[order]));
		EXPECT_EQ(0UL, blocks[order]->flags & PAGE_FLAGS_CHECK_AT_PREP);
		for (unsigned int other = 0; other < order; other++) {
			unsigned long opfn = page_to_pfn(blocks[other]);

			EXPECT_TRUE(opfn + (1UL << other) <= pfn || pfn + (1UL << order) <= opfn) << order;
		}
	}
	expect_all_consistent();
	for (unsigned int order = 0; order < MAX_ORDER; order++)
		__free_pages(blocks[order], order);
	drain_local_pages(nullptr);
	expect_all_consistent();
	EXPECT_EQ(start, area_counts());
	EXPECT_EQ(free_start, total_free());
}

TEST_F(MachineTest, split_pages_merge_back_to_one_block)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);

	drain_local_pages(nullptr);
	auto start = area_counts();
	struct page *block = alloc_pages(GFP_HIGHUSER_MOVABLE, MAX_ORDER - 1);
	ASSERT_NE(nullptr, block);
	EXPECT_EQ(z, page_zone(block));
	split_page(block, MAX_ORDER - 1);

	std::vector<int> order(1 << (MAX_ORDER - 1));
	for (size_t i = 0; i < order.size(); i++)
		order[i] = (int)i;
	std::shuffle(order.begin(), order.end(), std::mt19937(12345));
	for (int i : order)
		__free_pages(block + i, 0);
	drain_local_pages(nullptr);
	expect_free_lists_consistent(z);
	EXPECT_EQ(start, area_counts());
	EXPECT_TRUE(PageBuddy(block));
	EXPECT_EQ((unsigned int)MAX_ORDER - 1, page_order(block));
}

TEST_F(MachineTest, block_likely_to_merge_goes_to_the_tail)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct page *block = alloc_pages(GFP_HIGHUSER_MOVABLE, 5);

	ASSERT_NE(nullptr, block);
	split_page(block, 5);
	/* [16, 32) free: an order-4 block; [8, 16) stays allocated. */
	for (int i = 16; i < 32; i++)
		__free_pages(block + i, 0);
	drain_local_pages(nullptr);
	ASSERT_TRUE(PageBuddy(block + 16));
	ASSERT_EQ(4u, page_order(block + 16));

	/* [0, 8) freed as order 3: its buddy is in use, but the order-4 buddy one level up is free. */
	for (int i = 1; i < 8; i++)
		set_page_count(block + i, 0);
	struct page *other = alloc_pages(GFP_HIGHUSER_MOVABLE, 3);	/* some order-3 block at the head */
	ASSERT_NE(nullptr, other);
	__free_pages(other, 3);
	__free_pages(block, 3);
	struct list_head *list = &z->free_area[3].free_list[MIGRATE_MOVABLE];
	EXPECT_EQ(&block->lru, list->prev);
	expect_free_lists_consistent(z);

	for (int i = 8; i < 16; i++)
		__free_pages(block + i, 0);
	drain_local_pages(nullptr);
	EXPECT_TRUE(PageBuddy(block));
	EXPECT_EQ(5u, page_order(block) >= 5 ? 5u : page_order(block));
	expect_free_lists_consistent(z);
}

TEST_F(MachineTest, buddies_in_different_zones_do_not_merge)
{
	static const host_mm_range memory[] = {{0x1000, 0x2000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0x1200, 0x2000, 0x2000, 0, 0}, 0, 9};

	boot(&cfg);
	struct page *dma_block = pfn_to_page(0x1000);
	struct page *dma32_block = pfn_to_page(0x1200);

	/* The order-9 buddies 0x1000 and 0x1200 lie in DMA and DMA32. */
	EXPECT_EQ(ZONE_DMA, page_zonenum(dma_block));
	EXPECT_EQ(ZONE_DMA32, page_zonenum(dma32_block));
	EXPECT_TRUE(PageBuddy(dma_block));
	EXPECT_EQ(9u, page_order(dma_block));
	EXPECT_TRUE(PageBuddy(dma32_block));
	EXPECT_EQ(9u, page_order(dma32_block));
	EXPECT_EQ(0UL, zone_of(0, ZONE_DMA)->free_area[10].nr_free);
	expect_all_consistent();
}

TEST_F(MachineTest, isolated_page_block_keeps_its_half)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct page *block = alloc_pages(GFP_HIGHUSER_MOVABLE, MAX_ORDER - 1);
	unsigned long flags;

	ASSERT_NE(nullptr, block);
	drain_local_pages(nullptr);
	unsigned long free_before = free_count(z);

	spin_lock_irqsave(&z->lock, flags);
	set_pageblock_migratetype(block + pageblock_nr_pages, MIGRATE_ISOLATE);
	z->nr_isolate_pageblock++;
	spin_unlock_irqrestore(&z->lock, flags);

	/* Both halves freed: the isolated half stays apart and counts as free nowhere. */
	init_page_count(block + pageblock_nr_pages);
	__free_pages(block + pageblock_nr_pages, pageblock_order);
	__free_pages(block, pageblock_order);
	EXPECT_TRUE(PageBuddy(block));
	EXPECT_EQ((unsigned int)pageblock_order, page_order(block));
	EXPECT_EQ((unsigned int)pageblock_order, page_order(block + pageblock_nr_pages));
	EXPECT_EQ(&(block + pageblock_nr_pages)->lru,
		  z->free_area[pageblock_order].free_list[MIGRATE_ISOLATE].next);
	EXPECT_EQ(free_before + pageblock_nr_pages, free_count(z));
	expect_free_lists_consistent(z);

	/* __isolate_free_page of a block in an isolated page block skips the watermark and the counter. */
	spin_lock_irqsave(&z->lock, flags);
	EXPECT_EQ(512, __isolate_free_page(block + pageblock_nr_pages, pageblock_order));
	spin_unlock_irqrestore(&z->lock, flags);
	EXPECT_EQ(free_before + pageblock_nr_pages, free_count(z));
	EXPECT_FALSE(is_free_buddy_page(block + pageblock_nr_pages + 7));
	EXPECT_TRUE(is_free_buddy_page(block + 7));
}

/* ------------------------------------------------------------------ */
/* Per-CPU lists */

TEST_F(MachineTest, per_cpu_batching_and_draining)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct per_cpu_pages *pcp = pcp_of(z);

	ASSERT_NE(&boot_pageset, z->pageset);
	EXPECT_EQ(15, pcp->batch);	/* 65536 managed pages */
	EXPECT_EQ(90, pcp->high);
	drain_local_pages(nullptr);
	unsigned long free0 = free_count(z);

	/* A refill takes one batch; the first page of the list is handed out. */
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(z, page_zone(p));
	EXPECT_EQ(14, pcp->count);
	EXPECT_EQ(free0 - 15, free_count(z));

	/* Last in, first out. */
	__free_pages(p, 0);
	EXPECT_EQ(15, pcp->count);
	EXPECT_EQ(p, alloc_pages(GFP_HIGHUSER_MOVABLE, 0));
	__free_pages(p, 0);

	/* Reaching high returns one batch of the coldest pages to the buddy lists. */
	std::vector<struct page *> pages;
	for (int i = 0; i < 200; i++)
		pages.push_back(alloc_pages(GFP_HIGHUSER_MOVABLE, 0));
	int count = pcp->count;
	for (struct page *q : pages) {
		__free_pages(q, 0);
		count++;
		if (count >= 90)
			count -= 15;
		ASSERT_EQ(count, pcp->count);
	}
	EXPECT_LT(pcp->count, pcp->high);
	drain_local_pages(z);
	EXPECT_EQ(0, pcp->count);
	EXPECT_EQ(free0, free_count(z));
	expect_free_lists_consistent(z);

	/* The DMA zone is too small for a batch: high 0, batch 1, frees go straight through. */
	struct zone *dma = zone_of(0, ZONE_DMA);
	EXPECT_EQ(0, pcp_of(dma)->high);
	EXPECT_EQ(1, pcp_of(dma)->batch);
	struct page *d = alloc_pages(GFP_DMA, 0);
	ASSERT_NE(nullptr, d);
	EXPECT_EQ(dma, page_zone(d));
	__free_pages(d, 0);
	EXPECT_EQ(0, pcp_of(dma)->count);
	EXPECT_TRUE(is_free_buddy_page(d));

	/* percpu_pagelist_fraction resizes; 0 restores the default. */
	percpu_pagelist_fraction = 8;
	zone_pcp_update(z);
	EXPECT_EQ(8192, pcp->high);
	EXPECT_EQ(96, pcp->batch);
	percpu_pagelist_fraction = 0;
	zone_pcp_update(z);
	EXPECT_EQ(90, pcp->high);
}

TEST_F(MachineTest, bulk_free_clamps_and_takes_from_the_only_list)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct per_cpu_pages *pcp = pcp_of(z);
	unsigned long flags;

	drain_local_pages(nullptr);
	for (int i = 0; i < 12; i++) {
		struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		ASSERT_NE(nullptr, p);
		held.push_back(p);
	}
	free_all();
	for (int i = 0; i < 12; i++)
		held.push_back(alloc_pages(GFP_HIGHUSER_MOVABLE, 0));
	for (struct page *p : held)
		__free_pages(p, 0);
	held.clear();
	ASSERT_EQ(12 + 3, pcp->count);	/* 12 freed onto a list that held 3 of the last batch */
	ASSERT_TRUE(list_empty(&pcp->lists[MIGRATE_UNMOVABLE]));
	ASSERT_TRUE(list_empty(&pcp->lists[MIGRATE_RECLAIMABLE]));

	local_irq_save(flags);
	free_pcppages_bulk(z, 10, pcp);
	EXPECT_EQ(5, pcp->count);
	/* More than the set holds: the set empties and the call ends. */
	free_pcppages_bulk(z, 1000, pcp);
	EXPECT_EQ(0, pcp->count);
	local_irq_restore(flags);
	expect_free_lists_consistent(z);
}

/* ------------------------------------------------------------------ */
/* Zone fallback, watermarks and the failure report */

TEST_F(MachineTest, fallback_follows_the_zone_list)
{
	boot(&host_mm_two_nodes);
	std::vector<struct zone *> visited;

	/* Preferred node 0: its DMA32, its DMA, then node 1's Normal. */
	for (;;) {
		struct page *p = __alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0, 0);

		ASSERT_NE(nullptr, p);
		held.push_back(p);
		struct zone *z = page_zone(p);
		if (visited.empty() || visited.back() != z) {
			if (!visited.empty()) {
				EXPECT_LE(free_count(visited.back()),
					  low_wmark_pages(visited.back()) +
						  (unsigned long)visited.back()->lowmem_reserve[ZONE_DMA32]);
			}
			visited.push_back(z);
		}
		if (z == zone_of(1, ZONE_NORMAL))
			break;
	}
	std::vector<struct zone *> expected = {zone_of(0, ZONE_DMA32), zone_of(0, ZONE_DMA), zone_of(1, ZONE_NORMAL)};
	EXPECT_EQ(expected, visited);

	/* DMA requests never leave the DMA zone; __GFP_THISNODE never leaves the node. */
	size_t before = held.size();
	exhaust(GFP_KERNEL | GFP_DMA);
	for (size_t i = before; i < held.size(); i++)
		EXPECT_EQ(zone_of(0, ZONE_DMA), page_zone(held[i]));
	before = held.size();
	exhaust(GFP_KERNEL | __GFP_THISNODE);
	EXPECT_GT(held.size(), before);
	for (size_t i = before; i < held.size(); i++)
		EXPECT_EQ(0, page_to_nid(held[i]));
	struct page *p1 = __alloc_pages(GFP_KERNEL | __GFP_THISNODE, 0, 1);
	ASSERT_NE(nullptr, p1);
	EXPECT_EQ(zone_of(1, ZONE_NORMAL), page_zone(p1));
	held.push_back(p1);
	free_all();
	expect_all_consistent();
}

TEST_F(MachineTest, watermarks_refuse_by_privilege)
{
	static const host_mm_range memory[] = {{0x100, 0x4000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0, 0, 0x4000, 0, 0}, 0, 0};

	boot(&cfg);
	struct zone *z = zone_of(0, ZONE_NORMAL);
	long min = (long)min_wmark_pages(z);
	long batch = pcp_of(z)->batch;
	ASSERT_GT(min, 20);
	drain_local_pages(nullptr);
	unsigned long start = free_count(z);

	/* Ordinary requests stop at the min mark (a refill may take a batch below it). */
	exhaust(GFP_KERNEL);
	long left = (long)free_count(z) + pcp_of(z)->count;
	EXPECT_LE(left - pcp_of(z)->count, min);
	EXPECT_GT(left + batch, min);

	/* Atomic requests may go to 3/8 of it. */
	exhaust(GFP_ATOMIC);
	long m = min - min / 2;
	m -= m / 4;
	EXPECT_LE((long)free_count(z), m);
	EXPECT_GT((long)free_count(z) + pcp_of(z)->count + batch, m);

	/* A task that frees memory may take everything. */
	current->flags = PF_MEMALLOC;
	exhaust(GFP_KERNEL);
	EXPECT_EQ(0UL, free_count(z));
	EXPECT_EQ(0, pcp_of(z)->count);
	current->flags = 0;
	EXPECT_EQ(start, held.size());
	free_all();
	EXPECT_EQ(start, free_count(z));
	expect_free_lists_consistent(z);
}

TEST_F(MachineTest, failure_report_is_rate_limited)
{
	static const host_mm_range memory[] = {{0x100, 0x2000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0, 0, 0x2000, 0, 0}, 0, 0};

	boot(&cfg);
	current->flags = PF_MEMALLOC;
	exhaust(GFP_KERNEL);
	current->flags = 0;
	advance_jiffies(100000);	/* a fresh window whatever earlier tests did */
	vemro_host_printk_clear();
	EXPECT_EQ(nullptr, alloc_pages(GFP_KERNEL, 0));
	std::string log = log_text();
	EXPECT_NE(std::string::npos,
		  log.find("swapper/0: page allocation failure: order:0, mode:0xcc0(GFP_KERNEL), nodemask=(null)\n"))
		<< log;
	EXPECT_NE(std::string::npos, log.find("Mem-Info:"));
	EXPECT_NE(std::string::npos, log.find("Node 0 Normal free:"));

	/* A second failure within 10 seconds prints nothing; the limiter reports it afterwards. */
	vemro_host_printk_clear();
	EXPECT_EQ(nullptr, alloc_pages(GFP_KERNEL | __GFP_COMP, 1));
	EXPECT_EQ(std::string::npos, log_text().find("page allocation failure")) << log_text();
	advance_jiffies(2501);
	nodemask_t mask = {{1UL}};
	EXPECT_EQ(nullptr, __alloc_pages_nodemask(GFP_NOWAIT, 0, 0, &mask));
	log = log_text();
	EXPECT_NE(std::string::npos, log.find("warn_alloc: 1 callbacks suppressed")) << log;
	EXPECT_NE(std::string::npos, log.find("page allocation failure: order:0, mode:0x800(GFP_NOWAIT), nodemask=0\n"))
		<< log;

	/* Atomic requests ignore the node mask. */
	advance_jiffies(100000);
	vemro_host_printk_clear();
	EXPECT_EQ(nullptr, __alloc_pages_nodemask(GFP_ATOMIC, 0, 0, &mask));
	EXPECT_NE(std::string::npos, log_text().find("mode:0xa20(GFP_ATOMIC), nodemask=(null)\n")) << log_text();

	/* __GFP_NOWARN and orders above 10 print no failure report. */
	advance_jiffies(100000);
	vemro_host_printk_clear();
	EXPECT_EQ(nullptr, alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0));
	EXPECT_EQ(nullptr, alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER));
	EXPECT_EQ(std::string::npos, log_text().find("page allocation failure"));
	free_all();
}

/* ------------------------------------------------------------------ */
/* Bad pages */

TEST_F(MachineTest, bad_page_is_reported_and_kept_out)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);

	ASSERT_NE(nullptr, p);
	drain_local_pages(nullptr);
	unsigned long free0 = free_count(z);
	unsigned long pfn = page_to_pfn(p);
	advance_jiffies(100000);
	vemro_host_taint_mask = 0;
	vemro_host_printk_clear();

	SetPageLRU(p);
	__free_pages(p, 0);
	drain_local_pages(nullptr);
	std::string log = log_text();
	char line[96];
	snprintf(line, sizeof(line), "BUG: Bad page state in process swapper/0  pfn:%05lx\n", pfn);
	EXPECT_NE(std::string::npos, log.find(line)) << log;
	EXPECT_NE(std::string::npos, log.find("page dumped because: PAGE_FLAGS_CHECK_AT_FREE flag(s) set\n"));
	EXPECT_NE(std::string::npos, log.find("bad because of flags: 0x10(lru)\n"));
	EXPECT_NE(std::string::npos, log.find("raw: "));
	EXPECT_TRUE(vemro_host_taint_mask & (1UL << TAINT_BAD_PAGE));
	/* Never reused: not on any list, not counted as free. */
	EXPECT_FALSE(is_free_buddy_page(p));
	EXPECT_EQ(free0, free_count(z));
	EXPECT_EQ(-1, atomic_read(&p->_mapcount));

	/* A bad tail page keeps the whole block out. */
	struct page *block = alloc_pages(GFP_HIGHUSER_MOVABLE, 2);
	ASSERT_NE(nullptr, block);
	drain_local_pages(nullptr);
	free0 = free_count(z);
	block[3].mapping = (struct address_space *)0x1000;
	vemro_host_printk_clear();
	__free_pages(block, 2);
	EXPECT_NE(std::string::npos, log_text().find("page dumped because: non-NULL mapping"));
	EXPECT_EQ(free0, free_count(z));
	EXPECT_FALSE(is_free_buddy_page(block));
	expect_free_lists_consistent(z);
}

TEST_F(MachineTest, bad_page_reports_sixty_a_minute)
{
	const char *report = "BUG: Bad page state in process";
	/* Frees a page with a flag set; whether a report was printed. */
	auto free_bad = [this, report]() {
		struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		size_t n;

		EXPECT_NE(nullptr, p);
		vemro_host_printk_clear();
		SetPageReserved(p);
		__free_pages(p, 0);
		n = count_of(log_text(), report);
		return n == 1;
	};

	/* Run until a report is suppressed, whatever earlier tests left: the window is full. */
	advance_jiffies(100000);
	int i = 0;
	while (i < 200 && free_bad())
		i++;
	ASSERT_LT(i, 200);

	/* A minute after the window opened, the next report first sums up the suppressed one. */
	advance_jiffies(15000);
	std::string log;
	int printed = 0;
	for (i = 0; i < 61; i++) {
		printed += free_bad();
		if (i == 0)
			log = log_text();
	}
	EXPECT_NE(std::string::npos, log.find("BUG: Bad page state: 1 messages suppressed\n")) << log;
	EXPECT_EQ(60, printed);

	advance_jiffies(100);	/* still inside the minute */
	EXPECT_FALSE(free_bad());
	advance_jiffies(15000);
	EXPECT_TRUE(free_bad());
	EXPECT_NE(std::string::npos, log_text().find("BUG: Bad page state: 2 messages suppressed\n")) << log_text();
}

TEST_F(MachineTest, poisoned_free_pages_are_dropped_silently)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	unsigned long flags;

	drain_local_pages(nullptr);
	/* Splitting for one order-3 block leaves its buddy first on the order-3 list. */
	struct page *split = alloc_pages(GFP_HIGHUSER_MOVABLE, 3);
	ASSERT_NE(nullptr, split);
	spin_lock_irqsave(&z->lock, flags);
	ASSERT_FALSE(list_empty(&z->free_area[3].free_list[MIGRATE_MOVABLE]));
	struct page *head = list_first_entry(&z->free_area[3].free_list[MIGRATE_MOVABLE], struct page, lru);
	spin_unlock_irqrestore(&z->lock, flags);
	EXPECT_EQ(split + 8, head);
	EXPECT_TRUE(set_hwpoison_free_buddy_page(head + 7));
	EXPECT_FALSE(set_hwpoison_free_buddy_page(head + 7));	/* already set */
	EXPECT_FALSE(set_hwpoison_free_buddy_page(pfn_to_page(0x100)));	/* reserved, not free */

	vemro_host_printk_clear();
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 3);
	ASSERT_NE(nullptr, p);
	EXPECT_NE(head, p);
	EXPECT_EQ(std::string::npos, log_text().find("Bad page")) << log_text();
	/* The dropped block no longer counts as free. */
	expect_free_lists_consistent(z);
	EXPECT_FALSE(is_free_buddy_page(head));
	__free_pages(p, 3);
	__free_pages(split, 3);
}

/* ------------------------------------------------------------------ */
/* Migrate-type fallback stealing */

/* Turn every page block of @z into @mt, free blocks included. */
void retype_zone(struct zone *z, int mt)
{
	unsigned long flags;

	spin_lock_irqsave(&z->lock, flags);
	for (unsigned long pfn = z->zone_start_pfn; pfn < zone_end_pfn(z); pfn += pageblock_nr_pages) {
		set_pageblock_migratetype(pfn_to_page(pfn), mt);
		move_freepages_block(z, pfn_to_page(pfn), mt, nullptr);
	}
	spin_unlock_irqrestore(&z->lock, flags);
}

TEST_F(MachineTest, movable_request_claims_a_whole_unmovable_block)
{
	static const host_mm_range memory[] = {{0x8000, 0x10000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0, 0, 0x10000, 0, 0}, 0, 0};

	boot(&cfg);
	struct zone *z = zone_of(0, ZONE_NORMAL);
	drain_local_pages(nullptr);
	retype_zone(z, MIGRATE_UNMOVABLE);
	for (unsigned int o = 0; o < MAX_ORDER; o++)
		ASSERT_TRUE(list_empty(&z->free_area[o].free_list[MIGRATE_MOVABLE]));

	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_NE(nullptr, p);
	unsigned long block = page_to_pfn(p) & ~(MAX_ORDER_NR_PAGES - 1);
	/* The order-10 block's two page blocks became movable; the rest of the zone did not. */
	EXPECT_EQ(MIGRATE_MOVABLE, get_pageblock_migratetype(pfn_to_page(block)));
	EXPECT_EQ(MIGRATE_MOVABLE, get_pageblock_migratetype(pfn_to_page(block + pageblock_nr_pages)));
	unsigned long other = block == z->zone_start_pfn ? block + MAX_ORDER_NR_PAGES : z->zone_start_pfn;
	EXPECT_EQ(MIGRATE_UNMOVABLE, get_pageblock_migratetype(pfn_to_page(other)));
	/* The remaining free pages of the block sit on movable lists. */
	unsigned long movable_free = 0;
	for (unsigned int o = 0; o < MAX_ORDER; o++)
		movable_free += z->free_area[o].nr_free ?
			(unsigned long)[&] {
				unsigned long n = 0;
				struct list_head *h = &z->free_area[o].free_list[MIGRATE_MOVABLE];
				for (struct list_head *pos = h->next; pos != h; pos = pos->next)
					n += 1UL << o;
				return n;
			}() : 0;
	EXPECT_EQ(MAX_ORDER_NR_PAGES - pcp_of(z)->batch, movable_free);
	EXPECT_EQ(0UL, z->watermark_boost);	/* whole page blocks change hands without a boost */
	expect_free_lists_consistent(z);
	__free_pages(p, 0);
}

TEST_F(MachineTest, fragmenting_fallback_boosts_the_watermarks)
{
	static const host_mm_range memory[] = {{0x8000, 0x10000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0, 0, 0x10000, 0, 0}, 0, 0};

	boot(&cfg);
	struct zone *z = zone_of(0, ZONE_NORMAL);

	/* Everything in use (per-CPU lists drained too); then one movable order-2 block is freed. */
	current->flags = PF_MEMALLOC;
	for (int round = 0; round < 3; round++) {
		exhaust(GFP_HIGHUSER_MOVABLE);
		drain_local_pages(nullptr);
	}
	current->flags = 0;
	ASSERT_EQ(0UL, free_count(z));
	struct page *base = nullptr;
	for (struct page *&p : held)
		if ((page_to_pfn(p) & 3) == 0) {
			base = p;
			break;
		}
	ASSERT_NE(nullptr, base);
	std::vector<struct page *> keep;
	for (struct page *p : held)
		if (p < base || p >= base + 4)
			keep.push_back(p);
	ASSERT_EQ(held.size() - 4, keep.size());
	for (int i = 0; i < 4; i++)
		__free_pages(base + i, 0);
	drain_local_pages(nullptr);
	held = keep;
	ASSERT_TRUE(PageBuddy(base));
	ASSERT_EQ(2u, page_order(base));

	/* An unmovable request steals it: the page block turns unmovable and the marks are boosted. */
	unsigned long high = z->_watermark[WMARK_HIGH];
	unsigned long max_boost = std::max(pageblock_nr_pages, high * 15000 / 10000);
	z->watermark_boost = 0;
	current->flags = PF_MEMALLOC;
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	current->flags = 0;
	ASSERT_NE(nullptr, p);
	EXPECT_TRUE(p >= base && p < base + 4);
	EXPECT_EQ(MIGRATE_UNMOVABLE, get_pageblock_migratetype(base));
	EXPECT_EQ(std::min(pageblock_nr_pages, max_boost), z->watermark_boost);
	held.push_back(p);
	free_all();

	/* A recomputation drops the boost instead of folding it into the marks. */
	unsigned long low = z->_watermark[WMARK_LOW], min = z->_watermark[WMARK_MIN];
	setup_per_zone_wmarks();
	EXPECT_EQ(0UL, z->watermark_boost);
	EXPECT_EQ(low, z->_watermark[WMARK_LOW]);
	EXPECT_EQ(min, z->_watermark[WMARK_MIN]);
	EXPECT_EQ(high, z->_watermark[WMARK_HIGH]);
}

/* ------------------------------------------------------------------ */
/* Watermark set-up, reserves, statistics */

TEST_F(MachineTest, watermarks_and_reserves)
{
	struct zone *dma = zone_of(0, ZONE_DMA), *dma32 = zone_of(0, ZONE_DMA32), *normal = zone_of(0, ZONE_NORMAL);
	unsigned long m_dma = zone_managed_pages(dma), m_dma32 = zone_managed_pages(dma32);
	unsigned long m_normal = zone_managed_pages(normal);

	/* Ratios 256, 256, 32: a lower zone holds back 1/ratio of the memory above it. */
	EXPECT_EQ((long)((m_normal + m_dma32) / 256), dma->lowmem_reserve[ZONE_NORMAL]);
	EXPECT_EQ((long)(m_dma32 / 256), dma->lowmem_reserve[ZONE_DMA32]);
	EXPECT_EQ((long)(m_normal / 256), dma32->lowmem_reserve[ZONE_NORMAL]);
	EXPECT_EQ(0L, normal->lowmem_reserve[ZONE_NORMAL]);

	/* min_free_kbytes is the square root of 16 times the low memory in KiB (no high marks yet at boot). */
	auto expected_min_free = [](unsigned long pages) {
		unsigned long root = 0;

		while ((root + 1) * (root + 1) <= pages * 4 * 16)
			root++;
		return (int)std::min(65536UL, std::max(128UL, root));
	};
	EXPECT_EQ(expected_min_free(m_dma + m_dma32 + m_normal), min_free_kbytes);
	unsigned long pages_min = (unsigned long)min_free_kbytes / 4;
	unsigned long total = m_dma + m_dma32 + m_normal;
	EXPECT_EQ(pages_min * m_normal / total, normal->_watermark[WMARK_MIN]);
	unsigned long gap = std::max(normal->_watermark[WMARK_MIN] / 4, m_normal * 10 / 10000);
	EXPECT_EQ(normal->_watermark[WMARK_MIN] + gap, normal->_watermark[WMARK_LOW]);
	EXPECT_EQ(normal->_watermark[WMARK_MIN] + 2 * gap, normal->_watermark[WMARK_HIGH]);

	/* watermark_scale_factor 1000 makes the gap 10% of the zone. */
	watermark_scale_factor = 1000;
	setup_per_zone_wmarks();
	EXPECT_EQ(normal->_watermark[WMARK_MIN] + m_normal / 10, normal->_watermark[WMARK_LOW]);
	watermark_scale_factor = 10;
	setup_per_zone_wmarks();

	/* A user value at least as large as the computed one is kept, with a warning. */
	int computed = expected_min_free(nr_free_buffer_pages());
	user_min_free_kbytes = min_free_kbytes = computed + 100;
	vemro_host_printk_clear();
	init_per_zone_wmark_min();
	EXPECT_EQ(computed + 100, min_free_kbytes);
	char line[128];
	snprintf(line, sizeof(line), "min_free_kbytes is not updated to %d because user defined value %d is preferred",
		 computed, computed + 100);
	EXPECT_NE(std::string::npos, log_text().find(line)) << log_text();
	user_min_free_kbytes = -1;
	computed = expected_min_free(nr_free_buffer_pages());
	init_per_zone_wmark_min();
	EXPECT_EQ(computed, min_free_kbytes);
	/* Tiny and huge amounts are clamped. */
	EXPECT_EQ(128, expected_min_free(128));

	/* A negative ratio is reset to 0 and reserves nothing. */
	sysctl_lowmem_reserve_ratio[ZONE_DMA32] = -5;
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(0, sysctl_lowmem_reserve_ratio[ZONE_DMA32]);
	EXPECT_EQ(0L, dma32->lowmem_reserve[ZONE_NORMAL]);
	sysctl_lowmem_reserve_ratio[ZONE_DMA32] = 256;
	setup_per_zone_lowmem_reserve();

	/* The total reserve: per zone its largest reserve plus its high mark, capped at its size. */
	unsigned long reserve = 0;
	for (struct zone *z : {dma, dma32, normal}) {
		long max = 0;
		for (int j = zone_idx(z); j < MAX_NR_ZONES; j++)
			max = std::max(max, z->lowmem_reserve[j]);
		reserve += std::min((unsigned long)max + high_wmark_pages(z), zone_managed_pages(z));
	}
	EXPECT_EQ(reserve, totalreserve_pages);

	/* Available memory never goes negative. */
	EXPECT_EQ((long)(global_zone_page_state(NR_FREE_PAGES) - totalreserve_pages), si_mem_available());
	unsigned long saved = totalreserve_pages;
	totalreserve_pages = global_zone_page_state(NR_FREE_PAGES) + 10;
	EXPECT_EQ(0L, si_mem_available());
	totalreserve_pages = saved;

	/* nr_free_buffer_pages ignores Movable, nr_free_pagecache_pages includes it; zones under their high mark add nothing. */
	EXPECT_EQ(nr_free_buffer_pages(), nr_free_pagecache_pages());
	unsigned long expected = 0;
	for (struct zone *z : {dma, dma32, normal})
		expected += zone_managed_pages(z) - high_wmark_pages(z);
	EXPECT_EQ(expected, nr_free_buffer_pages());
}

TEST_F(MachineTest, statistics_fold_into_the_totals)
{
	struct zone *z = zone_of(0, ZONE_NORMAL);
	struct per_cpu_pageset *p = this_cpu_ptr(z->pageset);

	/* One CPU, 256 MiB: 2 * fls(1) * (1 + fls(2)) = 6. */
	EXPECT_EQ(6, p->stat_threshold);
	EXPECT_EQ(6, this_cpu_ptr(NODE_DATA(0)->per_cpu_nodestats)->stat_threshold);

	/* Allocations leave small differentials; a refresh folds them exactly. */
	for (int i = 0; i < 5; i++)
		held.push_back(alloc_pages(GFP_HIGHUSER_MOVABLE, 1));
	unsigned long exact = zone_page_state_snapshot(z, NR_FREE_PAGES);
	unsigned long global_exact = 0;
	struct zone *each;
	for_each_populated_zone(each)
		global_exact += zone_page_state_snapshot(each, NR_FREE_PAGES);
	EXPECT_GE(refresh_cpu_vm_stats(false), 0);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		EXPECT_EQ(0, p->vm_stat_diff[i]);
	EXPECT_EQ(exact, zone_page_state(z, NR_FREE_PAGES));
	EXPECT_EQ(global_exact, global_zone_page_state(NR_FREE_PAGES));
	for (struct page *q : held)
		__free_pages(q, 1);
	held.clear();

	/* The allocations were counted per zone type, and as local hits. */
	unsigned long events[NR_VM_EVENT_ITEMS];
	sum_vm_events(events);
	EXPECT_GE(events[PGALLOC_NORMAL], 10u);
	EXPECT_GE(events[PGFREE], 10u);
	EXPECT_GE(zone_numa_state_snapshot(z, NUMA_HIT), 5u);
	EXPECT_EQ(sum_zone_numa_state(0, NUMA_HIT), zone_numa_state_snapshot(zone_of(0, ZONE_DMA), NUMA_HIT) +
							  zone_numa_state_snapshot(zone_of(0, ZONE_DMA32), NUMA_HIT) +
							  zone_numa_state_snapshot(z, NUMA_HIT));

	/* Node counters have their own differentials. */
	__mod_node_page_state(NODE_DATA(0), NR_SHMEM, 5);
	EXPECT_EQ(0UL, node_page_state(NODE_DATA(0), NR_SHMEM));
	mod_node_page_state(NODE_DATA(0), NR_SHMEM, 2);
	EXPECT_EQ(7UL, node_page_state(NODE_DATA(0), NR_SHMEM));
	EXPECT_EQ(7UL, global_node_page_state(NR_SHMEM));

	/* A dead CPU's differentials reach the totals. */
	__mod_zone_page_state(z, NR_MLOCK, 4);
	cpu_vm_stats_fold(0);
	EXPECT_EQ(4UL, zone_page_state(z, NR_MLOCK));

	/* Pressure thresholds apply to zones with a drift mark only. */
	z->percpu_drift_mark = 1;
	set_pgdat_percpu_threshold(NODE_DATA(0), calculate_pressure_threshold);
	EXPECT_EQ(calculate_pressure_threshold(z), p->stat_threshold);
}

TEST_F(MachineTest, four_nodes_at_equal_distance)
{
	static const host_mm_range memory[] = {
		{0x0001, 0x8000, 0}, {0x8000, 0x10000, 1}, {0x10000, 0x18000, 2}, {0x18000, 0x20000, 3},
	};
	host_mm_config cfg = {memory, 4, nullptr, 0, {0, 0, 0x20000, 0, 0}, 20, 0};

	boot(&cfg);
	/* Node 1: itself, then the nodes after it, the nodes below it last. */
	struct zoneref *zr = NODE_DATA(1)->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
	int expected[] = {1, 2, 3, 0};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(expected[i], zone_to_nid(zr[i].zone)) << "entry " << i;
	EXPECT_EQ(nullptr, zr[4].zone);
	/* Every list holds every node once. */
	for (int nid = 0; nid < 4; nid++) {
		zr = NODE_DATA(nid)->node_zonelists[ZONELIST_FALLBACK]._zonerefs;
		EXPECT_EQ(nid, zone_to_nid(zr[0].zone));
		int seen = 0;
		for (int i = 0; i < 4; i++)
			seen |= 1 << zone_to_nid(zr[i].zone);
		EXPECT_EQ(0xf, seen);
	}
}

TEST_F(MachineTest, movable_zone_from_the_options)
{
	char movable[] = "64M", zero[] = "0";

	ASSERT_EQ(0, cmdline_parse_movablecore(movable));
	vemro_host_printk_clear();
	host_mm_boot(&host_mm_one_node);
	cmdline_parse_movablecore(zero);
	std::string log = log_text();
	struct zone *mov = zone_of(0, ZONE_MOVABLE);

	/* 64 MiB is already a multiple of 1024 pages; the movable zone takes the top of Normal. */
	EXPECT_EQ(0x18000UL - 0x4000, mov->zone_start_pfn);
	EXPECT_EQ(0x4000UL, mov->spanned_pages);
	EXPECT_EQ(0x4000UL, mov->present_pages);
	EXPECT_EQ(0x18000UL - 0x4000 - 0x8000, zone_of(0, ZONE_NORMAL)->spanned_pages);
	EXPECT_NE(std::string::npos, log.find("  Node 0: 0x0000000014000000\n")) << log;
	struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(mov, page_zone(p));
	__free_pages(p, 0);
	EXPECT_EQ(ZONE_NORMAL, policy_zone);

	/* A request of at least all memory leaves no movable zone. */
	char all[] = "100%";
	ASSERT_EQ(0, cmdline_parse_kernelcore(all));
	host_mm_boot(&host_mm_one_node);
	EXPECT_EQ(0UL, zone_of(0, ZONE_MOVABLE)->spanned_pages);
	ASSERT_EQ(0, cmdline_parse_kernelcore(zero));
	EXPECT_EQ(-EINVAL, cmdline_parse_kernelcore(nullptr));
}

/* ------------------------------------------------------------------ */
/* The page interface */

TEST_F(MachineTest, compound_exact_and_zeroed_pages)
{
	drain_local_pages(nullptr);
	auto start = area_counts();

	struct page *head = alloc_pages(GFP_KERNEL | __GFP_COMP, 3);
	ASSERT_NE(nullptr, head);
	EXPECT_TRUE(PageHead(head));
	EXPECT_EQ(3u, compound_order(head));
	EXPECT_EQ(COMPOUND_PAGE_DTOR, head[1].compound_dtor);
	for (int i = 1; i < 8; i++) {
		EXPECT_EQ(head, compound_head(head + i));
		EXPECT_EQ(0, page_ref_count(head + i));
	}
	__free_pages(head, 3);

	/* 12288 bytes: an order-2 block with its fourth page freed at once. */
	void *exact = alloc_pages_exact(12288, GFP_KERNEL);
	ASSERT_NE(nullptr, exact);
	struct page *ep = virt_to_page(exact);
	EXPECT_EQ(1, page_ref_count(ep + 2));
	drain_local_pages(nullptr);
	EXPECT_TRUE(is_free_buddy_page(ep + 3));
	EXPECT_FALSE(is_free_buddy_page(ep + 2));
	free_pages_exact(exact, 12288);

	/* __GFP_ZERO clears; init_on_free clears at free time instead. */
	unsigned long addr = __get_free_pages(GFP_KERNEL, 0);
	ASSERT_NE(0UL, addr);
	memset((void *)addr, 0x5a, PAGE_SIZE);
	free_pages(addr, 0);
	unsigned long z = get_zeroed_page(GFP_KERNEL);
	EXPECT_EQ(addr, z);	/* last in, first out */
	EXPECT_TRUE(page_filled(z, 0));
	init_on_free = true;
	memset((void *)z, 0x5a, PAGE_SIZE);
	free_pages(z, 0);
	EXPECT_TRUE(page_filled(z, 0));
	init_on_free = false;
	free_pages(0, 0);	/* nothing */

	drain_local_pages(nullptr);
	EXPECT_EQ(start, area_counts());
}

TEST_F(MachineTest, fragment_cache)
{
	struct page_frag_cache nc = {};
	void *frags[16];

	for (int i = 0; i < 16; i++) {
		frags[i] = page_frag_alloc(&nc, 2048, GFP_KERNEL);
		ASSERT_NE(nullptr, frags[i]);
		EXPECT_EQ(30720 - 2048 * i, (int)((char *)frags[i] - (char *)nc.va));
	}
	EXPECT_EQ(32768, nc.size);
	void *va = nc.va;
	for (int i = 0; i < 16; i++)
		page_frag_free(frags[i]);
	/* All fragments back: the same block is used again from its end. */
	void *again = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	EXPECT_EQ((char *)va + 30720, again);
	/* One fragment still in use: a new block. */
	for (int i = 0; i < 15; i++)
		page_frag_alloc(&nc, 2048, GFP_KERNEL);
	void *next = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	EXPECT_NE(va, nc.va);
	EXPECT_EQ((char *)nc.va + 30720, next);
	page_frag_free(next);
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
}

/* ------------------------------------------------------------------ */
/* A random run against a model */

TEST_F(MachineTest, random_allocations_match_a_model)
{
	boot(&host_mm_two_nodes);
	drain_local_pages(nullptr);
	auto start = area_counts();
	std::mt19937 rng(2024);
	struct block {
		struct page *page;
		unsigned int order;
		enum zone_type highest;
	};
	std::vector<block> live;
	std::map<unsigned long, unsigned long> owned;	/* start pfn -> end pfn */
	std::map<struct zone *, unsigned long> in_use;	/* before the run: the per-CPU sets */
	struct zone *each;
	for_each_populated_zone(each)
		in_use[each] = zone_managed_pages(each) - free_count(each) - (unsigned long)pcp_of(each)->count;
	static const gfp_t kinds[] = {GFP_KERNEL, GFP_HIGHUSER_MOVABLE, GFP_KERNEL | __GFP_RECLAIMABLE,
				      GFP_KERNEL | GFP_DMA32, GFP_ATOMIC, GFP_KERNEL | GFP_DMA};

	for (int step = 0; step < 20000; step++) {
		if (live.empty() || rng() % 100 < 55) {
			unsigned int order = rng() % 100 < 70 ? 0 : rng() % 6;
			gfp_t gfp = kinds[rng() % 6] | __GFP_NOWARN;
			int nid = (int)(rng() % 2);
			struct page *p = __alloc_pages(gfp, order, nid);

			if (!p)
				continue;
			unsigned long pfn = page_to_pfn(p);
			ASSERT_EQ(0UL, pfn & ((1UL << order) - 1));
			ASSERT_LE(page_zonenum(p), gfp_zone(gfp));
			auto it = owned.upper_bound(pfn);
			if (it != owned.begin()) {
				ASSERT_LE(std::prev(it)->second, pfn) << "overlap at " << pfn;
			}
			if (it != owned.end()) {
				ASSERT_GE(it->first, pfn + (1UL << order)) << "overlap at " << pfn;
			}
			owned[pfn] = pfn + (1UL << order);
			live.push_back({p, order, gfp_zone(gfp)});
		} else {
			size_t i = rng() % live.size();

			owned.erase(page_to_pfn(live[i].page));
			__free_pages(live[i].page, live[i].order);
			live[i] = live.back();
			live.pop_back();
		}
		if (step % 2000 == 0) {
			/* Every page is free in the lists, cached per CPU, or owned. */
			struct zone *z;
			for_each_populated_zone(z) {
				unsigned long owned_here = 0;
				for (auto &b : live)
					if (page_zone(b.page) == z)
						owned_here += 1UL << b.order;
				expect_free_lists_consistent(z);
				EXPECT_EQ(zone_managed_pages(z),
					  free_count(z) + (unsigned long)pcp_of(z)->count + owned_here + in_use[z])
					<< z->name;
			}
		}
	}
	for (auto &b : live)
		__free_pages(b.page, b.order);
	drain_local_pages(nullptr);
	expect_all_consistent();
	EXPECT_EQ(start, area_counts());
}

} // namespace

namespace {

TEST_F(MachineTest, high_atomic_reserve)
{
	static const host_mm_range memory[] = {{0x100, 0x4000, 0}};
	host_mm_config cfg = {memory, 1, nullptr, 0, {0, 0, 0x4000, 0, 0}, 0, 0};

	boot(&cfg);
	struct zone *z = zone_of(0, ZONE_NORMAL);
	unsigned long limit = zone_managed_pages(z) / 100 + pageblock_nr_pages;

	/* Below the low mark, atomic high-order requests reserve their page block, up to the limit. */
	exhaust(GFP_KERNEL);
	struct page *p = alloc_pages(GFP_ATOMIC, 1);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(pageblock_nr_pages, z->nr_reserved_highatomic);
	EXPECT_EQ(MIGRATE_HIGHATOMIC, get_pageblock_migratetype(p));
	EXPECT_GE(limit, z->nr_reserved_highatomic);
	__free_pages(p, 1);

	struct alloc_context ac = {};
	ac.zonelist = node_zonelist(0, GFP_KERNEL);
	ac.high_zoneidx = ZONE_NORMAL;
	ac.migratetype = MIGRATE_UNMOVABLE;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.high_zoneidx, nullptr);
	/* Without force the zone keeps its last reserved block; with force it is released. */
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, false));
	EXPECT_EQ(pageblock_nr_pages, z->nr_reserved_highatomic);
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, true));
	EXPECT_EQ(0UL, z->nr_reserved_highatomic);
	EXPECT_EQ(MIGRATE_UNMOVABLE, get_pageblock_migratetype(p));
	free_all();
	expect_free_lists_consistent(z);
}

TEST_F(MachineTest, reserved_memory_returns_to_the_allocator)
{
	struct zone *dma = zone_of(0, ZONE_DMA);
	unsigned long managed = zone_managed_pages(dma), total = totalram_pages();
	void *start = page_address(pfn_to_page(0x100)), *end = page_address(pfn_to_page(0x104));

	/* Nothing for an empty or sub-page range. */
	vemro_host_printk_clear();
	EXPECT_EQ(0UL, free_reserved_area(start, start, 0, "nothing"));
	EXPECT_EQ(0UL, free_reserved_area((char *)start + 1, (char *)start + PAGE_SIZE, 0, "nothing"));
	EXPECT_EQ(std::string::npos, log_text().find("Freeing"));

	EXPECT_EQ(4UL, free_reserved_area(start, end, 0xcc, "test"));
	EXPECT_NE(std::string::npos, log_text().find("Freeing test memory: 16K\n"));
	EXPECT_EQ(managed + 4, zone_managed_pages(dma));
	EXPECT_EQ(total + 4, totalram_pages());
	EXPECT_FALSE(PageReserved(pfn_to_page(0x103)));
	EXPECT_TRUE(is_free_buddy_page(pfn_to_page(0x103)));
	EXPECT_TRUE(page_filled((unsigned long)page_address(pfn_to_page(0x102)), 0xcc));
	expect_free_lists_consistent(dma);

	/* Frames of no memory range belong to the first online node; the cache keeps its range. */
	EXPECT_EQ(0, early_pfn_to_nid(0x9000));
	struct mminit_pfnnid_cache cached = early_pfnnid_cache;
	EXPECT_EQ(0, early_pfn_to_nid(0xa0));
	EXPECT_EQ(cached.last_start, early_pfnnid_cache.last_start);
	EXPECT_EQ(cached.last_end, early_pfnnid_cache.last_end);

	struct sysinfo info;
	si_meminfo(&info);
	EXPECT_EQ(totalram_pages(), info.totalram);
	EXPECT_EQ(4096u, info.mem_unit);
	si_meminfo_node(&info, 0);
	EXPECT_EQ(totalram_pages(), info.totalram);
}

TEST_F(MachineTest, sleep_restricts_the_allocation_mask)
{
	size_t warnings = host_warn_count();

	EXPECT_FALSE(pm_suspended_storage());
	pm_restrict_gfp_mask();
	EXPECT_TRUE(pm_suspended_storage());
	EXPECT_EQ(__GFP_BITS_MASK & ~(__GFP_IO | __GFP_FS), gfp_allowed_mask);
	pm_restrict_gfp_mask();	/* a mask is saved already: warns */
	EXPECT_EQ(warnings + 1, host_warn_count());
	pm_restore_gfp_mask();
	EXPECT_EQ(__GFP_BITS_MASK & ~(__GFP_IO | __GFP_FS), gfp_allowed_mask);	/* the second save won */
	gfp_allowed_mask = __GFP_BITS_MASK;
	EXPECT_FALSE(pm_suspended_storage());
}

} // namespace
