/*
 * Resizable hash tables.
 *
 * Objects embed an rhash_head (or, in an rhltable, an rhlist_head).
 * Lookups run under RCU and take no lock; inserts and removes lock one
 * bucket with bit 0 of the bucket word, softirqs disabled. A work item
 * grows the table above 75% load, shrinks it below 30% when
 * automatic_shrinking is set, and replaces a long chain's table by one
 * with a new seed. While it moves the entries, the table being filled
 * hangs off the current one as its future_tbl: inserts go to the newest
 * table, lookups and removes try each in turn.
 *
 * A chain ends in its bucket's nulls marker instead of null; a reader
 * that reaches another bucket's marker was carried along with a moved
 * entry and walks its own chain again.
 *
 * The fast paths are inline and take the table's parameters by value,
 * so that a caller passing a constant gets code specialised for it.
 * They may be called from any context that may take a spin lock with
 * softirqs disabled, and from RCU readers; none sleeps.
 */
#pragma once

#include <vemro/rhashtable-types.h>
#include <vemro/rcupdate.h>
#include <vemro/bit_spinlock.h>
#include <vemro/bottom_half.h>
#include <vemro/barrier.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/jhash.h>
#include <vemro/kernel.h>
#include <asm/page_types.h>

/*
 * A bucket word: bit 0 is the bucket's lock, the rest points to the
 * first rhash_head of the chain, or is zero for an empty chain.
 */
struct rhash_bucket {
	unsigned long word;
};
static_assert(sizeof(struct rhash_bucket) == sizeof(void *), "a bucket is one pointer");

struct bucket_table {
	unsigned int size;
	/* 0 for a flat table, else the hash bits the top page of a nested table uses. */
	unsigned int nest;
	u32 hash_rnd;
	struct list_head walkers;
	struct rcu_head rcu;
	struct bucket_table *future_tbl;
	/* size buckets, or for a nested table one word pointing to its top page. */
	struct rhash_bucket buckets[];
};

/* One level of a nested table: a page of pointers to lower pages, or of buckets. */
union rht_nested {
	union rht_nested *table;
	struct rhash_bucket bucket;
};

#define RHT_ELASTICITY 16u
#define RHT_NEST_SHIFT (PAGE_SHIFT - 3)
#define RHT_NEST_SLOTS (1u << RHT_NEST_SHIFT)

__BEGIN_DECLS
int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);

/*
 * The insert path once the fast path gives up: null when obj was
 * inserted, the object with an equal key (only when key is given; for an
 * rhltable obj joins its list and null is returned), or ERR_PTR -E2BIG,
 * -ENOMEM or -EBUSY. Any context; takes bucket locks, never the mutex.
 */
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);

/* A bucket of a nested table: an empty bucket where no page exists yet. */
const struct rhash_bucket *rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
/* The same, null where no page exists. */
struct rhash_bucket *__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
/* The same, allocating missing pages (atomically); null when that fails. */
struct rhash_bucket *rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
					      unsigned int hash);

/*
 * Walks. enter/exit may be called in process context and take the
 * table's spin lock; start_check takes the RCU read lock (0, or -EAGAIN
 * when the walk restarted in a newer table); next returns the next
 * object, null at the end, or ERR_PTR(-EAGAIN) when the walk moved on to
 * a newer table and restarted; stop releases the RCU read lock.
 */
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
int rhashtable_walk_start_check(struct rhashtable_iter *iter) __must_check;
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);

/*
 * Waits for the worker, calls free_fn(object, arg) for every object
 * (each of every key list of an rhltable) and frees the tables. The
 * caller guarantees no concurrent use. May sleep.
 */
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg),
				 void *arg);
void rhashtable_destroy(struct rhashtable *ht);

/* jhash2 over length 32-bit words: the default hash of keys whose length is a multiple of 4. */
u32 rhashtable_jhash2(const void *key, u32 length, u32 seed);
__END_DECLS

static inline void rhltable_free_and_destroy(struct rhltable *hlt, void (*free_fn)(void *ptr, void *arg),
					     void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}
static inline void rhltable_destroy(struct rhltable *hlt)
{
	rhashtable_destroy(&hlt->ht);
}

/* Nulls markers: a bucket's address with bit 0 set. */
static inline struct rhash_head *rht_nulls_marker(const struct rhash_bucket *bkt)
{
	return (struct rhash_head *)(((unsigned long)bkt >> 1) << 1 | 1UL);
}
static inline bool rht_is_a_nulls(const struct rhash_head *p)
{
	return (unsigned long)p & 1UL;
}

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

static inline unsigned int rht_bucket_index(const struct bucket_table *tbl, u32 hash)
{
	return hash & (tbl->size - 1);
}

static inline u32 rht_key_get_hash(const struct rhashtable *ht, const void *key,
				   const struct rhashtable_params params, u32 seed)
{
	if (params.hashfn)
		return params.hashfn(key, ht->key_len, seed);
	if (params.key_len) {
		/* A constant length picks the hash here rather than through a pointer. */
		if (!(params.key_len & 3))
			return jhash2((const u32 *)key, params.key_len / 4, seed);
		return jhash(key, params.key_len, seed);
	}
	return ht->p.hashfn(key, ht->key_len, seed);
}

static inline unsigned int rht_key_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
					  const void *key, const struct rhashtable_params params)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, params, tbl->hash_rnd));
}

static inline unsigned int rht_head_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
					   const struct rhash_head *he, const struct rhashtable_params params)
{
	const char *obj = (const char *)rht_obj(ht, he);

	if (params.obj_hashfn)
		return rht_bucket_index(tbl, params.obj_hashfn(obj, params.key_len ? params.key_len : ht->p.key_len,
							       tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, obj + params.key_offset, params);
}

/* 0 when the object at he has the key. */
static inline int rht_obj_cmp(struct rhashtable_compare_arg *arg, const struct rhash_head *he,
			      const struct rhashtable_params params)
{
	const char *obj = (const char *)rht_obj(arg->ht, he);

	if (params.obj_cmpfn)
		return params.obj_cmpfn(arg, obj);
	if (params.key_len)
		return __builtin_memcmp(obj + params.key_offset, arg->key, params.key_len);
	return __builtin_memcmp(obj + arg->ht->p.key_offset, arg->key, arg->ht->p.key_len);
}

/* Load thresholds, against the table the element count is compared with. */
static inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > tbl->size / 4 * 3 &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) < tbl->size * 3 / 10 && tbl->size > ht->p.min_size;
}
static inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > tbl->size &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}
static inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) >= ht->max_elems;
}

/* Readers' bucket: never null. */
static inline const struct rhash_bucket *rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
/* Writers that must not allocate: null where a nested page is missing. */
static inline struct rhash_bucket *rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
/* Inserters: allocates a missing nested page; null when that fails. */
static inline struct rhash_bucket *rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl,
						     unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

/* The first entry of the chain, or the bucket's nulls marker. Readers and lock holders. */
static inline struct rhash_head *rht_ptr(const struct rhash_bucket *bkt)
{
	unsigned long v = READ_ONCE(bkt->word) & ~1UL;

	return v ? (struct rhash_head *)v : rht_nulls_marker(bkt);
}

static inline struct rhash_head *rht_next(const struct rhash_head *he)
{
	return READ_ONCE(he->next);
}

/* Bucket locks: bit 0 of the word, with softirqs disabled on this CPU. */
static inline void rht_lock(struct bucket_table *tbl, struct rhash_bucket *bkt)
{
	local_bh_disable();
	bit_spin_lock(0, &bkt->word);
}
static inline void rht_unlock(struct bucket_table *tbl, struct rhash_bucket *bkt)
{
	bit_spin_unlock(0, &bkt->word);
	local_bh_enable();
}

static inline unsigned long rht_head_word(const struct rhash_head *obj)
{
	return rht_is_a_nulls(obj) ? 0 : (unsigned long)obj;
}
/* Publishes a new chain head while keeping the bucket locked. */
static inline void rht_assign_locked(struct rhash_bucket *bkt, struct rhash_head *obj)
{
	__atomic_store_n(&bkt->word, rht_head_word(obj) | 1UL, __ATOMIC_RELEASE);
}
/* Publishes a new chain head and unlocks the bucket in the same store. */
static inline void rht_assign_unlock(struct bucket_table *tbl, struct rhash_bucket *bkt,
				     struct rhash_head *obj)
{
	__atomic_store_n(&bkt->word, rht_head_word(obj), __ATOMIC_RELEASE);
	local_bh_enable();
}

/* Stores into a chain link that readers may follow. */
static inline void rht_publish(struct rhash_head **link, struct rhash_head *obj)
{
	__atomic_store_n(link, obj, __ATOMIC_RELEASE);
}

/* Lookups: the caller holds the RCU read lock (the _fast forms take it). */
static inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
						     const struct rhashtable_params params)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct bucket_table *tbl = rcu_dereference(ht->tbl);

	do {
		const struct rhash_bucket *bkt = rht_bucket(tbl, rht_key_hashfn(ht, tbl, key, params));
		struct rhash_head *he;

		do {
			for (he = rht_ptr(bkt); !rht_is_a_nulls(he); he = rht_next(he))
				if (!rht_obj_cmp(&arg, he, params))
					return he;
			/* Another bucket's marker: an entry moved under us; walk this chain again. */
		} while (he != rht_nulls_marker(bkt));
		/* Not here: in a table being filled, if any. */
		smp_rmb();
		tbl = rcu_dereference(tbl->future_tbl);
	} while (tbl);
	return nullptr;
}

/* The object with the key, or null. Under the RCU read lock. */
static inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
				      const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);

	return he ? rht_obj(ht, he) : nullptr;
}

/* The same, taking the RCU read lock itself. */
static inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
					   const struct rhashtable_params params)
{
	void *obj;

	rcu_read_lock();
	obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}

/* The first object of the key's list, or null. Under the RCU read lock. */
static inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
						  const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);

	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

/* The objects of one key's list, from rhltable_lookup. Under the RCU read lock. */
#define rhl_for_each_rcu(pos, list) \
	for ((pos) = (list); (pos); (pos) = READ_ONCE((pos)->next))
#define rhl_for_each_entry_rcu(tpos, pos, list, member)                         \
	for ((pos) = (list); (pos) && ((tpos) = container_of(pos, __typeof__(*(tpos)), member), true); \
	     (pos) = READ_ONCE((pos)->next))

/*
 * Links obj as its key's entry in place of plist, the chain entry of the
 * same key (link points to plist): obj goes in front of the key's list.
 */
static inline void __rhl_link_in_front(struct rhash_bucket *bkt, struct rhash_head **link,
				       struct rhash_head *obj, struct rhash_head *plist)
{
	struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);

	WRITE_ONCE(list->next, container_of(plist, struct rhlist_head, rhead));
	WRITE_ONCE(obj->next, rht_next(plist));
	if (link)
		rht_publish(link, obj);
	else
		rht_assign_locked(bkt, obj);
}

/*
 * The insert fast path. Null when inserted, the object with an equal key
 * when key is given (an rhltable instead puts obj in front of that key's
 * list and returns null), or an error pointer.
 */
static inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key, struct rhash_head *obj,
					     const struct rhashtable_params params, bool rhlist)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct rhash_head **link = nullptr;
	struct rhash_bucket *bkt;
	struct bucket_table *tbl;
	struct rhash_head *head;
	unsigned int elasticity = RHT_ELASTICITY;
	void *data;

	rcu_read_lock();
	tbl = rcu_dereference(ht->tbl);
	bkt = rht_bucket_insert(ht, tbl, rht_head_hashfn(ht, tbl, obj, params));
	data = ERR_PTR(-ENOMEM);
	if (!bkt)
		goto out;
	rht_lock(tbl, bkt);

	/* A resize is under way: the slow path finds the newest table. */
	if (unlikely(rcu_access_pointer(tbl->future_tbl)))
		goto slow_path;

	for (head = rht_ptr(bkt); !rht_is_a_nulls(head); head = rht_next(head)) {
		if (elasticity)
			elasticity--;
		if (!key || rht_obj_cmp(&arg, head, params)) {
			link = &head->next;
			continue;
		}
		if (!rhlist) {
			data = rht_obj(ht, head);
			goto out_unlock;
		}
		__rhl_link_in_front(bkt, link, obj, head);
		data = nullptr;
		goto out_unlock;
	}

	/* A long chain asks for a new seed; a full table for a bigger one. */
	if (!elasticity)
		goto slow_path;
	data = ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		goto out_unlock;
	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	/* At the head, so that the unlocking store publishes it. */
	WRITE_ONCE(obj->next, rht_ptr(bkt));
	if (rhlist)
		WRITE_ONCE(container_of(obj, struct rhlist_head, rhead)->next, nullptr);
	atomic_inc(&ht->nelems);
	rht_assign_unlock(tbl, bkt, obj);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);
	data = nullptr;
out:
	rcu_read_unlock();
	return data;

out_unlock:
	rht_unlock(tbl, bkt);
	goto out;

slow_path:
	rht_unlock(tbl, bkt);
	rcu_read_unlock();
	return rhashtable_insert_slow(ht, key, obj);
}

/*
 * Inserts obj without looking for its key: 0, -E2BIG when the table is
 * full, -ENOMEM or -EBUSY.
 */
static inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
					 const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);

	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}

/* Inserts obj unless an object with its key is present: 0, -EEXIST or as above. */
static inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);
	void *ret;

	BUG_ON(ht->p.obj_hashfn);
	ret = __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}

/* Inserts list under key, in front of the objects with that key: 0 or as above. */
static inline int rhltable_insert_key(struct rhltable *hlt, const void *key, struct rhlist_head *list,
				      const struct rhashtable_params params)
{
	return (int)PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true));
}

static inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
				  const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);

	return rhltable_insert_key(hlt, key + hlt->ht.p.key_offset, list, params);
}

/*
 * Unlinks obj from one table: 0, -ENOENT when it is not there. A chain
 * entry that disappears (for an rhltable, the last object of its key)
 * is uncounted.
 */
static inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
					       struct rhash_head *obj, const struct rhashtable_params params,
					       bool rhlist)
{
	struct rhash_head **link = nullptr;
	struct rhash_bucket *bkt;
	struct rhash_head *he;
	bool uncount = false;
	int err = -ENOENT;

	bkt = rht_bucket_var(tbl, rht_head_hashfn(ht, tbl, obj, params));
	if (!bkt)
		return -ENOENT;
	rht_lock(tbl, bkt);
	for (he = rht_ptr(bkt); !rht_is_a_nulls(he); link = &he->next, he = rht_next(he)) {
		struct rhlist_head *list = container_of(he, struct rhlist_head, rhead);
		struct rhash_head *next;

		if (he != obj) {
			struct rhlist_head **lprev;

			if (!rhlist)
				continue;
			/* Further down this key's list? */
			do {
				lprev = &list->next;
				list = READ_ONCE(list->next);
			} while (list && &list->rhead != obj);
			if (!list)
				continue;
			WRITE_ONCE(*lprev, READ_ONCE(list->next));
			err = 0;
			break;
		}

		/* obj is the chain entry: its successor in the key's list, if any, takes its place. */
		next = rht_next(obj);
		uncount = true;
		if (rhlist) {
			struct rhlist_head *succ = READ_ONCE(list->next);

			if (succ) {
				WRITE_ONCE(succ->rhead.next, next);
				next = &succ->rhead;
				uncount = false;
			}
		}
		if (link) {
			rht_publish(link, next);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, next);
		}
		err = 0;
		goto unlocked;
	}
	rht_unlock(tbl, bkt);
unlocked:
	if (uncount) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
	}
	return err;
}

static inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
					   const struct rhashtable_params params, bool rhlist)
{
	struct bucket_table *tbl;
	int err;

	rcu_read_lock();
	tbl = rcu_dereference(ht->tbl);
	/*
	 * Having held the bucket lock of a table whose future_tbl was still
	 * null, an object not found there is in no table.
	 */
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) &&
	       (tbl = rcu_dereference(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}

/* Removes obj: 0 or -ENOENT. The caller frees it only after a grace period. */
static inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
					 const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
				  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

static inline int __rhashtable_replace_fast(struct rhashtable *ht, struct bucket_table *tbl,
					    struct rhash_head *obj_old, struct rhash_head *obj_new,
					    const struct rhashtable_params params)
{
	struct rhash_head **link = nullptr;
	struct rhash_bucket *bkt;
	struct rhash_head *he;
	unsigned int hash;

	/* The new object must land in the old one's bucket. */
	hash = rht_head_hashfn(ht, tbl, obj_old, params);
	if (hash != rht_head_hashfn(ht, tbl, obj_new, params))
		return -EINVAL;
	bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	rht_lock(tbl, bkt);
	for (he = rht_ptr(bkt); !rht_is_a_nulls(he); link = &he->next, he = rht_next(he)) {
		if (he != obj_old)
			continue;
		rht_publish(&obj_new->next, rht_next(obj_old));
		if (link) {
			rht_publish(link, obj_new);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj_new);
		}
		return 0;
	}
	rht_unlock(tbl, bkt);
	return -ENOENT;
}

/*
 * Puts obj_new, which has obj_old's key, in obj_old's place: 0, -ENOENT
 * when obj_old is not in the table, -EINVAL when the keys hash apart.
 * Readers see one or the other, never neither. The caller frees
 * obj_old only after a grace period.
 */
static inline int rhashtable_replace_fast(struct rhashtable *ht, struct rhash_head *obj_old,
					  struct rhash_head *obj_new, const struct rhashtable_params params)
{
	struct bucket_table *tbl;
	int err;

	rcu_read_lock();
	tbl = rcu_dereference(ht->tbl);
	while ((err = __rhashtable_replace_fast(ht, tbl, obj_old, obj_new, params)) &&
	       (tbl = rcu_dereference(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}
