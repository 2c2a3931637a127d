/*
 * The page cache's index and the page lock. Pages wait on one of 256
 * queues shared by all pages, chosen by the page's address; PG_waiters
 * says someone may be queued, so an uncontended unlock is one atomic.
 */
#include <vemro/pagemap.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/mmdebug.h>
#include <vemro/vmstat.h>
#include <vemro/errseq.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/fs.h>
#include <vemro/bug.h>
#include <vemro/panic.h>
#include <vemro/printk.h>
#include <vemro/mm_struct.h>
#include <vemro/rwsem.h>
#include <vemro/init.h>
#include <vemro/uio.h>
#include <vemro/writeback.h>
#include <vemro/signal.h>

#define PAGE_WAIT_TABLE_BITS 8
#define PAGE_WAIT_TABLE_SIZE (1 << PAGE_WAIT_TABLE_BITS)
alignas(64) static struct wait_queue_head page_wait_table[PAGE_WAIT_TABLE_SIZE];

enum behavior { EXCLUSIVE, SHARED, DROP };

struct wait_queue_head *page_waitqueue(struct page *page)
{
	u64 hash = (u64)(unsigned long)page * 0x61c8864680b583ebULL;

	return &page_wait_table[hash >> (64 - PAGE_WAIT_TABLE_BITS)];
}

static int wake_page_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *arg)
{
	struct wait_page_key *key = (struct wait_page_key *)arg;
	struct wait_page_queue *wait_page = container_of(wait, struct wait_page_queue, wait);

	if (wait_page->page != key->page)
		return 0;
	key->page_match = 1;
	if (wait_page->bit_nr != key->bit_nr)
		return 0;
	/* Taken again meanwhile: that owner's release wakes whoever is left. */
	if (test_bit(key->bit_nr, &key->page->flags))
		return -1;
	return autoremove_wake_function(wait, mode, sync, key);
}

static void wake_up_page_bit(struct page *page, int bit_nr)
{
	struct wait_queue_head *q = page_waitqueue(page);
	struct wait_page_key key = {page, bit_nr, 0};
	struct wait_queue_entry bookmark = {};
	unsigned long flags;

	INIT_LIST_HEAD(&bookmark.entry);
	spin_lock_irqsave(&q->lock, flags);
	__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	/* A long queue is woken in batches, with interrupts let in between. */
	while (bookmark.flags & WQ_FLAG_BOOKMARK) {
		spin_unlock_irqrestore(&q->lock, flags);
		cpu_relax();
		spin_lock_irqsave(&q->lock, flags);
		__wake_up_locked_key_bookmark(q, TASK_NORMAL, &key, &bookmark);
	}
	/* None of this page's waiters left (others' may share the queue). */
	if (!waitqueue_active(q) || !key.page_match)
		ClearPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

static void wake_up_page(struct page *page, int bit)
{
	if (!PageWaiters(page))
		return;
	wake_up_page_bit(page, bit);
}

static int wait_on_page_bit_common(struct wait_queue_head *q, struct page *page, int bit_nr, unsigned int state,
				   enum behavior behavior)
{
	struct wait_page_queue wait_page;
	struct wait_queue_entry *wait = &wait_page.wait;
	int ret = 0;

	init_wait(wait);
	wait->flags = behavior == EXCLUSIVE ? WQ_FLAG_EXCLUSIVE : 0;
	wait->func = wake_page_function;
	wait_page.page = page;
	wait_page.bit_nr = bit_nr;

	for (;;) {
		bool bit_set;

		spin_lock_irq(&q->lock);
		if (list_empty(&wait->entry)) {
			__add_wait_queue_entry_tail(q, wait);
			SetPageWaiters(page);
		}
		set_current_state(state);
		spin_unlock_irq(&q->lock);

		bit_set = test_bit(bit_nr, &page->flags);
		if (behavior == DROP)
			put_page(page);
		if (bit_set)
			io_schedule();

		if (behavior == EXCLUSIVE) {
			if (!test_and_set_bit(bit_nr, &page->flags))
				break;
		} else if (behavior == SHARED) {
			if (!test_bit(bit_nr, &page->flags))
				break;
		}
		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			break;
		}
		/* The reference is gone: the page may be anything by now. */
		if (behavior == DROP)
			break;
	}
	finish_wait(q, wait);
	return ret;
}

void unlock_page(struct page *page)
{
	u8 *low, old;

	page = compound_head(page);
	low = (u8 *)&page->flags;
	VM_BUG_ON_PAGE(!PageLocked(page), page);
	/* PG_waiters is the sign bit of the byte PG_locked clears. */
	static_assert(PG_waiters == 7 && PG_locked == 0, "the unlock tests the low byte's sign");
	old = __atomic_fetch_and(low, (u8)~(1u << PG_locked), __ATOMIC_RELEASE);
	if ((s8)(old & ~(1u << PG_locked)) < 0)
		wake_up_page_bit(page, PG_locked);
}

void __lock_page(struct page *page)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, EXCLUSIVE);
}

int __lock_page_killable(struct page *page)
{
	page = compound_head(page);
	return wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_KILLABLE, EXCLUSIVE);
}

void wait_on_page_bit(struct page *page, int bit_nr)
{
	wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_UNINTERRUPTIBLE, SHARED);
}

int wait_on_page_bit_killable(struct page *page, int bit_nr)
{
	return wait_on_page_bit_common(page_waitqueue(page), page, bit_nr, TASK_KILLABLE, SHARED);
}

void put_and_wait_on_page_locked(struct page *page)
{
	page = compound_head(page);
	wait_on_page_bit_common(page_waitqueue(page), page, PG_locked, TASK_UNINTERRUPTIBLE, DROP);
}

void add_page_wait_queue(struct page *page, struct wait_queue_entry *waiter)
{
	struct wait_queue_head *q = page_waitqueue(page);
	unsigned long flags;

	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_entry_tail(q, waiter);
	SetPageWaiters(page);
	spin_unlock_irqrestore(&q->lock, flags);
}

/*
 * The fault path's lock: 1 with the page locked; 0 when the fault must be
 * retried, with mmap_sem released unless the caller asked not to wait.
 */
int __lock_page_or_retry(struct page *page, struct mm_struct *mm, unsigned int flags)
{
	lockdep_assert_held_read(&mm->mmap_sem);
	if (flags & FAULT_FLAG_ALLOW_RETRY) {
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return 0;
		up_read(&mm->mmap_sem);
		if (flags & FAULT_FLAG_KILLABLE)
			wait_on_page_locked_killable(page);
		else
			wait_on_page_locked(page);
		return 0;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__lock_page_killable(page)) {
			up_read(&mm->mmap_sem);
			return 0;
		}
		return 1;
	}
	__lock_page(page);
	return 1;
}

/* Clears PG_writeback and the index's mark; whether the bit was set. */
static bool test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = page->mapping;
	unsigned long flags;
	bool was;

	if (!mapping || PageAnon(page))
		return TestClearPageWriteback(page);
	XA_STATE(xas, &mapping->i_pages, page->index);
	xas_lock_irqsave(&xas, flags);
	was = TestClearPageWriteback(page);
	if (was) {
		xas_load(&xas);
		xas_clear_mark(&xas, PAGECACHE_TAG_WRITEBACK);
	}
	xas_unlock_irqrestore(&xas, flags);
	return was;
}

void end_page_writeback(struct page *page)
{
	if (PageReclaim(page))
		ClearPageReclaim(page);
	if (!test_clear_page_writeback(page))
		BUG();
	smp_mb__after_atomic();
	wake_up_page(page, PG_writeback);
}

void page_endio(struct page *page, bool is_write, int err)
{
	if (!is_write) {
		if (!err) {
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
		return;
	}
	if (err) {
		struct address_space *mapping = PageAnon(page) ? nullptr : page->mapping;

		SetPageError(page);
		if (mapping) {
			errseq_set(&mapping->wb_err, err);
			set_bit(err == -ENOSPC ? AS_ENOSPC : AS_EIO, &mapping->flags);
		}
	}
	end_page_writeback(page);
}

void __init pagecache_init(void)
{
	for (int i = 0; i < PAGE_WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(&page_wait_table[i]);
}

struct page *__page_cache_alloc(gfp_t gfp)
{
	return alloc_pages(gfp, 0);
}

/* A page reference taken only if the page is not on its way to being freed. */
static bool page_cache_get_speculative(struct page *page)
{
	return atomic_inc_not_zero(&page->_refcount);
}

/*
 * A reference on @page just loaded at the cursor, if it is still there
 * once held; false (no reference, the cursor reset) means load again.
 */
static bool hold_loaded_page(struct xa_state *xas, struct page *page)
{
	if (!page_cache_get_speculative(page))
		goto again;
	if (unlikely(page != xas_reload(xas))) {
		put_page(page);
		goto again;
	}
	return true;
again:
	xas_reset(xas);
	return false;
}

static int __add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index,
				      gfp_t gfp, void **shadowp)
{
	XA_STATE(xas, &mapping->i_pages, index);

	VM_BUG_ON_PAGE(!PageLocked(page), page);
	VM_BUG_ON_PAGE(PageSwapBacked(page), page);
	get_page(page);
	page->mapping = mapping;
	page->index = index;

	do {
		xas_lock_irq(&xas);
		void *old = xas_load(&xas);
		if (old && !xa_is_value(old))
			xas_set_err(&xas, -EEXIST);
		xas_store(&xas, page);
		if (!xas_error(&xas)) {
			if (xa_is_value(old)) {
				mapping->nrexceptional--;
				if (shadowp)
					*shadowp = old;
			}
			mapping->nrpages++;
			__inc_node_page_state(page, NR_FILE_PAGES);
		}
		xas_unlock_irq(&xas);
	} while (xas_nomem(&xas, gfp & GFP_RECLAIM_MASK));

	if (xas_error(&xas)) {
		/* The index stays: truncation relies on it. */
		page->mapping = nullptr;
		put_page(page);
		return xas_error(&xas);
	}
	return 0;
}

int add_to_page_cache_locked(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return __add_to_page_cache_locked(page, mapping, index, gfp, nullptr);
}

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	void *shadow = nullptr;
	int ret;

	__SetPageLocked(page);
	ret = __add_to_page_cache_locked(page, mapping, index, gfp, &shadow);
	if (unlikely(ret)) {
		__ClearPageLocked(page);
		return ret;
	}
	WARN_ON_ONCE(PageActive(page));
	return 0;
}

static void unaccount_page_cache_page(struct address_space *mapping, struct page *page)
{
	if (unlikely(page_mapcount(page) > 0)) {
		pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
		dump_page(page, "still mapped when deleted");
		dump_stack();
		add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
		/* Every range is gone already: reset the count rather than leak the page. */
		if (test_bit(AS_EXITING, &mapping->flags) && page_ref_count(page) >= page_mapcount(page) + 2) {
			int mapcount = page_mapcount(page);

			page_mapcount_reset(page);
			page_ref_sub(page, mapcount);
		}
	}
	__dec_node_page_state(page, NR_FILE_PAGES);
	if (WARN_ON_ONCE(PageDirty(page)))
		pr_warn("page cache: deleting a dirty page at index %lu\n", page->index);
}

void __delete_from_page_cache(struct page *page, void *shadow)
{
	struct address_space *mapping = page->mapping;
	XA_STATE(xas, &mapping->i_pages, page->index);

	lockdep_assert_held(&mapping->i_pages.xa_lock);
	unaccount_page_cache_page(mapping, page);
	xas_store(&xas, shadow);
	xas_init_marks(&xas);
	page->mapping = nullptr;
	if (shadow)
		mapping->nrexceptional++;
	/* The final truncation reads the counters in the other order. */
	smp_wmb();
	mapping->nrpages--;
}

void delete_from_page_cache(struct page *page)
{
	struct address_space *mapping = page->mapping;
	unsigned long flags;

	BUG_ON(!PageLocked(page));
	xa_lock_irqsave(&mapping->i_pages, flags);
	__delete_from_page_cache(page, nullptr);
	xa_unlock_irqrestore(&mapping->i_pages, flags);
	if (mapping->a_ops && mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);
	put_page(page);
}

struct page *find_get_entry(struct address_space *mapping, unsigned long index)
{
	XA_STATE(xas, &mapping->i_pages, index);
	struct page *page;

	rcu_read_lock();
repeat:
	xas_reset(&xas);
	page = (struct page *)xas_load(&xas);
	if (xas_retry(&xas, page))
		goto repeat;
	/* Moved or freed and reused between the load and the reference: look again. */
	if (page && !xa_is_value(page) && !hold_loaded_page(&xas, page))
		goto repeat;
	rcu_read_unlock();
	return page;
}

struct page *find_lock_entry(struct address_space *mapping, unsigned long index)
{
	struct page *page;

repeat:
	page = find_get_entry(mapping, index);
	if (page && !xa_is_value(page)) {
		lock_page(page);
		if (unlikely(page->mapping != mapping)) {
			unlock_page(page);
			put_page(page);
			goto repeat;
		}
	}
	return page;
}

struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp)
{
	struct page *page;

repeat:
	page = find_get_entry(mapping, index);
	if (xa_is_value(page))
		page = nullptr;
	if (!page)
		goto no_page;

	if (fgp_flags & FGP_LOCKED) {
		if (fgp_flags & FGP_NO_WAIT) {
			if (!trylock_page(page)) {
				put_page(page);
				return nullptr;
			}
		} else {
			lock_page(page);
		}
		/* Truncated while we waited. */
		if (unlikely(page->mapping != mapping)) {
			unlock_page(page);
			put_page(page);
			goto repeat;
		}
	}
	if (fgp_flags & FGP_MARK_ACCESSED)
		SetPageReferenced(page);

no_page:
	if (!page && (fgp_flags & FGP_CREATE)) {
		int err;

		if (fgp_flags & FGP_NO_FS)
			gfp &= ~__GFP_FS;
		page = __page_cache_alloc(gfp);
		if (!page)
			return nullptr;
		if (WARN_ON_ONCE(!(fgp_flags & (FGP_LOCKED | FGP_MMAP_UNLOCKED))))
			fgp_flags |= FGP_LOCKED;
		if (fgp_flags & FGP_MARK_ACCESSED)
			__SetPageReferenced(page);
		err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (unlikely(err)) {
			put_page(page);
			page = nullptr;
			if (err == -EEXIST)
				goto repeat;
		}
		/* The fault path takes the lock itself. */
		if (page && (fgp_flags & FGP_MMAP_UNLOCKED))
			unlock_page(page);
	}
	return page;
}

unsigned int find_get_entries(struct address_space *mapping, unsigned long start, unsigned int nr_entries,
			      struct page **entries, unsigned long *indices)
{
	XA_STATE(xas, &mapping->i_pages, start);
	struct page *page;
	unsigned int ret = 0;

	if (!nr_entries)
		return 0;
	rcu_read_lock();
	for (page = (struct page *)xas_find(&xas, ULONG_MAX); page;
	     page = (struct page *)xas_next_entry(&xas, ULONG_MAX)) {
		if (xas_retry(&xas, page))
			continue;
		if (!xa_is_value(page) && !hold_loaded_page(&xas, page))
			continue;
		indices[ret] = xas.xa_index;
		entries[ret] = page;
		if (++ret == nr_entries)
			break;
	}
	rcu_read_unlock();
	return ret;
}

/* The next page at or above the cursor up to @max, referenced; value entries skipped. */
static struct page *next_page(struct xa_state *xas, unsigned long max, bool marked, xa_mark_t mark)
{
	struct page *page;

	for (;;) {
		page = (struct page *)(marked ? xas_find_marked(xas, max, mark) : xas_find(xas, max));
		if (!page)
			return nullptr;
		if (xas_retry(xas, page) || xa_is_value(page))
			continue;
		if (hold_loaded_page(xas, page))
			return page;
	}
}

static unsigned int gang_lookup(struct address_space *mapping, unsigned long *start, unsigned long end,
				bool marked, xa_mark_t mark, unsigned int nr_pages, struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, *start);
	struct page *page;
	unsigned int ret = 0;

	if (!nr_pages)
		return 0;
	rcu_read_lock();
	while ((page = next_page(&xas, end, marked, mark))) {
		pages[ret] = page;
		if (++ret == nr_pages) {
			*start = xas.xa_index + 1;
			/* The last index stays put rather than wrap to 0. */
			if (*start == 0)
				*start = end;
			rcu_read_unlock();
			return ret;
		}
	}
	/* Nothing more up to @end: the next call starts past it, or stays at the top. */
	*start = end == ULONG_MAX ? ULONG_MAX : end + 1;
	rcu_read_unlock();
	return ret;
}

unsigned int find_get_pages_range(struct address_space *mapping, unsigned long *start, unsigned long end,
				  unsigned int nr_pages, struct page **pages)
{
	return gang_lookup(mapping, start, end, false, XA_MARK_0, nr_pages, pages);
}

unsigned int find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				      xa_mark_t tag, unsigned int nr_pages, struct page **pages)
{
	return gang_lookup(mapping, index, end, true, tag, nr_pages, pages);
}

unsigned int find_get_pages_contig(struct address_space *mapping, unsigned long index, unsigned int nr_pages,
				   struct page **pages)
{
	XA_STATE(xas, &mapping->i_pages, index);
	unsigned int ret = 0;

	rcu_read_lock();
	while (ret < nr_pages) {
		struct page *page;

		xas_set(&xas, index);
		page = (struct page *)xas_load(&xas);
		if (xas_retry(&xas, page))
			continue;
		/* A value entry ends the run like a hole. */
		if (!page || xa_is_value(page))
			break;
		if (!hold_loaded_page(&xas, page))
			continue;
		pages[ret++] = page;
		if (index++ == ULONG_MAX)
			break;
	}
	rcu_read_unlock();
	return ret;
}

/* Whether the index holds a page (not a value entry) at @index. */
static bool page_at(struct xa_state *xas, unsigned long index)
{
	void *entry;

	xas_set(xas, index);
	do {
		entry = xas_load(xas);
	} while (xas_retry(xas, entry));
	return entry && !xa_is_value(entry);
}

/*
 * The first index from @index (up or down) within @max_scan slots that
 * holds no page; when all hold one, the last one looked at. The search
 * stops at the end of the index space rather than wrap.
 */
static unsigned long page_cache_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan,
				     bool up)
{
	XA_STATE(xas, &mapping->i_pages, index);
	unsigned long last = up ? ULONG_MAX : 0;

	rcu_read_lock();
	for (unsigned long n = 0; n < max_scan; n++) {
		if (n)
			index = up ? index + 1 : index - 1;
		if (!page_at(&xas, index) || index == last)
			break;
	}
	rcu_read_unlock();
	return index;
}

unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	return page_cache_miss(mapping, index, max_scan, true);
}

unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan)
{
	return page_cache_miss(mapping, index, max_scan, false);
}

bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	unsigned long index = (unsigned long)start_byte >> PAGE_SHIFT, end = (unsigned long)end_byte >> PAGE_SHIFT;
	XA_STATE(xas, &mapping->i_pages, index);
	struct page *page;

	if (end_byte < start_byte)
		return false;
	rcu_read_lock();
	for (;;) {
		page = (struct page *)xas_find(&xas, end);
		if (xas_retry(&xas, page))
			continue;
		/* Shadow entries do not count. */
		if (xa_is_value(page))
			continue;
		break;
	}
	rcu_read_unlock();
	return page != nullptr;
}

struct page *read_cache_page(struct address_space *mapping, unsigned long index,
			     int (*filler)(void *, struct page *), void *data)
{
	struct page *page;
	int err;
repeat:
	page = find_get_page(mapping, index);
	if (!page) {
		page = __page_cache_alloc(mapping_gfp_mask(mapping));
		if (!page)
			return (struct page *)ERR_PTR(-ENOMEM);
		err = add_to_page_cache_lru(page, mapping, index, mapping_gfp_mask(mapping));
		if (unlikely(err)) {
			put_page(page);
			if (err == -EEXIST)
				goto repeat;
			return (struct page *)ERR_PTR(err);
		}
		err = filler(data, page);
		if (err < 0) {
			put_page(page);
			return (struct page *)ERR_PTR(err);
		}
	}
	if (PageUptodate(page))
		return page;
	lock_page(page);
	if (!page->mapping) {
		/* Truncated while we waited: look again. */
		unlock_page(page);
		put_page(page);
		goto repeat;
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		return page;
	}
	err = filler(data, page);
	if (err < 0) {
		put_page(page);
		return (struct page *)ERR_PTR(err);
	}
	wait_on_page_locked(page);
	if (!PageUptodate(page)) {
		put_page(page);
		return (struct page *)ERR_PTR(-EIO);
	}
	return page;
}

static int mapping_readpage_filler(void *data, struct page *page)
{
	struct address_space *mapping = (struct address_space *)data;

	return mapping->a_ops->readpage(nullptr, page);
}

struct page *read_mapping_page(struct address_space *mapping, unsigned long index, void *data)
{
	(void)data;
	return read_cache_page(mapping, index, mapping_readpage_filler, mapping);
}

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata)
{
	return mapping->a_ops->write_end(file, mapping, pos, len, copied, page, fsdata);
}

/*
 * Reads and writes of files whose data lives in the page cache. Pages are
 * read in one at a time through the mapping's readpage; there is no
 * read-ahead yet, so a missing page is allocated and read where it is
 * found missing.
 */

/* After a write on a file opened for synchronous writes: the bytes written reach the file system. */
static ssize_t generic_write_sync(struct kiocb *iocb, ssize_t count)
{
	if (iocb->ki_flags & IOCB_DSYNC) {
		int ret = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - count, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);

		if (ret)
			return ret;
	}
	return count;
}

static void mark_page_accessed(struct page *page)
{
	SetPageReferenced(page);
}

/* A page to copy from, or a negative error to end the read with. */
static struct page *read_one_page(struct kiocb *iocb, unsigned long index)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct page *page;
	int error;

find_page:
	if (fatal_signal_pending(current))
		return (struct page *)ERR_PTR(-EINTR);
	page = find_get_page(mapping, index);
	if (!page) {
		if (iocb->ki_flags & IOCB_NOWAIT)
			return (struct page *)ERR_PTR(-EAGAIN);
		page = __page_cache_alloc(mapping_gfp_mask(mapping));
		if (!page)
			return (struct page *)ERR_PTR(-ENOMEM);
		error = add_to_page_cache_lru(page, mapping, index, mapping_gfp_constraint(mapping, GFP_KERNEL));
		if (error) {
			put_page(page);
			if (error == -EEXIST)
				goto find_page;
			return (struct page *)ERR_PTR(error);
		}
		goto readpage;
	}
	if (PageUptodate(page))
		return page;
	if (iocb->ki_flags & IOCB_NOWAIT) {
		put_page(page);
		return (struct page *)ERR_PTR(-EAGAIN);
	}
	/* Many readers of a page under I/O wait together, without its lock. */
	error = wait_on_page_locked_killable(page);
	if (unlikely(error))
		goto fail;
	if (PageUptodate(page))
		return page;
	error = lock_page_killable(page);
	if (unlikely(error))
		goto fail;
	/* Truncated while we waited. */
	if (!page->mapping) {
		unlock_page(page);
		put_page(page);
		goto find_page;
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		return page;
	}

readpage:
	/* An earlier failure may have been transient. */
	ClearPageError(page);
	error = mapping->a_ops->readpage(filp, page);
	if (unlikely(error)) {
		if (error == AOP_TRUNCATED_PAGE) {
			put_page(page);
			goto find_page;
		}
		goto fail;
	}
	if (!PageUptodate(page)) {
		error = lock_page_killable(page);
		if (unlikely(error))
			goto fail;
		if (!PageUptodate(page)) {
			if (!page->mapping) {
				unlock_page(page);
				put_page(page);
				goto find_page;
			}
			unlock_page(page);
			filp->f_ra.ra_pages /= 4;
			error = -EIO;
			goto fail;
		}
		unlock_page(page);
	}
	return page;

fail:
	put_page(page);
	return (struct page *)ERR_PTR(error);
}

static ssize_t generic_file_buffered_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t written)
{
	struct file *filp = iocb->ki_filp;
	struct file_ra_state *ra = &filp->f_ra;
	struct inode *inode = filp->f_mapping->host;
	loff_t *ppos = &iocb->ki_pos;
	loff_t maxbytes = inode->i_sb->s_maxbytes;
	unsigned long index, prev_index;
	unsigned int prev_offset;
	unsigned long offset;
	int error = 0;

	if (unlikely(*ppos >= maxbytes))
		return 0;
	iov_iter_truncate(iter, maxbytes - *ppos);

	index = *ppos >> PAGE_SHIFT;
	prev_index = ra->prev_pos >> PAGE_SHIFT;
	prev_offset = ra->prev_pos & (PAGE_SIZE - 1);
	offset = *ppos & ~PAGE_MASK;

	for (;;) {
		struct page *page;
		unsigned long end_index, nr;
		loff_t isize;
		size_t ret;

		cond_resched();
		page = read_one_page(iocb, index);
		if (IS_ERR(page)) {
			error = PTR_ERR(page);
			break;
		}
		/* The size is read only now that the page is known up to date: a truncation is seen. */
		isize = i_size_read(inode);
		end_index = (isize - 1) >> PAGE_SHIFT;
		if (unlikely(!isize || index > end_index)) {
			put_page(page);
			break;
		}
		nr = PAGE_SIZE;
		if (index == end_index) {
			nr = ((isize - 1) & ~PAGE_MASK) + 1;
			if (nr <= offset) {
				put_page(page);
				break;
			}
		}
		nr -= offset;
		/* A sequential reader touching one page many times marks it once. */
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(page);
		prev_index = index;

		ret = copy_page_to_iter(page, offset, nr, iter);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= ~PAGE_MASK;
		prev_offset = offset;
		put_page(page);
		written += ret;
		if (!iov_iter_count(iter))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
	}

	ra->prev_pos = ((loff_t)prev_index << PAGE_SHIFT) | prev_offset;
	*ppos = ((loff_t)index << PAGE_SHIFT) + offset;
	file_accessed(filp);
	return written ? written : error;
}

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	if (!iov_iter_count(iter))
		return 0;
	/* No mapping here reads around the cache; opening with O_DIRECT is refused before this. */
	if (iocb->ki_flags & IOCB_DIRECT)
		return -EINVAL;
	return generic_file_buffered_read(iocb, iter, 0);
}

struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags)
{
	int fgp_flags = FGP_LOCKED | FGP_FOR_WRITE | FGP_CREATE;

	if (flags & AOP_FLAG_NOFS)
		fgp_flags |= FGP_NO_FS;
	/* Nothing here needs pages held stable under write-back. */
	return pagecache_get_page(mapping, index, fgp_flags, mapping_gfp_mask(mapping));
}

int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	loff_t max_size = inode->i_sb->s_maxbytes;
	loff_t limit = rlimit(RLIMIT_FSIZE);

	if (limit != (loff_t)RLIM_INFINITY) {
		if (pos >= limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		*count = min(*count, limit - pos);
	}
	if (!(file->f_flags & O_LARGEFILE))
		max_size = MAX_NON_LFS;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	*count = min(*count, max_size - pos);
	return 0;
}

ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	loff_t count;
	int ret;

	if (IS_SWAPFILE(inode))
		return -ETXTBSY;
	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if ((iocb->ki_flags & IOCB_NOWAIT) && !(iocb->ki_flags & IOCB_DIRECT))
		return -EINVAL;
	count = iov_iter_count(from);
	ret = generic_write_check_limits(file, iocb->ki_pos, &count);
	if (ret)
		return ret;
	iov_iter_truncate(from, count);
	return iov_iter_count(from);
}

ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	ssize_t written = 0;
	long status = 0;

	do {
		struct page *page;
		unsigned long offset = pos & (PAGE_SIZE - 1);
		unsigned long bytes = min(PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;
		void *fsdata = nullptr;

again:
		/*
		 * Fault the source in before write_begin locks the page: the source
		 * may be this very page, and a fault on it under the lock would never end.
		 */
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, bytes, 0, &page, &fsdata);
		if (unlikely(status < 0))
			break;
		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);
		status = a_ops->write_end(file, mapping, pos, bytes, copied, page, fsdata);
		if (unlikely(status < 0))
			break;
		copied = status;
		cond_resched();
		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			/*
			 * Nothing went in (the source page went away between the fault-in
			 * and the copy): retry with no more than this segment, which was
			 * faulted in whole.
			 */
			bytes = min(PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += copied;
		written += copied;
		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	return written ? written : status;
}

ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	ssize_t written;
	int err;

	err = file_remove_privs(file);
	if (err)
		return err;
	err = file_update_time(file);
	if (err)
		return err;
	if (iocb->ki_flags & IOCB_DIRECT)
		return -EINVAL;
	written = generic_perform_write(file, from, iocb->ki_pos);
	if (likely(written > 0))
		iocb->ki_pos += written;
	return written;
}

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	inode_unlock(inode);

	if (ret > 0)
		ret = generic_write_sync(iocb, ret);
	return ret;
}
