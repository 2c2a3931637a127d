/*
 * Resizable hash tables: the hash functions, set-up limits, the load
 * thresholds that grow and shrink a table, duplicate and full-table
 * inserts, tables caught mid-resize, walks across resizes, tables with
 * duplicate keys, replacement, and readers checked at every step of a
 * rehash.
 */
#include <vtest.h>
#include <vemro/rhashtable.h>
#include <vemro/bucket_locks.h>
#include <vemro/cpumask.h>
#include <vemro/slab.h>
#include "rhashtable_check.h"

namespace {

struct hobj {
	u32 key;
	u32 serial;
	struct rhash_head node;
};

struct lobj {
	u32 key;
	u32 serial;
	struct rhlist_head node;
};

/* Tables of hobj by their 32-bit key. */
constexpr struct rhashtable_params hobj_params(bool shrink = false, rht_hashfn_t hashfn = nullptr)
{
	struct rhashtable_params p = {};
	p.key_len = sizeof(u32);
	p.key_offset = offsetof(hobj, key);
	p.head_offset = offsetof(hobj, node);
	p.automatic_shrinking = shrink;
	p.hashfn = hashfn;
	return p;
}

/* Hashes that ignore the seed, so that tests choose which keys share a bucket. */
u32 hash_same_bucket(const void *key, u32 len, u32 seed)
{
	return 0;
}
u32 hash_by_eighths(const void *key, u32 len, u32 seed)
{
	return *(const u32 *)key >> 3;
}

constexpr struct rhashtable_params hparams = hobj_params();
constexpr struct rhashtable_params hparams_shrink = hobj_params(true);
constexpr struct rhashtable_params collide_params = hobj_params(false, hash_same_bucket);
constexpr struct rhashtable_params eighths_params = hobj_params(false, hash_by_eighths);

constexpr struct rhashtable_params lparams = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(lobj, key),
	.head_offset = offsetof(lobj, node),
	.automatic_shrinking = true,
};

constexpr int POOL = 1200;
hobj pool[POOL];
lobj lpool[64];

void fill_pool()
{
	for (int i = 0; i < POOL; i++)
		pool[i] = hobj{(u32)i, (u32)i, {nullptr}};
}

hobj *find(struct rhashtable *ht, u32 key, const struct rhashtable_params params = hparams)
{
	return (hobj *)rhashtable_lookup_fast(ht, &key, params);
}

/* Inserts pool[from..to), stopping at the first failure; the number inserted. */
int insert_range(struct rhashtable *ht, int from, int to, const struct rhashtable_params params = hparams)
{
	for (int i = from; i < to; i++)
		if (rhashtable_lookup_insert_fast(ht, &pool[i].node, params))
			return i - from;
	return to - from;
}

/* Every pool object of [from, to) is found, and nothing of [to, upto). */
bool contents_are(struct rhashtable *ht, int from, int to, int upto,
		  const struct rhashtable_params params = hparams)
{
	for (int i = 0; i < upto; i++) {
		hobj *o = find(ht, (u32)i, params);
		bool want = i >= from && i < to;

		if (want ? o != &pool[i] : o != nullptr)
			return false;
	}
	return true;
}

#define NEED_ALLOCATOR()                                   \
	do {                                               \
		if (!slab_is_available())                  \
			VSKIP("no allocator yet");         \
	} while (0)

} // namespace

VTEST(rhashtable, jhash_matches_the_lookup3_definition)
{
	static const char text[] = "Four score and seven years ago";
	u8 bytes[13];

	for (int i = 0; i < 13; i++)
		bytes[i] = (u8)i;
	/* Published vectors, then the 12-byte boundary (one block, no mixing) and 13 bytes. */
	VEXPECT_EQ(0x17770551u, jhash(text, 30, 0));
	VEXPECT_EQ(0xcd628161u, jhash(text, 30, 1));
	VEXPECT_EQ(0xdeadbeefu, jhash(text, 0, 0));
	VEXPECT_EQ(0x72fbafd0u, jhash(bytes, 12, 7));
	VEXPECT_EQ(0x6243a3f2u, jhash(bytes, 13, 7));
	/* The word hash is the byte hash of the same little-endian words, at every length. */
	u32 words[8];
	for (int i = 0; i < 8; i++)
		words[i] = 0x01020304u * (u32)(i + 1) ^ 0x9e3779b9u;
	for (u32 n = 0; n <= 8; n++) {
		VEXPECT_EQ(jhash(words, 4 * n, 0x1234), jhash2(words, n, 0x1234)) << n;
		VEXPECT_EQ(jhash2(words, n, 99), rhashtable_jhash2(words, n, 99)) << n;
	}
}

VTEST(rhashtable, set_up_sizes_and_limits)
{
	NEED_ALLOCATOR();
	static const struct {
		u16 nelem_hint, min_size;
		unsigned int max_size;
		unsigned int size, want_min, want_max, max_elems;
	} cases[] = {
		{100, 0, 0, 256, 4, 0, 1u << 31},
		{0, 0, 0, 64, 4, 0, 1u << 31},
		{0, 1, 0, 64, 4, 0, 1u << 31},
		{3, 0, 0, 4, 4, 0, 1u << 31},
		{0, 100, 0, 128, 128, 0, 1u << 31},
		{10, 200, 0, 256, 256, 0, 1u << 31},
		{0, 0, 1000, 64, 4, 512, 1024},
		{0, 0, 1u << 29, 64, 4, 1u << 29, 1u << 30},
		{0, 0, 1u << 30, 64, 4, 1u << 30, 1u << 31},
		{0, 0, 0xffffffffu, 64, 4, 1u << 31, 1u << 31},
		/* A minimum past 2^15 stays the largest power of two its 16 bits hold. */
		{0, 40000, 0, 32768, 32768, 0, 1u << 31},
	};
	for (auto &c : cases) {
		struct rhashtable ht;
		struct rhashtable_params p = hparams;

		p.nelem_hint = c.nelem_hint;
		p.min_size = c.min_size;
		p.max_size = c.max_size;
		VASSERT_EQ(0, rhashtable_init(&ht, &p)) << c.nelem_hint << " " << c.min_size;
		VEXPECT_EQ(c.size, ht.tbl->size) << c.nelem_hint << " " << c.min_size << " " << c.max_size;
		VEXPECT_EQ(0u, ht.tbl->nest);
		VEXPECT_EQ((unsigned)c.want_min, (unsigned)ht.p.min_size) << c.min_size;
		VEXPECT_EQ(c.want_max, ht.p.max_size) << c.max_size;
		VEXPECT_EQ(c.max_elems, ht.max_elems) << c.max_size;
		rhashtable_destroy(&ht);
	}
}

VTEST(rhashtable, set_up_refusals_and_hash_choice)
{
	NEED_ALLOCATOR();
	struct rhashtable ht;
	struct rhashtable_params p = hparams;

	p.key_len = 0;
	VEXPECT_EQ(-EINVAL, rhashtable_init(&ht, &p)); /* no key, no object hash */
	p.obj_hashfn = hash_same_bucket;
	VEXPECT_EQ(-EINVAL, rhashtable_init(&ht, &p)); /* object hash without a compare */

	/* Word keys hash by words, other lengths by bytes, a given hash with the length in bytes. */
	p = hparams;
	VASSERT_EQ(0, rhashtable_init(&ht, &p));
	VEXPECT_EQ(1u, ht.key_len);
	VEXPECT_TRUE(ht.p.hashfn == rhashtable_jhash2);
	rhashtable_destroy(&ht);
	p.key_len = 6;
	VASSERT_EQ(0, rhashtable_init(&ht, &p));
	VEXPECT_EQ(6u, ht.key_len);
	VEXPECT_TRUE(ht.p.hashfn != rhashtable_jhash2);
	u8 key[6] = {1, 2, 3, 4, 5, 6};
	VEXPECT_EQ(jhash(key, 6, 77), ht.p.hashfn(key, 6, 77));
	rhashtable_destroy(&ht);
	p = eighths_params;
	VASSERT_EQ(0, rhashtable_init(&ht, &p));
	VEXPECT_EQ(4u, ht.key_len);
	VEXPECT_TRUE(ht.p.hashfn == hash_by_eighths);
	rhashtable_destroy(&ht);
}

VTEST(rhashtable, grows_above_three_quarters_and_shrinks_below_three_tenths)
{
	NEED_ALLOCATOR();
	fill_pool();
	static const struct {
		u16 min_size;
		bool shrink;
		unsigned int start, grown;
		int low;                /* count that asks for a shrink, none without shrinking */
		unsigned int shrunk;    /* size after that shrink */
	} cases[] = {
		/* 64 buckets: the 49th element asks to grow; after growing to 128, 37 < 38.4 asks to shrink to 64. */
		{0, true, 64, 128, 37, 64},
		{0, false, 64, 128, -1, 128},
		/* 256 buckets: 193 grows to 512; 152 < 153.6 shrinks to roundup(228) = 256. */
		{256, true, 256, 512, 152, 256},
	};
	for (auto &c : cases) {
		struct rhashtable ht;
		struct rhashtable_params p = c.shrink ? hparams_shrink : hparams;

		p.min_size = c.min_size;
		VASSERT_EQ(0, rhashtable_init(&ht, &p));
		VASSERT_EQ(c.start, ht.tbl->size);
		int three_quarters = (int)(c.start / 4 * 3);

		VASSERT_EQ(three_quarters, insert_range(&ht, 0, three_quarters, p));
		VEXPECT_FALSE(work_pending(&ht.run_work)) << c.start;
		VASSERT_EQ(1, insert_range(&ht, three_quarters, three_quarters + 1, p));
		VEXPECT_TRUE(work_pending(&ht.run_work)) << c.start;
		flush_workqueue(system_wq);
		VEXPECT_EQ(c.grown, ht.tbl->size) << c.start;
		VEXPECT_TRUE(ht.tbl->future_tbl == nullptr);

		/* Remove from the top down to the shrink point, watching when the worker is asked for. */
		int n = three_quarters + 1;
		int asked_at = -1;
		while (n > 0) {
			VASSERT_EQ(0, rhashtable_remove_fast(&ht, &pool[n - 1].node, p));
			n--;
			if (work_pending(&ht.run_work)) {
				asked_at = n;
				break;
			}
		}
		VEXPECT_EQ(c.low, asked_at) << c.start;
		flush_workqueue(system_wq);
		VEXPECT_EQ(c.shrunk, ht.tbl->size) << c.start;
		VEXPECT_TRUE(contents_are(&ht, 0, n, three_quarters + 1, p));
		struct rht_census census = rht_take_census(&ht, p);
		VEXPECT_EQ(nullptr, census.fault);

		/* Emptied, a shrinking table stops at its minimum. */
		for (int i = 0; i < n; i++)
			VASSERT_EQ(0, rhashtable_remove_fast(&ht, &pool[i].node, p));
		rht_settle(&ht);
		VEXPECT_EQ(c.shrink ? (unsigned)ht.p.min_size : c.shrunk, ht.tbl->size);
		VEXPECT_EQ(0, atomic_read(&ht.nelems));
		rhashtable_destroy(&ht);
	}
}

VTEST(rhashtable, an_equal_key_is_returned_and_not_counted)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;
	hobj twin = {5, 999, {nullptr}};

	VASSERT_EQ(0, rhashtable_init(&ht, &hparams));
	VASSERT_EQ(10, insert_range(&ht, 0, 10));
	VEXPECT_EQ(-EEXIST, rhashtable_lookup_insert_fast(&ht, &twin.node, hparams));
	VEXPECT_EQ(10, atomic_read(&ht.nelems));
	VEXPECT_EQ(&pool[5], find(&ht, 5));
	VEXPECT_EQ(-ENOENT, rhashtable_remove_fast(&ht, &twin.node, hparams));
	VEXPECT_EQ(0, rhashtable_remove_fast(&ht, &pool[5].node, hparams));
	VEXPECT_EQ(-ENOENT, rhashtable_remove_fast(&ht, &pool[5].node, hparams));
	VEXPECT_EQ(0, rhashtable_lookup_insert_fast(&ht, &twin.node, hparams));
	VEXPECT_EQ(&twin, find(&ht, 5));
	VEXPECT_EQ(10, atomic_read(&ht.nelems));
	rhashtable_destroy(&ht);
}

VTEST(rhashtable, a_full_table_refuses_with_e2big)
{
	NEED_ALLOCATOR();
	fill_pool();
	/* With the worker run now and then, and never (every growth through the insert path). */
	static const int flush_intervals[] = {50, 0};
	for (int flush_every : flush_intervals) {
		struct rhashtable ht;
		struct rhashtable_params p = hparams;

		p.max_size = 1000;
		VASSERT_EQ(0, rhashtable_init(&ht, &p));
		for (int i = 0; i < 1024; i++) {
			VASSERT_EQ(0, rhashtable_lookup_insert_fast(&ht, &pool[i].node, p)) << i << " " << flush_every;
			if (flush_every && i % flush_every == 0)
				flush_workqueue(system_wq);
			for (struct bucket_table *t = ht.tbl; t; t = t->future_tbl)
				VASSERT_LE(t->size, 512u);
		}
		VEXPECT_EQ(-E2BIG, rhashtable_lookup_insert_fast(&ht, &pool[1024].node, p));
		VEXPECT_EQ(-E2BIG, rhashtable_insert_fast(&ht, &pool[1025].node, p));
		/* Present keys are still reported as such. */
		hobj twin = {3, 0, {nullptr}};
		VEXPECT_EQ(-EEXIST, rhashtable_lookup_insert_fast(&ht, &twin.node, p));
		rht_settle(&ht);
		VEXPECT_EQ(512u, ht.tbl->size);
		VEXPECT_TRUE(contents_are(&ht, 0, 1024, 1100, p));
		VEXPECT_EQ(nullptr, rht_take_census(&ht, p).fault);
		/* Room again after a remove. */
		VEXPECT_EQ(0, rhashtable_remove_fast(&ht, &pool[0].node, p));
		VEXPECT_EQ(0, rhashtable_lookup_insert_fast(&ht, &pool[1024].node, p));
		rhashtable_destroy(&ht);
	}
}

VTEST(rhashtable, removes_and_lookups_reach_both_tables_of_a_pending_resize)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;

	VASSERT_EQ(0, rhashtable_init(&ht, &hparams));
	/* Past 100% with the worker not run: the insert path attaches a table of 128 and fills it. */
	VASSERT_EQ(100, insert_range(&ht, 0, 100));
	VASSERT_NE(nullptr, ht.tbl->future_tbl);
	VEXPECT_EQ(128u, ht.tbl->future_tbl->size);
	unsigned long in_old = 0;
	for (unsigned int i = 0; i < ht.tbl->size; i++)
		for (rhash_head *he = rht_ptr(rht_bucket(ht.tbl, i)); !rht_is_a_nulls(he); he = he->next)
			in_old++;
	VEXPECT_EQ(65ul, in_old);
	struct rht_census census = rht_take_census(&ht, hparams);
	VEXPECT_EQ(nullptr, census.fault);
	VEXPECT_EQ(2u, census.tables);
	VEXPECT_TRUE(contents_are(&ht, 0, 100, 120));

	/* Every other object, from both tables. */
	for (int i = 0; i < 100; i += 2)
		VASSERT_EQ(0, rhashtable_remove_fast(&ht, &pool[i].node, hparams)) << i;
	for (int i = 0; i < 100; i++) {
		VEXPECT_EQ(i % 2 ? &pool[i] : nullptr, find(&ht, (u32)i)) << i;
		if (i % 2 == 0) {
			VEXPECT_EQ(-ENOENT, rhashtable_remove_fast(&ht, &pool[i].node, hparams)) << i;
		}
	}
	VEXPECT_EQ(50, atomic_read(&ht.nelems));
	VEXPECT_EQ(nullptr, rht_take_census(&ht, hparams).fault);
	rht_settle(&ht);
	VEXPECT_EQ(nullptr, ht.tbl->future_tbl);
	census = rht_take_census(&ht, hparams);
	VEXPECT_EQ(nullptr, census.fault);
	VEXPECT_EQ(50ul, census.objects);
	for (int i = 0; i < 100; i++)
		VEXPECT_EQ(i % 2 ? &pool[i] : nullptr, find(&ht, (u32)i)) << i;
	rhashtable_destroy(&ht);
	rcu_barrier();
}

VTEST(rhashtable, a_long_chain_gets_a_new_seed_and_a_second_one_is_refused)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;

	VASSERT_EQ(0, rhashtable_init(&ht, &collide_params));
	/* Sixteen in the one chain go the fast way. */
	VASSERT_EQ(16, insert_range(&ht, 0, 16, collide_params));
	VEXPECT_EQ(nullptr, ht.tbl->future_tbl);
	/* The 17th asks for a table of the same size, and goes there, as the next 15 do. */
	VASSERT_EQ(16, insert_range(&ht, 16, 32, collide_params));
	VASSERT_NE(nullptr, ht.tbl->future_tbl);
	VEXPECT_EQ(ht.tbl->size, ht.tbl->future_tbl->size);
	VEXPECT_TRUE(work_pending(&ht.run_work));
	/* Both chains full and a rehash pending: refused, and nothing inserted. */
	VEXPECT_EQ(-EBUSY, rhashtable_lookup_insert_fast(&ht, &pool[32].node, collide_params));
	VEXPECT_EQ(32, atomic_read(&ht.nelems));
	VEXPECT_TRUE(contents_are(&ht, 0, 32, 40, collide_params));
	VEXPECT_EQ(nullptr, rht_take_census(&ht, collide_params).fault);
	/* Once the worker has merged them, the next long chain gets its own new table. */
	flush_workqueue(system_wq);
	VEXPECT_EQ(nullptr, ht.tbl->future_tbl);
	VEXPECT_EQ(0, rhashtable_lookup_insert_fast(&ht, &pool[32].node, collide_params));
	VEXPECT_TRUE(contents_are(&ht, 0, 33, 40, collide_params));
	rhashtable_destroy(&ht);
	rcu_barrier();
}

VTEST(rhashtable, replacement_keeps_the_key_and_its_bucket)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;
	hobj fresh = {7, 1007, {nullptr}};
	hobj stranger = {8, 1008, {nullptr}}; /* another bucket: 8 >> 3 != 7 >> 3 */
	hobj neighbour = {6, 1006, {nullptr}}; /* the same bucket */

	VASSERT_EQ(0, rhashtable_init(&ht, &eighths_params));
	VASSERT_EQ(16, insert_range(&ht, 0, 16, eighths_params));
	VEXPECT_EQ(0, rhashtable_replace_fast(&ht, &pool[7].node, &fresh.node, eighths_params));
	VEXPECT_EQ(&fresh, find(&ht, 7, eighths_params));
	VEXPECT_EQ(-ENOENT, rhashtable_replace_fast(&ht, &pool[7].node, &neighbour.node, eighths_params));
	VEXPECT_EQ(-EINVAL, rhashtable_replace_fast(&ht, &fresh.node, &stranger.node, eighths_params));
	VEXPECT_EQ(&fresh, find(&ht, 7, eighths_params));
	VEXPECT_EQ(16, atomic_read(&ht.nelems));
	for (int i = 0; i < 16; i++)
		if (i != 7) {
			VEXPECT_EQ(&pool[i], find(&ht, (u32)i, eighths_params)) << i;
		}
	/* The head of a chain and its tail, which take the two ways of relinking. */
	hobj head = {0, 2000, {nullptr}}, tail = {15, 2015, {nullptr}};
	VEXPECT_EQ(0, rhashtable_replace_fast(&ht, &pool[0].node, &head.node, eighths_params));
	VEXPECT_EQ(0, rhashtable_replace_fast(&ht, &pool[15].node, &tail.node, eighths_params));
	VEXPECT_EQ(&head, find(&ht, 0, eighths_params));
	VEXPECT_EQ(&tail, find(&ht, 15, eighths_params));
	VEXPECT_EQ(nullptr, rht_take_census(&ht, eighths_params).fault);
	rhashtable_destroy(&ht);
}

namespace {

struct walk_result {
	int seen[POOL];
	int eagain;
	bool stray; /* returned something not in the table */
};

/* Calls next until the end, counting what is returned. */
void walk_rest(struct rhashtable_iter *iter, walk_result *r, int limit)
{
	for (;;) {
		void *o = rhashtable_walk_next(iter);

		if (!o)
			return;
		if (IS_ERR(o)) {
			r->eagain += PTR_ERR(o) == -EAGAIN;
			continue;
		}
		hobj *h = (hobj *)o;
		if (h < pool || h >= pool + limit)
			r->stray = true;
		else
			r->seen[h - pool]++;
	}
}

} // namespace

VTEST(rhashtable, a_walk_restarts_across_a_resize_and_sees_everything)
{
	NEED_ALLOCATOR();
	fill_pool();
	static walk_result r;
	struct rhashtable ht;
	struct rhashtable_iter iter;

	VASSERT_EQ(0, rhashtable_init(&ht, &hparams));
	VASSERT_EQ(40, insert_range(&ht, 0, 40));

	/* Ten objects, then a completed resize while stopped. */
	r = walk_result{};
	rhashtable_walk_enter(&ht, &iter);
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter));
	for (int i = 0; i < 10; i++) {
		hobj *o = (hobj *)rhashtable_walk_next(&iter);
		VASSERT_FALSE(IS_ERR_OR_NULL(o));
		r.seen[o - pool]++;
		VEXPECT_EQ((void *)o, rhashtable_walk_peek(&iter));
	}
	rhashtable_walk_stop(&iter);
	VASSERT_EQ(30, insert_range(&ht, 40, 70));
	flush_workqueue(system_wq);
	VASSERT_EQ(128u, ht.tbl->size);
	/* The old table's free is only queued: the walker knows it lost its table. */
	VEXPECT_EQ(nullptr, iter.walker.tbl);
	rcu_barrier();
	VEXPECT_EQ(-EAGAIN, rhashtable_walk_start_check(&iter));
	walk_rest(&iter, &r, 70);
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	VEXPECT_FALSE(r.stray);
	VEXPECT_EQ(0, r.eagain);
	for (int i = 0; i < 70; i++)
		VEXPECT_GE(r.seen[i], 1) << i;

	/* A pending resize: the old table, then -EAGAIN and the new one. */
	VASSERT_EQ(70, insert_range(&ht, 70, 140)); /* 140 > 128: a table of 256 is attached */
	VASSERT_NE(nullptr, ht.tbl->future_tbl);
	r = walk_result{};
	rhashtable_walk_enter(&ht, &iter);
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter));
	walk_rest(&iter, &r, 140);
	VEXPECT_EQ(nullptr, rhashtable_walk_next(&iter)); /* stays at the end */
	rhashtable_walk_stop(&iter);
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter)); /* at the end already */
	VEXPECT_EQ(nullptr, rhashtable_walk_next(&iter));
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	VEXPECT_FALSE(r.stray);
	VEXPECT_EQ(1, r.eagain);
	for (int i = 0; i < 140; i++)
		VEXPECT_EQ(1, r.seen[i]) << i;
	rhashtable_destroy(&ht);
	rcu_barrier();
}

VTEST(rhashtable, a_walk_resumed_after_its_object_went_misses_nothing_that_stayed)
{
	NEED_ALLOCATOR();
	fill_pool();
	static walk_result r;
	struct rhashtable ht;
	struct rhashtable_iter iter;

	/* Keys 8k..8k+7 share bucket k: chains of eight. */
	VASSERT_EQ(0, rhashtable_init(&ht, &eighths_params));
	VASSERT_EQ(64, insert_range(&ht, 0, 64, eighths_params));
	r = walk_result{};
	rhashtable_walk_enter(&ht, &iter);
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter));
	hobj *prev = nullptr, *cur = nullptr;
	for (int i = 0; i < 3; i++) {
		prev = cur;
		cur = (hobj *)rhashtable_walk_next(&iter);
		VASSERT_FALSE(IS_ERR_OR_NULL(cur));
		r.seen[cur - pool]++;
	}
	rhashtable_walk_stop(&iter);
	/* The current object and the one before it leave. */
	VASSERT_EQ(0, rhashtable_remove_fast(&ht, &cur->node, eighths_params));
	VASSERT_EQ(0, rhashtable_remove_fast(&ht, &prev->node, eighths_params));
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter));
	walk_rest(&iter, &r, 64);
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	VEXPECT_FALSE(r.stray);
	for (int i = 0; i < 64; i++)
		if (&pool[i] != cur && &pool[i] != prev) {
			VEXPECT_GE(r.seen[i], 1) << i;
		}
	rhashtable_destroy(&ht);
}

namespace {

int freed_count[POOL];

void count_free(void *ptr, void *arg)
{
	freed_count[(hobj *)ptr - pool]++;
	(*(int *)arg)++;
}

void count_lfree(void *ptr, void *arg)
{
	((lobj *)ptr)->serial = 0xdead;
	(*(int *)arg)++;
}

/* The objects of key's list, or -1 if any is not from lpool. */
int list_members(struct rhltable *hlt, u32 key, bool member[64])
{
	int n = 0;
	struct rhlist_head *pos;
	lobj *o;

	for (int i = 0; i < 64; i++)
		member[i] = false;
	rcu_read_lock();
	rhl_for_each_entry_rcu(o, pos, rhltable_lookup(hlt, &key, lparams), node) {
		if (o < lpool || o >= lpool + 64 || o->key != key)
			n = -1000;
		else
			member[o - lpool] = true;
		n++;
	}
	rcu_read_unlock();
	return n;
}

} // namespace

VTEST(rhashtable, equal_keys_share_one_list_in_an_rhltable)
{
	NEED_ALLOCATOR();
	struct rhltable hlt;
	bool member[64];

	VASSERT_EQ(0, rhltable_init(&hlt, &lparams));
	VEXPECT_TRUE(hlt.ht.rhlist);
	/* Five objects of key 7 (lpool 0-4), three of key 9 (5-7), one of key 11 (8). */
	for (int i = 0; i < 9; i++) {
		lpool[i] = lobj{i < 5 ? 7u : i < 8 ? 9u : 11u, (u32)i, {{nullptr}, nullptr}};
		VASSERT_EQ(0, rhltable_insert(&hlt, &lpool[i].node, lparams));
	}
	VEXPECT_EQ(3, atomic_read(&hlt.ht.nelems)); /* keys, not objects */
	VEXPECT_EQ(5, list_members(&hlt, 7, member));
	/* Each new object went in front. */
	rcu_read_lock();
	u32 k = 7;
	VEXPECT_EQ(&lpool[4].node, rhltable_lookup(&hlt, &k, lparams));
	rcu_read_unlock();
	struct rht_census census = rht_take_census(&hlt.ht, lparams);
	VEXPECT_EQ(nullptr, census.fault);
	VEXPECT_EQ(9ul, census.objects);

	/* The first of key 7's list, then one from the middle, then the last. */
	static const int departures[] = {4, 2, 0};
	for (int gone : departures) {
		VEXPECT_EQ(0, rhltable_remove(&hlt, &lpool[gone].node, lparams)) << gone;
		VEXPECT_EQ(-ENOENT, rhltable_remove(&hlt, &lpool[gone].node, lparams)) << gone;
	}
	VEXPECT_EQ(2, list_members(&hlt, 7, member));
	VEXPECT_TRUE(member[1] && member[3]);
	VEXPECT_EQ(3, list_members(&hlt, 9, member));
	VEXPECT_EQ(3, atomic_read(&hlt.ht.nelems));
	VEXPECT_EQ(0, rhltable_remove(&hlt, &lpool[3].node, lparams));
	VEXPECT_EQ(0, rhltable_remove(&hlt, &lpool[1].node, lparams));
	VEXPECT_EQ(0, list_members(&hlt, 7, member));
	VEXPECT_EQ(2, atomic_read(&hlt.ht.nelems));
	/* A key's list survives a resize, and a walk returns every object. */
	for (int i = 9; i < 64; i++) {
		lpool[i] = lobj{(u32)(100 + i / 2), (u32)i, {{nullptr}, nullptr}};
		VASSERT_EQ(0, rhltable_insert(&hlt, &lpool[i].node, lparams));
	}
	rht_settle(&hlt.ht);
	VEXPECT_EQ(3, list_members(&hlt, 9, member));
	census = rht_take_census(&hlt.ht, lparams);
	VEXPECT_EQ(nullptr, census.fault);
	VEXPECT_EQ(59ul, census.objects);
	struct rhashtable_iter iter;
	int seen[64] = {};
	rhashtable_walk_enter(&hlt.ht, &iter);
	VEXPECT_EQ(0, rhashtable_walk_start_check(&iter));
	for (void *o; (o = rhashtable_walk_next(&iter));) {
		VASSERT_FALSE(IS_ERR(o));
		seen[(lobj *)o - lpool]++;
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	for (int i = 5; i < 64; i++)
		VEXPECT_EQ(1, seen[i]) << i;
	int freed = 0;
	rhltable_free_and_destroy(&hlt, count_lfree, &freed);
	VEXPECT_EQ(59, freed);
	rcu_barrier();
}

VTEST(rhashtable, destroying_mid_resize_frees_every_object_once)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;
	int freed = 0;

	for (int i = 0; i < POOL; i++)
		freed_count[i] = 0;
	VASSERT_EQ(0, rhashtable_init(&ht, &hparams));
	VASSERT_EQ(300, insert_range(&ht, 0, 300)); /* a chain of tables up to 512 */
	VASSERT_NE(nullptr, ht.tbl->future_tbl);
	VEXPECT_TRUE(work_pending(&ht.run_work));
	rhashtable_free_and_destroy(&ht, count_free, &freed);
	VEXPECT_FALSE(work_pending(&ht.run_work));
	VEXPECT_EQ(300, freed);
	for (int i = 0; i < 300; i++)
		VEXPECT_EQ(1, freed_count[i]) << i;
	rcu_barrier();
}

namespace {

/*
 * A hash that, while the worker moves entries, looks up every object and
 * walks the table from inside the move: readers run against every
 * intermediate state a rehash goes through.
 */
struct {
	struct rhashtable *ht;
	bool armed;
	bool inside;
	int live_from, live_to;
	long probes, misses, walk_misses, strays;
} probe;

u32 probing_hash(const void *key, u32 len, u32 seed);

constexpr struct rhashtable_params probe_params = {
	.nelem_hint = 3,
	.key_len = sizeof(u32),
	.key_offset = offsetof(hobj, key),
	.head_offset = offsetof(hobj, node),
	.automatic_shrinking = true,
	.hashfn = probing_hash,
};

void probe_now()
{
	static walk_result r;
	struct rhashtable_iter iter;

	probe.probes++;
	for (int i = probe.live_from; i < probe.live_to; i++)
		if (find(probe.ht, (u32)i, probe_params) != &pool[i])
			probe.misses++;
	if (probe.probes % 8)
		return;
	r = walk_result{};
	rhashtable_walk_enter(probe.ht, &iter);
	vtest_ignore(rhashtable_walk_start_check(&iter));
	walk_rest(&iter, &r, POOL);
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	for (int i = probe.live_from; i < probe.live_to; i++)
		probe.walk_misses += !r.seen[i];
	probe.strays += r.stray;
}

u32 probing_hash(const void *key, u32 len, u32 seed)
{
	if (probe.armed && !probe.inside) {
		probe.inside = true;
		probe_now();
		probe.inside = false;
	}
	return jhash(key, len, seed);
}

} // namespace

VTEST(rhashtable, readers_see_every_entry_at_each_step_of_a_rehash)
{
	NEED_ALLOCATOR();
	fill_pool();
	struct rhashtable ht;

	probe = {};
	probe.ht = &ht;
	VASSERT_EQ(0, rhashtable_init(&ht, &probe_params));
	VASSERT_EQ(4u, ht.tbl->size);
	/* Grow 4 -> 512 one flush at a time, then shrink back in steps. */
	for (int n = 3; n <= 384; n = n * 2 + 1) {
		VASSERT_EQ(n - probe.live_to, insert_range(&ht, probe.live_to, n, probe_params));
		probe.live_to = n;
		probe.armed = true;
		flush_workqueue(system_wq);
		probe.armed = false;
	}
	probe.armed = true;
	rht_settle(&ht);
	probe.armed = false;
	VEXPECT_EQ(512u, ht.tbl->size);
	long grow_probes = probe.probes;
	VEXPECT_GT(grow_probes, 300);
	while (probe.live_to - probe.live_from > 3) {
		int keep = (probe.live_to - probe.live_from) / 4;
		while (probe.live_to - probe.live_from > keep) {
			VASSERT_EQ(0, rhashtable_remove_fast(&ht, &pool[probe.live_from].node, probe_params));
			probe.live_from++;
		}
		probe.armed = true;
		flush_workqueue(system_wq);
		probe.armed = false;
	}
	VEXPECT_GT(probe.probes, grow_probes);
	VEXPECT_LT(ht.tbl->size, 16u);
	VEXPECT_EQ(0, probe.misses);
	VEXPECT_EQ(0, probe.walk_misses);
	VEXPECT_EQ(0, probe.strays);
	VEXPECT_EQ(nullptr, rht_take_census(&ht, probe_params).fault);
	rhashtable_destroy(&ht);
	rcu_barrier();
}

namespace {

void check_lock_arrays()
{
	unsigned int cpus = min(cpumask_weight(cpu_possible_mask), 64u);
	static const struct {
		size_t max_size;
		unsigned int cpu_mult;
	} cases[] = {{1, 0}, {256, 0}, {1, 4}, {1024, 2}, {3, 1000}, {4096, 1}};

	for (auto &c : cases) {
		spinlock_t *locks = nullptr;
		unsigned int mask = 0;
		unsigned int want = c.cpu_mult ? (unsigned int)min<size_t>((size_t)cpus * c.cpu_mult, c.max_size)
					       : (unsigned int)c.max_size;

		VASSERT_EQ(0, alloc_bucket_spinlocks(&locks, &mask, c.max_size, c.cpu_mult, GFP_KERNEL));
		VEXPECT_EQ(want - 1, mask) << cpus << " " << c.max_size << " " << c.cpu_mult;
		unsigned int unlocked = 0;
		for (unsigned int i = 0; i <= mask; i++)
			if (spin_trylock(&locks[i])) {
				spin_unlock(&locks[i]);
				unlocked++;
			}
		VEXPECT_EQ(want, unlocked);
		free_bucket_spinlocks(locks);
	}
}

} // namespace

VTEST(rhashtable, bucket_lock_arrays)
{
	NEED_ALLOCATOR();
#if VTEST_ON_HOST
	/* Machines of 6 and of 100 possible CPUs (at most 64 count). */
	struct cpumask saved = __cpu_possible_mask;
	for (unsigned int ncpus : {6u, 100u}) {
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			set_cpu_possible(cpu, cpu < ncpus);
		check_lock_arrays();
	}
	__cpu_possible_mask = saved;
#else
	check_lock_arrays();
#endif
}
