/*
 * The page cache on a bare address_space: insertion over pages and shadow
 * entries, the lookups and hole searches, deletion, and the page lock's
 * waits and wake-ups, including two pages that share a wait queue.
 */
#include <vtest.h>
#include <vemro/pagemap.h>
#include <vemro/sched.h>
#include <vemro/sched/task.h>
#include <vemro/vmstat.h>
#include <vemro/mm_struct.h>
#include <vemro/rwsem.h>
#include <vemro/errno.h>
#include <vemro/signal.h>
#include <vemro/delay.h>

namespace {

int freed_pages;

void count_freepage(struct page *page)
{
	freed_pages++;
}

const struct address_space_operations test_aops = [] {
	struct address_space_operations ops = {};
	ops.freepage = count_freepage;
	return ops;
}();

/* A mapping of no file, emptied of pages and entries when the case ends. */
struct test_mapping {
	struct address_space m = {};

	test_mapping()
	{
		xa_init_flags(&m.i_pages, XA_FLAGS_LOCK_IRQ);
		m.gfp_mask = GFP_KERNEL;
		m.a_ops = &test_aops;
	}
	~test_mapping()
	{
		unsigned long index;
		void *entry;

		xa_for_each(&m.i_pages, index, entry) {
			if (xa_is_value(entry))
				continue;
			struct page *page = (struct page *)entry;
			/* Held across the delete, which drops the cache's reference. */
			get_page(page);
			lock_page(page);
			delete_from_page_cache(page);
			unlock_page(page);
			put_page(page);
		}
		xa_destroy(&m.i_pages);
	}

	/* A new page cached at @index, unlocked, with the caller's reference. */
	struct page *add(unsigned long index)
	{
		struct page *page = __page_cache_alloc(GFP_KERNEL);

		if (!page)
			return nullptr;
		if (add_to_page_cache_lru(page, &m, index, GFP_KERNEL)) {
			put_page(page);
			return nullptr;
		}
		unlock_page(page);
		return page;
	}

	void shadow(unsigned long index)
	{
		xa_store(&m.i_pages, index, xa_mk_value(index), GFP_KERNEL);
		m.nrexceptional++;
	}
};

} // namespace

VTEST(pagecache, insert_look_up_and_delete)
{
	test_mapping t;

	struct page *page = __page_cache_alloc(GFP_KERNEL);
	VASSERT_TRUE(page != nullptr);
	VASSERT_EQ(0, add_to_page_cache_lru(page, &t.m, 5, GFP_KERNEL));
	VEXPECT_TRUE(PageLocked(page));
	VEXPECT_EQ(&t.m, page->mapping);
	VEXPECT_EQ(5UL, page->index);
	VEXPECT_EQ(1UL, t.m.nrpages);
	/* The caller's reference and the cache's. */
	VEXPECT_EQ(2, page_ref_count(page));

	/* A second page for the same index is refused and left as it was. */
	struct page *other = __page_cache_alloc(GFP_KERNEL);
	VASSERT_TRUE(other != nullptr);
	VEXPECT_EQ(-EEXIST, add_to_page_cache_lru(other, &t.m, 5, GFP_KERNEL));
	VEXPECT_FALSE(PageLocked(other));
	VEXPECT_TRUE(other->mapping == nullptr);
	VEXPECT_EQ(1, page_ref_count(other));
	put_page(other);

	struct page *found = find_get_entry(&t.m, 5);
	VEXPECT_EQ(page, found);
	VEXPECT_EQ(3, page_ref_count(page));
	put_page(found);
	VEXPECT_TRUE(find_get_entry(&t.m, 6) == nullptr);

	freed_pages = 0;
	delete_from_page_cache(page);
	VEXPECT_EQ(1, freed_pages);
	VEXPECT_EQ(0UL, t.m.nrpages);
	VEXPECT_TRUE(page->mapping == nullptr);
	VEXPECT_EQ(1, page_ref_count(page));
	VEXPECT_TRUE(find_get_entry(&t.m, 5) == nullptr);
	unlock_page(page);
	put_page(page);
}

VTEST(pagecache, shadow_entries_are_replaced_and_not_counted_as_pages)
{
	test_mapping t;

	t.shadow(7);
	/* A lookup returns the value itself, with no reference to take. */
	VEXPECT_EQ(xa_mk_value(7), (void *)find_get_entry(&t.m, 7));
	VEXPECT_TRUE(find_get_page(&t.m, 7) == nullptr);
	VEXPECT_FALSE(filemap_range_has_page(&t.m, 0, 8 * PAGE_SIZE));

	struct page *page = t.add(7);
	VASSERT_TRUE(page != nullptr);
	VEXPECT_EQ(0UL, t.m.nrexceptional);
	VEXPECT_EQ(1UL, t.m.nrpages);
	VEXPECT_TRUE(filemap_range_has_page(&t.m, 7 * PAGE_SIZE, 7 * PAGE_SIZE));
	VEXPECT_FALSE(filemap_range_has_page(&t.m, 8 * PAGE_SIZE, 7 * PAGE_SIZE));
	VEXPECT_FALSE(filemap_range_has_page(&t.m, 8 * PAGE_SIZE, 100 * PAGE_SIZE));
	put_page(page);
}

VTEST(pagecache, gang_lookups_and_hole_searches)
{
	test_mapping t;

	for (unsigned long i = 10; i < 20; i++) {
		struct page *page = t.add(i);
		VASSERT_TRUE(page != nullptr);
		put_page(page);
	}
	const struct {
		unsigned long index, max_scan, next;
	} next_cases[] = {{10, 0, 10}, {10, 10, 19}, {10, 20, 20}, {5, 3, 5}, {ULONG_MAX, 5, ULONG_MAX}};
	for (const auto &c : next_cases)
		VEXPECT_EQ(c.next, page_cache_next_miss(&t.m, c.index, c.max_scan)) << c.index << "+" << c.max_scan;
	VEXPECT_EQ(9UL, page_cache_prev_miss(&t.m, 19, 20));

	struct page *pages[16];
	/* A value entry ends a contiguous run like a hole does. */
	struct page *gone = find_lock_page(&t.m, 13);
	VASSERT_TRUE(gone != nullptr);
	delete_from_page_cache(gone);
	unlock_page(gone);
	put_page(gone);
	t.shadow(13);
	VEXPECT_EQ(13UL, page_cache_next_miss(&t.m, 10, 10));
	unsigned int n = find_get_pages_contig(&t.m, 10, 16, pages);
	VEXPECT_EQ(3u, n);
	for (unsigned int i = 0; i < n; i++)
		put_page(pages[i]);

	/* A range lookup skips the value and leaves the cursor past the end. */
	unsigned long start = 0;
	n = find_get_pages_range(&t.m, &start, 100, 16, pages);
	VEXPECT_EQ(9u, n);
	VEXPECT_EQ(101UL, start);
	for (unsigned int i = 0; i < n; i++)
		put_page(pages[i]);
	/* At the top of the index the cursor stays at the top. */
	start = 0;
	n = find_get_pages_range(&t.m, &start, ULONG_MAX, 16, pages);
	VEXPECT_EQ(9u, n);
	VEXPECT_EQ(ULONG_MAX, start);
	for (unsigned int i = 0; i < n; i++)
		put_page(pages[i]);
	/* A full batch stops just past the last page it took. */
	start = 0;
	n = find_get_pages_range(&t.m, &start, ULONG_MAX, 2, pages);
	VEXPECT_EQ(2u, n);
	VEXPECT_EQ(12UL, start);
	for (unsigned int i = 0; i < n; i++)
		put_page(pages[i]);

	/* By mark: only the dirty ones. */
	xa_set_mark(&t.m.i_pages, 11, PAGECACHE_TAG_DIRTY);
	xa_set_mark(&t.m.i_pages, 17, PAGECACHE_TAG_DIRTY);
	start = 0;
	n = find_get_pages_range_tag(&t.m, &start, ULONG_MAX, PAGECACHE_TAG_DIRTY, 16, pages);
	VASSERT_EQ(2u, n);
	VEXPECT_EQ(11UL, pages[0]->index);
	VEXPECT_EQ(17UL, pages[1]->index);
	for (unsigned int i = 0; i < n; i++)
		put_page(pages[i]);
	xa_clear_mark(&t.m.i_pages, 11, PAGECACHE_TAG_DIRTY);
	xa_clear_mark(&t.m.i_pages, 17, PAGECACHE_TAG_DIRTY);

	/* Every entry with its index, the value entry among them. */
	unsigned long indices[16];
	n = find_get_entries(&t.m, 12, 3, pages, indices);
	VASSERT_EQ(3u, n);
	VEXPECT_EQ(12UL, indices[0]);
	VEXPECT_EQ(13UL, indices[1]);
	VEXPECT_TRUE(xa_is_value(pages[1]));
	VEXPECT_EQ(14UL, indices[2]);
	put_page(pages[0]);
	put_page(pages[2]);
}

VTEST(pagecache, get_page_creates_locks_or_gives_up)
{
	test_mapping t;

	VEXPECT_TRUE(pagecache_get_page(&t.m, 3, FGP_LOCKED, 0) == nullptr);
	struct page *page = pagecache_get_page(&t.m, 3, FGP_LOCKED | FGP_CREATE | FGP_MARK_ACCESSED, GFP_KERNEL);
	VASSERT_TRUE(page != nullptr);
	VEXPECT_TRUE(PageLocked(page));
	VEXPECT_TRUE(PageReferenced(page));
	VEXPECT_EQ(1UL, t.m.nrpages);

	/* Locked by someone: the no-wait lookup returns nothing and keeps no reference. */
	int refs = page_ref_count(page);
	VEXPECT_TRUE(pagecache_get_page(&t.m, 3, FGP_LOCKED | FGP_NO_WAIT, 0) == nullptr);
	VEXPECT_EQ(refs, page_ref_count(page));
	unlock_page(page);
	struct page *again = pagecache_get_page(&t.m, 3, FGP_LOCKED | FGP_NO_WAIT, 0);
	VEXPECT_EQ(page, again);
	unlock_page(again);
	put_page(again);

	/* The fault path's creation comes back unlocked. */
	struct page *mmap_page = pagecache_get_page(&t.m, 4, FGP_CREATE | FGP_MMAP_UNLOCKED, GFP_KERNEL);
	VASSERT_TRUE(mmap_page != nullptr);
	VEXPECT_FALSE(PageLocked(mmap_page));
	put_page(mmap_page);
	put_page(page);
}

namespace {

struct locker {
	struct page *page;
	volatile int state; /* 0 started, 1 holds the lock */
};

int lock_and_hold(void *arg)
{
	struct locker *l = (struct locker *)arg;

	lock_page(l->page);
	__atomic_store_n(&l->state, 1, __ATOMIC_SEQ_CST);
	unlock_page(l->page);
	do_exit(0);
}

/* Lets other tasks run for a while (the waiter to go to sleep, or a woken one to run). */
void let_others_run()
{
	for (int i = 0; i < 20; i++)
		schedule_timeout_uninterruptible(1);
}

} // namespace

VTEST(pagecache, unlock_wakes_only_its_own_page_waiters)
{
	/* Two pages whose waiters share one queue: among 257 pages two must. */
	static struct page *pages[257];
	int allocated = 0, a = -1, b = -1;
	while (allocated < 257 && a < 0) {
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		if (!p)
			break;
		for (int j = 0; j < allocated && a < 0; j++)
			if (page_waitqueue(pages[j]) == page_waitqueue(p)) {
				a = j;
				b = allocated;
			}
		pages[allocated++] = p;
	}
	if (a < 0) {
		for (int i = 0; i < allocated; i++)
			__free_pages(pages[i], 0);
		VSKIP("no two pages shared a queue");
	}

	struct locker la = {pages[a], 0};
	lock_page(pages[a]);
	lock_page(pages[b]);
	VEXPECT_FALSE(PageWaiters(pages[a]));
	/* Uncontended: no queue is touched, no bit set. */
	unlock_page(pages[b]);
	VEXPECT_FALSE(PageWaiters(pages[b]));
	lock_page(pages[b]);

	pid_t pid = kernel_thread(lock_and_hold, &la, SIGCHLD);
	VASSERT_GT(pid, 0);
	let_others_run();
	VEXPECT_TRUE(PageWaiters(pages[a]));
	VEXPECT_EQ(0, la.state);

	/* The other page's unlock passes the waiter by and leaves its bit. */
	SetPageWaiters(pages[b]);
	unlock_page(pages[b]);
	let_others_run();
	VEXPECT_EQ(0, la.state);
	VEXPECT_FALSE(PageWaiters(pages[b]));
	VEXPECT_TRUE(PageWaiters(pages[a]));

	unlock_page(pages[a]);
	VEXPECT_EQ(pid, kernel_wait4(pid, nullptr, 0, nullptr));
	VEXPECT_EQ(1, la.state);
	VEXPECT_FALSE(PageLocked(pages[a]));
	/* The last waiter gone, the next wake-up finds none and clears the bit. */
	if (PageWaiters(pages[a])) {
		lock_page(pages[a]);
		unlock_page(pages[a]);
	}
	VEXPECT_FALSE(PageWaiters(pages[a]));
	for (int i = 0; i < allocated; i++)
		__free_pages(pages[i], 0);
}

VTEST(pagecache, completions_record_their_outcome)
{
	test_mapping t;
	struct page *page = t.add(1);
	VASSERT_TRUE(page != nullptr);

	lock_page(page);
	page_endio(page, false, -EIO);
	VEXPECT_FALSE(PageUptodate(page));
	VEXPECT_TRUE(PageError(page));
	VEXPECT_FALSE(PageLocked(page));
	lock_page(page);
	page_endio(page, false, 0);
	VEXPECT_TRUE(PageUptodate(page));
	ClearPageError(page);

	const struct {
		int err, bit;
	} cases[] = {{-ENOSPC, AS_ENOSPC}, {-EIO, AS_EIO}};
	for (const auto &c : cases) {
		errseq_t before = t.m.wb_err;
		t.m.flags = 0;
		SetPageWriteback(page);
		page_endio(page, true, c.err);
		VEXPECT_FALSE(PageWriteback(page));
		VEXPECT_TRUE(PageError(page));
		VEXPECT_EQ(1UL << c.bit, t.m.flags);
		VEXPECT_NE(before, t.m.wb_err);
	}
	put_page(page);
}

VTEST(pagecache, fault_lock_gives_up_mmap_sem_as_asked)
{
	struct mm_struct *mm = mm_alloc();
	VASSERT_TRUE(mm != nullptr);
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	VASSERT_TRUE(page != nullptr);

	lock_page(page);
	/* Not waiting: nothing released. */
	down_read(&mm->mmap_sem);
	VEXPECT_EQ(0, __lock_page_or_retry(page, mm, FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT));
	VEXPECT_TRUE(rwsem_is_locked(&mm->mmap_sem));
	up_read(&mm->mmap_sem);
	unlock_page(page);

	/* A retry gives the semaphore up and waits for the unlock without taking the lock. */
	down_read(&mm->mmap_sem);
	VEXPECT_EQ(0, __lock_page_or_retry(page, mm, FAULT_FLAG_ALLOW_RETRY));
	mmap_sem_released_for_retry(mm);
	VEXPECT_FALSE(rwsem_is_locked(&mm->mmap_sem));
	VEXPECT_FALSE(PageLocked(page));

	/* Without a retry the lock is taken and the semaphore kept. */
	down_read(&mm->mmap_sem);
	VEXPECT_EQ(1, __lock_page_or_retry(page, mm, FAULT_FLAG_KILLABLE));
	VEXPECT_TRUE(PageLocked(page));
	VEXPECT_TRUE(rwsem_is_locked(&mm->mmap_sem));
	up_read(&mm->mmap_sem);
	unlock_page(page);
	__free_pages(page, 0);
	mmput(mm);
}
