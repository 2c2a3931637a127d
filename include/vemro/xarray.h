/*
 * The XArray: a sparse array of pointers indexed by unsigned long, kept as
 * a radix tree of 64-slot nodes with three search marks per slot.
 *
 * Lookups and searches run under RCU alone; changes are serialised by the
 * array's own spin lock (the functions without leading underscores take it
 * as a plain spin lock, those with two underscores expect it held). The
 * cursor interface (xas_*) is the advanced form: the caller holds the lock
 * for changes and RCU for reads.
 *
 * Entries are tagged in their low two bits: ...00 a pointer (or null),
 * ...x1 a value entry, ...10 an internal entry (sibling, retry, zero,
 * node or error). The normal interface refuses to store sibling and
 * retry entries.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/gfp.h>
#include <vemro/kernel.h>
#include <vemro/spinlock.h>
#include <vemro/rcupdate.h>
#include <vemro/mm_types.h>

#ifndef USHRT_MAX
#define USHRT_MAX ((unsigned short)~0U)
#endif

/* Value entries: integers 0 to LONG_MAX. */
static inline void *xa_mk_value(unsigned long v)
{
	return (void *)((v << 1) | 1);
}
static inline unsigned long xa_to_value(const void *entry)
{
	return (unsigned long)entry >> 1;
}
static inline bool xa_is_value(const void *entry)
{
	return (unsigned long)entry & 1;
}

/* Tagged pointers: a 4-byte aligned pointer with tag 1 or 3 (tag 2 is internal). */
static inline void *xa_tag_pointer(void *p, unsigned long tag)
{
	return (void *)((unsigned long)p | tag);
}
static inline void *xa_untag_pointer(void *entry)
{
	return (void *)((unsigned long)entry & ~3UL);
}
static inline unsigned int xa_pointer_tag(void *entry)
{
	return (unsigned int)((unsigned long)entry & 3UL);
}

/* Internal entries: (v << 2) | 2. */
static inline void *xa_mk_internal(unsigned long v)
{
	return (void *)((v << 2) | 2);
}
static inline unsigned long xa_to_internal(const void *entry)
{
	return (unsigned long)entry >> 2;
}
static inline bool xa_is_internal(const void *entry)
{
	return ((unsigned long)entry & 3) == 2;
}

#define XA_ZERO_ENTRY xa_mk_internal(257)
#define XA_RETRY_ENTRY xa_mk_internal(256)

static inline bool xa_is_zero(const void *entry)
{
	return entry == XA_ZERO_ENTRY;
}
static inline bool xa_is_retry(const void *entry)
{
	return entry == XA_RETRY_ENTRY;
}

/* Error entries: -MAX_ERRNO to -1, never stored, only returned. */
static inline bool xa_is_err(const void *entry)
{
	return xa_is_internal(entry) &&
	       (unsigned long)entry >= (unsigned long)xa_mk_internal((unsigned long)-MAX_ERRNO);
}
static inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

/* Sibling entries name the slot of the canonical entry (0 to 62). */
static inline void *xa_mk_sibling(unsigned int offset)
{
	return xa_mk_internal(offset);
}
static inline unsigned long xa_to_sibling(const void *entry)
{
	return xa_to_internal(entry);
}
static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && entry < xa_mk_sibling(63);
}

/* Entries the normal interface refuses: siblings up to the retry entry. */
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && entry <= XA_RETRY_ENTRY;
}

/*
 * Node entries: a node address | 2. Error entries are internal words
 * above 4096 as well, so they are excluded explicitly.
 */
static inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096 && !xa_is_err(entry);
}

/* Marks. XA_PRESENT is a search filter meaning "any present entry". */
typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_PRESENT ((xa_mark_t)8U)
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

/* xa_flags bits. */
#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << __GFP_BITS_SHIFT) << (unsigned)(mark)))
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void *xa_head;
};
static_assert(sizeof(struct xarray) == 16 && __builtin_offsetof(struct xarray, xa_flags) == 4 &&
		      __builtin_offsetof(struct xarray, xa_head) == 8,
	      "xarray layout");

#define XARRAY_INIT(name, flags) {{}, (flags), nullptr}
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
/* Allocating arrays: index 0 free, or (ALLOC1) never handed out. */
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}
static inline void xa_init(struct xarray *xa)
{
	xa_init_flags(xa, 0);
}
static inline bool xa_empty(const struct xarray *xa)
{
	return READ_ONCE(xa->xa_head) == nullptr;
}
/* Some entry of the array carries the mark (RCU or lock). */
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return READ_ONCE(xa->xa_flags) & XA_FLAGS_MARK(mark);
}

/* Allocation ranges: max first, then min. */
struct xa_limit {
	u32 max;
	u32 min;
};
static_assert(__builtin_offsetof(struct xa_limit, max) == 0 && __builtin_offsetof(struct xa_limit, min) == 4,
	      "xa_limit layout");
#define XA_LIMIT(_min, _max) (xa_limit{(u32)(_max), (u32)(_min)})
#define xa_limit_32b XA_LIMIT(0, UINT_MAX)
#define xa_limit_31b XA_LIMIT(0, INT_MAX)
#define xa_limit_16b XA_LIMIT(0, USHRT_MAX)

/* Nodes. */
#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS 1
/* The array value of a node handed to RCU for freeing. */
#define XA_RCU_FREE ((struct xarray *)1)

struct xa_node {
	unsigned char shift;     /* index bits below this node's slots */
	unsigned char offset;    /* slot number in the parent */
	unsigned char count;     /* non-null slots, siblings included */
	unsigned char nr_values; /* value slots, siblings of values included */
	struct xa_node *parent;  /* null at the root */
	struct xarray *array;    /* owner; XA_RCU_FREE once being freed */
	union {
		struct list_head private_list; /* for the array's user */
		struct callback_head callback_head;
	};
	void *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};
static_assert(__builtin_offsetof(struct xa_node, parent) == 8 && __builtin_offsetof(struct xa_node, array) == 16 &&
		      __builtin_offsetof(struct xa_node, private_list) == 24 &&
		      __builtin_offsetof(struct xa_node, slots) == 40 &&
		      __builtin_offsetof(struct xa_node, marks) == 552 && sizeof(struct xa_node) == 576,
	      "xa_node layout");

static inline void *xa_mk_node(const struct xa_node *node)
{
	return (void *)((unsigned long)node | 2);
}
static inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}

/* Reads under RCU or the lock. */
static inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(xa->xa_head);
}
static inline void *xa_head_locked(const struct xarray *xa)
{
	return xa->xa_head;
}
static inline void *xa_entry(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	return rcu_dereference(node->slots[offset]);
}
static inline void *xa_entry_locked(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	return node->slots[offset];
}
static inline struct xa_node *xa_parent(const struct xarray *xa, const struct xa_node *node)
{
	return rcu_dereference(node->parent);
}
static inline struct xa_node *xa_parent_locked(const struct xarray *xa, const struct xa_node *node)
{
	return node->parent;
}

/* Locking. */
#define xa_trylock(xa) spin_trylock(&(xa)->xa_lock)
#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

__BEGIN_DECLS
/* The node cache, shared with the radix tree; created by radix_tree_init at start-up. */
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_ctor(void *arg);
/* Ends every node's life after a grace period: clears it and returns it to the cache. */
void radix_tree_node_rcu_free(struct rcu_head *head);
void radix_tree_init(void);

/* Normal interface. Reads: RCU, any context. */
void *xa_load(struct xarray *xa, unsigned long index);
/* Changes: take xa_lock as a plain spin lock; may sleep if gfp allows. */
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
/* Frees every node; does not touch the objects. Takes the lock with interrupts disabled. */
void xa_destroy(struct xarray *xa);

/* The same with xa_lock held by the caller (dropped and retaken only to sleep for memory). */
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp) __requires(&xa->xa_lock);
void *__xa_erase(struct xarray *xa, unsigned long index) __requires(&xa->xa_lock);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
	__requires(&xa->xa_lock);
int __must_check __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
	__requires(&xa->xa_lock);
int __must_check __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
	__requires(&xa->xa_lock);
int __must_check __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				   gfp_t gfp) __requires(&xa->xa_lock);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark) __requires(&xa->xa_lock);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark) __requires(&xa->xa_lock);
__END_DECLS

/* The old entry, or an error entry. Takes the lock. */
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	void *curr;

	xa_lock(xa);
	curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

/* 0, -EBUSY if the index is occupied (reserved counts), -EINVAL, -ENOMEM. Takes the lock. */
static inline int __must_check xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	int err;

	xa_lock(xa);
	err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

/* The lowest free index of the limit into *id: 0, -EBUSY, -ENOMEM, -EINVAL. Takes the lock. */
static inline int __must_check xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	int err;

	xa_lock(xa);
	err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

/* As xa_alloc from *next, wrapping once; 1 when it wrapped. Takes the lock. */
static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				  gfp_t gfp)
{
	int err;

	xa_lock(xa);
	err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

/* Occupies an empty index with a zero entry (reads as null). 0 or an error. */
static inline int __must_check xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}

/* Drops a reservation that was not used; a stored entry stays. */
static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

/* Iteration over present (or marked) entries, in index order, under RCU or the lock. */
#define xa_for_each_range(xa, index, entry, start, last)                              \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;     \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                  \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry;        \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))

/* Long walks under the lock pause and drop it this often. */
#define XA_CHECK_SCHED 4096

/* The cursor. */
typedef void (*xa_update_node_t)(struct xa_node *node);

struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node; /* a node, null (the head), or a state below */
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
};

/* Cursor states held in xa_node: out of range, restart, or an error entry. */
#define XA_ERROR(errno) ((struct xa_node *)(((unsigned long)(long)(errno) << 2) | 2UL))
#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

static inline unsigned long __xa_order_index(unsigned long index, unsigned int order)
{
	return order < BITS_PER_LONG ? (index >> order) << order : 0;
}

#define __XA_STATE(array, index, shift, sibs) \
	{(array), (index), (unsigned char)(shift), (unsigned char)(sibs), 0, 0, XAS_RESTART, nullptr, nullptr}
#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
/* A cursor for the aligned block of 2^order indices around index. */
#define XA_STATE_ORDER(name, array, index, order)                                              \
	struct xa_state name = __XA_STATE(array, __xa_order_index(index, order),                \
					  (order) - ((order) % XA_CHUNK_SHIFT),                   \
					  (1U << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_marked(xas, mark) xa_marked((xas)->xa, (mark))
#define xas_trylock(xas) xa_trylock((xas)->xa)
#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

static inline int xas_error(const struct xa_state *xas)
{
	return xa_err(xas->xa_node);
}
static inline void xas_set_err(struct xa_state *xas, long err)
{
	xas->xa_node = XA_ERROR(err);
}
/* Out of range, restart or failed: the low bits of a state are never those of a node. */
static inline bool xas_invalid(const struct xa_state *xas)
{
	return (unsigned long)xas->xa_node & 3;
}
static inline bool xas_valid(const struct xa_state *xas)
{
	return !xas_invalid(xas);
}
/* Positioned in a node (not at the head, not in a state). */
static inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}
static inline bool xas_not_node(const struct xa_node *node)
{
	return ((unsigned long)node & 3) || !node;
}
static inline bool xas_frozen(const struct xa_node *node)
{
	return (unsigned long)node & 2;
}
/* Restart, out of range, or the head. */
static inline bool xas_top(const struct xa_node *node)
{
	return node <= XAS_RESTART;
}
static inline void xas_reset(struct xa_state *xas)
{
	xas->xa_node = XAS_RESTART;
}
/* Readers: true when the entry must be skipped; a retry entry also restarts the walk. */
static inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}
static inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = __xa_order_index(index, order);
	xas->xa_shift = (unsigned char)(order - (order % XA_CHUNK_SHIFT));
	xas->xa_sibs = (unsigned char)((1U << (order % XA_CHUNK_SHIFT)) - 1);
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_update(struct xa_state *xas, xa_update_node_t update)
{
	xas->xa_update = update;
}

__BEGIN_DECLS
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
/* Lock not held: allocates one node with gfp after -ENOMEM; true means "retry". */
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
/* Frees the spare node that xas_nomem left and nothing used. */
void xas_destroy(struct xa_state *xas);
void xas_pause(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
__END_DECLS

/* Rereads the entry the cursor addresses (sibling entries resolved). */
static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset;
	void *entry;

	if (!node)
		return xa_head(xas->xa);
	offset = (xas->xa_index >> node->shift) & XA_CHUNK_MASK;
	entry = xa_entry(xas->xa, node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(xas->xa, node, (unsigned int)xa_to_sibling(entry));
}

/* The next present entry up to max after the cursor's. */
static inline void *xas_next_entry(struct xa_state *xas, unsigned long max)
{
	return xas_find(xas, max);
}
static inline void *xas_next_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	return xas_find_marked(xas, max, mark);
}

#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_next_entry(xas, max))
#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_next_marked(xas, max, mark))
#define xas_for_each_conflict(xas, entry) while ((entry = xas_find_conflict(xas)))

/* One index forward or back; the entry there (null and sibling entries included). */
static inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK ||
		     xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(xas->xa, node, xas->xa_offset);
}
static inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0 ||
		     xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(xas->xa, node, xas->xa_offset);
}
