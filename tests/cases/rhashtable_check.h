/*
 * Whole-table checks for the hash-table tests: every table of the
 * future_tbl chain, every bucket, every chain entry.
 */
#pragma once

#include <vemro/rhashtable.h>
#include <vemro/bitops.h>
#include <vemro/workqueue.h>

struct rht_census {
	unsigned long entries; /* chain entries, over all tables */
	unsigned long objects; /* objects (an rhltable's key lists counted whole) */
	unsigned int tables;
	const char *fault;     /* null when the structure holds */
};

/*
 * Each entry in the bucket its hash picks in its table, each chain ending
 * in its own bucket's marker, no bucket left locked, no chain looping,
 * and the element count equal to the entries found.
 */
static inline struct rht_census rht_take_census(struct rhashtable *ht, const struct rhashtable_params params)
{
	struct rht_census c = {0, 0, 0, nullptr};

	for (struct bucket_table *tbl = ht->tbl; tbl; tbl = tbl->future_tbl) {
		if (++c.tables > 8) {
			c.fault = "more than 8 tables chained";
			return c;
		}
		if (!is_power_of_2(tbl->size)) {
			c.fault = "table size not a power of two";
			return c;
		}
		for (unsigned int i = 0; i < tbl->size; i++) {
			const struct rhash_bucket *bkt = rht_bucket(tbl, i);
			struct rhash_head *he;
			unsigned long len = 0;

			if (bkt->word & 1) {
				c.fault = "bucket left locked";
				return c;
			}
			for (he = rht_ptr(bkt); !rht_is_a_nulls(he); he = he->next) {
				if (rht_head_hashfn(ht, tbl, he, params) != i) {
					c.fault = "entry in the wrong bucket";
					return c;
				}
				if (++len > (1ul << 20)) {
					c.fault = "chain loops";
					return c;
				}
				c.entries++;
				if (!ht->rhlist) {
					c.objects++;
					continue;
				}
				for (struct rhlist_head *l = container_of(he, struct rhlist_head, rhead); l; l = l->next)
					c.objects++;
			}
			if (he != rht_nulls_marker(bkt)) {
				c.fault = "chain ends in another bucket's marker";
				return c;
			}
		}
	}
	if (c.entries != (unsigned long)atomic_read(&ht->nelems))
		c.fault = "element count differs from the chain entries";
	return c;
}

/* Runs the resize worker until the table is one table that no longer changes size. */
static inline void rht_settle(struct rhashtable *ht)
{
	for (int i = 0; i < 64; i++) {
		unsigned int size = ht->tbl->size;

		schedule_work(&ht->run_work);
		flush_workqueue(system_wq);
		if (!ht->tbl->future_tbl && ht->tbl->size == size)
			return;
	}
}
