/*
 * Object caches inside the image: creation and merging, the mixed free
 * pointers, the states a slab passes through (CPU slab, CPU partial chain,
 * node partial list, full, discarded), debug and RCU caches, bulk
 * operations, running out of memory, and a long random sequence of
 * allocations and frees checked against a model.
 *
 * Test caches are made with a fixed minimum object count, so that their
 * slab orders do not depend on the number of CPUs.
 */
#include "slab_test_helpers.h"
#include <vemro/string.h>
#include <vemro/prandom.h>
#include <vemro/rcupdate.h>
#include <vemro/workqueue.h>
#include <vemro/cpuhotplug.h>
#include <asm/percpu.h>
#include "../../mm/slab.h"

namespace {

/* A new cache of its own (never an alias of another), with 8 objects wanted per slab. */
struct kmem_cache *fresh_cache(const char *name, unsigned int size, unsigned int align,
			       slab_flags_t flags, void (*ctor)(void *) = nullptr)
{
	unsigned int saved_min = slub_min_objects;
	bool saved_nomerge = slab_nomerge;

	slub_min_objects = 8;
	slab_nomerge = true;
	struct kmem_cache *s = kmem_cache_create(name, size, align, flags, ctor);
	slab_nomerge = saved_nomerge;
	slub_min_objects = saved_min;
	return s;
}

struct kmem_cache_cpu *cpu_of(struct kmem_cache *s) { return this_cpu_addr(s->cpu_slab); }
struct kmem_cache_node *node_of(struct kmem_cache *s) { return get_node(s, numa_mem_id()); }
int free_objects(struct page *p) { return p->objects - p->inuse; }

long slabs_of(struct kmem_cache *s)
{
	long n = 0;
	int node;
	struct kmem_cache_node *kn;

	for_each_kmem_cache_node (s, node, kn)
		n += atomic_long_read(&kn->nr_slabs);
	return n;
}

unsigned long nr_partial_of(struct kmem_cache_node *n) __no_thread_safety
{
	return n->nr_partial;
}

/* The free counts of a node's partial slabs, in list order; how many were written. */
int partial_free_counts(struct kmem_cache_node *n, int *out, int max)
{
	unsigned long flags;
	struct page *p;
	int k = 0;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry (p, &n->partial, slab_list)
		if (k < max)
			out[k++] = free_objects(p);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return k;
}

bool on_list(struct kmem_cache_node *n, struct list_head *head, struct page *page) __no_thread_safety
{
	struct page *p;

	list_for_each_entry (p, head, slab_list)
		if (p == page)
			return true;
	return false;
}
bool on_partial(struct kmem_cache_node *n, struct page *page) __no_thread_safety
{
	return on_list(n, &n->partial, page);
}
bool on_full(struct kmem_cache_node *n, struct page *page) __no_thread_safety
{
	return on_list(n, &n->full, page);
}

/* Every slab on a node's partial list is unfrozen, belongs to the cache and has free objects. */
const char *check_partial_list(struct kmem_cache *s) __no_thread_safety
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node (s, node, n) {
		unsigned long count = 0;
		struct page *p;

		list_for_each_entry (p, &n->partial, slab_list) {
			count++;
			if (p->frozen)
				return "frozen slab on a node list";
			if (p->slab_cache != s || !PageSlab(p))
				return "foreign page on a partial list";
			if (free_objects(p) <= 0)
				return "partial slab without free objects";
		}
		if (count != n->nr_partial)
			return "nr_partial does not match the list";
	}
	return nullptr;
}

bool cache_registered(struct kmem_cache *s)
{
	struct kmem_cache *c;
	bool found = false;

	mutex_lock(&slab_mutex);
	list_for_each_entry (c, &slab_caches, list)
		found |= c == s;
	mutex_unlock(&slab_mutex);
	return found;
}

/* The object's slab, checked: a slot of that slab and of this cache. */
struct page *slot_page(struct kmem_cache *s, void *obj)
{
	struct page *page = virt_to_head_page(obj);
	char *first = (char *)fixup_red_left(s, page_address(page));
	long off = (char *)obj - first;

	if (!PageSlab(page) || page->slab_cache != s || off < 0 || off % s->size ||
	    off / s->size >= page->objects)
		return nullptr;
	return page;
}

/*
 * All free memory of the DMA zone taken, for failing allocations of a
 * cache that takes its slabs there (HOARDED) on purpose. Only that zone:
 * taking all memory of a large machine costs minutes.
 */
#define HOARDED SLABF_CACHE_DMA
struct memory_hoard {
	void *head = nullptr;	/* blocks chained through their first word; the order in the second */

	void grab()
	{
		for (int order = MAX_ORDER - 1; order >= 0; order--) {
			struct page *p;

			while ((p = alloc_pages(GFP_NOWAIT | GFP_DMA | __GFP_NOWARN | __GFP_NORETRY,
						(unsigned int)order))) {
				void **blk = (void **)page_address(p);

				blk[0] = head;
				blk[1] = (void *)(long)order;
				head = blk;
			}
		}
	}
	void release()
	{
		while (head) {
			void **blk = (void **)head;

			head = blk[0];
			__free_pages(virt_to_page(blk), (unsigned int)(long)blk[1]);
		}
	}
};

void ctor_mark(void *obj)
{
	memset(obj, 0xc7, 40);
}

VTEST(slab_cache, merging_accepts_compatible_requests_only)
{
	REQUIRE_SLAB();
	/* A flag family no other cache uses, so that only the base is a candidate. */
	const slab_flags_t F = SLABF_CACHE_DMA32 | SLABF_RECLAIM_ACCOUNT;
	static const struct {
		unsigned int base_size, base_align;
		slab_flags_t base_flags;
		bool base_ctor, base_usercopy;
		unsigned int size, align;
		slab_flags_t flags;
		bool ctor, usercopy, nomerge;
		bool merges;
	} cases[] = {
		{104, 8, F, false, false, 100, 8, F, false, false, false, true},
		{104, 8, F, false, false, 104, 8, F, false, false, false, true},
		{104, 8, F, false, false, 96, 8, F, false, false, false, false},	/* wastes a pointer */
		{104, 8, F, false, false, 112, 8, F, false, false, false, false},	/* larger */
		{36, 8, F, false, false, 40, 8, F, false, false, false, true},
		{104, 8, F, false, false, 100, 8, F | SLABF_ACCOUNT, false, false, false, false},
		{104, 8, F, false, false, 100, 8, F & ~SLABF_RECLAIM_ACCOUNT, false, false, false, false},
		{104, 8, F, false, false, 100, 8, F, true, false, false, false},
		{104, 8, F, false, false, 100, 8, F, false, true, false, false},
		{104, 8, F, false, false, 100, 8, F | SLABF_DESTROY_BY_RCU, false, false, false, false},
		{104, 8, F, false, false, 100, 8, F | SLAB_POISON, false, false, false, false},
		{96, 8, F | SLAB_POISON, false, false, 100, 8, F, false, false, false, false},
		{104, 8, F, true, false, 100, 8, F, false, false, false, false},
		{104, 8, F, false, true, 100, 8, F, false, false, false, false},
		{104, 8, F, false, false, 100, 16, F, false, false, false, false},	/* 112 with 16 */
		{112, 16, F, false, false, 100, 16, F, false, false, false, true},
		{104, 8, F, false, false, 100, 8, F, false, false, true, false},	/* slab_nomerge */
	};

	for (const auto &c : cases) {
		unsigned int saved_min = slub_min_objects;
		bool saved_nomerge = slab_nomerge;

		slub_min_objects = 8;
		slab_nomerge = true;
		struct kmem_cache *base = kmem_cache_create_usercopy(
			"slab_test_merge_base", c.base_size, c.base_align, c.base_flags, 0,
			c.base_usercopy ? c.base_size : 0, c.base_ctor ? ctor_mark : nullptr);
		slab_nomerge = c.nomerge;
		struct kmem_cache *req = kmem_cache_create_usercopy(
			"slab_test_merge_req", c.size, c.align, c.flags, 0, c.usercopy ? c.size : 0,
			c.ctor ? ctor_mark : nullptr);
		slab_nomerge = saved_nomerge;
		slub_min_objects = saved_min;

		VASSERT_TRUE(base && req) << c.base_size << " / " << c.size;
		VEXPECT_EQ(c.merges, req == base) << c.base_size << " / " << c.size << " flags " << c.flags;
		if (req == base) {
			VEXPECT_EQ(2, base->refcount);
			VEXPECT_EQ(max(c.base_size, c.size), base->object_size);
			VEXPECT_GE(base->inuse, (c.size + 7u) & ~7u);
			/* The first destroy only drops the count. */
			kmem_cache_destroy(req);
			VEXPECT_EQ(1, base->refcount);
			VEXPECT_TRUE(cache_registered(base));
		} else {
			VEXPECT_EQ(1, req->refcount);
			kmem_cache_destroy(req);
		}
		kmem_cache_destroy(base);
		VEXPECT_FALSE(cache_registered(base));
	}
}

VTEST(slab_cache, creation_errors_and_user_copy_regions)
{
	REQUIRE_SLAB();
	/* Reported as "kmem_cache_create(slab_test_bad_flags) failed with error -22". */
	VEXPECT_TRUE(kmem_cache_create("slab_test_bad_flags", 64, 8, 0x1, nullptr) == nullptr);
	VEXPECT_TRUE(kmem_cache_create("slab_test_bad_flags", 64, 8, SLABF_DEACTIVATED, nullptr) == nullptr);
	VEXPECT_TRUE(fresh_cache("slab_test_no_size", 0, 8, 0) == nullptr);
	VEXPECT_TRUE(fresh_cache("slab_test_too_big", 5 << 20, 8, 0) == nullptr);
	/* A size or an alignment whose rounding would wrap: refused like any slot that fits no slab. */
	VEXPECT_TRUE(fresh_cache("slab_test_wraps", 0xfffffff9u, 8, 0) == nullptr);
	VEXPECT_TRUE(fresh_cache("slab_test_wraps", 64, 0xfffffffcu, 0) == nullptr);

	/* Accepted without effect. */
	struct kmem_cache *spread = fresh_cache("slab_test_spread", 64, 8, SLABF_MEM_SPREAD);
	VASSERT_TRUE(spread != nullptr);
	VEXPECT_FALSE(spread->flags & SLABF_MEM_SPREAD);
	VEXPECT_EQ(64u, kmem_cache_size(spread));
	kmem_cache_destroy(spread);

	static const struct {
		unsigned int offset, size;
		bool kept;
	} regions[] = {
		{0, 64, true}, {8, 16, true}, {8, 0, false}, {0, 65, false}, {60, 8, false},
	};
	for (const auto &r : regions) {
		struct kmem_cache *s = kmem_cache_create_usercopy("slab_test_usercopy", 64, 8, 0,
								  r.offset, r.size, nullptr);
		VASSERT_TRUE(s != nullptr) << r.offset << "+" << r.size;
		VEXPECT_EQ(r.kept ? r.offset : 0u, s->useroffset) << r.offset << "+" << r.size;
		VEXPECT_EQ(r.kept ? r.size : 0u, s->usersize) << r.offset << "+" << r.size;
		kmem_cache_destroy(s);
	}
}

VTEST(slab_cache, free_pointers_are_stored_mixed)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	struct kmem_cache *s = fresh_cache("slab_test_freeptr", 64, 8, 0);
	VASSERT_TRUE(s != nullptr);
	VEXPECT_EQ(0u, s->offset);

	void *objs[64];
	for (int i = 0; i < 64; i++)
		VASSERT_TRUE((objs[i] = kmem_cache_alloc(s, GFP_KERNEL)) != nullptr);
	/* The whole slab is handed out: the next free starts an empty CPU list. */
	VASSERT_TRUE(cpu_of(s)->freelist == nullptr);
	VASSERT_TRUE(virt_to_head_page(objs[63]) == cpu_of(s)->page);

	void *a = objs[63], *b = objs[62];
	unsigned long wa = (unsigned long)a, wb = (unsigned long)b;

	kmem_cache_free(s, a);
	/* The list end is stored as the secret and the swapped address, never as 0. */
	VEXPECT_EQ(s->random ^ __builtin_bswap64(wa), *(unsigned long *)a);
	VEXPECT_TRUE(get_freepointer(s, a) == nullptr);

	kmem_cache_free(s, b);
	VEXPECT_TRUE(cpu_of(s)->freelist == b);
	VEXPECT_EQ(wa ^ s->random ^ __builtin_bswap64(wb), *(unsigned long *)b);
	VEXPECT_TRUE(get_freepointer(s, b) == a);

	/* A plain pointer written over the stored word does not come back as that pointer. */
	unsigned long saved = *(unsigned long *)b;
	unsigned long target = (unsigned long)objs[0];
	*(unsigned long *)b = target;
	VEXPECT_TRUE((unsigned long)get_freepointer(s, b) != target);
	VEXPECT_EQ(target ^ s->random ^ __builtin_bswap64(wb), (unsigned long)get_freepointer(s, b));
	*(unsigned long *)b = saved;

	/* Each cache has its own secret. */
	struct kmem_cache *t = fresh_cache("slab_test_freeptr2", 64, 8, 0);
	VASSERT_TRUE(t != nullptr);
	VEXPECT_NE(s->random, t->random);
	kmem_cache_destroy(t);

	VEXPECT_TRUE(kmem_cache_alloc(s, GFP_KERNEL) == b);
	VEXPECT_TRUE(kmem_cache_alloc(s, GFP_KERNEL) == a);
	for (int i = 0; i < 64; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_destroy(s);
}

VTEST(slab_cache, transaction_id_counts_every_fast_operation)
{
	REQUIRE_SLAB();
	struct kmem_cache *s = fresh_cache("slab_test_tid", 32, 8, 0);
	VASSERT_TRUE(s != nullptr);

	struct kmem_cache_cpu *c = cpu_of(s);
	VEXPECT_EQ((unsigned long)smp_processor_id(), c->tid);
	VEXPECT_EQ(0UL, (unsigned long)c & 15) << "the pair must be 16-byte aligned";

	void *first = kmem_cache_alloc(s, GFP_KERNEL);	/* slow path: a new slab */
	VASSERT_TRUE(first != nullptr);
	unsigned long t0 = c->tid;
	void *x = kmem_cache_alloc(s, GFP_KERNEL);
	VEXPECT_EQ(t0 + 1, c->tid);
	kmem_cache_free(s, x);
	VEXPECT_EQ(t0 + 2, c->tid);
	kmem_cache_free(s, first);
	VEXPECT_EQ(t0 + 3, c->tid);

	void *bulk[4];
	VASSERT_EQ(4, kmem_cache_alloc_bulk(s, GFP_KERNEL, 4, bulk));
	VEXPECT_EQ(t0 + 4, c->tid) << "one step per bulk batch";
	kmem_cache_free_bulk(s, 4, bulk);
	kmem_cache_destroy(s);
}

/*
 * A free into the CPU slab reads the CPU's (freelist, tid) pair, then
 * exchanges it. If an interrupt in between allocates, gives the CPU slab
 * up and finds no memory, the pair must have changed: otherwise the free
 * succeeds and its object sits on the CPU's list with no CPU slab behind
 * it, to be lost by the next refill (and its slab never emptied).
 */
VTEST(slab_cache, giving_up_the_cpu_slab_advances_the_transaction_id)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	static const struct {
		const char *how;
		bool reserve;	/* the CPU slab is marked as taken from the reserves */
	} cases[] = {
		{"its lists ran empty", false},
		{"it serves only reserve requests", true},
	};
	static void *objs[64];
	static memory_hoard hoard;

	for (const auto &k : cases) {
		struct kmem_cache *s = fresh_cache("slab_test_tid_drop", 64, 8, HOARDED);
		VASSERT_TRUE(s != nullptr);
		VASSERT_EQ(64u, oo_objects(s->oo));
		for (int i = 0; i < 64; i++)
			VASSERT_TRUE((objs[i] = kmem_cache_alloc(s, GFP_KERNEL)) != nullptr);
		struct kmem_cache_cpu *c = cpu_of(s);
		struct page *p = c->page;
		VASSERT_TRUE(p != nullptr && c->freelist == nullptr && p->freelist == nullptr);

		/* What the free of objs[0] read before the interrupt came. */
		void *seen_free = c->freelist;
		unsigned long seen_tid = c->tid;

		if (k.reserve)
			SetPageActive(p);
		hoard.grab();
		VEXPECT_TRUE(kmem_cache_alloc(s, GFP_NOWAIT | __GFP_NOWARN) == nullptr) << k.how;
		hoard.release();
		ClearPageActive(p);

		VEXPECT_TRUE(c->page == nullptr) << k.how;
		VEXPECT_FALSE(c->freelist == seen_free && c->tid == seen_tid)
			<< k.how << ": the interrupted free would still succeed";

		for (int i = 0; i < 64; i++)
			kmem_cache_free(s, objs[i]);
		VEXPECT_EQ(0, kmem_cache_shrink(s)) << k.how;
		kmem_cache_destroy(s);
	}
}

VTEST(slab_cache, slab_states_and_partial_lists)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	static void *objs[5][64];
	struct page *pg[5];
	struct kmem_cache *s = fresh_cache("slab_test_states", 64, 8, 0);
	VASSERT_TRUE(s != nullptr);
	VASSERT_EQ(64u, oo_objects(s->oo));
	struct kmem_cache_node *n = node_of(s);
	struct kmem_cache_cpu *c = cpu_of(s);

	/* Five slabs handed out whole: four full and unfrozen on no list, the fifth the CPU slab. */
	for (int k = 0; k < 5; k++) {
		for (int i = 0; i < 64; i++) {
			objs[k][i] = kmem_cache_alloc(s, GFP_KERNEL);
			VASSERT_TRUE(objs[k][i] != nullptr);
		}
		pg[k] = virt_to_head_page(objs[k][0]);
		for (int i = 0; i < 64; i++)
			VASSERT_TRUE(slot_page(s, objs[k][i]) == pg[k]) << k << "/" << i;
	}
	VEXPECT_EQ(5L, slabs_of(s));
	VEXPECT_TRUE(c->page == pg[4]);
	for (int k = 0; k < 4; k++) {
		VEXPECT_EQ(0u, pg[k]->frozen) << k;
		VEXPECT_EQ(64u, pg[k]->inuse) << k;
	}
	VEXPECT_EQ(0UL, nr_partial_of(n));

	/* A full slab's first free parks it on this CPU's chain, counted there. */
	s->cpu_partial = 2;
	kmem_cache_free(s, objs[0][0]);
	VEXPECT_EQ(1u, pg[0]->frozen);
	VEXPECT_TRUE(c->partial == pg[0]);
	VEXPECT_EQ(1, pg[0]->pages);
	VEXPECT_EQ(1, pg[0]->pobjects);
	for (int i = 0; i < 5; i++)
		kmem_cache_free(s, objs[1][i]);
	VEXPECT_TRUE(c->partial == pg[1] && pg[1]->next == pg[0]);
	VEXPECT_EQ(2, pg[1]->pages);
	VEXPECT_EQ(2, pg[1]->pobjects);
	for (int i = 0; i < 40; i++)
		kmem_cache_free(s, objs[2][i]);
	VEXPECT_TRUE(c->partial == pg[2]);
	VEXPECT_EQ(3, pg[2]->pobjects);

	/* Parking beyond cpu_partial drains the chain to the node list first. */
	for (int i = 0; i < 64; i++)
		kmem_cache_free(s, objs[3][i]);
	VEXPECT_TRUE(c->partial == pg[3] && pg[3]->next == nullptr);
	VEXPECT_EQ(1, pg[3]->pobjects);
	VEXPECT_EQ(3UL, nr_partial_of(n));
	for (int k = 0; k < 3; k++) {
		VEXPECT_EQ(0u, pg[k]->frozen) << k;
		VEXPECT_TRUE(on_partial(n, pg[k])) << k;
	}
	VEXPECT_EQ(1u, pg[3]->frozen);
	VEXPECT_EQ(0u, pg[3]->inuse);

	/* Shrinking: the CPU's slabs go back, the empty one is discarded, the fullest come first. */
	VEXPECT_EQ(1, kmem_cache_shrink(s));
	int counts[8];
	VASSERT_EQ(3, partial_free_counts(n, counts, 8));
	VEXPECT_EQ(1, counts[0]);
	VEXPECT_EQ(5, counts[1]);
	VEXPECT_EQ(40, counts[2]);
	VEXPECT_EQ(4L, slabs_of(s));
	VEXPECT_TRUE(c->page == nullptr && c->partial == nullptr && c->freelist == nullptr);
	VEXPECT_EQ(0u, pg[4]->frozen);
	VEXPECT_FALSE(on_partial(n, pg[4])) << "a full slab is on no list";

	/* With cpu_partial 0 a parked slab goes straight to the node list. */
	s->cpu_partial = 0;
	kmem_cache_free(s, objs[4][0]);
	VEXPECT_TRUE(c->partial == nullptr);
	VEXPECT_EQ(0u, pg[4]->frozen);
	VEXPECT_TRUE(on_partial(n, pg[4]));
	VEXPECT_EQ(4UL, nr_partial_of(n));

	/* An emptied slab stays while the node keeps fewer than min_partial partial slabs. */
	VEXPECT_EQ(5UL, s->min_partial);
	for (int i = 1; i < 64; i++)
		kmem_cache_free(s, objs[4][i]);
	for (int i = 1; i < 64; i++)
		kmem_cache_free(s, objs[0][i]);
	VEXPECT_EQ(4L, slabs_of(s));
	VEXPECT_EQ(0u, pg[0]->inuse);
	s->min_partial = 4;
	for (int i = 5; i < 64; i++)
		kmem_cache_free(s, objs[1][i]);
	VEXPECT_EQ(3L, slabs_of(s)) << "discarded at min_partial";
	VEXPECT_EQ(3UL, nr_partial_of(n));
	for (int i = 40; i < 64; i++)
		kmem_cache_free(s, objs[2][i]);
	VEXPECT_EQ(3L, slabs_of(s));
	VEXPECT_TRUE(check_partial_list(s) == nullptr) << check_partial_list(s);

	VEXPECT_EQ(0, kmem_cache_shrink(s));
	VEXPECT_EQ(0L, slabs_of(s));
	VEXPECT_EQ(0L, atomic_long_read(&n->total_objects));
	kmem_cache_destroy(s);
}

VTEST(slab_cache, debug_caches_keep_no_cpu_slab)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	/* Users tracked: a full slab waits on the node's full list, locked by its bit lock. */
	struct kmem_cache *s = fresh_cache("slab_test_track", 64, 8, SLABF_STORE_USER);
	VASSERT_TRUE(s != nullptr);
	VEXPECT_FALSE(s->flags & SLABF_CMPXCHG_DOUBLE);
	VEXPECT_EQ(0u, s->cpu_partial);
	VASSERT_EQ(11u, oo_objects(s->oo));
	struct kmem_cache_node *n = node_of(s);

	void *objs[12];
	for (int i = 0; i < 12; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		VASSERT_TRUE(objs[i] != nullptr);
		VEXPECT_TRUE(cpu_of(s)->page == nullptr) << i;
		for (int j = 0; j < i; j++)
			VEXPECT_TRUE(objs[j] != objs[i]);
	}
	struct page *p = virt_to_head_page(objs[0]);
	for (int i = 1; i < 11; i++)
		VEXPECT_TRUE(virt_to_head_page(objs[i]) == p) << i;
	VEXPECT_TRUE(on_full(n, p));
	VEXPECT_FALSE(on_partial(n, p));
	VEXPECT_EQ(64u, ksize(objs[0]));

	/* Its first free moves it to the partial list: debug caches park nothing per CPU. */
	kmem_cache_free(s, objs[3]);
	VEXPECT_FALSE(on_full(n, p));
	VEXPECT_TRUE(on_partial(n, p));
	VEXPECT_EQ(0u, p->frozen);
	VEXPECT_TRUE(cpu_of(s)->partial == nullptr);
	objs[3] = nullptr;
	for (int i = 0; i < 12; i++)
		if (objs[i])
		kmem_cache_free(s, objs[i]);
	VEXPECT_EQ(0, kmem_cache_shrink(s));
	kmem_cache_destroy(s);

	/* Red zones: objects start behind the left zone; the usable size is the object. */
	struct kmem_cache *rz = fresh_cache("slab_test_redzone", 50, 8, SLABF_RED_ZONE);
	VASSERT_TRUE(rz != nullptr);
	void *o = kmem_cache_alloc(rz, GFP_KERNEL);
	VASSERT_TRUE(o != nullptr);
	VEXPECT_TRUE(slot_page(rz, o) != nullptr);
	VEXPECT_EQ(8u, rz->red_left_pad);
	VEXPECT_EQ(50u, ksize(o));
	VEXPECT_TRUE(cpu_of(rz)->page == nullptr && cpu_of(rz)->freelist == nullptr);
	kmem_cache_free(rz, o);
	kmem_cache_destroy(rz);

	/* Poisoning fills new slabs with 0x5a, the tail behind the last slot included. */
	struct kmem_cache *ps = fresh_cache("slab_test_poison", 100, 8, SLAB_POISON);
	VASSERT_TRUE(ps != nullptr);
	VASSERT_EQ(112u, ps->size);
	VASSERT_EQ(36u, oo_objects(ps->oo));
	unsigned char *q = (unsigned char *)kmem_cache_alloc(ps, GFP_KERNEL);
	VASSERT_TRUE(q != nullptr);
	unsigned char *base = (unsigned char *)page_address(virt_to_head_page(q));
	VEXPECT_TRUE(memchr_inv(base + 36 * 112, 0x5a, 4096 - 36 * 112) == nullptr);
	VEXPECT_TRUE(memchr_inv(q, 0x5a, 100) == nullptr);
	VEXPECT_EQ(100u, ksize(q));
	kmem_cache_free(ps, q);
	kmem_cache_destroy(ps);
}

VTEST(slab_cache, usable_size_follows_the_metadata)
{
	REQUIRE_SLAB();
	static const struct {
		slab_flags_t flags;
		unsigned int want;	/* for a 60-byte object */
	} cases[] = {
		{0, 64}, {SLABF_HWCACHE_ALIGN, 64}, {SLABF_DESTROY_BY_RCU, 64},
		{SLABF_STORE_USER, 64}, {SLABF_RED_ZONE, 60}, {SLAB_POISON, 60},
	};
	for (const auto &c : cases) {
		struct kmem_cache *s = fresh_cache("slab_test_ksize", 60, 8, c.flags);
		VASSERT_TRUE(s != nullptr) << c.flags;
		void *o = kmem_cache_alloc(s, GFP_KERNEL);
		VASSERT_TRUE(o != nullptr);
		VEXPECT_EQ(c.want, ksize(o)) << c.flags;
		kmem_cache_free(s, o);
		kmem_cache_destroy(s);
	}
	rcu_barrier();
	flush_scheduled_work();
}

VTEST(slab_cache, rcu_caches_free_slab_pages_after_a_grace_period)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	struct kmem_cache *s = fresh_cache("slab_test_rcu", 64, 8, SLABF_DESTROY_BY_RCU);
	VASSERT_TRUE(s != nullptr);
	VEXPECT_EQ(64u, s->offset) << "the free pointer leaves the object alone";

	const int per_slab = (int)oo_objects(s->oo);
	static void *objs[128];
	VASSERT_LT(per_slab, 128);
	for (int i = 0; i <= per_slab; i++)
		VASSERT_TRUE((objs[i] = kmem_cache_alloc(s, GFP_KERNEL)) != nullptr);
	struct page *p = virt_to_head_page(objs[0]);
	VASSERT_TRUE(p != virt_to_head_page(objs[per_slab]));
	for (int i = 0; i < per_slab; i++)
		kmem_cache_free(s, objs[i]);

	/* Discarded: off the counts at once, but still a slab of the cache until the grace period. */
	VEXPECT_EQ(1, kmem_cache_shrink(s));
	VEXPECT_EQ(1L, slabs_of(s));
	VEXPECT_TRUE(PageSlab(p));
	VEXPECT_TRUE(p->slab_cache == s);
	VEXPECT_GT(rcu_pending_callbacks(), 0UL);
	rcu_barrier();
	VEXPECT_FALSE(PageSlab(p));

	/* The record itself waits for the batched grace period of the destroy work. */
	kmem_cache_free(s, objs[per_slab]);
	kmem_cache_destroy(s);
	VEXPECT_FALSE(cache_registered(s));
	/* The destroy work runs on a worker, maybe already: flushing waits for it. */
	flush_scheduled_work();
	VEXPECT_EQ(0UL, rcu_pending_callbacks());
}

VTEST(slab_cache, objects_of_other_caches_and_of_no_cache)
{
	REQUIRE_SLAB();
	struct kmem_cache *a = fresh_cache("slab_test_owner", 64, 8, 0);
	struct kmem_cache *b = fresh_cache("slab_test_other", 64, 8, 0);
	VASSERT_TRUE(a && b);

	/* Freed to the wrong cache: a warning, and the object goes home. */
	void *x = kmem_cache_alloc(a, GFP_KERNEL);
	VASSERT_TRUE(x != nullptr);
	kmem_cache_free(b, x);
	VEXPECT_TRUE(cpu_of(a)->freelist == x);
	VEXPECT_TRUE(cpu_of(b)->page == nullptr);

	/* Not slab memory at all: a warning, and nothing is freed. */
	int nid = numa_node_id();
	void *big = kmalloc(16384, GFP_KERNEL);
	VASSERT_TRUE(big != nullptr);
	struct page *bp = virt_to_head_page(big);
	kmem_cache_free(a, big);
	VEXPECT_EQ(1, page_ref_count(bp));
	void *arr[1] = {big};
	kmem_cache_free_bulk(a, 1, arr);
	VEXPECT_TRUE(arr[0] == nullptr);
	VEXPECT_EQ(1, page_ref_count(bp));
	VEXPECT_EQ(nid, page_to_nid(bp));
	kfree(big);
	VEXPECT_EQ(0, page_ref_count(bp));

	kmem_cache_destroy(a);
	kmem_cache_destroy(b);
}

VTEST(slab_cache, bulk_allocation_and_grouped_frees)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	struct kmem_cache *s = fresh_cache("slab_test_bulk", 64, 8, 0);
	VASSERT_TRUE(s != nullptr);

	/* More than a slab in one call: all distinct slots of the cache. */
	static void *p[200];
	VASSERT_EQ(200, kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_ZERO, 200, p));
	for (int i = 0; i < 200; i++) {
		VEXPECT_TRUE(slot_page(s, p[i]) != nullptr) << i;
		VEXPECT_TRUE(memchr_inv(p[i], 0, 64) == nullptr) << i;
		for (int j = 0; j < i; j++) {
			VEXPECT_TRUE(p[j] != p[i]) << "handed out twice: " << i << " and " << j;
		}
	}
	VEXPECT_EQ(4L, slabs_of(s));

	/*
	 * Grouped frees with a look-ahead of three misses: [a1 b1 a2 c1 c2 d1
	 * a3 - - a4] starts with a4 and a3, and d1, c2 and c1 end the pass, so
	 * a1 and a2 wait for a later one. Every entry is freed once and cleared.
	 */
	void *g[10] = {p[0], p[64], p[1], p[128], p[150], p[192], p[2], nullptr, nullptr, p[3]};
	for (int k = 0; k < 4; k++)
		p[k] = nullptr;
	p[64] = p[128] = p[150] = p[192] = nullptr;
	kmem_cache_free_bulk(s, 10, g);
	for (int i = 0; i < 10; i++)
		VEXPECT_TRUE(g[i] == nullptr) << i;
	kmem_cache_free_bulk(s, 200, p);
	for (int i = 0; i < 200; i++)
		VEXPECT_TRUE(p[i] == nullptr) << i;
	/* Freed exactly once each: every slab empties and goes. */
	VEXPECT_EQ(0, kmem_cache_shrink(s));
	VEXPECT_EQ(0L, slabs_of(s));

	/* Without a cache: slab objects of any cache and page-backed blocks together. */
	void *mix[6] = {kmalloc(64, GFP_KERNEL), kmalloc(20000, GFP_KERNEL), nullptr,
			kmem_cache_alloc(s, GFP_KERNEL), kmalloc(9000, GFP_KERNEL), kmalloc(100, GFP_KERNEL)};
	struct page *large = virt_to_head_page(mix[1]);
	kmem_cache_free_bulk(nullptr, 6, mix);
	for (int i = 0; i < 6; i++)
		VEXPECT_TRUE(mix[i] == nullptr) << i;
	VEXPECT_EQ(0, page_ref_count(large));
	VEXPECT_EQ(0, kmem_cache_shrink(s));
	kmem_cache_destroy(s);
}

VTEST(slab_cache, bulk_allocation_is_all_or_nothing)
{
	REQUIRE_SLAB();
	REQUIRE_DEFAULT_SLAB_ORDERS();
	struct kmem_cache *s = fresh_cache("slab_test_oom", 512, 8, HOARDED);
	VASSERT_TRUE(s != nullptr);
	VASSERT_EQ(8u, oo_objects(s->oo));

	/* Six objects left on the CPU slab, and no memory for another slab. */
	void *first[2];
	for (int i = 0; i < 2; i++)
		VASSERT_TRUE((first[i] = kmem_cache_alloc(s, GFP_KERNEL)) != nullptr);
	static memory_hoard hoard;
	hoard.grab();

	void *p[10] = {};
	VEXPECT_EQ(0, kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_NOWARN, 10, p));
	/* The six taken were given back: exactly six single allocations succeed. */
	void *single[7];
	for (int i = 0; i < 6; i++) {
		single[i] = kmem_cache_alloc(s, GFP_KERNEL | __GFP_NOWARN);
		VEXPECT_TRUE(single[i] != nullptr) << i;
	}
	/* Reported: "SLUB: Unable to allocate memory on node -1, gfp=0xcc0(GFP_KERNEL)" and the cache. */
	single[6] = kmem_cache_alloc(s, GFP_KERNEL);
	VEXPECT_TRUE(single[6] == nullptr);
	VEXPECT_TRUE(kmalloc(8193, GFP_KERNEL | GFP_DMA | __GFP_NOWARN) == nullptr);

	hoard.release();
	for (int i = 0; i < 6; i++)
		kmem_cache_free(s, single[i]);
	for (int i = 0; i < 2; i++)
		kmem_cache_free(s, first[i]);
	VEXPECT_EQ(0, kmem_cache_shrink(s));
	kmem_cache_destroy(s);
}

struct model_config {
	const char *name;
	unsigned int size, align;
	slab_flags_t flags;
	void (*ctor)(void *);
	bool bit_lock;	/* force the bit-locked slab updates */
};

void ctor_model(void *obj)
{
	memset(obj, 0x3c, 8);
}

/*
 * Random allocations and frees, singly and in bulk, against a model of
 * the live objects: no object is handed out twice, each is a slot of its
 * cache, and no object's bytes change while it is live.
 */
VTEST(slab_cache, random_sequences_against_a_model)
{
	REQUIRE_SLAB();
	static const model_config configs[] = {
		{"slab_test_model", 24, 8, 0, nullptr, false},
		{"slab_test_model_lock", 100, 8, 0, nullptr, true},
		{"slab_test_model_ctor", 40, 8, 0, ctor_model, false},
		{"slab_test_model_rz", 56, 8, SLABF_RED_ZONE, nullptr, false},
		{"slab_test_model_user", 72, 8, SLABF_STORE_USER, nullptr, false},
		{"slab_test_model_rcu", 200, 8, SLABF_DESTROY_BY_RCU, nullptr, false},
		{"slab_test_model_big", 3000, 64, SLABF_HWCACHE_ALIGN, nullptr, false},
	};
	constexpr int MAXLIVE = 300;
	static void *live[MAXLIVE];
	static unsigned char tag[MAXLIVE];
	static void *batch[48];
	struct rnd_state rnd;

	prandom_seed_state(&rnd, 0x51ab5eedULL);
	for (const model_config &cfg : configs) {
		struct kmem_cache *s = fresh_cache(cfg.name, cfg.size, cfg.align, cfg.flags, cfg.ctor);
		VASSERT_TRUE(s != nullptr) << cfg.name;
		if (cfg.bit_lock)
			s->flags &= ~SLABF_CMPXCHG_DOUBLE;
		int nlive = 0;
		unsigned char next_tag = 1;
		bool ok = true;

		auto take = [&](void *obj) {
			if (!obj) {
				ok = false;
				VEXPECT_TRUE(false) << cfg.name << ": allocation failed";
				return;
			}
			for (int i = 0; i < nlive; i++) {
				if (live[i] == obj) {
					ok = false;
					VEXPECT_TRUE(false) << cfg.name << ": live object handed out again";
					return;
				}
			}
			if (!slot_page(s, obj) || ((unsigned long)obj & (s->align - 1))) {
				ok = false;
				VEXPECT_TRUE(false) << cfg.name << ": not an aligned slot of the cache";
				return;
			}
			tag[nlive] = next_tag++ | 1;
			memset(obj, tag[nlive], cfg.size);
			live[nlive++] = obj;
		};
		/* Takes live object i out of the model, checking its bytes. */
		auto release = [&](int i) -> void * {
			void *obj = live[i];

			if (memchr_inv(obj, tag[i], cfg.size)) {
				ok = false;
				VEXPECT_TRUE(false) << cfg.name << ": a live object was overwritten";
			}
			live[i] = live[--nlive];
			tag[i] = tag[nlive];
			return obj;
		};

		for (int step = 0; step < 2500 && ok; step++) {
			u32 r = prandom_u32_state(&rnd) % 100;

			if (r < 40 && nlive < MAXLIVE) {
				take(kmem_cache_alloc(s, GFP_KERNEL));
			} else if (r < 50 && nlive + 24 <= MAXLIVE) {
				int k = 1 + (int)(prandom_u32_state(&rnd) % 24);

				if (kmem_cache_alloc_bulk(s, GFP_KERNEL, (size_t)k, batch) != k) {
					VEXPECT_TRUE(false) << cfg.name << ": bulk allocation failed";
					ok = false;
					break;
				}
				for (int i = 0; i < k && ok; i++)
					take(batch[i]);
			} else if (r < 88 && nlive) {
				kmem_cache_free(s, release((int)(prandom_u32_state(&rnd) % (u32)nlive)));
			} else if (r < 99 && nlive) {
				int k = 1 + (int)(prandom_u32_state(&rnd) % 20);
				int m = 0;

				for (int i = 0; i < k && nlive; i++) {
					batch[m++] = release((int)(prandom_u32_state(&rnd) % (u32)nlive));
					if (prandom_u32_state(&rnd) % 4 == 0)
						batch[m++] = nullptr;
				}
				kmem_cache_free_bulk(r & 1 ? s : nullptr, (size_t)m, batch);
			} else {
				kmem_cache_shrink(s);
				const char *why = check_partial_list(s);
				VEXPECT_TRUE(why == nullptr) << cfg.name << ": " << why;
			}
		}
		while (nlive)
			kmem_cache_free(s, release(nlive - 1));
		VEXPECT_EQ(0, kmem_cache_shrink(s)) << cfg.name;
		VEXPECT_EQ(0L, slabs_of(s)) << cfg.name;
		kmem_cache_destroy(s);
	}
	rcu_barrier();
	flush_scheduled_work();
}

VTEST(slab_cache, dead_cpu_gives_its_slabs_back)
{
	REQUIRE_SLAB();
	VEXPECT_TRUE(cpuhp_state_teardown(CPUHP_SLUB_DEAD) == slub_cpu_dead);

	struct kmem_cache *s = fresh_cache("slab_test_cpu_dead", 128, 8, 0);
	VASSERT_TRUE(s != nullptr);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	VASSERT_TRUE(o != nullptr);
	struct page *p = cpu_of(s)->page;
	VASSERT_TRUE(p != nullptr);

	/* Run for this CPU, as a survivor would for a dead one. */
	VEXPECT_EQ(0, slub_cpu_dead((unsigned int)smp_processor_id()));
	VEXPECT_TRUE(cpu_of(s)->page == nullptr && cpu_of(s)->freelist == nullptr);
	VEXPECT_EQ(0u, p->frozen);
	VEXPECT_TRUE(on_partial(node_of(s), p));
	kmem_cache_free(s, o);
	kmem_cache_destroy(s);
}

/* Last: the cache it makes cannot be destroyed any more and stays. */
VTEST(slab_cache, destroying_a_cache_with_live_objects)
{
	REQUIRE_SLAB();
	struct kmem_cache *s = fresh_cache("slab_test_busy", 128, 8, 0);
	VASSERT_TRUE(s != nullptr);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	VASSERT_TRUE(o != nullptr);

	/* "kmem_cache_destroy slab_test_busy: Slab cache still has objects", the object listed. */
	kmem_cache_destroy(s);
	VEXPECT_TRUE(cache_registered(s));
	VEXPECT_EQ(0, s->refcount);
	VEXPECT_EQ(1L, slabs_of(s));

	/* It keeps working. */
	kmem_cache_free(s, o);
	void *again = kmem_cache_alloc(s, GFP_KERNEL);
	VEXPECT_TRUE(again != nullptr);
	kmem_cache_free(s, again);
	VEXPECT_EQ(0, kmem_cache_shrink(s));
}

} // namespace
