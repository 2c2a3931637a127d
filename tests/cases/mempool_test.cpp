/*
 * Memory pools over an element source that fails on demand: the reserve
 * serves when the source fails and is refilled first on free, waiting
 * callers retry until they get an element, resizing grows and shrinks the
 * reserve, and a failed set-up leaves nothing behind.
 */
#include <vtest.h>
#include <vemro/mempool.h>
#include <vemro/slab.h>
#include <vemro/mm.h>
#include <vemro/errno.h>

namespace {

/* Elements from static slots; calls numbered from 0 fail in [fail_from, fail_to). */
struct source {
	static constexpr int N = 32;
	long slots[N];
	bool used[N];
	int calls, frees;
	int fail_from, fail_to;
	gfp_t masks[16];

	void reset()
	{
		for (int i = 0; i < N; i++)
			used[i] = false;
		calls = frees = 0;
		fail_from = fail_to = -1;
	}
	/* Every call from now on fails. */
	void fail_all() { fail_from = calls, fail_to = 1 << 30; }
	void fail_next(int n) { fail_from = calls, fail_to = calls + n; }
	void heal() { fail_from = fail_to = -1; }
	int in_use() const
	{
		int n = 0;
		for (int i = 0; i < N; i++)
			n += used[i];
		return n;
	}
	bool owns(void *e) const { return e >= (const void *)slots && e < (const void *)(slots + N); }
};

source src;

void *src_alloc(gfp_t gfp, void *data)
{
	source *s = (source *)data;
	int call = s->calls++;

	if (call < 16)
		s->masks[call] = gfp;
	if (call >= s->fail_from && call < s->fail_to)
		return nullptr;
	for (int i = 0; i < source::N; i++) {
		if (!s->used[i]) {
			s->used[i] = true;
			return &s->slots[i];
		}
	}
	return nullptr;
}

void src_free(void *e, void *data)
{
	source *s = (source *)data;

	s->used[(long *)e - s->slots] = false;
	s->frees++;
}

int reserve(mempool_t *pool) __no_thread_safety
{
	return pool->curr_nr;
}

VTEST(mempool, reserve_serves_failures_and_is_refilled_first)
{
	mempool_t *pool;
	void *got[5];

	src.reset();
	pool = mempool_create(4, src_alloc, src_free, &src);
	VASSERT_TRUE(pool != nullptr);
	VEXPECT_EQ(4, reserve(pool));
	VEXPECT_EQ(4, src.in_use());

	/* While the source works, the reserve is left alone. */
	void *fresh = mempool_alloc(pool, GFP_NOWAIT);
	VASSERT_TRUE(src.owns(fresh));
	VEXPECT_EQ(4, reserve(pool));

	/* Non-sleeping callers get exactly the reserve, then null. */
	src.fail_all();
	for (int i = 0; i < 4; i++) {
		got[i] = mempool_alloc(pool, GFP_ATOMIC);
		VASSERT_TRUE(src.owns(got[i])) << i;
		for (int j = 0; j < i; j++)
			VEXPECT_NE(got[i], got[j]);
	}
	VEXPECT_EQ(0, reserve(pool));
	int calls = src.calls;
	VEXPECT_TRUE(mempool_alloc(pool, GFP_ATOMIC) == nullptr);
	VEXPECT_EQ(calls + 1, src.calls) << "no lighter retry for a mask that cannot sleep";

	/* Frees go back to the short reserve first, then to the source. */
	src.heal();
	for (int i = 0; i < 4; i++) {
		mempool_free(got[i], pool);
		VEXPECT_EQ(i + 1, reserve(pool));
		VEXPECT_EQ(0, src.frees);
	}
	mempool_free(fresh, pool);
	VEXPECT_EQ(1, src.frees);
	VEXPECT_EQ(4, reserve(pool));

	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	mempool_destroy(nullptr);
	VEXPECT_EQ(0, src.in_use());
}

VTEST(mempool, masks_and_waiting_for_an_element)
{
	mempool_t pool = {};
	const gfp_t full = GFP_KERNEL | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	const gfp_t light = full & ~(__GFP_DIRECT_RECLAIM | __GFP_IO);

	src.reset();
	VASSERT_EQ(0, mempool_init(&pool, 1, src_alloc, src_free, &src));

	/* With an element in reserve, one light try and then the reserve. */
	src.fail_all();
	int base = src.calls;
	void *a = mempool_alloc(&pool, GFP_KERNEL);
	VASSERT_TRUE(src.owns(a));
	VEXPECT_EQ(base + 1, src.calls);
	VEXPECT_EQ(light, src.masks[base]);

	/*
	 * Reserve empty: the light try, the full mask, then waits and retries
	 * with the full mask until the source gives one.
	 */
	src.heal();
	base = src.calls;
	src.fail_next(4);
	void *b = mempool_alloc(&pool, GFP_KERNEL);
	VASSERT_TRUE(src.owns(b));
	VEXPECT_EQ(base + 5, src.calls);
	VEXPECT_EQ(light, src.masks[base]);
	for (int i = 1; i < 5; i++)
		VEXPECT_EQ(full, src.masks[base + i]) << i;
	VEXPECT_FALSE(waitqueue_active(&pool.wait));

	mempool_free(a, &pool);
	mempool_free(b, &pool);
	mempool_exit(&pool);
	VEXPECT_EQ(0, src.in_use());
	VEXPECT_TRUE(pool.elements == nullptr);
}

VTEST(mempool, resize_and_failed_set_up)
{
	mempool_t pool = {};

	src.reset();
	VASSERT_EQ(0, mempool_init(&pool, 4, src_alloc, src_free, &src));

	VEXPECT_EQ(0, mempool_resize(&pool, 2));
	VEXPECT_EQ(2, reserve(&pool));
	VEXPECT_EQ(2, src.frees);
	VEXPECT_EQ(2, src.in_use());

	VEXPECT_EQ(0, mempool_resize(&pool, 8));
	VEXPECT_EQ(8, reserve(&pool));
	VEXPECT_EQ(8, pool.min_nr);

	/* A failing source leaves the reserve short, quietly; frees refill it. */
	src.fail_all();
	VEXPECT_EQ(0, mempool_resize(&pool, 10));
	VEXPECT_EQ(10, pool.min_nr);
	VEXPECT_EQ(8, reserve(&pool));
	src.heal();
	void *extra = src_alloc(GFP_KERNEL, &src);
	mempool_free(extra, &pool);
	VEXPECT_EQ(9, reserve(&pool));
	mempool_exit(&pool);
	VEXPECT_EQ(0, src.in_use());

	/* The third element fails: nothing stays allocated. */
	mempool_t bad = {};
	src.reset();
	src.fail_from = 2;
	src.fail_to = 3;
	VEXPECT_EQ(-ENOMEM, mempool_init(&bad, 4, src_alloc, src_free, &src));
	VEXPECT_EQ(0, src.in_use());
	VEXPECT_TRUE(bad.elements == nullptr);

	/* A count whose array size overflows. */
	mempool_t neg = {};
	src.reset();
	VEXPECT_EQ(-ENOMEM, mempool_init(&neg, -1, src_alloc, src_free, &src));
	VEXPECT_EQ(0, src.calls);
}

VTEST(mempool, ready_made_element_functions)
{
	mempool_t *kpool = mempool_create(2, mempool_kmalloc, mempool_kfree, (void *)100UL);
	VASSERT_TRUE(kpool != nullptr);
	void *k = mempool_alloc(kpool, GFP_KERNEL);
	VASSERT_TRUE(k != nullptr);
	VEXPECT_GE(ksize(k), 100u);
	mempool_free(k, kpool);
	mempool_destroy(kpool);

	struct kmem_cache *cache = kmem_cache_create("mempool_test_objects", 48, 8, 0, nullptr);
	VASSERT_TRUE(cache != nullptr);
	mempool_t *spool = mempool_create(3, mempool_alloc_slab, mempool_free_slab, cache);
	VASSERT_TRUE(spool != nullptr);
	void *o = mempool_alloc(spool, GFP_KERNEL);
	VASSERT_TRUE(o != nullptr);
	mempool_free(o, spool);
	mempool_destroy(spool);
	kmem_cache_destroy(cache);

#if !VTEST_ON_HOST
	mempool_t *ppool = mempool_create(1, mempool_alloc_pages, mempool_free_pages, (void *)2UL);
	VASSERT_TRUE(ppool != nullptr);
	struct page *pg = (struct page *)mempool_alloc(ppool, GFP_KERNEL);
	VASSERT_TRUE(pg != nullptr);
	VEXPECT_EQ(1, page_ref_count(pg));
	mempool_free(pg, ppool);
	mempool_destroy(ppool);
#endif
}

} // namespace
