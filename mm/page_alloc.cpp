/*
 * The buddy page allocator: free lists per zone, order and migrate type,
 * per-CPU caches of single pages, watermark checks, the allocation entry
 * with its slow path, and the page allocation interface.
 *
 * Locks: a zone's `lock` (interrupts off) guards its free lists, page-block
 * type changes and the high-atomic count; a CPU's page sets are touched
 * only by that CPU with interrupts off.
 */
#include <vemro/mm.h>
#include <vemro/mmdebug.h>
#include <vemro/vmstat.h>
#include <vemro/percpu.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/panic.h>
#include <vemro/preempt.h>
#include <vemro/ratelimit.h>
#include <vemro/semaphore.h>
#include <vemro/init.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/compaction.h>
#include <vemro/oom.h>
#include <vemro/swap.h>
#include <vemro/writeback.h>
#include <vemro/backing-dev.h>
#include <vemro/sched.h>
#include "internal.h"

gfp_t gfp_allowed_mask __read_mostly = GFP_BOOT_MASK;
atomic_long_t _totalram_pages __read_mostly;
unsigned long totalreserve_pages __read_mostly;
unsigned long totalcma_pages __read_mostly;
int percpu_pagelist_fraction;
int page_group_by_mobility_disabled __read_mostly;
bool init_on_alloc;
bool init_on_free;
/* Descriptors are never deferred: every one is initialised at boot. */
bool deferred_pages;

static DEFINE_SEMAPHORE(pcp_batch_high_lock);
static gfp_t saved_gfp_mask;

const char *const zone_names[MAX_NR_ZONES] = {"DMA", "DMA32", "Normal", "Movable", "Device"};
const char *const migratetype_names[MIGRATE_TYPES] = {"Unmovable", "Movable", "Reclaimable",
						      "HighAtomic", "Isolate"};

compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS] = {
	nullptr,
	free_compound_page,
	nullptr,	/* huge pages: not built */
	nullptr,	/* transparent huge pages: not built */
};

/* Set up for every possible CPU with high 0 and batch 1: frees go straight to the buddy lists. */
DEFINE_PER_CPU(struct per_cpu_pageset, boot_pageset);

/* Marks the tail pages of a compound page. */
#define TAIL_MAPPING ((struct address_space *)0xdead000000000400UL)

/* ------------------------------------------------------------------ */
/* Page-block flags */

static inline unsigned long *get_pageblock_bitmap(unsigned long pfn)
{
	return section_to_usemap(__pfn_to_section(pfn));
}

static inline unsigned long pfn_to_bitidx(unsigned long pfn)
{
	pfn &= PAGES_PER_SECTION - 1;
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

/* A block's four bits are numbered from the most significant end of their word. */
unsigned long get_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long end_bitidx,
				      unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word_bitidx = bitidx / BITS_PER_LONG;
	unsigned long word;

	bitidx &= BITS_PER_LONG - 1;
	word = READ_ONCE(bitmap[word_bitidx]);
	bitidx += end_bitidx;
	return (word >> (BITS_PER_LONG - bitidx - 1)) & mask;
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn,
			     unsigned long end_bitidx, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word_bitidx = bitidx / BITS_PER_LONG;
	unsigned long word;

	bitidx &= BITS_PER_LONG - 1;
	bitidx += end_bitidx;
	mask <<= BITS_PER_LONG - bitidx - 1;
	flags <<= BITS_PER_LONG - bitidx - 1;

	/* Writers of neighbouring blocks in the same word must lose nothing. */
	word = READ_ONCE(bitmap[word_bitidx]);
	while (!__atomic_compare_exchange_n(&bitmap[word_bitidx], &word, (word & ~mask) | flags, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, page_to_pfn(page), PB_migrate_end,
				MIGRATETYPE_MASK);
}

/* ------------------------------------------------------------------ */
/* Free-list primitives (zone lock held) */

static inline void set_page_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

static inline bool free_area_empty(struct free_area *area, int migratetype)
{
	return list_empty(&area->free_list[migratetype]);
}

static inline void add_to_free_area(struct page *page, struct free_area *area, int migratetype)
{
	list_add(&page->lru, &area->free_list[migratetype]);
	area->nr_free++;
}

static inline void add_to_free_area_tail(struct page *page, struct free_area *area, int migratetype)
{
	list_add_tail(&page->lru, &area->free_list[migratetype]);
	area->nr_free++;
}

static inline void move_to_free_area(struct page *page, struct free_area *area, int migratetype)
{
	list_move(&page->lru, &area->free_list[migratetype]);
}

static inline void del_page_from_free_area(struct page *page, struct free_area *area)
{
	list_del(&page->lru);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	area->nr_free--;
}

static inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	return list_first_entry_or_null(&area->free_list[migratetype], struct page, lru);
}

static inline bool has_isolate_pageblock(struct zone *zone) __requires(zone->lock)
{
	return zone->nr_isolate_pageblock != 0;
}

/* @buddy heads a free block of @order in the same zone as @page. */
static inline bool page_is_buddy(struct page *page, struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || page_order(buddy) != order)
		return false;
	return page_zone_id(page) == page_zone_id(buddy);
}

/* ------------------------------------------------------------------ */
/* Bad pages */

void bad_page(struct page *page, const char *reason, unsigned long bad_flags)
{
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	/* At most 60 reports a minute; the rest are counted and summed up later. */
	if (nr_shown == 60) {
		if ((long)(jiffies - resume) < 0) {
			nr_unshown++;
			goto out;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * 250;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	__dump_page(page, reason);
	bad_flags &= page->flags;
	if (bad_flags) {
		char names[256];

		format_flag_names(names, sizeof(names), bad_flags, pageflag_names);
		pr_alert("bad because of flags: %#lx(%s)\n", bad_flags, names);
	}
out:
	/* A leftover buddy mark could corrupt the free lists. */
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

static inline bool page_expected_state(struct page *page, unsigned long check_flags)
{
	if (unlikely(atomic_read(&page->_mapcount) != -1))
		return false;
	if (unlikely((unsigned long)page->mapping | (unsigned long)page_ref_count(page) |
		     (unsigned long)page->mem_cgroup | (page->flags & check_flags)))
		return false;
	return true;
}

/* The reason the free and the hand-out checks share: the last of these that applies. */
static const char *page_bad_reason_common(struct page *page)
{
	const char *bad_reason = nullptr;

	if (unlikely(atomic_read(&page->_mapcount) != -1))
		bad_reason = "nonzero mapcount";
	if (unlikely(page->mapping))
		bad_reason = "non-NULL mapping";
	if (unlikely(page_ref_count(page) != 0))
		bad_reason = "nonzero _refcount";
	return bad_reason;
}

static void free_pages_check_bad(struct page *page)
{
	const char *bad_reason = page_bad_reason_common(page);
	unsigned long bad_flags = 0;

	if (unlikely(page->flags & PAGE_FLAGS_CHECK_AT_FREE)) {
		bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
		bad_flags = PAGE_FLAGS_CHECK_AT_FREE;
	}
	if (unlikely(page->mem_cgroup))
		bad_reason = "page still charged to cgroup";
	bad_page(page, bad_reason, bad_flags);
}

/* Nonzero when the page may not be freed (it was reported). */
static inline int free_pages_check(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return 0;
	free_pages_check_bad(page);
	return 1;
}

static void check_new_page_bad(struct page *page)
{
	const char *bad_reason = page_bad_reason_common(page);
	unsigned long bad_flags = 0;

	if (unlikely(PageHWPoison(page))) {
		/* A poisoned page is dropped silently. */
		page_mapcount_reset(page);
		return;
	}
	if (unlikely(page->flags & PAGE_FLAGS_CHECK_AT_PREP)) {
		bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag set";
		bad_flags = PAGE_FLAGS_CHECK_AT_PREP;
	}
	if (unlikely(page->mem_cgroup))
		bad_reason = "page still charged to cgroup";
	bad_page(page, bad_reason, bad_flags);
}

/* Nonzero when the page must not be handed out (it was reported or is poisoned). */
static inline int check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP | (1UL << PG_hwpoison))))
		return 0;
	check_new_page_bad(page);
	return 1;
}

static inline bool check_new_pages(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(page + i)))
			return true;
	return false;
}

/* ------------------------------------------------------------------ */
/* Freeing */

static inline bool want_init_on_free(void)
{
	return init_on_free && !page_poisoning_enabled();
}

static inline bool want_init_on_alloc(gfp_t flags)
{
	if (init_on_alloc && !page_poisoning_enabled())
		return true;
	return flags & __GFP_ZERO;
}

static void kernel_init_free_pages(struct page *page, int numpages)
{
	for (int i = 0; i < numpages; i++)
		memset(page_address(page + i), 0, PAGE_SIZE);
}

/*
 * The checks and clean-up of a block being freed. With @check_free the
 * first page is checked too; the per-CPU path checks it when the page
 * leaves its list. False: a page is bad, and nothing of the block is freed.
 */
static bool free_pages_prepare(struct page *page, unsigned int order, bool check_free)
{
	int bad = 0;

	if (unlikely(order)) {
		bool compound = PageCompound(page);

		if (compound)
			ClearPageDoubleMap(&page[1]);
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound) {
				page[i].mapping = nullptr;
				clear_compound_head(&page[i]);
			}
			if (unlikely(free_pages_check(page + i))) {
				bad++;
				continue;
			}
			page[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS)
		page->mapping = nullptr;
	if (check_free)
		bad += free_pages_check(page);
	if (bad)
		return false;

	page_cpupid_reset_last(page);
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (want_init_on_free())
		kernel_init_free_pages(page, 1 << order);
	kernel_poison_pages(page, 1 << order, 0);
	return true;
}

/*
 * Merge a block into the buddy lists. Low orders merge only within their
 * page block; at the page-block order merging continues unless exactly
 * one of the two page blocks is isolated.
 */
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype)
{
	unsigned long combined_pfn, buddy_pfn;
	struct page *buddy;
	unsigned int max_order = pageblock_order;

	VM_BUG_ON(!zone_is_initialized(zone));
	VM_BUG_ON_PAGE(page->flags & PAGE_FLAGS_CHECK_AT_PREP, page);
	VM_BUG_ON(pfn & ((1UL << order) - 1));

	if (likely(!is_migrate_isolate(migratetype)))
		__mod_zone_freepage_state(zone, 1 << order, migratetype);

continue_merging:
	while (order < max_order) {
		buddy_pfn = __find_buddy_pfn(pfn, order);
		buddy = page + (buddy_pfn - pfn);
		if (!page_is_buddy(page, buddy, order))
			goto done_merging;
		del_page_from_free_area(buddy, &zone->free_area[order]);
		combined_pfn = buddy_pfn & pfn;
		page = page + (combined_pfn - pfn);
		pfn = combined_pfn;
		order++;
	}
	if (max_order < MAX_ORDER - 1) {
		/* Isolated and ordinary page blocks never merge. */
		if (unlikely(has_isolate_pageblock(zone))) {
			int buddy_mt;

			buddy_pfn = __find_buddy_pfn(pfn, order);
			buddy = page + (buddy_pfn - pfn);
			buddy_mt = get_pageblock_migratetype(buddy);
			if (migratetype != buddy_mt &&
			    (is_migrate_isolate(migratetype) || is_migrate_isolate(buddy_mt)))
				goto done_merging;
		}
		max_order = MAX_ORDER - 1;
		goto continue_merging;
	}

done_merging:
	set_page_order(page, order);

	/*
	 * A block whose buddy one order up is free will likely merge soon:
	 * put it at the tail so that allocations from the head leave it.
	 */
	if (order < MAX_ORDER - 2) {
		struct page *higher_page, *higher_buddy;

		buddy_pfn = __find_buddy_pfn(pfn, order);
		combined_pfn = buddy_pfn & pfn;
		higher_page = page + (combined_pfn - pfn);
		buddy_pfn = __find_buddy_pfn(combined_pfn, order + 1);
		higher_buddy = higher_page + (buddy_pfn - combined_pfn);
		if (page_is_buddy(higher_page, higher_buddy, order + 1)) {
			add_to_free_area_tail(page, &zone->free_area[order], migratetype);
			return;
		}
	}
	add_to_free_area(page, &zone->free_area[order], migratetype);
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order,
		   int migratetype)
{
	spin_guard guard(&zone->lock);
	if (unlikely(has_isolate_pageblock(zone) || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype);
}

void __free_pages_ok(struct page *page, unsigned int order)
{
	unsigned long flags;
	unsigned long pfn = page_to_pfn(page);
	int migratetype;

	if (!free_pages_prepare(page, order, true))
		return;
	migratetype = get_pfnblock_migratetype(page, pfn);
	local_irq_save(flags);
	__count_vm_events(PGFREE, 1L << order);
	free_one_page(page_zone(page), page, pfn, order, migratetype);
	local_irq_restore(flags);
}

void free_compound_page(struct page *page)
{
	__free_pages_ok(page, compound_order(page));
}

void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned int nr_pages = 1u << order;
	struct page *p = page;

	__builtin_prefetch(p, 1);
	for (unsigned int loop = 0; loop < nr_pages - 1; loop++, p++) {
		__builtin_prefetch(p + 1, 1);
		__ClearPageReserved(p);
		set_page_count(p, 0);
	}
	__ClearPageReserved(p);
	set_page_count(p, 0);

	atomic_long_add(nr_pages, &page_zone(page)->managed_pages);
	init_page_count(page);
	__free_pages(page, order);
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	if (early_page_uninitialised(pfn))
		return;
	__free_pages_core(page, order);
}

/* Move the free blocks of [start_page, end_page] to @migratetype's lists. */
static int move_freepages(struct zone *zone, struct page *start_page, struct page *end_page,
			  int migratetype, int *num_movable) __requires(zone->lock)
{
	struct page *page;
	int pages_moved = 0;

	for (page = start_page; page <= end_page;) {
		if (!PageBuddy(page)) {
			if (num_movable && (PageLRU(compound_head(page)) || __PageMovable(page)))
				(*num_movable)++;
			page++;
			continue;
		}
		unsigned int order = page_order(page);
		move_to_free_area(page, &zone->free_area[order], migratetype);
		page += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	unsigned long start_pfn, end_pfn;
	struct page *start_page, *end_page;

	if (num_movable)
		*num_movable = 0;

	start_pfn = page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	start_page = pfn_to_page(start_pfn);
	end_page = start_page + pageblock_nr_pages - 1;
	end_pfn = start_pfn + pageblock_nr_pages - 1;

	/* A zone may start or end in the middle of a page block. */
	if (!zone_spans_pfn(zone, start_pfn))
		start_page = page;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	return move_freepages(zone, start_page, end_page, migratetype, num_movable);
}

/* Take one free block out for compaction or isolation; the zone lock is held. */
int __isolate_free_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt;

	lockdep_assert_held(&zone->lock);

	BUG_ON(!PageBuddy(page));
	mt = get_pageblock_migratetype(page);
	if (!is_migrate_isolate(mt)) {
		unsigned long watermark = zone->_watermark[WMARK_MIN] + (1UL << order);

		if (!zone_watermark_ok(zone, 0, watermark, 0, ALLOCF_CMA))
			return 0;
		__mod_zone_freepage_state(zone, -(1 << order), mt);
	}
	del_page_from_free_area(page, &zone->free_area[order]);

	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;

		for (; page < endpage; page += pageblock_nr_pages) {
			int pmt = get_pageblock_migratetype(page);

			if (!is_migrate_isolate(pmt) && pmt != MIGRATE_HIGHATOMIC)
				set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

/* The head of the free block holding @page, or null. */
static struct page *free_block_head(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);

	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		struct page *head = page - (pfn & ((1UL << order) - 1));

		if (PageBuddy(head) && page_order(head) >= order)
			return head;
	}
	return nullptr;
}

bool is_free_buddy_page(struct page *page)
{
	struct zone *zone = page_zone(page);
	spin_irqsave_guard guard(&zone->lock);

	return free_block_head(page) != nullptr;
}

bool set_hwpoison_free_buddy_page(struct page *page)
{
	struct zone *zone = page_zone(page);
	spin_irqsave_guard guard(&zone->lock);

	return free_block_head(page) && !TestSetPageHWPoison(page);
}

/* ------------------------------------------------------------------ */
/* Per-CPU page lists */

/*
 * The first page is checked here too: the preparation clears the flags
 * the check looks for, so a check left to the drain would miss them.
 */
static inline bool free_pcp_prepare(struct page *page)
{
	return free_pages_prepare(page, 0, true);
}

/* Return @count pages of a CPU's set to the buddy lists; interrupts are off. */
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp)
{
	int migratetype = 0;
	int batch_free = 0;
	int prefetch_nr = 0;
	bool isolated_pageblocks;
	struct page *page;
	LIST_HEAD(head);

	/* More than the set holds would search empty lists for ever. */
	count = min(pcp->count, count);

	while (count > 0) {
		struct list_head *list;

		/* Take from the lists in turn, the fuller ones longer. */
		do {
			batch_free++;
			if (++migratetype == MIGRATE_PCPTYPES)
				migratetype = 0;
			list = &pcp->lists[migratetype];
		} while (list_empty(list));

		/* Only one list holds pages: take them all from it. */
		if (batch_free == MIGRATE_PCPTYPES)
			batch_free = count;

		do {
			page = list_last_entry(list, struct page, lru);
			list_del(&page->lru);
			pcp->count--;
			if (free_pages_check(page))
				continue;	/* reported and leaked, still counted */
			list_add_tail(&page->lru, &head);
			if (prefetch_nr++ < pcp->batch)
				__builtin_prefetch(pfn_to_page(__find_buddy_pfn(page_to_pfn(page), 0)));
		} while (--count && --batch_free && !list_empty(list));
	}

	spin_guard guard(&zone->lock);
	isolated_pageblocks = has_isolate_pageblock(zone);
	for (struct list_head *pos = head.next, *next; pos != &head; pos = next) {
		int mt;

		next = pos->next;
		page = list_entry(pos, struct page, lru);
		mt = get_pcppage_migratetype(page);

		if (unlikely(isolated_pageblocks))
			mt = get_pageblock_migratetype(page);
		__free_one_page(page, page_to_pfn(page), zone, 0, mt);
	}
}

static bool free_unref_page_prepare(struct page *page, unsigned long pfn)
{
	if (!free_pcp_prepare(page))
		return false;
	set_pcppage_migratetype(page, get_pfnblock_migratetype(page, pfn));
	return true;
}

static void free_unref_page_commit(struct page *page, unsigned long pfn)
{
	struct zone *zone = page_zone(page);
	struct per_cpu_pages *pcp;
	int migratetype = get_pcppage_migratetype(page);

	__count_vm_event(PGFREE);

	/* Isolated pages stay off the per-CPU lists; high-atomic ones join the movable list. */
	if (migratetype >= MIGRATE_PCPTYPES) {
		if (unlikely(is_migrate_isolate(migratetype))) {
			free_one_page(zone, page, pfn, 0, migratetype);
			return;
		}
		migratetype = MIGRATE_MOVABLE;
	}

	pcp = &this_cpu_ptr(zone->pageset)->pcp;
	list_add(&page->lru, &pcp->lists[migratetype]);
	pcp->count++;
	if (pcp->count >= pcp->high)
		free_pcppages_bulk(zone, READ_ONCE(pcp->batch), pcp);
}

void free_unref_page(struct page *page)
{
	unsigned long flags;
	unsigned long pfn = page_to_pfn(page);

	if (!free_unref_page_prepare(page, pfn))
		return;
	local_irq_save(flags);
	free_unref_page_commit(page, pfn);
	local_irq_restore(flags);
}

void free_unref_page_list(struct list_head *list)
{
	struct list_head *pos, *next;
	unsigned long flags, pfn;
	int batch_count = 0;

	/* Walked by link: the list head is no page. */
	for (pos = list->next; pos != list; pos = next) {
		struct page *page = list_entry(pos, struct page, lru);

		next = pos->next;
		pfn = page_to_pfn(page);
		if (!free_unref_page_prepare(page, pfn))
			list_del(&page->lru);
		set_page_private(page, pfn);
	}

	local_irq_save(flags);
	for (pos = list->next; pos != list; pos = next) {
		struct page *page = list_entry(pos, struct page, lru);

		next = pos->next;
		pfn = page_private(page);
		set_page_private(page, 0);
		free_unref_page_commit(page, pfn);
		/* Never keep interrupts off for more than 32 commits. */
		if (++batch_count == 32) {
			local_irq_restore(flags);
			batch_count = 0;
			local_irq_save(flags);
		}
	}
	local_irq_restore(flags);
}

void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	unsigned long flags;
	int to_drain, batch;

	local_irq_save(flags);
	batch = READ_ONCE(pcp->batch);
	to_drain = min(pcp->count, batch);
	if (to_drain > 0)
		free_pcppages_bulk(zone, to_drain, pcp);
	local_irq_restore(flags);
}

static void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	unsigned long flags;
	struct per_cpu_pages *pcp;

	local_irq_save(flags);
	pcp = &per_cpu_ptr(zone->pageset, cpu)->pcp;
	if (pcp->count)
		free_pcppages_bulk(zone, pcp->count, pcp);
	local_irq_restore(flags);
}

static void drain_pages(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	int cpu = smp_processor_id();

	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

/*
 * Every online CPU drains its own sets through a work item on
 * "mm_percpu_wq"; until the statistics set-up has created it, nothing
 * can be drained remotely.
 */
void drain_all_pages(struct zone *zone)
{
	WARN_ON_ONCE(!mm_percpu_wq);
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	drain_pages(cpu);
	vm_events_fold_cpu(cpu);
	cpu_vm_stats_fold(cpu);
	return 0;
}

/* Batch of the form 2^n - 1: about a quarter of a 1/1024 of the zone, at most 63. */
int zone_batchsize(struct zone *zone)
{
	unsigned long batch = zone_managed_pages(zone) / 1024;

	if (batch * PAGE_SIZE > 1024 * 1024)
		batch = (1024 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	/* The largest power of two not above batch * 1.5, minus one. */
	batch = rounddown_pow_of_two(batch + batch / 2) - 1;
	return (int)batch;
}

/* Readers never see a large batch with a small high. */
static void pageset_update(struct per_cpu_pages *pcp, unsigned long high, unsigned long batch)
{
	WRITE_ONCE(pcp->batch, 1);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(pcp->high, (int)high);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(pcp->batch, (int)batch);
}

static void pageset_set_batch(struct per_cpu_pageset *p, unsigned long batch)
{
	pageset_update(&p->pcp, 6 * batch, max(1UL, batch));
}

static void pageset_set_high(struct per_cpu_pageset *p, unsigned long high)
{
	unsigned long batch = max(1UL, high / 4);

	if ((high / 4) > (PAGE_SHIFT * 8))
		batch = PAGE_SHIFT * 8;
	pageset_update(&p->pcp, high, batch);
}

void pageset_init(struct per_cpu_pageset *p)
{
	memset(p, 0, sizeof(*p));
	for (int migratetype = 0; migratetype < MIGRATE_PCPTYPES; migratetype++)
		INIT_LIST_HEAD(&p->pcp.lists[migratetype]);
}

void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *pcp)
{
	if (percpu_pagelist_fraction)
		pageset_set_high(pcp, zone_managed_pages(zone) / (unsigned long)percpu_pagelist_fraction);
	else
		pageset_set_batch(pcp, (unsigned long)zone_batchsize(zone));
}

/* The boot sets: every page freed into them goes straight back to the buddy lists. */
void boot_pageset_init(unsigned int cpu)
{
	struct per_cpu_pageset *p = &per_cpu(boot_pageset, cpu);

	pageset_init(p);
	pageset_set_batch(p, 0);
}

void zone_pcp_init(struct zone *zone)
{
	zone->pageset = &boot_pageset;
	if (populated_zone(zone))
		printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", zone->name, zone->present_pages,
		       zone_batchsize(zone));
}

void setup_zone_pageset(struct zone *zone)
{
	struct per_cpu_pageset *sets = alloc_percpu(struct per_cpu_pageset);

	/* Without memory the zone keeps the boot sets, which work, only slower. */
	if (WARN_ON_ONCE(!sets))
		return;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct per_cpu_pageset *p = per_cpu_ptr(sets, cpu);

		pageset_init(p);
		pageset_set_high_and_batch(zone, p);
	}
	zone->pageset = sets;
}

void setup_per_cpu_pageset(void)
{
	struct pglist_data *pgdat;
	struct zone *zone;

	for_each_populated_zone(zone)
		setup_zone_pageset(zone);
	for_each_online_pgdat(pgdat) {
		struct per_cpu_nodestat *stats = alloc_percpu(struct per_cpu_nodestat);

		if (!WARN_ON_ONCE(!stats))
			pgdat->per_cpu_nodestats = stats;
	}
}

void zone_pcp_update(struct zone *zone)
{
	down(&pcp_batch_high_lock);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			pageset_set_high_and_batch(zone, per_cpu_ptr(zone->pageset, cpu));
	up(&pcp_batch_high_lock);
}

void zone_pcp_reset(struct zone *zone)
{
	unsigned long flags;

	local_irq_save(flags);
	if (zone->pageset != &boot_pageset) {
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpu_online(cpu))
				drain_zonestat(zone, per_cpu_ptr(zone->pageset, cpu));
		free_percpu(zone->pageset);
		zone->pageset = &boot_pageset;
	}
	local_irq_restore(flags);
}

/* ------------------------------------------------------------------ */
/* Taking blocks from the free lists */

/* Where each migrate type looks when its own lists are empty. */
static const int fallbacks[MIGRATE_TYPES][4] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},		/* unmovable */
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES},	/* movable */
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},		/* reclaimable */
	{MIGRATE_TYPES},						/* high-atomic: never used */
	{MIGRATE_TYPES},						/* isolate */
};

/* Split a block of order @high down to @low, keeping the lowest pages. */
static inline void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high,
			  struct free_area *area, int migratetype)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		area--;
		high--;
		size >>= 1;
		add_to_free_area(&page[size], area, migratetype);
		set_page_order(&page[size], high);
	}
}

static struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
	__requires(zone->lock)
{
	for (unsigned int current_order = order; current_order < MAX_ORDER; ++current_order) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = get_page_from_free_area(area, migratetype);

		if (!page)
			continue;
		del_page_from_free_area(page, area);
		expand(zone, page, order, current_order, area, migratetype);
		set_pcppage_migratetype(page, migratetype);
		return page;
	}
	return nullptr;
}

static void change_pageblock_range(struct page *pageblock_page, unsigned int start_order,
				   int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);

	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

static bool can_steal_fallback(unsigned int order, int start_mt)
{
	if (order >= pageblock_order)
		return true;
	return order >= pageblock_order / 2 || start_mt == MIGRATE_RECLAIMABLE ||
	       start_mt == MIGRATE_UNMOVABLE || page_group_by_mobility_disabled;
}

/* Raise the watermarks after a fragmenting fallback, at most to factor/10000 of the high mark. */
static inline void boost_watermark(struct zone *zone) __requires(zone->lock)
{
	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long factor = (unsigned long)watermark_boost_factor;
	unsigned long max_boost;

	if (!watermark_boost_factor)
		return;
	max_boost = (high / 10000) * factor + (high % 10000) * factor / 10000;
	/* Zero until the watermarks are set up. */
	if (!max_boost)
		return;
	max_boost = max(pageblock_nr_pages, max_boost);
	zone->watermark_boost = min(zone->watermark_boost + pageblock_nr_pages, max_boost);
}

/*
 * Move a free block of another type to @start_type's lists, claiming its
 * whole page block when enough of it is free or compatible.
 */
static void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags,
				    int start_type, bool whole_block) __requires(zone->lock)
{
	unsigned int current_order = page_order(page);
	struct free_area *area = &zone->free_area[current_order];
	int free_pages, movable_pages, alike_pages;
	int old_block_type = get_pageblock_migratetype(page);

	if (old_block_type == MIGRATE_HIGHATOMIC)
		goto single_page;

	if (current_order >= pageblock_order) {
		change_pageblock_range(page, current_order, start_type);
		goto single_page;
	}

	boost_watermark(zone);
	if (alloc_flags & ALLOCF_KSWAPD)
		__atomic_fetch_or(&zone->flags, 1UL << ZONE_BOOSTED_WATERMARK, __ATOMIC_RELAXED);

	if (!whole_block)
		goto single_page;

	free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (old_block_type == MIGRATE_MOVABLE)
		alike_pages = (int)pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;

	/* The page block crosses the zone's end. */
	if (!free_pages)
		goto single_page;

	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
	return;

single_page:
	move_to_free_area(page, area, start_type);
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype,
			   bool only_stealable, bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;

	*can_steal = false;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];

		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (free_area_empty(area, fallback_mt))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable || *can_steal)
			return fallback_mt;
	}
	return -1;
}

/*
 * Steal from another migrate type: the largest free block first, since it
 * best approximates the page block with the most free pages.
 */
static bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype,
			       unsigned int alloc_flags) __requires(zone->lock)
{
	struct free_area *area;
	int current_order;
	int min_order = order;
	struct page *page;
	int fallback_mt;
	bool can_steal;

	/* Only whole page blocks may change hands. */
	if (alloc_flags & ALLOCF_NOFRAGMENT)
		min_order = pageblock_order;

	for (current_order = MAX_ORDER - 1; current_order >= min_order; --current_order) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, (unsigned int)current_order, start_migratetype,
						     false, &can_steal);
		if (fallback_mt == -1)
			continue;
		/*
		 * A movable allocation that cannot claim the page block
		 * splits the smallest foreign block instead.
		 */
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order < MAX_ORDER; current_order++) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, (unsigned int)current_order, start_migratetype,
						     false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	VM_BUG_ON(current_order == MAX_ORDER);

do_steal:
	page = get_page_from_free_area(area, fallback_mt);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	return true;
}

static struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype,
			      unsigned int alloc_flags) __requires(zone->lock)
{
	struct page *page;

	do {
		page = __rmqueue_smallest(zone, order, migratetype);
	} while (!page && __rmqueue_fallback(zone, (int)order, migratetype, alloc_flags));
	return page;
}

static int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count,
			struct list_head *list, int migratetype, unsigned int alloc_flags)
{
	unsigned long i;
	int alloced = 0;

	spin_guard guard(&zone->lock);
	for (i = 0; i < count; ++i) {
		struct page *page = __rmqueue(zone, order, migratetype, alloc_flags);

		if (unlikely(!page))
			break;
		if (unlikely(check_new_page(page)))
			continue;	/* reported and leaked */
		/* Tail insertion keeps the pages of one split block in ascending order. */
		list_add_tail(&page->lru, list);
		alloced++;
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(i << order));
	return alloced;
}

static inline void zone_statistics(struct zone *preferred_zone, struct zone *z)
{
	enum numa_stat_item local_stat = NUMA_LOCAL;

	if (!vm_numa_stat_key)
		return;
	if (zone_to_nid(z) != numa_node_id())
		local_stat = NUMA_OTHER;
	if (zone_to_nid(z) == zone_to_nid(preferred_zone)) {
		__inc_numa_state(z, NUMA_HIT);
	} else {
		__inc_numa_state(z, NUMA_MISS);
		__inc_numa_state(preferred_zone, NUMA_FOREIGN);
	}
	__inc_numa_state(z, local_stat);
}

static struct page *rmqueue_pcplist(struct zone *preferred_zone, struct zone *zone, gfp_t gfp_flags,
				    int migratetype, unsigned int alloc_flags)
{
	struct per_cpu_pages *pcp;
	struct list_head *list;
	struct page *page = nullptr;
	unsigned long flags;

	local_irq_save(flags);
	pcp = &this_cpu_ptr(zone->pageset)->pcp;
	list = &pcp->lists[migratetype];
	if (list_empty(list))
		pcp->count += rmqueue_bulk(zone, 0, (unsigned long)READ_ONCE(pcp->batch), list, migratetype,
					   alloc_flags);
	if (!list_empty(list)) {
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count--;
		__count_zid_vm_events(PGALLOC, page_zonenum(page), 1);
		zone_statistics(preferred_zone, zone);
	}
	local_irq_restore(flags);
	return page;
}

static struct page *rmqueue(struct zone *preferred_zone, struct zone *zone, unsigned int order,
			    gfp_t gfp_flags, unsigned int alloc_flags, int migratetype)
{
	unsigned long flags;
	struct page *page;

	if (likely(order == 0)) {
		page = rmqueue_pcplist(preferred_zone, zone, gfp_flags, migratetype, alloc_flags);
		goto out;
	}

	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && (order > 1));
	spin_lock_irqsave(&zone->lock, flags);
	for (;;) {
		page = nullptr;
		if (alloc_flags & ALLOCF_HARDER)
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
		if (!page)
			page = __rmqueue(zone, order, migratetype, alloc_flags);
		if (!page || !check_new_pages(page, order))
			break;
		/* A bad block is leaked; it no longer counts as free. */
		__mod_zone_freepage_state(zone, -(1 << order), get_pcppage_migratetype(page));
	}
	spin_unlock(&zone->lock);
	if (!page) {
		local_irq_restore(flags);
		return nullptr;
	}
	__mod_zone_freepage_state(zone, -(1 << order), get_pcppage_migratetype(page));
	__count_zid_vm_events(PGALLOC, page_zonenum(page), 1L << order);
	zone_statistics(preferred_zone, zone);
	local_irq_restore(flags);

out:
	if (READ_ONCE(zone->flags) & (1UL << ZONE_BOOSTED_WATERMARK)) {
		__atomic_fetch_and(&zone->flags, ~(1UL << ZONE_BOOSTED_WATERMARK), __ATOMIC_RELAXED);
		wakeup_kswapd(zone, 0, 0, (enum zone_type)zone_idx(zone));
	}
	return page;
}

/* Keep page blocks for high-order atomic allocations, up to 1% of the zone plus one block. */
static void reserve_highatomic_pageblock(struct page *page, struct zone *zone, unsigned int order)
{
	unsigned long max_managed;
	int mt;

	max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;
	if (zone->nr_reserved_highatomic >= max_managed)
		return;

	spin_irqsave_guard guard(&zone->lock);
	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	mt = get_pageblock_migratetype(page);
	if (mt != MIGRATE_HIGHATOMIC && !is_migrate_isolate(mt)) {
		zone->nr_reserved_highatomic += pageblock_nr_pages;
		set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
		move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
	}
}

/*
 * Give reserved high-atomic page blocks back to ordinary use. Unless
 * @force, each zone keeps its last reserved block.
 */
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zonelist *zonelist = ac->zonelist;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, ac->high_zoneidx, ac->nodemask) {
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;

		spin_irqsave_guard guard(&zone->lock);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = get_page_from_free_area(area, MIGRATE_HIGHATOMIC);
			int moved;

			if (!page)
				continue;
			if (get_pageblock_migratetype(page) == MIGRATE_HIGHATOMIC)
				zone->nr_reserved_highatomic -=
					min(pageblock_nr_pages, zone->nr_reserved_highatomic);
			/* Bypass the stealing heuristics: the block goes to the request's type. */
			set_pageblock_migratetype(page, ac->migratetype);
			moved = move_freepages_block(zone, page, ac->migratetype, nullptr);
			if (moved)
				return true;
		}
	}
	return false;
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	set_page_private(page, 0);
	init_page_count(page);
	kernel_poison_pages(page, 1 << order, 1);
}

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	set_compound_page_dtor(page, COMPOUND_PAGE_DTOR);
	set_compound_order(page, order);
	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;

		set_page_count(p, 0);
		p->mapping = TAIL_MAPPING;
		set_compound_head(p, page);
	}
	atomic_set(&page[1].compound_mapcount, -1);
}

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);
	/* Pages zeroed when they were freed need no second clearing. */
	if (!want_init_on_free() && want_init_on_alloc(gfp_flags))
		kernel_init_free_pages(page, 1 << order);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	/* The emergency reserve's mark, for callers that pass it on. */
	if (alloc_flags & ALLOCF_NO_WATERMARKS)
		set_page_pfmemalloc(page);
	else
		clear_page_pfmemalloc(page);
}

/* ------------------------------------------------------------------ */
/* Watermark checks */

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;
	const bool alloc_harder = alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM);

	if (order >= MAX_ORDER)
		return false;

	/* The block's pages beyond the first do not count. */
	free_pages -= (1L << order) - 1;

	if (alloc_flags & ALLOCF_HIGH)
		min -= min / 2;

	if (likely(!alloc_harder)) {
		/* The high-atomic reserve is assumed unusable, which saves a search. */
		free_pages -= (long)z->nr_reserved_highatomic;
	} else {
		if (alloc_flags & ALLOCF_OOM)
			min -= min / 2;
		else
			min -= min / 4;
	}

	if (free_pages <= min + z->lowmem_reserve[classzone_idx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!free_area_empty(area, mt))
				return true;
		if (alloc_harder && !free_area_empty(area, MIGRATE_HIGHATOMIC))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

static inline bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark,
				       int classzone_idx, unsigned int alloc_flags)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	/* Order 0 needs no look at the free areas. */
	if (!order && free_pages > (long)mark + z->lowmem_reserve[classzone_idx])
		return true;
	return __zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags, free_pages);
}

bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	/* Near the mark the per-CPU differentials matter. */
	if (z->percpu_drift_mark && free_pages < (long)z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, classzone_idx, 0, free_pages);
}

/* ------------------------------------------------------------------ */
/* The zone-list walk */

static inline int ac_classzone_idx(const struct alloc_context *ac)
{
	return zonelist_zone_idx(ac->preferred_zoneref);
}

static bool zone_allows_reclaim(struct zone *local_zone, struct zone *zone)
{
	return node_distance(zone_to_nid(local_zone), zone_to_nid(zone)) <= RECLAIM_DISTANCE;
}

#define NODE_RECLAIM_NOSCAN (-2)
#define NODE_RECLAIM_FULL   (-1)

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags_in,
				    const struct alloc_context *ac)
{
	unsigned int alloc_flags = (unsigned int)alloc_flags_in;
	struct pglist_data *last_pgdat_dirty_limit = nullptr;
	struct zoneref *z;
	struct zone *zone;
	bool no_fallback;

retry:
	no_fallback = alloc_flags & ALLOCF_NOFRAGMENT;
	z = ac->preferred_zoneref;
	for_next_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		struct page *page;
		unsigned long mark;

		if (ac->spread_dirty_pages) {
			if (last_pgdat_dirty_limit == zone->zone_pgdat)
				continue;
			if (!node_dirty_ok(zone->zone_pgdat)) {
				last_pgdat_dirty_limit = zone->zone_pgdat;
				continue;
			}
		}

		/* Locality matters more than avoiding fragmentation. */
		if (no_fallback && num_online_nodes() > 1 && zone != ac->preferred_zoneref->zone &&
		    zone_to_nid(zone) != zone_to_nid(ac->preferred_zoneref->zone)) {
			alloc_flags &= ~ALLOCF_NOFRAGMENT;
			goto retry;
		}

		mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOCF_WMARK_MASK));
		if (!zone_watermark_fast(zone, order, mark, ac_classzone_idx(ac), alloc_flags)) {
			int ret;

			if (alloc_flags & ALLOCF_NO_WATERMARKS)
				goto try_this_zone;
			if (node_reclaim_mode == 0 || !zone_allows_reclaim(ac->preferred_zoneref->zone, zone))
				continue;
			ret = node_reclaim(zone->zone_pgdat, gfp_mask, order);
			if (ret == NODE_RECLAIM_NOSCAN || ret == NODE_RECLAIM_FULL)
				continue;
			if (!zone_watermark_ok(zone, order, mark, ac_classzone_idx(ac), alloc_flags))
				continue;
		}

try_this_zone:
		page = rmqueue(ac->preferred_zoneref->zone, zone, order, gfp_mask, alloc_flags,
			       ac->migratetype);
		if (page) {
			prep_new_page(page, order, gfp_mask, alloc_flags);
			if (unlikely(order && (alloc_flags & ALLOCF_HARDER)))
				reserve_highatomic_pageblock(page, zone, order);
			return page;
		}
	}

	/* Fragmenting is better than failing. */
	if (no_fallback) {
		alloc_flags &= ~ALLOCF_NOFRAGMENT;
		goto retry;
	}
	return nullptr;
}

/* ------------------------------------------------------------------ */
/* The allocation entry and its slow path */

bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order)
{
	return false;
}

static inline bool in_serving_softirq(void)
{
	return preempt_count() & (1u << SOFTIRQ_SHIFT);
}

static inline unsigned int current_task_flags(void)
{
	return current->flags;
}

/* The caller's privileges, for the slow path. */
static inline unsigned int gfp_to_alloc_flags(gfp_t gfp_mask)
{
	unsigned int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;

	alloc_flags |= (gfp_mask & __GFP_HIGH);
	if (gfp_mask & __GFP_ATOMIC) {
		if (!(gfp_mask & __GFP_NOMEMALLOC))
			alloc_flags |= ALLOCF_HARDER;
		/* Atomic requests ignore cpusets rather than fail. */
		alloc_flags &= ~ALLOCF_CPUSET;
	} else if (unlikely(current->prio < 100) && !in_interrupt()) {
		alloc_flags |= ALLOCF_HARDER;
	}
	if (gfp_mask & __GFP_KSWAPD_RECLAIM)
		alloc_flags |= ALLOCF_KSWAPD;
	return alloc_flags;
}

/* Access to the emergency reserves: for tasks that free memory, and OOM victims. */
static inline int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return ALLOCF_NO_WATERMARKS;
	if (in_serving_softirq() && (current_task_flags() & PF_MEMALLOC))
		return ALLOCF_NO_WATERMARKS;
	if (!in_interrupt()) {
		if (current_task_flags() & PF_MEMALLOC)
			return ALLOCF_NO_WATERMARKS;
		if (tsk_is_oom_victim_current())
			return ALLOCF_OOM;
	}
	return 0;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	return !!__gfp_pfmemalloc_flags(gfp_mask);
}

/* Scoped restrictions of the task: no I/O, or no file-system calls. */
static inline gfp_t current_gfp_context(gfp_t flags)
{
	if (unlikely(current_task_flags() & PF_MEMALLOC_NOIO))
		flags &= ~(__GFP_IO | __GFP_FS);
	else if (unlikely(current_task_flags() & PF_MEMALLOC_NOFS))
		flags &= ~__GFP_FS;
	return flags;
}

/* While reclaiming or compacting the task may use all reserves and never re-enters reclaim. */
static inline unsigned int memalloc_noreclaim_save(void)
{
	unsigned int flags = current->flags & PF_MEMALLOC;

	current->flags |= PF_MEMALLOC;
	return flags;
}

static inline void memalloc_noreclaim_restore(unsigned int flags)
{
	current->flags = (current->flags & ~PF_MEMALLOC) | flags;
}

static void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;
	enum zone_type high_zoneidx = ac->high_zoneidx;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, high_zoneidx, ac->nodemask) {
		if (last_pgdat != zone->zone_pgdat)
			wakeup_kswapd(zone, gfp_mask, (int)order, high_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

static inline struct page *__alloc_pages_cpuset_fallback(gfp_t gfp_mask, unsigned int order,
							 unsigned int alloc_flags,
							 const struct alloc_context *ac)
{
	struct page *page = get_page_from_freelist(gfp_mask, order, (int)(alloc_flags | ALLOCF_CPUSET), ac);

	if (!page)
		page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	return page;
}

static DEFINE_SEMAPHORE(oom_lock);

static struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order,
					  const struct alloc_context *ac, unsigned long *did_some_progress)
{
	struct oom_control oc = {
		.zonelist = ac->zonelist,
		.nodemask = ac->nodemask,
		.memcg = nullptr,
		.gfp_mask = gfp_mask,
		.order = (int)order,
	};
	struct page *page;

	*did_some_progress = 0;

	/* Somebody else is killing: let them make progress. */
	if (down_trylock(&oom_lock)) {
		*did_some_progress = 1;
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}

	/* Only catches memory freed by a concurrent kill. */
	page = get_page_from_freelist((gfp_mask | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
				      ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (page)
		goto out;
	if (current_task_flags() & PF_DUMPCORE)
		goto out;
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		goto out;
	if (gfp_mask & __GFP_RETRY_MAYFAIL)
		goto out;
	if (ac->high_zoneidx < ZONE_NORMAL)
		goto out;
	if (pm_suspended_storage())
		goto out;
	if (gfp_mask & __GFP_THISNODE)
		goto out;

	if (out_of_memory(&oc) || WARN_ON_ONCE(gfp_mask & __GFP_NOFAIL)) {
		*did_some_progress = 1;
		if (gfp_mask & __GFP_NOFAIL)
			page = __alloc_pages_cpuset_fallback(gfp_mask, order, ALLOCF_NO_WATERMARKS, ac);
	}
out:
	up(&oom_lock);
	return page;
}

static struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order,
						 unsigned int alloc_flags, const struct alloc_context *ac,
						 enum compact_priority prio,
						 enum compact_result *compact_result)
{
	struct page *page = nullptr;
	unsigned int noreclaim_flag;

	if (!order)
		return nullptr;

	noreclaim_flag = memalloc_noreclaim_save();
	*compact_result = try_to_compact_pages(gfp_mask, order, alloc_flags, ac, prio, &page);
	memalloc_noreclaim_restore(noreclaim_flag);

	count_vm_event(COMPACTSTALL);
	if (page)
		prep_new_page(page, order, gfp_mask, alloc_flags);
	else
		page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page) {
		struct zone *zone = page_zone(page);

		zone->compact_blockskip_flush = false;
		compaction_defer_reset(zone, (int)order, true);
		count_vm_event(COMPACTSUCCESS);
		return page;
	}
	count_vm_event(COMPACTFAIL);
	_cond_resched();
	return nullptr;
}

static struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order,
						 unsigned int alloc_flags, const struct alloc_context *ac,
						 unsigned long *did_some_progress)
{
	struct page *page;
	unsigned int noreclaim_flag;
	bool drained = false;

	_cond_resched();
	noreclaim_flag = memalloc_noreclaim_save();
	*did_some_progress = try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask);
	memalloc_noreclaim_restore(noreclaim_flag);
	_cond_resched();
	if (unlikely(!*did_some_progress))
		return nullptr;

retry:
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	/* Pages may sit in reserves and on per-CPU lists. */
	if (!page && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return page;
}

/* Retry reclaim while some zone could reach its min watermark with everything reclaimable. */
static bool should_reclaim_retry(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
				 unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops)
{
	struct zone *zone;
	struct zoneref *z;

	/* Costly requests always count as making no progress. */
	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;

	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		return unreserve_highatomic_pageblock(ac, true);

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->high_zoneidx, ac->nodemask) {
		unsigned long available, reclaimable;

		available = reclaimable = zone_reclaimable_pages(zone);
		available += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		if (!__zone_watermark_ok(zone, order, min_wmark_pages(zone), ac_classzone_idx(ac), alloc_flags,
					 (long)available))
			continue;

		if (!did_some_progress) {
			unsigned long write_pending = zone_page_state_snapshot(zone, NR_ZONE_WRITE_PENDING);

			if (2 * write_pending > reclaimable) {
				congestion_wait(0, 250 / 10);
				return true;
			}
		}
		if (current_task_flags() & PF_WQ_WORKER)
			schedule_timeout_uninterruptible(1);
		else
			_cond_resched();
		return true;
	}
	return false;
}

static bool should_compact_retry(struct alloc_context *ac, int order, unsigned int alloc_flags,
				 enum compact_result compact_result, enum compact_priority *compact_priority,
				 int *compaction_retries)
{
	int max_retries = MAX_COMPACT_RETRIES;
	int min_priority;

	if (!order)
		return false;
	if (compact_result == COMPACT_SUCCESS)
		(*compaction_retries)++;

	switch (compact_result) {
	case COMPACT_COMPLETE:
	case COMPACT_DEFERRED:
	case COMPACT_PARTIAL_SKIPPED:
	case COMPACT_CONTENDED:
		goto check_priority;
	case COMPACT_SKIPPED:
		/* Too few free base pages: whether reclaim could help. */
		return compaction_zonelist_suitable(ac, order, (int)alloc_flags);
	default:
		break;
	}
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		max_retries /= 4;
	if (*compaction_retries <= max_retries)
		return true;

check_priority:
	min_priority = (order > PAGE_ALLOC_COSTLY_ORDER) ? MIN_COMPACT_COSTLY_PRIORITY : MIN_COMPACT_PRIORITY;
	if (*compact_priority > min_priority) {
		(*compact_priority) = (enum compact_priority)((int)*compact_priority - 1);
		*compaction_retries = 0;
		return true;
	}
	return false;
}

static inline struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order,
						  struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	const bool costly_order = order > PAGE_ALLOC_COSTLY_ORDER;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress = 0;
	enum compact_priority compact_priority;
	enum compact_result compact_result = COMPACT_SKIPPED;
	int compaction_retries;
	int no_progress_loops;
	int reserve_flags;

	/* A caller that may sleep is not atomic. */
	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;

	compaction_retries = 0;
	no_progress_loops = 0;
	compact_priority = DEF_COMPACT_PRIORITY;
	alloc_flags = gfp_to_alloc_flags(gfp_mask);

	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->high_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	/* Compaction first for costly and unmovable high-order requests: base pages are likely free. */
	if (can_direct_reclaim && (costly_order || (order > 0 && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !gfp_pfmemalloc_allowed(gfp_mask)) {
		page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, INIT_COMPACT_PRIORITY,
						    &compact_result);
		if (page)
			goto got_pg;
		if (costly_order && (gfp_mask & __GFP_NORETRY)) {
			if (compact_result == COMPACT_SKIPPED || compact_result == COMPACT_DEFERRED)
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	/* Keep kswapd awake while this task loops. */
	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	reserve_flags = __gfp_pfmemalloc_flags(gfp_mask);
	if (reserve_flags)
		alloc_flags = (unsigned int)reserve_flags;

	if (!(alloc_flags & ALLOCF_CPUSET) || reserve_flags) {
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->high_zoneidx, ac->nodemask);
	}

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	if (!can_direct_reclaim)
		goto nopage;
	/* No recursion into reclaim. */
	if (current_task_flags() & PF_MEMALLOC)
		goto nopage;

	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;
	page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, compact_priority,
					    &compact_result);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (costly_order && !(gfp_mask & __GFP_RETRY_MAYFAIL))
		goto nopage;

	if (should_reclaim_retry(gfp_mask, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;
	if (did_some_progress > 0 &&
	    should_compact_retry(ac, (int)order, alloc_flags, compact_result, &compact_priority,
				 &compaction_retries))
		goto retry;

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;

	/* A victim must not loop on no-watermark allocations. */
	if (tsk_is_oom_victim_current() && (alloc_flags == ALLOCF_OOM || (gfp_mask & __GFP_NOMEMALLOC)))
		goto nopage;

	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (gfp_mask & __GFP_NOFAIL) {
		if (WARN_ON_ONCE(!can_direct_reclaim))
			goto fail;
		WARN_ON_ONCE(current_task_flags() & PF_MEMALLOC);
		WARN_ON_ONCE(order > PAGE_ALLOC_COSTLY_ORDER);
		/* Reserve access without ignoring the watermarks. */
		page = __alloc_pages_cpuset_fallback(gfp_mask, order, ALLOCF_HARDER, ac);
		if (page)
			goto got_pg;
		_cond_resched();
		goto retry;
	}
fail:
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
got_pg:
	return page;
}

/* Only one node online, or the node also has a populated DMA32 zone. */
static inline unsigned int alloc_flags_nofragment(struct zone *zone, gfp_t gfp_mask)
{
	unsigned int alloc_flags = 0;

	if (gfp_mask & __GFP_KSWAPD_RECLAIM)
		alloc_flags |= ALLOCF_KSWAPD;
	if (!zone)
		return alloc_flags;
	if (zone_idx(zone) != ZONE_NORMAL)
		return alloc_flags;
	static_assert(ZONE_NORMAL - ZONE_DMA32 == 1, "DMA32 lies right below Normal");
	if (num_online_nodes() > 1 && !populated_zone(zone - 1))
		return alloc_flags;
	return alloc_flags | ALLOCF_NOFRAGMENT;
}

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, int preferred_nid,
				    nodemask_t *nodemask)
{
	struct page *page;
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	gfp_t alloc_mask;
	struct alloc_context ac = {};

	if (unlikely(order >= MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp_mask & __GFP_NOWARN));
		return nullptr;
	}

	gfp_mask &= gfp_allowed_mask;
	alloc_mask = gfp_mask;

	ac.high_zoneidx = gfp_zone(gfp_mask);
	ac.zonelist = node_zonelist(preferred_nid, gfp_mask);
	ac.nodemask = nodemask;
	ac.migratetype = gfpflags_to_migratetype(gfp_mask);
	if (gfp_mask & __GFP_DIRECT_RECLAIM)
		_cond_resched();
	if (should_fail_alloc_page(gfp_mask, order))
		return nullptr;

	ac.spread_dirty_pages = gfp_mask & __GFP_WRITE;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.high_zoneidx, ac.nodemask);
	alloc_flags |= alloc_flags_nofragment(ac.preferred_zoneref->zone, gfp_mask);

	page = get_page_from_freelist(alloc_mask, order, (int)alloc_flags, &ac);
	if (likely(page))
		return page;

	alloc_mask = current_gfp_context(gfp_mask);
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	return __alloc_pages_slowpath(alloc_mask, order, &ac);
}

/* The node mask as a list of ranges ("0-1,3"), or "(null)". */
static void format_nodemask(char *buf, size_t size, const nodemask_t *mask)
{
	int len = 0;
	int node;

	if (!mask) {
		scnprintf(buf, size, "(null)");
		return;
	}
	buf[0] = '\0';
	for (node = first_node(mask); node < MAX_NUMNODES;) {
		int last = node;

		while (last + 1 < MAX_NUMNODES && node_isset(last + 1, mask))
			last++;
		len += scnprintf(buf + len, size - (size_t)len, len ? ",%d" : "%d", node);
		if (last > node)
			len += scnprintf(buf + len, size - (size_t)len, "-%d", last);
		node = next_node(last, mask);
	}
}

static void warn_alloc_show_mem(gfp_t gfp_mask, nodemask_t *nodemask)
{
	unsigned int filter = SHOW_MEM_FILTER_NODES;

	/* Tasks that may use the reserves, interrupts and non-sleeping requests see every node. */
	if (!(gfp_mask & __GFP_NOMEMALLOC))
		if (tsk_is_oom_victim_current() || (current_task_flags() & (PF_MEMALLOC | PF_EXITING)))
			filter &= ~SHOW_MEM_FILTER_NODES;
	if (in_interrupt() || !(gfp_mask & __GFP_DIRECT_RECLAIM))
		filter &= ~SHOW_MEM_FILTER_NODES;
	show_mem(filter, nodemask);
}

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	static DEFINE_RATELIMIT_STATE(nopage_rs, 2500, 1);
	char message[128], names[512], nodes[192];
	va_list args;

	if ((gfp_mask & __GFP_NOWARN) || !___ratelimit(&nopage_rs, "warn_alloc"))
		return;

	va_start(args, fmt);
	vscnprintf(message, sizeof(message), fmt, args);
	va_end(args);
	format_flag_names(names, sizeof(names), gfp_mask, gfpflag_names);
	format_nodemask(nodes, sizeof(nodes), nodemask);
	pr_warn("%s: %s, mode:%#x(%s), nodemask=%s", current->comm, message, gfp_mask, names, nodes);
	pr_cont("\n");
	warn_alloc_show_mem(gfp_mask, nodemask);
}

/* System sleep: no I/O or file-system calls while storage is suspended. */
void pm_restrict_gfp_mask(void)
{
	WARN_ON(saved_gfp_mask);
	saved_gfp_mask = gfp_allowed_mask;
	gfp_allowed_mask &= ~(__GFP_IO | __GFP_FS);
}

void pm_restore_gfp_mask(void)
{
	if (saved_gfp_mask) {
		gfp_allowed_mask = saved_gfp_mask;
		saved_gfp_mask = 0;
	}
}

bool pm_suspended_storage(void)
{
	return (gfp_allowed_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS);
}

/* ------------------------------------------------------------------ */
/* The page allocation interface */

struct page *alloc_pages_current(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, numa_node_id(), nullptr);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);

	return page ? (unsigned long)page_address(page) : 0;
}

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

static inline void free_the_page(struct page *page, unsigned int order)
{
	if (order == 0)
		free_unref_page(page);
	else
		__free_pages_ok(page, order);
}

void __free_pages(struct page *page, unsigned int order)
{
	if (put_page_testzero(page))
		free_the_page(page, order);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0) {
		VM_BUG_ON(!virt_addr_valid((void *)addr));
		__free_pages(virt_to_page((void *)addr), order);
	}
}

void split_page(struct page *page, unsigned int order)
{
	VM_BUG_ON_PAGE(PageCompound(page), page);
	VM_BUG_ON_PAGE(!page_ref_count(page), page);
	for (unsigned long i = 1; i < (1UL << order); i++)
		init_page_count(page + i);
}

static void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + ALIGN(size, PAGE_SIZE);

		split_page(virt_to_page((void *)addr), order);
		while (used < alloc_end) {
			free_page(used);
			used += PAGE_SIZE;
		}
	}
	return (void *)addr;
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = (unsigned int)get_order(size);

	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	return make_alloc_exact(__get_free_pages(gfp_mask, order), order, size);
}

void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask)
{
	unsigned int order = (unsigned int)get_order(size);
	struct page *p;

	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	if (nid == NUMA_NO_NODE)
		nid = numa_node_id();
	p = __alloc_pages_node(nid, gfp_mask, order);
	if (!p)
		return nullptr;
	return make_alloc_exact((unsigned long)page_address(p), order, size);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + ALIGN(size, PAGE_SIZE);

	while (addr < end) {
		free_page(addr);
		addr += PAGE_SIZE;
	}
}

/* A cheap order-3 attempt that never dips into the reserves, then one page. */
static struct page *__page_frag_cache_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	struct page *page;
	gfp_t gfp = gfp_mask;

	gfp_mask |= __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page = __alloc_pages_node(numa_node_id(), gfp_mask, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (unlikely(!page))
		page = __alloc_pages_node(numa_node_id(), gfp, 0);
	nc->va = page ? page_address(page) : nullptr;
	return page;
}

void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	VM_BUG_ON_PAGE(page_ref_count(page) == 0, page);
	if (page_ref_sub_and_test(page, (int)count))
		free_the_page(page, compound_order(page));
}

void *page_frag_alloc(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask)
{
	unsigned int size = PAGE_SIZE;
	struct page *page;
	int offset;

	if (unlikely(!nc->va)) {
refill:
		page = __page_frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		size = nc->size;
		/* Added, not set: lookups that take a reference if nonzero stay correct. */
		page_ref_add(page, PAGE_FRAG_CACHE_MAX_SIZE);
		nc->pfmemalloc = page_is_pfmemalloc(page);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		nc->offset = (u16)size;
	}

	offset = (int)nc->offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		page = virt_to_page(nc->va);
		/* Fragments still in use: their last user frees the block. */
		if (!page_ref_sub_and_test(page, (int)nc->pagecnt_bias))
			goto refill;
		size = nc->size;
		set_page_count(page, PAGE_FRAG_CACHE_MAX_SIZE + 1);
		nc->pagecnt_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		offset = (int)size - (int)fragsz;
	}

	nc->pagecnt_bias--;
	nc->offset = (u16)offset;
	return (char *)nc->va + offset;
}

void page_frag_free(void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));

	if (unlikely(put_page_testzero(page)))
		free_the_page(page, compound_order(page));
}

/* ------------------------------------------------------------------ */
/* Boot options */

/* "init_on_alloc" and "init_on_free": booleans; page poisoning takes precedence at run time. */
static int __init parse_mem_auto_init(char *buf, bool *setting, const char *name)
{
	bool bool_result;
	int ret;

	if (!buf)
		return -EINVAL;
	ret = kstrtobool(buf, &bool_result);
	if (ret)
		return ret;
	if (bool_result && page_poisoning_enabled())
		pr_info("mem auto-init: CONFIG_PAGE_POISONING is on, will take precedence over %s\n", name);
	*setting = bool_result;
	return 0;
}

static int __init early_init_on_alloc(char *buf)
{
	return parse_mem_auto_init(buf, &init_on_alloc, "init_on_alloc");
}
early_param("init_on_alloc", early_init_on_alloc);

static int __init early_init_on_free(char *buf)
{
	return parse_mem_auto_init(buf, &init_on_free, "init_on_free");
}
early_param("init_on_free", early_init_on_free);
