/*
 * The radix-tree interface over the XArray's nodes and entry encoding.
 *
 * The root is an xarray whose flags hold the allocation mask given at
 * initialisation (bits below 23), ROOT_IS_IDR (4) for an ID allocator's
 * root, and bit 23 + t when some entry carries tag t. Tags are the nodes'
 * marks. Changes need the caller's own lock; lookups and iteration need
 * only RCU and must handle retry entries and entries that vanish. Nodes
 * can be reserved per CPU in advance (radix_tree_preload) so that an
 * insertion under a spin lock does not fail.
 */
#pragma once

#include <vemro/xarray.h>
#include <vemro/preempt.h>
#include <vemro/bitops.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS
#define RADIX_TREE_INDEX_BITS (8 * sizeof(unsigned long))
#define RADIX_TREE_MAX_PATH DIV_ROUND_UP(RADIX_TREE_INDEX_BITS, RADIX_TREE_MAP_SHIFT)

#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

#define ROOT_IS_IDR ((gfp_t)4)
/* Tag 0 of an IDR root: set where an id is free. */
#define IDR_FREE 0
#define ROOT_TAG_SHIFT (__GFP_BITS_SHIFT)

/* Internal entries: nodes, and the retry entry a reader may meet. */
static inline bool radix_tree_is_internal_node(void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static inline bool radix_tree_empty(const struct radix_tree_root *root)
{
	return root->xa_head == nullptr;
}

/* A walk over one leaf node at a time. */
struct radix_tree_iter {
	unsigned long index;      /* index of the current slot */
	unsigned long next_index; /* one past the last index of this chunk */
	unsigned long tags;       /* tagged slots of the chunk, bit 0 = current */
	struct radix_tree_node *node; /* null for the head */
};

/* radix_tree_next_chunk flags: the tag number, tagged slots only, stop at a hole. */
#define RADIX_TREE_ITER_TAG_MASK 0x0f
#define RADIX_TREE_ITER_TAGGED 0x10
#define RADIX_TREE_ITER_CONTIG 0x20

/* Nodes for two full paths (less one) and for one path (the ID allocator). */
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)
#define IDR_PRELOAD_SIZE RADIX_TREE_MAX_PATH

/* The per-CPU reserve, chained through the nodes' parent fields. */
struct radix_tree_preload {
	unsigned int nr;
	struct radix_tree_node *nodes;
};

__BEGIN_DECLS
/* The caller's lock held for all changes. Insertion: 0, -EEXIST, -ENOMEM. */
int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
/* RCU. */
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *item);
/* No node: only for the head slot or when the counts do not change. */
void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot);

/* An entry must be present at the index (a fatal assertion otherwise). */
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			       unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);

void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags);
void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);

/*
 * Fills this CPU's reserve; 0 or -ENOMEM. On success the caller must not
 * sleep (and so stays on this CPU) until radix_tree_preload_end.
 * radix_tree_preload warns once for a gfp that cannot sleep.
 */
int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
int idr_preload(gfp_t gfp_mask);
/* Frees the reserve of a CPU that went down. */
int radix_tree_cpu_dead(unsigned int cpu);

/* The ID allocator's search for a free slot at or after iter->next_index, up to max. */
void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max);
__END_DECLS

static inline void radix_tree_preload_end(void)
{
	preempt_enable();
}
static inline void idr_preload_end(void)
{
	preempt_enable();
}

/* The entry of a slot under RCU, or under the caller's lock. */
static inline void *radix_tree_deref_slot(void **slot)
{
	return rcu_dereference(*slot);
}
static inline void *radix_tree_deref_slot_protected(void **slot)
{
	return *slot;
}
/* A reader must restart the walk. */
static inline bool radix_tree_deref_retry(void *arg)
{
	return unlikely(radix_tree_is_internal_node(arg));
}
static inline bool radix_tree_exception(void *arg)
{
	return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK);
}

static inline void **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	/* index 0 with next_index "start": the first chunk search begins at start. */
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

/* Restarts the chunk at the current index (after a retry entry). */
static inline void **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

static inline unsigned long __radix_tree_iter_add(struct radix_tree_iter *iter, unsigned long slots)
{
	return iter->index + slots;
}

static inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

/* The next slot of the current chunk, or null to ask for the next chunk. */
static __always_inline void **radix_tree_next_slot(void **slot, struct radix_tree_iter *iter, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (unlikely(!iter->tags))
			return nullptr;
		if (likely(iter->tags & 1UL)) {
			iter->index = __radix_tree_iter_add(iter, 1);
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned long offset = __ffs(iter->tags);

			iter->tags >>= offset++;
			iter->index = __radix_tree_iter_add(iter, offset);
			return slot + offset;
		}
	} else {
		long count = radix_tree_chunk_size(iter);

		while (--count > 0) {
			slot++;
			iter->index = __radix_tree_iter_add(iter, 1);
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* A hole ends a contiguous walk: no next chunk. */
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                  \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));                         \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_contig(slot, root, iter, start)                                \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG));    \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                           \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
