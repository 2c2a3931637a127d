/*
 * The types of resizable hash tables, for structures that embed a table
 * or its entries; the operations are in <vemro/rhashtable.h>.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/list.h>
#include <vemro/mutex.h>
#include <vemro/spinlock.h>
#include <vemro/workqueue.h>

/* Embedded in every object of a table: the link of its bucket's chain. */
struct rhash_head {
	struct rhash_head *next;
};

/*
 * Embedded in objects of a table with duplicate keys: rhead is on the
 * bucket chain for the first object of a key, next links the objects
 * of the same key.
 */
struct rhlist_head {
	struct rhash_head rhead;
	struct rhlist_head *next;
};

struct bucket_table;

struct rhashtable_compare_arg {
	struct rhashtable *ht;
	const void *key;
};

typedef u32 (*rht_hashfn_t)(const void *data, u32 len, u32 seed);
typedef u32 (*rht_obj_hashfn_t)(const void *data, u32 len, u32 seed);
/* 0 when obj has the key of arg. */
typedef int (*rht_obj_cmpfn_t)(struct rhashtable_compare_arg *arg, const void *obj);

/*
 * What a table holds and how it hashes. Keys are key_len bytes at
 * key_offset in the object, compared bytewise, unless obj_hashfn and
 * obj_cmpfn say otherwise.
 */
struct rhashtable_params {
	u16 nelem_hint;
	u16 key_len;
	u16 key_offset;
	u16 head_offset;
	unsigned int max_size;
	u16 min_size;
	bool automatic_shrinking;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

/*
 * A table: tbl is the bucket table readers start from; during a resize
 * its future_tbl chain holds the tables being filled. mutex serialises
 * the resize worker and destruction, lock the walker lists.
 */
struct rhashtable {
	struct bucket_table *tbl;
	unsigned int key_len;
	unsigned int max_elems;
	struct rhashtable_params p;
	bool rhlist;
	struct work_struct run_work;
	struct mutex mutex;
	spinlock_t lock;
	atomic_t nelems;
};

/* A table whose objects may share keys (each embeds an rhlist_head). */
struct rhltable {
	struct rhashtable ht;
};

/* A walker's place on its bucket table's list; tbl is null once that table was replaced. */
struct rhashtable_walker {
	struct list_head list;
	struct bucket_table *tbl;
};

struct rhashtable_iter {
	struct rhashtable *ht;
	struct rhash_head *p;
	struct rhlist_head *list;
	struct rhashtable_walker walker;
	unsigned int slot;
	unsigned int skip;
	bool end_of_table;
};
