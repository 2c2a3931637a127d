/*
 * Helpers for the XArray, radix-tree and ID-allocator tests: a walk that
 * verifies every structural rule of a tree (node counts, shift and offset
 * links, sibling runs, mark summaries) and lists its entries, and small
 * fixed-capacity models the random tests compare against. Nothing here
 * allocates, so the same tests run inside the image.
 */
#pragma once

#include <vtest.h>
#include <vemro/xarray.h>
#include <vemro/radix-tree.h>
#include <vemro/slab.h>
#include <vemro/rcupdate.h>
#include "test_random.h"
#if VTEST_ON_HOST
#include "host_hooks.h"
#endif

namespace xa_test {

/*
 * Nodes come from the cache radix_tree_init makes at start-up; the image
 * has none until its object allocator runs. The host makes it on first use.
 */
inline bool nodes_available()
{
	if (!slab_is_available())
		return false;
#if VTEST_ON_HOST
	if (!radix_tree_node_cachep)
		radix_tree_init();
#endif
	return radix_tree_node_cachep != nullptr;
}

#define XA_NEED_NODES()                                                              \
	do {                                                                         \
		if (!xa_test::nodes_available())                                     \
			VSKIP("no object allocator: tree nodes cannot be allocated"); \
	} while (0)

/* One entry of a tree as the walk sees it: indices [first, last]. */
struct extent {
	unsigned long first, last;
	void *entry;
	unsigned int marks; /* bit m: mark m on the entry (not the free mark of free-tracking arrays) */
};

enum class tree_kind {
	xarray,  /* multi-index entries, zero entries, free tracking per flags */
	radix,   /* entries at leaves only, tags summarised */
	idr,     /* radix tree with tag 0 = free id; allocated ids may hold null */
	ida,     /* free-tracking xarray whose free mark means "block not full" */
};

/* What a walk collects: the entries in order and the number of nodes. */
template <int CAP> struct tree_listing {
	extent ext[CAP] = {};
	int n = 0;
	unsigned long nodes = 0;
	bool overflow = false;

	void add(unsigned long first, unsigned long last, void *entry, unsigned int marks)
	{
		if (n == CAP) {
			overflow = true;
			return;
		}
		ext[n++] = {first, last, entry, marks};
	}
};

struct walk_state {
	const struct xarray *xa;
	tree_kind kind;
	bool track_free;
	const char *why;
	bool free_means_room; /* an entry may carry the free mark (IDA blocks not full) */
};

inline bool node_mark(const struct xa_node *node, unsigned int offset, unsigned int mark)
{
	return (node->marks[mark][0] >> offset) & 1;
}

/* Checks one node and its subtree; returns whether it holds any bit of each mark (bit m). */
template <int CAP>
unsigned int check_node(walk_state *w, const struct xa_node *node, const struct xa_node *parent,
			unsigned int offset_in_parent, unsigned long base, tree_listing<CAP> *out)
{
	unsigned int count = 0, values = 0, any = 0;
	bool free_tag = w->kind == tree_kind::idr || w->track_free;

	out->nodes++;
	if (node->parent != parent) {
		w->why = "parent pointer";
		return 0;
	}
	if (parent && (node->offset != offset_in_parent || node->shift + XA_CHUNK_SHIFT != parent->shift)) {
		w->why = "offset or shift differs from the parent's slot";
		return 0;
	}
	if (node->array != w->xa) {
		w->why = "node->array is not the owning array";
		return 0;
	}
	if (node->shift > 60 || node->shift % XA_CHUNK_SHIFT) {
		w->why = "shift not a multiple of 6 up to 60";
		return 0;
	}
	for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
		if (node->marks[m][0])
			any |= 1U << m;

	for (unsigned int s = 0; s < XA_CHUNK_SIZE; s++) {
		void *entry = node->slots[s];
		unsigned long first = base + ((unsigned long)s << node->shift);

		if (node->shift == 60 && s >= 16) {
			if (entry) {
				w->why = "slot beyond the largest index used";
				return 0;
			}
			continue;
		}
		if (xa_is_retry(entry)) {
			w->why = "retry entry in a live node";
			return 0;
		}
		if (node->shift && xa_is_node(entry)) {
			unsigned int below = check_node(w, xa_to_node(entry), node, s, first, out);

			if (w->why)
				return 0;
			count++;
			for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
				if (node_mark(node, s, m) != !!(below & (1U << m))) {
					w->why = "slot mark differs from the child's summary";
					return 0;
				}
			continue;
		}
		if (xa_is_sibling(entry)) {
			unsigned int c = (unsigned int)xa_to_sibling(entry);
			void *canon;

			if (w->kind != tree_kind::xarray || c >= s) {
				w->why = "sibling entry out of place";
				return 0;
			}
			for (unsigned int t = c + 1; t < s; t++)
				if (node->slots[t] != entry) {
					w->why = "sibling run broken";
					return 0;
				}
			canon = node->slots[c];
			if (!canon || xa_is_sibling(canon) || (node->shift && xa_is_node(canon))) {
				w->why = "sibling names no entry";
				return 0;
			}
			for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
				if (node_mark(node, s, m)) {
					w->why = "mark on a sibling slot";
					return 0;
				}
			count++;
			values += xa_is_value(canon);
			out->ext[out->n - 1].last = first + ((1UL << node->shift) - 1);
			continue;
		}
		if (!entry) {
			/* A null slot: no marks but the free one, which it must carry. */
			if (w->kind == tree_kind::idr) {
				if (!node_mark(node, s, IDR_FREE)) {
					if (node->shift) {
						w->why = "IDR hole above the leaves not free";
						return 0;
					}
					/* An allocated id holding null. */
					count++;
					out->add(first, first, nullptr, 0);
				}
			} else if (w->track_free && !node_mark(node, s, XA_FREE_MARK)) {
				w->why = "null slot without the free mark";
				return 0;
			}
			for (unsigned int m = free_tag ? 1 : 0; m < XA_MAX_MARKS; m++)
				if (node_mark(node, s, m)) {
					w->why = "mark on a null slot";
					return 0;
				}
			continue;
		}
		if (w->kind != tree_kind::xarray && node->shift) {
			w->why = "entry above the leaves";
			return 0;
		}
		if (w->kind != tree_kind::xarray && xa_is_zero(entry)) {
			w->why = "zero entry in a radix tree";
			return 0;
		}
		if (free_tag && !w->free_means_room && node_mark(node, s, 0)) {
			w->why = "occupied slot marked free";
			return 0;
		}
		count++;
		values += xa_is_value(entry);
		{
			unsigned int marks = 0;

			for (unsigned int m = free_tag ? 1 : 0; m < XA_MAX_MARKS; m++)
				if (node_mark(node, s, m))
					marks |= 1U << m;
			out->add(first, first + ((1UL << node->shift) - 1), entry, marks);
		}
	}
	/* Every multi-index entry spans an aligned power of two of slots. */
	for (unsigned int c = 0; c < XA_CHUNK_SIZE; c++) {
		unsigned int len = 1;

		while (c + len < XA_CHUNK_SIZE && xa_is_sibling(node->slots[c + len]))
			len++;
		if (len > 1 && (len & (len - 1) || c % len)) {
			w->why = "multi-index entry not an aligned power of two";
			return 0;
		}
		c += len - 1;
	}
	if (node->count != count) {
		w->why = "count differs from the occupied slots";
		return 0;
	}
	if (node->nr_values != values) {
		w->why = "nr_values differs from the value slots";
		return 0;
	}
	return any;
}

/*
 * Walks the whole tree of @xa checking every rule; fills @out with the
 * entries in index order. Returns the broken rule, or null.
 */
template <int CAP> const char *check_tree(const struct xarray *xa, tree_kind kind, tree_listing<CAP> *out)
{
	walk_state w = {xa, kind == tree_kind::ida ? tree_kind::xarray : kind,
			(kind == tree_kind::xarray && (xa->xa_flags & XA_FLAGS_TRACK_FREE)) || kind == tree_kind::ida,
			nullptr, kind == tree_kind::ida};
	void *head = xa->xa_head;
	bool free_tag = kind == tree_kind::idr || w.track_free;
	gfp_t flags = xa->xa_flags;

	out->n = 0;
	out->nodes = 0;
	out->overflow = false;
	if (xa_is_node(head)) {
		unsigned int any = check_node(&w, xa_to_node(head), nullptr, 0, 0, out);

		if (w.why)
			return w.why;
		for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
			if (!!(flags & XA_FLAGS_MARK(m)) != !!(any & (1U << m)))
				return "array-level mark differs from the root's summary";
	} else {
		if (xa_is_sibling(head) || xa_is_retry(head))
			return "internal entry in the head";
		if (kind == tree_kind::idr && head)
			return "IDR entry in the head";
		if (head) {
			unsigned int marks = 0;

			if (free_tag && !w.free_means_room && (flags & XA_FLAGS_MARK(0)))
				return "occupied head marked free";
			for (unsigned int m = free_tag ? 1 : 0; m < XA_MAX_MARKS; m++)
				if (flags & XA_FLAGS_MARK(m))
					marks |= 1U << m;
			out->add(0, 0, head, marks);
		} else {
			for (unsigned int m = free_tag ? 1 : 0; m < XA_MAX_MARKS; m++)
				if (flags & XA_FLAGS_MARK(m))
					return "array-level mark on an empty array";
			if (free_tag && !(flags & XA_FLAGS_MARK(0)) &&
			    !(kind == tree_kind::xarray && (flags & XA_FLAGS_ZERO_BUSY)))
				return "empty allocating array without its free mark";
		}
	}
	if (out->overflow)
		return "more entries than the test can list";
	return nullptr;
}

/* A sorted map of unsigned long keys, fixed capacity. */
template <typename V, int CAP> struct small_map {
	unsigned long key[CAP] = {};
	V val[CAP] = {};
	int n = 0;

	/* First position with key >= k. */
	int lower(unsigned long k) const
	{
		int lo = 0, hi = n;

		while (lo < hi) {
			int mid = (lo + hi) / 2;

			if (key[mid] < k)
				lo = mid + 1;
			else
				hi = mid;
		}
		return lo;
	}
	V *find(unsigned long k)
	{
		int i = lower(k);

		return i < n && key[i] == k ? &val[i] : nullptr;
	}
	bool full() const { return n == CAP; }
	/* Inserts or overwrites; false when full. */
	bool put(unsigned long k, const V &v)
	{
		int i = lower(k);

		if (i < n && key[i] == k) {
			val[i] = v;
			return true;
		}
		if (n == CAP)
			return false;
		for (int j = n; j > i; j--) {
			key[j] = key[j - 1];
			val[j] = val[j - 1];
		}
		key[i] = k;
		val[i] = v;
		n++;
		return true;
	}
	void erase_at(int i)
	{
		for (int j = i; j + 1 < n; j++) {
			key[j] = key[j + 1];
			val[j] = val[j + 1];
		}
		n--;
	}
	bool erase(unsigned long k)
	{
		int i = lower(k);

		if (i < n && key[i] == k) {
			erase_at(i);
			return true;
		}
		return false;
	}
};

/*
 * On the host, now and then one allocation of the next step fails (one of
 * the next few): the retry paths must recover, and operations without a
 * retry must fail cleanly. The image has no such hook.
 */
inline bool arm_alloc_failure(test_rng &rng)
{
#if VTEST_ON_HOST
	if (rng.below(4) == 0) {
		vemro_host_alloc_fail_after(rng.below(4));
		return true;
	}
#endif
	return false;
}

inline void disarm_alloc_failure()
{
#if VTEST_ON_HOST
	vemro_host_alloc_fail_after(-1);
#endif
}

/* Steps of a random run: fewer inside the image (emulated, and sharing its boot's time limit). */
inline unsigned long run_steps(unsigned long n)
{
#if VTEST_ON_HOST
	return n * test_soak_factor();
#else
	return n / 3;
#endif
}

/* Live nodes of the cache after a grace period; -1 where the allocator cannot tell. */
inline long live_nodes()
{
	rcu_barrier();
#if VTEST_ON_HOST
	return vemro_host_cache_live_objects(radix_tree_node_cachep);
#else
	return -1;
#endif
}

} // namespace xa_test
