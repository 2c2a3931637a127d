/*
 * The XArray: a radix tree of 64-slot nodes with marks summarised upwards.
 *
 * Writers hold xa_lock. Readers hold only RCU, so every pointer a reader
 * can follow (head, slot, parent) is published with a release store after
 * what it points to is complete, nodes are freed through call_rcu, slots
 * of a node being freed hold the retry entry, and marks are cleared before
 * an entry is nulled.
 */
#include <vemro/xarray.h>
#include <vemro/bitops.h>
#include <vemro/list.h>
#include <vemro/slab.h>
#include <vemro/string.h>

struct kmem_cache *radix_tree_node_cachep;

void radix_tree_node_ctor(void *arg)
{
	struct xa_node *node = (struct xa_node *)arg;

	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct xa_node *node = container_of(head, struct xa_node, callback_head);

	/* Handed out zeroed again: the header is set at every allocation. */
	memset(node->slots, 0, sizeof(node->slots));
	memset(node->marks, 0, sizeof(node->marks));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

namespace {

inline unsigned int get_offset(unsigned long index, const struct xa_node *node)
{
	return (unsigned int)((index >> node->shift) & XA_CHUNK_MASK);
}

/* The last index a node covers, at full width (a shift-60 node covers everything). */
inline unsigned long node_span_mask(const struct xa_node *node)
{
	return (XA_CHUNK_SIZE << node->shift) - 1;
}

/* The largest index the head can reach without growing. */
inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return node_span_mask(xa_to_node(entry));
}

inline bool xa_track_free(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_TRACK_FREE;
}

inline bool xa_zero_busy(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_ZERO_BUSY;
}

inline unsigned int xa_lock_type(const struct xarray *xa)
{
	return xa->xa_flags & 3;
}

inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags | XA_FLAGS_MARK(mark));
}

inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags & ~XA_FLAGS_MARK(mark));
}

inline bool node_get_mark(const struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return test_bit(offset, node->marks[mark]);
}

/* These return the bit's old value. */
inline bool node_set_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return __test_and_set_bit(offset, node->marks[mark]);
}

inline bool node_clear_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return __test_and_clear_bit(offset, node->marks[mark]);
}

inline bool node_any_mark(const struct xa_node *node, xa_mark_t mark)
{
	return READ_ONCE(node->marks[mark][0]) != 0;
}

inline void node_mark_all(struct xa_node *node, xa_mark_t mark)
{
	node->marks[mark][0] = ~0UL;
}

static_assert(XA_MARK_LONGS == 1, "a node's marks of one kind fit one word");

/* The first slot at or after @from carrying the mark, or XA_CHUNK_SIZE. */
inline unsigned int node_next_mark(const struct xa_node *node, xa_mark_t mark, unsigned int from)
{
	unsigned long word;

	if (from >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	word = READ_ONCE(node->marks[mark][0]) & (~0UL << from);
	return word ? (unsigned int)__builtin_ctzl(word) : (unsigned int)XA_CHUNK_SIZE;
}

inline void xas_update(struct xa_state *xas, struct xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

inline void *set_bounds(struct xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

/*
 * The first index of slot @offset of the cursor's node, or false if that
 * lies beyond the largest index (a shift-60 root has only 16 usable slots).
 */
inline bool slot_index(const struct xa_state *xas, const struct xa_node *node, unsigned int offset,
		       unsigned long *index)
{
	unsigned long base = xas->xa_index & ~node_span_mask(node);
	unsigned __int128 at = (unsigned __int128)base + ((unsigned __int128)offset << node->shift);

	if (at > ULONG_MAX)
		return false;
	*index = (unsigned long)at;
	return true;
}

/* Steps into @node at the cursor's index; a sibling entry names the slot to use. */
void *xas_descend(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(xas->xa, node, offset);

	xas->xa_node = node;
	if (xa_is_sibling(entry)) {
		void *sibling = entry;
		unsigned int slot = offset;

		offset = (unsigned int)xa_to_sibling(entry);
		entry = xa_entry(xas->xa, node, offset);
		/*
		 * A reader racing with a change may find a node there, or the
		 * entry that replaced the one the sibling belonged to (then the
		 * sibling itself is gone): start again.
		 */
		if ((node->shift && xa_is_node(entry)) || xa_entry(xas->xa, node, slot) != sibling)
			entry = XA_RETRY_ENTRY;
	}
	xas->xa_offset = (unsigned char)offset;
	return entry;
}

void *xas_start(struct xa_state *xas)
{
	void *entry;

	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->xa_node = nullptr;
	return entry;
}

void xa_node_free(struct xa_state *xas, struct xa_node *node)
{
	xas_update(xas, node);
	node->array = XA_RCU_FREE;
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

} // namespace

/* A spare node the cursor did not use never became visible: free it at once. */
void xas_destroy(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_alloc;

	if (!node)
		return;
	xas->xa_alloc = nullptr;
	node->parent = nullptr;
	kmem_cache_free(radix_tree_node_cachep, node);
}

namespace {

/*
 * A node for the cursor's position (its parent is the cursor's node):
 * the spare from a no-memory retry, else one from the cache without
 * sleeping. Fails the cursor with -ENOMEM.
 */
struct xa_node *xas_alloc(struct xa_state *xas, unsigned int shift)
{
	struct xa_node *parent = xas->xa_node;
	struct xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return nullptr;
	if (node) {
		xas->xa_alloc = nullptr;
	} else {
		gfp_t gfp = GFP_NOWAIT | __GFP_NOWARN;

		if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
			gfp |= __GFP_ACCOUNT;
		node = radix_tree_node_cachep ? (struct xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp)
					      : nullptr;
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}

	node->shift = (unsigned char)shift;
	node->offset = 0;
	node->count = 0;
	node->nr_values = 0;
	node->parent = parent;
	node->array = xas->xa;
	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		xas_update(xas, parent);
	}
	xas_update(xas, node);
	return node;
}

/* The largest index of the cursor's range. */
inline unsigned long xas_max(const struct xa_state *xas)
{
	unsigned long size_mask = (((unsigned long)xas->xa_sibs + 1) << xas->xa_shift) - 1;

	return xas->xa_index | size_mask;
}

inline bool xas_multi(const struct xa_state *xas)
{
	return xas->xa_shift || xas->xa_sibs;
}

/*
 * Grows the tree until a root covers the cursor's range (and sits at or
 * above the range's level). @head is the current head, or the zero entry
 * standing for a busy index 0. Returns the shift of the next level above
 * the root (0: the head may hold the entry), or -ENOMEM.
 */
int xas_expand(struct xa_state *xas, void *head, bool allow_root)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = nullptr;
	unsigned long max = xas_max(xas);
	unsigned int needed = 0, shift = 0;
	bool need_node = !allow_root || max || xas_multi(xas);

	while ((max >> needed) > XA_CHUNK_MASK)
		needed += XA_CHUNK_SHIFT;
	if (needed < xas->xa_shift)
		needed = xas->xa_shift;

	if (!head)
		return need_node ? (int)(needed + XA_CHUNK_SHIFT) : 0;
	if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (xa_is_node(head) ? shift <= needed : need_node) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;
		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		RCU_INIT_POINTER(node->slots[0], head);

		/* Slot 0 takes over the array-level summary of each mark. */
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			rcu_assign_pointer(xa_to_node(head)->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->xa_head, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return (int)shift;
}

/*
 * Creates the path to the cursor's slot and returns the entry there. The
 * head may hold the entry only if @allow_root. On failure the cursor holds
 * -ENOMEM; nodes created so far stay.
 */
void *xas_create(struct xa_state *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;
	unsigned int order = xas->xa_shift;
	void **slot;
	void *entry;
	int shift;

	if (xas_error(xas))
		return nullptr;
	if (xas_top(node)) {
		entry = xa_head_locked(xa);
		xas->xa_node = nullptr;
		/* An empty head with index 0 busy stands for a zero entry. */
		if (!entry && xa_zero_busy(xa) && !xa_marked(xa, XA_FREE_MARK))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry, allow_root);
		if (shift < 0)
			return nullptr;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	} else {
		unsigned int offset = xas->xa_offset;

		shift = node->shift;
		entry = xa_entry_locked(xa, node, offset);
		if (xa_is_sibling(entry)) {
			offset = (unsigned int)xa_to_sibling(entry);
			xas->xa_offset = (unsigned char)offset;
			entry = xa_entry_locked(xa, node, offset);
		}
		slot = &node->slots[offset];
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, (unsigned int)shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}
	return entry;
}

/* Moves the marks of the cursor's sibling slots onto its first slot. */
void xas_squash_marks(const struct xa_state *xas)
{
	unsigned int first = xas->xa_offset, limit = first + xas->xa_sibs + 1;

	if (!xas->xa_sibs)
		return;
	/* The sibling slots first + 1 .. limit - 1 (limit is at most 64). */
	unsigned long sibs = (limit == XA_CHUNK_SIZE ? ~0UL : (1UL << limit) - 1) & ~((2UL << first) - 1);

	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		unsigned long *marks = &xas->xa_node->marks[mark][0];

		if (!(*marks & sibs))
			continue;
		*marks = (*marks & ~sibs) | (1UL << first);
	}
}

/*
 * Frees a detached subtree in post-order, without recursion. Readers still
 * inside it meet the retry entry and start again from the top.
 */
void xas_free_nodes(struct xa_state *xas, struct xa_node *top)
{
	unsigned int offset = 0;
	struct xa_node *node = top;

	for (;;) {
		void *entry = xa_entry_locked(xas->xa, node, offset);

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			RCU_INIT_POINTER(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct xa_node *parent = xa_parent_locked(xas->xa, node);

			offset = node->offset + 1;
			node->count = 0;
			node->nr_values = 0;
			xa_node_free(xas, node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

/* Makes slot 0 of a one-entry root the new head while that keeps the tree valid. */
void xas_shrink(struct xa_state *xas)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;

	for (;;) {
		void *entry;

		if (node->count != 1)
			break;
		entry = xa_entry_locked(xa, node, 0);
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa)) {
			/* The reservation of index 0 goes back to the empty head: nothing is marked. */
			entry = nullptr;
			for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++)
				if (mark != XA_FREE_MARK)
					xa_mark_clear(xa, mark);
		}
		xas->xa_node = XAS_BOUNDS;

		RCU_INIT_POINTER(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			RCU_INIT_POINTER(node->slots[0], XA_RETRY_ENTRY);
		xa_node_free(xas, node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

/*
 * Deletes the cursor's node if it became empty, then its empty ancestors;
 * shrinks the tree when this stops at the root. The cursor moves to the
 * parent slot of each deleted node (out of range if the root went).
 */
void xas_delete_node(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	for (;;) {
		struct xa_node *parent;

		if (node->count)
			break;
		parent = xa_parent_locked(xas->xa, node);
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_free(xas, node);

		if (!parent) {
			WRITE_ONCE(xas->xa->xa_head, nullptr);
			xas->xa_node = XAS_BOUNDS;
			return;
		}
		WRITE_ONCE(parent->slots[xas->xa_offset], nullptr);
		parent->count--;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		node = parent;
		xas_update(xas, node);
	}

	if (!node->parent)
		xas_shrink(xas);
}

void update_node(struct xa_state *xas, struct xa_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;
	node->count = (unsigned char)(node->count + count);
	node->nr_values = (unsigned char)(node->nr_values + values);
	BUG_ON(node->count > XA_CHUNK_SIZE || node->nr_values > XA_CHUNK_SIZE);
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

/*
 * After a failure for memory: one node for the retry, with @gfp. Under the
 * lock (@locked) a sleeping allocation drops and retakes the lock of the
 * array's type. True when the caller should try again. Which lock is dropped
 * is known only at run time, past what the analysis can follow.
 */
bool xas_alloc_spare(struct xa_state *xas, gfp_t gfp, bool locked) __no_thread_safety
{
	unsigned int lock_type = xa_lock_type(xas->xa);
	bool drop = locked && gfpflags_allow_blocking(gfp);

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (!radix_tree_node_cachep)
		return false;
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	if (drop) {
		if (lock_type == XA_LOCK_IRQ)
			xas_unlock_irq(xas);
		else if (lock_type == XA_LOCK_BH)
			xas_unlock_bh(xas);
		else
			xas_unlock(xas);
	}
	xas->xa_alloc = (struct xa_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp);
	if (drop) {
		if (lock_type == XA_LOCK_IRQ)
			xas_lock_irq(xas);
		else if (lock_type == XA_LOCK_BH)
			xas_lock_bh(xas);
		else
			xas_lock(xas);
	}
	if (!xas->xa_alloc)
		return false;
	xas->xa_alloc->parent = nullptr;
	xas->xa_node = XAS_RESTART;
	return true;
}

/* The retry of the normal interface, with xa_lock held. */
inline bool __xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	return xas_alloc_spare(xas, gfp, true);
}

inline void *xa_zero_to_null(void *entry)
{
	return xa_is_zero(entry) ? nullptr : entry;
}

/* The error entry of a failed cursor, else @curr. */
inline void *xas_result(const struct xa_state *xas, void *curr)
{
	if (xas_error(xas))
		return xas->xa_node;
	return curr;
}

/* Whether the entry found starts before the cursor's index (a multi-index entry met in its middle). */
bool xas_sibling(const struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (!xas_is_node(xas))
		return false;
	return (xas->xa_index & node_span_mask(node)) > ((unsigned long)xas->xa_offset << node->shift);
}

/*
 * Moves the cursor to the slot after its current one, climbing out of
 * nodes whose end is reached, and sets the index to that slot's first
 * index. False when the index would wrap (cursor: restart) or the walk
 * leaves the tree (cursor: out of range, index one past the tree).
 */
bool xas_next_slot(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset + 1U;
	unsigned long index;

	while (offset == XA_CHUNK_SIZE) {
		struct xa_node *parent = xa_parent(xas->xa, node);

		if (!parent) {
			unsigned long past = (xas->xa_index & ~node_span_mask(node)) + node_span_mask(node) + 1;

			if (!past) {
				xas->xa_node = XAS_RESTART;
				return false;
			}
			xas->xa_index = past;
			xas->xa_node = XAS_BOUNDS;
			return false;
		}
		offset = node->offset + 1U;
		node = parent;
	}
	if (!slot_index(xas, node, offset, &index)) {
		xas->xa_node = XAS_RESTART;
		return false;
	}
	xas->xa_node = node;
	xas->xa_offset = (unsigned char)offset;
	xas->xa_index = index;
	return true;
}

/*
 * Positions the cursor in a node at the slot for its index, resolving a
 * sibling. False when a reader met a sibling whose entry changed under it
 * (the search must start again, or it would move back from that entry).
 */
bool xas_enter(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(xas->xa, node, offset);

	xas->xa_node = node;
	xas->xa_offset = (unsigned char)offset;
	if (xa_is_sibling(entry)) {
		unsigned int canon = (unsigned int)xa_to_sibling(entry);
		void *first = xa_entry(xas->xa, node, canon);

		if (!first || xa_is_sibling(first) || (node->shift && xa_is_node(first)) ||
		    xa_entry(xas->xa, node, offset) != entry)
			return false;
		xas->xa_offset = (unsigned char)canon;
	}
	return true;
}

/*
 * The search behind xas_find (mark == XA_PRESENT: any non-null entry) and
 * xas_find_marked. A restarted cursor considers the entry at its index
 * itself; a positioned one moves past its entry first.
 */
void *xas_search(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool present = mark == XA_PRESENT;
	bool free_search = !present && mark == XA_FREE_MARK && xa_track_free(xas->xa);
	bool examine;
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		goto past_max;

	if (!xas->xa_node) {
		/* At the head: nothing follows index 0. */
		xas->xa_index = 1;
		goto beyond;
	}
	if (xas->xa_node == XAS_RESTART) {
		entry = xa_head(xas->xa);
		if (!xa_is_node(entry)) {
			if (xas->xa_index)
				goto beyond;
			xas->xa_node = nullptr;
			if (present ? entry != nullptr : xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto beyond;
		}
		if (xas->xa_index > max_index(entry))
			goto beyond;
		if (!xas_enter(xas, xa_to_node(entry)))
			return XA_RETRY_ENTRY;
		examine = true;
	} else {
		/*
		 * Past the entry the cursor holds. A multi-index one reaches at
		 * least the index's own slot: go on from there, never from the
		 * slots between (a reader may find them changed).
		 */
		unsigned int own = get_offset(xas->xa_index, xas->xa_node);

		if (xas->xa_offset < own)
			xas->xa_offset = (unsigned char)own;
		examine = false;
	}

	for (;;) {
		struct xa_node *node = xas->xa_node;
		unsigned int offset = xas->xa_offset;

		if (examine && offset != get_offset(xas->xa_index, node)) {
			/*
			 * The index is inside a multi-index entry whose first slot
			 * the cursor holds. That entry qualifies or the search goes
			 * on past the index's own slot, never back from the entry
			 * (a reader may find the slots between changed).
			 */
			entry = xa_entry(xas->xa, node, offset);
			if (!entry || xa_is_sibling(entry) || (node->shift && xa_is_node(entry)))
				return XA_RETRY_ENTRY;
			if (present || node_get_mark(node, offset, mark))
				return entry;
			xas->xa_offset = (unsigned char)get_offset(xas->xa_index, node);
			examine = false;
			continue;
		}

		if (!present) {
			/* Jump to the next slot carrying the mark. */
			unsigned int next = node_next_mark(node, mark, examine ? offset : offset + 1);

			if (next != offset || !examine) {
				if (next == XA_CHUNK_SIZE) {
					xas->xa_offset = XA_CHUNK_MASK;
					if (!xas_next_slot(xas))
						goto out;
					examine = true;
					continue;
				}
				if (!slot_index(xas, node, next, &xas->xa_index)) {
					xas->xa_node = XAS_RESTART;
					return nullptr;
				}
				xas->xa_offset = (unsigned char)next;
			}
		} else if (!examine) {
			if (!xas_next_slot(xas))
				goto out;
			node = xas->xa_node;
		}
		examine = false;
		if (xas->xa_index > max)
			goto past_max;

		entry = xa_entry(xas->xa, node, xas->xa_offset);
		if (node->shift && xa_is_node(entry)) {
			if (!xas_enter(xas, xa_to_node(entry)))
				return XA_RETRY_ENTRY;
			examine = true;
			continue;
		}
		if (xa_is_sibling(entry))
			continue;
		if (entry || free_search)
			return entry;
	}

beyond:
	xas->xa_node = XAS_BOUNDS;
out:
	/* Left the tree (or wrapped, already restart): restart too if also past max. */
	if (xas->xa_node == XAS_BOUNDS && xas->xa_index > max)
		goto past_max;
	return nullptr;
past_max:
	xas->xa_node = XAS_RESTART;
	return nullptr;
}

} // namespace

void *xas_load(struct xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		struct xa_node *node = xa_to_node(entry);

		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

void xas_set_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;
	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}
	xa_mark_set(xas->xa, mark);
}

void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;
	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}
	xa_mark_clear(xas->xa, mark);
}

void xas_init_marks(const struct xa_state *xas)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

void *xas_store(struct xa_state *xas, void *entry)
{
	struct xa_node *node;
	void **slot = &xas->xa->xa_head;
	unsigned int offset, max;
	int count = 0, values = 0;
	void *first, *next, *old, *ret;
	bool value = xa_is_value(entry);

	if (entry)
		first = xas_create(xas, !xa_is_node(entry) && !xa_is_zero(entry));
	else
		first = xas_load(xas);

	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	/* A larger entry covers the range: it is replaced as a whole. */
	if (node && xas->xa_shift < node->shift)
		xas->xa_sibs = 0;
	if (first == entry && !xas->xa_sibs)
		return first;

	old = next = first;
	/* What the first index held: under a subtree, the entry at its start. */
	ret = first;
	if (!node || node->shift) {
		while (xa_is_node(ret)) {
			struct xa_node *child = xa_to_node(ret);

			ret = child->slots[0];
			if (!child->shift)
				break;
		}
	}
	offset = xas->xa_offset;
	max = xas->xa_offset + xas->xa_sibs;
	if (node) {
		slot = &node->slots[offset];
		if (xas->xa_sibs)
			xas_squash_marks(xas);
	}
	/* A marked search must never find a null entry. */
	if (!entry)
		xas_init_marks(xas);

	for (;;) {
		rcu_assign_pointer(*slot, entry);
		if (xa_is_node(next) && (!node || node->shift))
			xas_free_nodes(xas, xa_to_node(next));
		if (!node)
			break;
		count += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->xa_offset);
		} else {
			if (offset == XA_CHUNK_MASK)
				break;
		}
		next = xa_entry_locked(xas->xa, node, ++offset);
		if (!xa_is_sibling(next)) {
			if (!entry && offset > max) {
				offset--;
				break;
			}
			first = next;
		}
		slot++;
	}

	if (node && entry) {
		/*
		 * Siblings past the range still name the first slot: the old
		 * entry was larger, and the new one takes over all of it.
		 */
		for (unsigned int o = offset + 1U; o < XA_CHUNK_SIZE; o++) {
			if (node->slots[o] != xa_mk_sibling(xas->xa_offset))
				break;
			values += !xa_is_value(old) - !value;
		}
	} else if (node && xa_track_free(xas->xa)) {
		/* Every slot nulled past the first is free again (the first was marked above). */
		for (unsigned int o = xas->xa_offset + 1U; o <= offset; o++)
			node_set_mark(node, o, XA_FREE_MARK);
	}

	update_node(xas, node, count, values);
	return ret;
}

bool xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	return xas_alloc_spare(xas, gfp, false);
}

void *xas_find(struct xa_state *xas, unsigned long max)
{
	return xas_search(xas, max, XA_PRESENT);
}

void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	if (mark > XA_MARK_MAX)
		return xas_find(xas, max);
	return xas_search(xas, max, mark);
}

void *xas_find_conflict(struct xa_state *xas)
{
	struct xa_node *node;
	unsigned int offset;
	bool examine;
	void *curr;

	if (xas_error(xas) || !xas->xa_node)
		return nullptr;

	if (xas_top(xas->xa_node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr)) {
			struct xa_node *n = xa_to_node(curr);

			if (n->shift < xas->xa_shift)
				break;
			curr = xas_descend(xas, n);
			if (!n->shift)
				break;
		}
		if (!xa_is_node(curr) || (xas->xa_node && !xas->xa_node->shift)) {
			if (curr)
				return curr;
			if (xas->xa_node->shift > xas->xa_shift)
				return nullptr;
			node = xas->xa_node;
			offset = xas->xa_offset;
			examine = false;
		} else {
			/* A subtree lies wholly inside the range: scan it. */
			node = xa_to_node(curr);
			offset = 0;
			examine = true;
		}
	} else {
		node = xas->xa_node;
		offset = xas->xa_offset;
		examine = false;
		if (node->shift > xas->xa_shift)
			return nullptr;
	}

	for (;;) {
		if (!examine) {
			unsigned int end = XA_CHUNK_MASK;

			if (node->shift == xas->xa_shift)
				end = get_offset(xas->xa_index, node) + xas->xa_sibs;
			if (offset >= end) {
				struct xa_node *parent;

				if (node->shift == xas->xa_shift)
					break;
				parent = xa_parent_locked(xas->xa, node);
				if (!parent) {
					/* The whole tree was inside the range. */
					xas->xa_node = XAS_RESTART;
					return nullptr;
				}
				offset = node->offset;
				node = parent;
				continue;
			}
			offset++;
		}
		examine = false;
		curr = xa_entry_locked(xas->xa, node, offset);
		xas->xa_node = node;
		xas->xa_offset = (unsigned char)offset;
		if (!curr || xa_is_sibling(curr))
			continue;
		if (node->shift && xa_is_node(curr)) {
			node = xa_to_node(curr);
			offset = 0;
			examine = true;
			continue;
		}
		return curr;
	}

	xas->xa_node = node;
	xas->xa_offset = (unsigned char)get_offset(xas->xa_index, node);
	return nullptr;
}

void xas_pause(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;
	xas->xa_node = XAS_RESTART;
	if (node) {
		/* From the index's own slot at least, as a search goes on (see xas_search). */
		unsigned int offset = max<unsigned int>(xas->xa_offset, get_offset(xas->xa_index, node));
		unsigned long index;

		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(xa_entry(xas->xa, node, offset)))
				break;
		}
		if (slot_index(xas, node, offset, &index)) {
			xas->xa_index = index;
		} else {
			xas->xa_index = 0;
			xas->xa_node = XAS_BOUNDS;
		}
	} else {
		xas->xa_index++;
		if (!xas->xa_index)
			xas->xa_node = XAS_BOUNDS;
	}
}

void xas_create_range(struct xa_state *xas)
{
	unsigned long first = xas->xa_index;
	unsigned long last = xas_max(xas);
	unsigned char shift = xas->xa_shift, sibs = xas->xa_sibs;
	unsigned long index = last;

	xas->xa_shift = 0;
	xas->xa_sibs = 0;
	for (;;) {
		xas->xa_index = index;
		xas->xa_node = XAS_RESTART;
		xas_create(xas, true);
		if (xas_error(xas)) {
			xas->xa_index = first;
			xas->xa_shift = shift;
			xas->xa_sibs = sibs;
			return;
		}
		if ((index & ~XA_CHUNK_MASK) <= first)
			break;
		index = (index & ~XA_CHUNK_MASK) - 1;
	}
	xas->xa_index = first;
	if (xas_is_node(xas))
		xas->xa_offset = (unsigned char)get_offset(first, xas->xa_node);
}

/* Walks from @node (which held the previous index) to the slot of the cursor's index. */
static void *xas_step_to(struct xa_state *xas, struct xa_node *node, bool forward)
{
	void *entry;

	/* Climb while the new index has left the node at its top or bottom. */
	for (;;) {
		unsigned long low = xas->xa_index & node_span_mask(node);

		if (forward ? low != 0 : low != node_span_mask(node))
			break;
		node = xa_parent(xas->xa, node);
		if (!node)
			return set_bounds(xas);
	}
	for (;;) {
		xas->xa_node = node;
		xas->xa_offset = (unsigned char)get_offset(xas->xa_index, node);
		entry = xa_entry(xas->xa, node, xas->xa_offset);
		if (!node->shift || !xa_is_node(entry))
			return entry;
		node = xa_to_node(entry);
	}
}

void *__xas_next(struct xa_state *xas)
{
	if (xas_error(xas))
		return nullptr;
	xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_top(xas->xa_node))
		return xas_load(xas);
	return xas_step_to(xas, xas->xa_node, true);
}

void *__xas_prev(struct xa_state *xas)
{
	if (xas_error(xas))
		return nullptr;
	xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_top(xas->xa_node))
		return xas_load(xas);
	return xas_step_to(xas, xas->xa_node, false);
}

/* Normal interface. */

void *xa_load(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

void *__xa_erase(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);

	return xa_zero_to_null(xas_store(&xas, nullptr));
}

void *xa_erase(struct xarray *xa, unsigned long index)
{
	void *entry;

	xa_lock(xa);
	entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	void *curr;

	xa_lock(xa);
	curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);

	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		xas_set(&xas, limit.min);
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = (u32)xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}

	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}

	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

namespace {

/* Sets the cursor to the largest aligned block that starts at first, ends by last and fits one node. */
void xas_set_range(struct xa_state *xas, unsigned long first, unsigned long last)
{
	unsigned int order = first ? (unsigned int)__ffs(first) : BITS_PER_LONG;
	unsigned long span = last - first;
	unsigned int fit = span == ULONG_MAX ? BITS_PER_LONG : (unsigned int)__fls(span + 1);

	xas_set_order(xas, first, order < fit ? order : fit);
}

} // namespace

void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);

	do {
		unsigned long index = first;

		xas_lock(&xas);
		if (entry) {
			unsigned int order = last + 1 ? (unsigned int)__ffs(last + 1) : BITS_PER_LONG;

			xas_set_order(&xas, last, order);
			xas_create(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		for (;;) {
			unsigned long end;

			xas_set_range(&xas, index, last);
			xas_store(&xas, entry);
			if (xas_error(&xas))
				goto unlock;
			/* As every store of the normal interface: the range is not free any more. */
			if (entry && xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
			end = xas_max(&xas);
			if (end >= last)
				break;
			index = end + 1;
		}
unlock:
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));

	return xas_result(&xas, nullptr);
}

void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_clear_mark(&xas, mark);
}

void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	bool found = false;
	void *entry;

	rcu_read_lock();
	entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry) || (xas.xa_node && !xas.xa_node->shift)) {
			found = true;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return found;
}

void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	rcu_read_lock();
	do {
		entry = xas_find_marked(&xas, max, filter);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry = nullptr;

	if (xas.xa_index == 0)
		return nullptr;

	rcu_read_lock();
	for (;;) {
		entry = xas_find_marked(&xas, max, filter);
		if (xas_invalid(&xas))
			break;
		if (xas_sibling(&xas))
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	unsigned int i = 0;
	void *entry;

	if (!n)
		return 0;
	rcu_read_lock();
	/* A filter past the last mark finds every present entry. */
	xas_for_each_marked(&xas, entry, max, filter) {
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

void xa_destroy(struct xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	void *entry;

	xas.xa_node = nullptr;
	xas_lock_irqsave(&xas, flags);
	entry = xa_head_locked(xa);
	RCU_INIT_POINTER(xa->xa_head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}
