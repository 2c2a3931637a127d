/*
 * The page cache: each file's pages indexed by page number in its
 * address_space, and the page lock and page waits that go with it.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/fs.h>
#include <vemro/mm.h>
#include <vemro/page-flags.h>
#include <vemro/xarray.h>
#include <vemro/wait.h>
#include <vemro/gfp.h>

struct mm_struct;

/* Marks of the index. */
#define PAGECACHE_TAG_DIRTY     XA_MARK_0
#define PAGECACHE_TAG_WRITEBACK XA_MARK_1
#define PAGECACHE_TAG_TOWRITE   XA_MARK_2

/* Lookup flags of pagecache_get_page. */
#define FGP_MARK_ACCESSED 0x01
#define FGP_LOCKED        0x02
#define FGP_CREATE        0x04
#define FGP_FOR_WRITE     0x08
#define FGP_NO_FS         0x10
#define FGP_NO_WAIT       0x20
#define FGP_MMAP_UNLOCKED 0x40

/* The record a waiter queues, and the key a waker passes. */
struct wait_page_queue {
	struct page *page;
	int bit_nr;
	struct wait_queue_entry wait;
};
struct wait_page_key {
	struct page *page;
	int bit_nr;
	int page_match;
};

static inline gfp_t mapping_gfp_mask(const struct address_space *mapping)
{
	return mapping->gfp_mask;
}
static inline gfp_t mapping_gfp_constraint(const struct address_space *mapping, gfp_t gfp_mask)
{
	return mapping->gfp_mask & gfp_mask;
}
static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask) { m->gfp_mask = mask; }

static inline void mapping_set_unevictable(struct address_space *mapping)
{
	__atomic_or_fetch(&mapping->flags, 1UL << AS_UNEVICTABLE, __ATOMIC_RELAXED);
}
static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping->flags & (1UL << AS_UNEVICTABLE);
}

__BEGIN_DECLS
void pagecache_init(void);

void unlock_page(struct page *page);
void __lock_page(struct page *page);
int __lock_page_killable(struct page *page);
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags);
void wait_on_page_bit(struct page *page, int bit_nr);
int wait_on_page_bit_killable(struct page *page, int bit_nr);
void put_and_wait_on_page_locked(struct page *page);
void add_page_wait_queue(struct page *page, struct wait_queue_entry *waiter);
void end_page_writeback(struct page *page);
void page_endio(struct page *page, bool is_write, int err);
/* The queue a page's waiters share with other pages'. */
struct wait_queue_head *page_waitqueue(struct page *page);

struct page *__page_cache_alloc(gfp_t gfp);
int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
void __delete_from_page_cache(struct page *page, void *shadow);
void delete_from_page_cache(struct page *page);
/* Page @index of the mapping, read in and up to date, referenced; or an error pointer. May sleep. */
struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(void *, struct page *), void *data);
struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data);
/* Removing the cached pages from @lstart on (to @lend inclusive); may sleep. */
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void truncate_inode_pages_final(struct address_space *mapping);
void truncate_pagecache(struct inode *inode, loff_t newsize);
struct page *find_get_entry(struct address_space *mapping, unsigned long index);
struct page *find_lock_entry(struct address_space *mapping, unsigned long index);
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
unsigned int find_get_entries(struct address_space *mapping, unsigned long start, unsigned int nr_entries,
			      struct page **entries, unsigned long *indices);
unsigned int find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
				  unsigned int nr_pages, struct page **pages);
unsigned int find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
				   struct page **pages);
unsigned int find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				      xa_mark_t tag, unsigned int nr_pages, struct page **pages);
unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
__END_DECLS

static inline bool trylock_page(struct page *page)
{
	return !TestSetPageLocked(compound_head(page));
}

static inline void lock_page(struct page *page)
{
	if (!trylock_page(page))
		__lock_page(page);
}

static inline int lock_page_killable(struct page *page)
{
	return trylock_page(page) ? 0 : __lock_page_killable(page);
}

static inline void wait_on_page_locked(struct page *page)
{
	if (PageLocked(page))
		wait_on_page_bit(compound_head(page), PG_locked);
}

static inline int wait_on_page_locked_killable(struct page *page)
{
	if (!PageLocked(page))
		return 0;
	return wait_on_page_bit_killable(compound_head(page), PG_locked);
}

static inline struct page *find_get_page(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, 0, 0);
}

static inline struct page *find_lock_page(struct address_space *mapping, unsigned long index)
{
	return pagecache_get_page(mapping, index, FGP_LOCKED, 0);
}

static inline struct page *find_or_create_page(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return pagecache_get_page(mapping, index, FGP_LOCKED | FGP_MARK_ACCESSED | FGP_CREATE, gfp);
}
