/*
 * Resizable hash tables: set-up, the insert slow path, nested bucket
 * pages, the resize worker, walks and destruction.
 *
 * Resizing moves one entry at a time, always the last of an old chain,
 * to the head of its chain in the newest table, holding the old bucket's
 * lock and then the new one's. The entry is linked into the new chain
 * before it is unlinked from the old one, so a reader walking either
 * chain finds it or reaches a foreign nulls marker and walks again; a
 * reader that misses it in the old table finds it in future_tbl, which
 * was attached before the first entry moved.
 */
#include <vemro/rhashtable.h>
#include <vemro/kvmalloc.h>
#include <vemro/bitops.h>
#include <vemro/random.h>
#include <vemro/string.h>
#include <vemro/sched.h>


#define HASH_DEFAULT_SIZE 64u
#define HASH_MIN_SIZE 4u

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}

static u32 rht_jhash(const void *key, u32 length, u32 seed)
{
	return jhash(key, length, seed);
}

/* Nested tables. */

static union rht_nested *nested_table_top(const struct bucket_table *tbl)
{
	return (union rht_nested *)tbl->buckets[0].word;
}

static void nested_table_free(union rht_nested *slot, unsigned int size)
{
	union rht_nested *ntbl = slot->table;

	if (!ntbl)
		return;
	if (size > RHT_NEST_SLOTS) {
		size >>= RHT_NEST_SHIFT;
		for (unsigned int i = 0; i < RHT_NEST_SLOTS; i++)
			nested_table_free(ntbl + i, size);
	}
	kfree(ntbl);
}

static void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	union rht_nested *top = nested_table_top(tbl);

	for (unsigned int i = 0; i < (1u << tbl->nest); i++)
		nested_table_free(top + i, size);
	kfree(top);
}

static void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kvfree(tbl);
}

static void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

/* Whether the table's free was queued (readers and walkers may still see it). */
static bool bucket_table_dying(const struct bucket_table *tbl)
{
	return tbl->rcu.func == bucket_table_free_rcu;
}

/*
 * The page *slot points to, allocating it zeroed (atomically) when
 * missing; a page that loses the race to another inserter is freed.
 */
static union rht_nested *nested_table_alloc(union rht_nested **slot)
{
	union rht_nested *ntbl = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
	union rht_nested *expected = nullptr;

	if (ntbl)
		return ntbl;
	/* Zeroed: lower-level pointers and buckets alike start null. */
	ntbl = (union rht_nested *)kzalloc(PAGE_SIZE, GFP_ATOMIC);
	if (!ntbl)
		return nullptr;
	if (__atomic_compare_exchange_n(slot, &expected, ntbl, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
		return ntbl;
	kfree(ntbl);
	return expected;
}

static struct bucket_table *nested_bucket_table_alloc(size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;
	union rht_nested *top = nullptr;

	if (nbuckets < 2 * RHT_NEST_SLOTS)
		return nullptr;
	tbl = (struct bucket_table *)kzalloc(sizeof(*tbl) + sizeof(tbl->buckets[0]), gfp);
	if (!tbl)
		return nullptr;
	if (!nested_table_alloc(&top)) {
		kfree(tbl);
		return nullptr;
	}
	tbl->buckets[0].word = (unsigned long)top;
	tbl->nest = ((unsigned int)__fls(nbuckets) - 1) % RHT_NEST_SHIFT + 1;
	return tbl;
}

/*
 * Walks down to the bucket of hash; null where a page is missing.
 * hash is already a bucket index.
 */
struct rhash_bucket *__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int size = tbl->size >> tbl->nest;
	union rht_nested *ntbl = nested_table_top(tbl);

	ntbl = __atomic_load_n(&ntbl[hash & ((1u << tbl->nest) - 1)].table, __ATOMIC_ACQUIRE);
	hash >>= tbl->nest;
	while (ntbl && size > RHT_NEST_SLOTS) {
		ntbl = __atomic_load_n(&ntbl[hash & (RHT_NEST_SLOTS - 1)].table, __ATOMIC_ACQUIRE);
		size >>= RHT_NEST_SHIFT;
		hash >>= RHT_NEST_SHIFT;
	}
	return ntbl ? &ntbl[hash].bucket : nullptr;
}

/* What readers see where no page exists yet: an empty chain. */
static const struct rhash_bucket rht_empty_bucket = {0};

const struct rhash_bucket *rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	const struct rhash_bucket *bkt = __rht_bucket_nested(tbl, hash);

	return bkt ? bkt : &rht_empty_bucket;
}

struct rhash_bucket *rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
					      unsigned int hash)
{
	unsigned int size = tbl->size >> tbl->nest;
	union rht_nested *ntbl = nested_table_top(tbl);

	ntbl = nested_table_alloc(&ntbl[hash & ((1u << tbl->nest) - 1)].table);
	hash >>= tbl->nest;
	while (ntbl && size > RHT_NEST_SLOTS) {
		ntbl = nested_table_alloc(&ntbl[hash & (RHT_NEST_SLOTS - 1)].table);
		size >>= RHT_NEST_SHIFT;
		hash >>= RHT_NEST_SHIFT;
	}
	return ntbl ? &ntbl[hash].bucket : nullptr;
}

/*
 * A table of nbuckets empty buckets with a fresh seed. When the flat
 * array cannot be had and the caller cannot sleep, a nested table of at
 * least 1024 buckets whose pages come later.
 */
static struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;

	tbl = (struct bucket_table *)kvzalloc(sizeof(*tbl) + nbuckets * sizeof(tbl->buckets[0]), gfp);
	if (!tbl && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL)
		tbl = nested_bucket_table_alloc(nbuckets, gfp);
	if (!tbl)
		return nullptr;
	tbl->size = (unsigned int)nbuckets;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->rcu.func = nullptr;
	tbl->future_tbl = nullptr;
	tbl->hash_rnd = get_random_u32();
	return tbl;
}

static struct bucket_table *rhashtable_last_table(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *next;

	while ((next = rcu_dereference(tbl->future_tbl)))
		tbl = next;
	return tbl;
}

/* Makes new_tbl the table inserts go to; -EEXIST when old_tbl has one already. */
static int rhashtable_rehash_attach(struct bucket_table *old_tbl, struct bucket_table *new_tbl)
{
	struct bucket_table *expected = nullptr;

	/* A full barrier: the empty table is complete before anyone can reach it. */
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return -EEXIST;
	return 0;
}

/* Moves the last entry of the old chain; -ENOENT once the chain is empty. */
static int rhashtable_rehash_one(struct rhashtable *ht, struct rhash_bucket *bkt)
{
	struct bucket_table *new_tbl = rhashtable_last_table(ht, rcu_dereference(ht->tbl));
	struct rhash_head **link = nullptr;
	struct rhash_head *entry, *next;
	struct rhash_bucket *new_bkt;

	/* Entries go only to flat tables; the worker replaces a nested one first. */
	if (new_tbl->nest)
		return -EAGAIN;
	entry = rht_ptr(bkt);
	if (rht_is_a_nulls(entry))
		return -ENOENT;
	for (;;) {
		next = rht_next(entry);
		if (rht_is_a_nulls(next))
			break;
		link = &entry->next;
		entry = next;
	}

	new_bkt = &new_tbl->buckets[rht_head_hashfn(ht, new_tbl, entry, ht->p)];
	rht_lock(new_tbl, new_bkt);
	WRITE_ONCE(entry->next, rht_ptr(new_bkt));
	rht_assign_unlock(new_tbl, new_bkt, entry);

	/* Now reachable from the new chain; leave the old one (its end marker is next). */
	if (link)
		rht_publish(link, next);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

static int rhashtable_rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = rcu_dereference(ht->tbl);
	struct rhash_bucket *bkt = rht_bucket_var(old_tbl, old_hash);
	int err;

	if (!bkt)
		return 0;
	rht_lock(old_tbl, bkt);
	while (!(err = rhashtable_rehash_one(ht, bkt)))
		;
	rht_unlock(old_tbl, bkt);
	return err == -ENOENT ? 0 : err;
}

/*
 * Moves every entry of the current table on, publishes its future_tbl
 * and frees it after a grace period. -EAGAIN when another table follows.
 */
static int rhashtable_rehash_table(struct rhashtable *ht) __requires(ht->mutex)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	struct bucket_table *new_tbl = rcu_dereference(old_tbl->future_tbl);
	struct rhashtable_walker *walker;

	if (!new_tbl)
		return 0;
	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		int err = rhashtable_rehash_chain(ht, old_hash);

		if (err)
			return err;
		_cond_resched();
	}

	rcu_assign_pointer(ht->tbl, new_tbl);

	spin_lock(&ht->lock);
	list_for_each_entry(walker, &old_tbl->walkers, list)
		walker->tbl = nullptr;
	/* Queued under the lock, so that a stopping walker sees whether the table is going. */
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	spin_unlock(&ht->lock);

	return rcu_dereference(new_tbl->future_tbl) ? -EAGAIN : 0;
}

static int rhashtable_rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
	__requires(ht->mutex)
{
	struct bucket_table *new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	int err;

	if (!new_tbl)
		return -ENOMEM;
	err = rhashtable_rehash_attach(old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

/* The smallest power of two with room for the elements at two thirds' load, at least min_size. */
static int rhashtable_shrink(struct rhashtable *ht, struct bucket_table *last) __requires(ht->mutex)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	unsigned long nelems = (unsigned int)atomic_read(&ht->nelems);
	unsigned long size = nelems ? roundup_pow_of_two(nelems * 3 / 2) : 0;

	if (size < ht->p.min_size)
		size = ht->p.min_size;
	if (last->size <= size)
		return 0;
	if (rcu_dereference(old_tbl->future_tbl))
		return -EEXIST;
	return rhashtable_rehash_alloc(ht, old_tbl, (unsigned int)size);
}

static void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	struct bucket_table *tbl;
	int err = 0;

	mutex_lock(&ht->mutex);
	tbl = rhashtable_last_table(ht, rcu_dereference_protected(ht->tbl, 1));
	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	/*
	 * A nested table is replaced before any shrink: entries move only to
	 * flat tables, so a shrink that rehashed into it would never finish.
	 */
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht, tbl);
	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);

		err = err ? err : nerr;
	}
	mutex_unlock(&ht->mutex);
	if (err)
		schedule_work(&ht->run_work);
}

/* The insert slow path. */

/*
 * Asks for a new table after tbl refused an insert: twice the size above
 * 75% load, else a new seed for the current table. 0 when a table was
 * attached (by us or another), -EBUSY when a rehash is pending already,
 * -ENOMEM.
 */
static int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl = rcu_dereference(ht->tbl);
	struct bucket_table *new_tbl;
	unsigned int size = tbl->size;
	int err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;
	new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC | __GFP_NOWARN);
	if (!new_tbl)
		goto fail;
	err = rhashtable_rehash_attach(tbl, new_tbl);
	if (err) {
		bucket_table_free(new_tbl);
		return err == -EEXIST ? 0 : err;
	}
	schedule_work(&ht->run_work);
	return 0;

fail:
	/* Someone else attached a table meanwhile: the insert can go there. */
	if (rcu_access_pointer(tbl->future_tbl))
		return 0;
	/* The worker retries the allocation where it may sleep. */
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);
	return err;
}

/*
 * Looks for key in a locked chain: the object, ERR_PTR(-ENOENT), or
 * ERR_PTR(-EAGAIN) when the chain is too long. For an rhltable a match
 * puts obj in front of the key's list and returns null.
 */
static void *rhashtable_lookup_one(struct rhashtable *ht, struct rhash_bucket *bkt, const void *key,
				   struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct rhash_head **link = nullptr;
	unsigned int elasticity = RHT_ELASTICITY;

	for (struct rhash_head *head = rht_ptr(bkt); !rht_is_a_nulls(head); head = rht_next(head)) {
		if (elasticity)
			elasticity--;
		if (!key || rht_obj_cmp(&arg, head, ht->p)) {
			link = &head->next;
			continue;
		}
		if (!ht->rhlist)
			return rht_obj(ht, head);
		__rhl_link_in_front(bkt, link, obj, head);
		return nullptr;
	}
	return ERR_PTR(elasticity ? -ENOENT : -EAGAIN);
}

/*
 * After rhashtable_lookup_one gave data: the next table to try, null
 * when done (inserted, or data is the outcome), or an error pointer
 * (-EEXIST: data is the object found).
 */
static struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct rhash_bucket *bkt,
						  struct bucket_table *tbl, struct rhash_head *obj, void *data)
{
	struct bucket_table *new_tbl;

	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);
	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)data;
	/* Not here: the key may still be in a newer table, and new entries go to the newest. */
	new_tbl = rcu_dereference(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;
	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)data;
	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	WRITE_ONCE(obj->next, rht_ptr(bkt));
	if (ht->rhlist)
		WRITE_ONCE(container_of(obj, struct rhlist_head, rhead)->next, nullptr);
	rht_assign_locked(bkt, obj);
	atomic_inc(&ht->nelems);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);
	return nullptr;
}

static void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl = rcu_dereference(ht->tbl);
	struct bucket_table *tbl;
	void *data;

	do {
		unsigned int hash;
		struct rhash_bucket *bkt;

		tbl = new_tbl;
		hash = rht_head_hashfn(ht, tbl, obj, ht->p);
		/* A table being emptied gets no new pages: a missing one holds nothing. */
		if (rcu_access_pointer(tbl->future_tbl))
			bkt = rht_bucket_var(tbl, hash);
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = rcu_dereference(tbl->future_tbl);
			data = ERR_PTR(-EAGAIN);
		} else {
			rht_lock(tbl, bkt);
			data = rhashtable_lookup_one(ht, bkt, key, obj);
			new_tbl = rhashtable_insert_one(ht, bkt, tbl, obj, data);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = new_tbl;
			rht_unlock(tbl, bkt);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));

	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);

		data = ERR_PTR(err ? err : -EAGAIN);
	}
	return data;
}

void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;

	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);
	return data;
}

/* Walks. */

void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;

	spin_lock(&ht->lock);
	iter->walker.tbl = rcu_dereference_protected(ht->tbl, 1);
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
	spin_unlock(&ht->lock);
}

void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	spin_lock(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&iter->ht->lock);
}

int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	unsigned int skip = 0;

	rcu_read_lock();
	spin_lock(&ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&ht->lock);

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		iter->walker.tbl = rcu_dereference(ht->tbl);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		return -EAGAIN;
	}
	if (!iter->p)
		return 0;

	/* Is the current object still in its bucket, and how far along? */
	for (struct rhash_head *p = rht_ptr(rht_bucket(iter->walker.tbl, iter->slot)); !rht_is_a_nulls(p);
	     p = rht_next(p)) {
		if (!ht->rhlist) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
			continue;
		}
		for (struct rhlist_head *list = container_of(p, struct rhlist_head, rhead); list;
		     list = READ_ONCE(list->next)) {
			skip++;
			if (list == iter->list) {
				iter->p = p;
				iter->skip = skip;
				return 0;
			}
		}
	}
	/*
	 * Gone: take the bucket again from its start. The old count could
	 * skip objects that were never returned once entries before the
	 * current one went too.
	 */
	iter->p = nullptr;
	iter->skip = 0;
	return 0;
}

static void *rhashtable_walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhashtable *ht = iter->ht;
	bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;

	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;

		for (struct rhash_head *p = rht_ptr(rht_bucket(tbl, iter->slot)); !rht_is_a_nulls(p);
		     p = rht_next(p)) {
			struct rhlist_head *list = container_of(p, struct rhlist_head, rhead);

			for (; rhlist && list; list = READ_ONCE(list->next)) {
				if (!skip)
					break;
				skip--;
			}
			if (rhlist && !list)
				continue;
			if (!rhlist && skip) {
				skip--;
				continue;
			}
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		iter->skip = 0;
	}

	iter->p = nullptr;
	/* Entries that moved on are in the newer table: walk it from the start. */
	smp_rmb();
	iter->walker.tbl = rcu_dereference(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = READ_ONCE(list->next))) {
			p = rht_next(p);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		/* End of this bucket. */
		iter->skip = 0;
		iter->slot++;
	}
	return rhashtable_walk_find_next(iter);
}

void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;

	if (iter->p)
		return rht_obj(ht, ht->rhlist ? &iter->list->rhead : iter->p);
	/* skip counts the entries returned, the last one included: find that one again. */
	if (iter->skip)
		iter->skip--;
	return rhashtable_walk_find_next(iter);
}

void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhashtable *ht = iter->ht;

	if (tbl) {
		spin_lock(&ht->lock);
		if (bucket_table_dying(tbl))
			iter->walker.tbl = nullptr;
		else
			list_add(&iter->walker.list, &tbl->walkers);
		spin_unlock(&ht->lock);
	}
	rcu_read_unlock();
}

/* Set-up and destruction. */

int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	struct bucket_table *tbl;
	unsigned long size;

	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;

	/* min_size is 16 bits wide: its largest power of two is 2^15. */
	if (params->min_size)
		ht->p.min_size = (u16)min_t(unsigned long, roundup_pow_of_two(params->min_size), 0x8000);
	/* Bounded so that the count cannot overflow. */
	ht->max_elems = 1u << 31;
	if (params->max_size) {
		ht->p.max_size = (unsigned int)rounddown_pow_of_two(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}
	ht->p.min_size = max_t(u16, ht->p.min_size, HASH_MIN_SIZE);

	if (params->nelem_hint)
		size = max_t(unsigned long, roundup_pow_of_two(params->nelem_hint * 4ul / 3),
			     ht->p.min_size);
	else
		size = max_t(unsigned long, HASH_DEFAULT_SIZE, ht->p.min_size);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = rht_jhash;
		if (!(ht->key_len & 3)) {
			ht->key_len /= 4;
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (unlikely(!tbl)) {
		size = ht->p.min_size;
		tbl = bucket_table_alloc(ht, size, GFP_KERNEL | __GFP_NOFAIL);
		/* Before the allocators can honour the flag. */
		if (!tbl)
			return -ENOMEM;
	}
	atomic_set(&ht->nelems, 0);
	rcu_assign_pointer(ht->tbl, tbl);
	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}

int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);

	hlt->ht.rhlist = true;
	return err;
}

static void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj,
				void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct rhlist_head *list;

	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}
	list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		/* Read before free_fn may free the object. */
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct bucket_table *tbl, *next_tbl;

	cancel_work_sync(&ht->run_work);

	mutex_lock(&ht->mutex);
	for (tbl = rcu_dereference_protected(ht->tbl, 1); tbl; tbl = next_tbl) {
		if (free_fn) {
			for (unsigned int i = 0; i < tbl->size; i++) {
				struct rhash_head *pos, *next;

				_cond_resched();
				for (pos = rht_ptr(rht_bucket(tbl, i)); !rht_is_a_nulls(pos); pos = next) {
					next = pos->next;
					rhashtable_free_one(ht, pos, free_fn, arg);
				}
			}
		}
		next_tbl = tbl->future_tbl;
		bucket_table_free(tbl);
	}
	mutex_unlock(&ht->mutex);
}

void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}
