/*
 * Page flags, compound pages and page types.
 *
 * Flag bits 0-23 of `page.flags` are changed atomically except on pages
 * nobody else can reach (the double-underscore forms). A page type lives
 * in the map-count word while the page is unmapped: the top four bits set
 * and the type's own bit cleared.
 */
#pragma once

#include <vemro/mm_types.h>

enum pageflags {
	PG_locked,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_workingset,
	PG_waiters,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_uncached,
	PG_hwpoison,
	__NR_PAGEFLAGS,

	/* second meanings of a bit, by owner */
	PG_checked = PG_owner_priv_1,
	PG_swapcache = PG_owner_priv_1,
	PG_pinned = PG_owner_priv_1,
	PG_foreign = PG_owner_priv_1,
	PG_xen_remapped = PG_owner_priv_1,
	PG_savepinned = PG_dirty,
	PG_fscache = PG_private_2,
	PG_double_map = PG_private_2,
	PG_slob_free = PG_private,
	PG_isolated = PG_reclaim,
};

/* Flags that must be clear when a page is freed ("PAGE_FLAGS_CHECK_AT_FREE"). */
#define PAGE_FLAGS_CHECK_AT_FREE                                                        \
	(1UL << PG_lru | 1UL << PG_locked | 1UL << PG_private | 1UL << PG_private_2 |   \
	 1UL << PG_writeback | 1UL << PG_reserved | 1UL << PG_slab | 1UL << PG_active | \
	 1UL << PG_unevictable | 1UL << PG_mlocked)
/* Flags that must be clear when a page is handed out ("PAGE_FLAGS_CHECK_AT_PREP"). */
#define PAGE_FLAGS_CHECK_AT_PREP ((1UL << __NR_PAGEFLAGS) - 1 - (1UL << PG_hwpoison))
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x30f231, "free-time check mask");
static_assert(PAGE_FLAGS_CHECK_AT_PREP == 0x7fffff, "hand-out check mask");

static inline bool test_page_flag(int nr, const struct page *page)
{
	return (__atomic_load_n(&page->flags, __ATOMIC_RELAXED) >> nr) & 1;
}
static inline void set_page_flag(int nr, struct page *page)
{
	__atomic_fetch_or(&page->flags, 1UL << nr, __ATOMIC_RELAXED);
}
static inline void clear_page_flag(int nr, struct page *page)
{
	__atomic_fetch_and(&page->flags, ~(1UL << nr), __ATOMIC_RELAXED);
}
static inline bool test_and_set_page_flag(int nr, struct page *page)
{
	return (__atomic_fetch_or(&page->flags, 1UL << nr, __ATOMIC_SEQ_CST) >> nr) & 1;
}
static inline bool test_and_clear_page_flag(int nr, struct page *page)
{
	return (__atomic_fetch_and(&page->flags, ~(1UL << nr), __ATOMIC_SEQ_CST) >> nr) & 1;
}

#define PAGEFLAG(uname, lname)                                                           \
	static inline bool Page##uname(const struct page *page) { return test_page_flag(PG_##lname, page); } \
	static inline void SetPage##uname(struct page *page) { set_page_flag(PG_##lname, page); } \
	static inline void ClearPage##uname(struct page *page) { clear_page_flag(PG_##lname, page); } \
	static inline void __SetPage##uname(struct page *page) { page->flags |= 1UL << PG_##lname; } \
	static inline void __ClearPage##uname(struct page *page) { page->flags &= ~(1UL << PG_##lname); } \
	static inline bool TestSetPage##uname(struct page *page) { return test_and_set_page_flag(PG_##lname, page); } \
	static inline bool TestClearPage##uname(struct page *page) { return test_and_clear_page_flag(PG_##lname, page); }

PAGEFLAG(Locked, locked)
PAGEFLAG(Referenced, referenced)
PAGEFLAG(Uptodate, uptodate)
PAGEFLAG(Dirty, dirty)
PAGEFLAG(LRU, lru)
PAGEFLAG(Active, active)
PAGEFLAG(Workingset, workingset)
PAGEFLAG(Waiters, waiters)
PAGEFLAG(Error, error)
PAGEFLAG(Slab, slab)
PAGEFLAG(OwnerPriv1, owner_priv_1)
PAGEFLAG(Reserved, reserved)
PAGEFLAG(Private, private)
PAGEFLAG(Private2, private_2)
PAGEFLAG(Writeback, writeback)
PAGEFLAG(Head, head)
PAGEFLAG(MappedToDisk, mappedtodisk)
PAGEFLAG(Reclaim, reclaim)
PAGEFLAG(SwapBacked, swapbacked)
PAGEFLAG(Unevictable, unevictable)
PAGEFLAG(Mlocked, mlocked)
PAGEFLAG(Uncached, uncached)
PAGEFLAG(HWPoison, hwpoison)
PAGEFLAG(DoubleMap, double_map)
#undef PAGEFLAG

/* Compound pages: a tail page's compound_head holds the head's address with bit 0 set. */
static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}
static inline struct page *compound_head(struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	return (head & 1) ? (struct page *)(head - 1) : page;
}
static inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}
static inline void set_compound_head(struct page *page, struct page *head)
{
	WRITE_ONCE(page->compound_head, (unsigned long)head + 1);
}
static inline void clear_compound_head(struct page *page)
{
	WRITE_ONCE(page->compound_head, 0UL);
}

/* Page types, kept in the map-count word while the page is unmapped. */
#define PAGE_TYPE_BASE 0xf0000000u
#define PAGE_MAPCOUNT_RESERVE (-128)
#define PG_buddy   0x00000080u
#define PG_offline 0x00000100u
#define PG_kmemcg  0x00000200u
#define PG_table   0x00000400u
#define PG_guard   0x00000800u

static inline bool page_has_type(const struct page *page, unsigned int type)
{
	return (page->page_type & (PAGE_TYPE_BASE | type)) == PAGE_TYPE_BASE;
}

#define PAGE_TYPE_OPS(uname, lname)                                                         \
	static inline bool Page##uname(const struct page *page) { return page_has_type(page, PG_##lname); } \
	static inline void __SetPage##uname(struct page *page) { page->page_type &= ~PG_##lname; } \
	static inline void __ClearPage##uname(struct page *page) { page->page_type |= PG_##lname; }

PAGE_TYPE_OPS(Buddy, buddy)
PAGE_TYPE_OPS(Offline, offline)
PAGE_TYPE_OPS(Kmemcg, kmemcg)
PAGE_TYPE_OPS(Table, table)
PAGE_TYPE_OPS(Guard, guard)
#undef PAGE_TYPE_OPS

/* Unmapped, and no page type. */
static inline void page_mapcount_reset(struct page *page)
{
	atomic_set(&page->_mapcount, -1);
}

/* Reference counts. */
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }
static inline void set_page_count(struct page *page, int v) { atomic_set(&page->_refcount, v); }
static inline void init_page_count(struct page *page) { set_page_count(page, 1); }
static inline void page_ref_add(struct page *page, int nr) { atomic_add(nr, &page->_refcount); }
static inline void page_ref_sub(struct page *page, int nr) { atomic_sub(nr, &page->_refcount); }
static inline void page_ref_inc(struct page *page) { atomic_inc(&page->_refcount); }
static inline bool page_ref_sub_and_test(struct page *page, int nr)
{
	return atomic_sub_and_test(nr, &page->_refcount);
}
static inline bool page_ref_dec_and_test(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}
static inline int page_count(struct page *page) { return page_ref_count(compound_head(page)); }
static inline bool put_page_testzero(struct page *page) { return page_ref_dec_and_test(page); }

/* Tag bits of `mapping`. */
#define PAGE_MAPPING_ANON    0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_KSM     (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PAGE_MAPPING_FLAGS   (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
static inline bool __PageMovable(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_MOVABLE;
}
