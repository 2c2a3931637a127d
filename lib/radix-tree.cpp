/*
 * The radix-tree interface: the XArray's nodes driven the older way, with
 * the root's allocation mask, tags, a per-CPU reserve of nodes, and the
 * free-id search of the ID allocator (tag 0 is the free tag of an IDR
 * root, set where an id is free).
 */
#include <vemro/radix-tree.h>
#include <vemro/bitops.h>
#include <vemro/cpuhotplug.h>
#include <vemro/init.h>
#include <vemro/list.h>
#include <vemro/percpu-defs.h>
#include <vemro/slab.h>
#include <vemro/string.h>

DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

namespace {

inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

/* The allocation mask kept in the root, without the zone bits (4 marks an IDR). */
inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & (__GFP_BITS_MASK & ~GFP_ZONEMASK);
}

inline bool is_idr(const struct radix_tree_root *root)
{
	return !!(root->xa_flags & ROOT_IS_IDR);
}

inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__set_bit(offset, node->tags[tag]);
}

inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__clear_bit(offset, node->tags[tag]);
}

inline bool tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return test_bit(offset, node->tags[tag]);
}

inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags | (gfp_t)(1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags & ~(gfp_t)(1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (gfp_t)((1U << ROOT_TAG_SHIFT) - 1);
}

inline bool root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->xa_flags) & (gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

inline unsigned int root_tags_get(const struct radix_tree_root *root)
{
	return root->xa_flags >> ROOT_TAG_SHIFT;
}

inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	node->tags[tag][0] = ~0UL;
}

inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return node->tags[tag][0] != 0;
}

/* The first set tag bit at or after @offset, or RADIX_TREE_MAP_SIZE. */
inline unsigned long radix_tree_find_next_bit(const struct radix_tree_node *node, unsigned int tag,
					      unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	return find_next_bit(node->tags[tag], RADIX_TREE_MAP_SIZE, offset);
}

inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void **slot)
{
	return (unsigned int)(slot - parent->slots);
}

/* The head, its largest index and the shift of a node above it (0 for a non-node head). */
unsigned int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
				  unsigned long *maxindex)
{
	void *node = rcu_dereference_raw(root->xa_head);

	*nodep = (struct radix_tree_node *)node;
	if (xa_is_node(node)) {
		struct radix_tree_node *n = entry_to_node(node);

		*maxindex = node_maxindex(n);
		return n->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
				unsigned long index)
{
	unsigned int offset = (unsigned int)((index >> parent->shift) & RADIX_TREE_MAP_MASK);

	*nodep = (struct radix_tree_node *)rcu_dereference_raw(parent->slots[offset]);
	return offset;
}

/*
 * A node from the cache. Callers that cannot sleep (outside interrupts)
 * fall back on this CPU's reserve.
 */
struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift,
					      unsigned int offset, unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	if (!radix_tree_node_cachep)
		return nullptr;
	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt()) {
		struct radix_tree_preload *rtp;

		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (!ret) {
			rtp = &this_cpu_var(radix_tree_preloads);
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
	}
	if (ret) {
		ret->shift = (unsigned char)shift;
		ret->offset = (unsigned char)offset;
		ret->count = (unsigned char)count;
		ret->nr_values = (unsigned char)nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

void radix_tree_node_free(struct radix_tree_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->private_list));
	node->array = XA_RCU_FREE;
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	if (!radix_tree_node_cachep)
		return -ENOMEM;
	gfp_mask &= ~__GFP_ACCOUNT;
	preempt_disable();
	rtp = &this_cpu_var(radix_tree_preloads);
	while (rtp->nr < nr) {
		preempt_enable();
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		preempt_disable();
		rtp = &this_cpu_var(radix_tree_preloads);
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

/*
 * Grows the tree until it covers @index. @shift is that of a node above
 * the current head. Returns the shift of a node above the new root.
 */
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = shift;
	void *entry;

	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	entry = rcu_dereference_raw(root->xa_head);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);

		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		if (xa_is_node(entry))
			entry_to_node(entry)->parent = node;
		else if (xa_is_value(entry))
			node->nr_values = 1;
		/* The old head was reachable already: only the new root needs publishing. */
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return (int)(maxshift + RADIX_TREE_MAP_SHIFT);
}

/* A new empty node published in @slot of @parent (or the head); null without memory. */
struct radix_tree_node *new_child(struct radix_tree_root *root, gfp_t gfp, struct radix_tree_node *parent,
				  void **slot, unsigned int shift, unsigned int offset, bool all_free)
{
	struct radix_tree_node *child = radix_tree_node_alloc(gfp, parent, root, shift, offset, 0, 0);

	if (!child)
		return nullptr;
	if (all_free)
		all_tag_set(child, IDR_FREE);
	rcu_assign_pointer(*slot, node_to_entry(child));
	if (parent)
		parent->count++;
	return child;
}

/* Creates the path to @index; the leaf node (null for the head) and the slot come back. */
int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			void ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);

		if (error < 0)
			return error;
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)rcu_dereference_raw(root->xa_head);
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = new_child(root, gfp, node, slot, shift, offset, false);
			if (!child)
				return -ENOMEM;
		} else if (!xa_is_node(child)) {
			break;
		}
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	*nodep = node;
	*slotp = slot;
	return 0;
}

/* Sets a tag bit at each level from @node up until one was set already; then the root's. */
void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

/* Clears a tag bit and walks up while the node has no bit of the tag left. */
void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		    unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

/* Makes slot 0 of a one-entry root the new head while possible (an IDR keeps a leaf root). */
bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *entry = rcu_dereference_raw(root->xa_head);
		struct radix_tree_node *node;
		void *child;

		if (!xa_is_node(entry))
			break;
		node = entry_to_node(entry);
		if (node->count != 1)
			break;
		child = rcu_dereference_raw(node->slots[0]);
		if (!child)
			break;
		if (!node->shift && is_idr(root))
			break;

		if (xa_is_node(child))
			entry_to_node(child)->parent = nullptr;
		/* The child is already reachable: a plain store publishes nothing new. */
		WRITE_ONCE(root->xa_head, child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		node->count = 0;
		/* A reader still in the old root must not take its entry as a node's. */
		if (!xa_is_node(child))
			WRITE_ONCE(node->slots[0], RADIX_TREE_RETRY);
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

/* Deletes @node and its ancestors while they are empty; shrinks at the root. */
bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == rcu_dereference_raw(root->xa_head))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			WRITE_ONCE(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			/* An IDR keeps its free tag: every id is free again. */
			if (!is_idr(root))
				root_tag_clear_all(root);
			WRITE_ONCE(root->xa_head, nullptr);
		}
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);

	return deleted;
}

void replace_slot(void **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count = (unsigned char)(node->count + count);
		node->nr_values = (unsigned char)(node->nr_values + values);
	}
	rcu_assign_pointer(*slot, item);
}

/* In an IDR an allocated id occupies its slot even when it holds null. */
int calculate_count(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item,
		    void *old)
{
	if (is_idr(root)) {
		unsigned int offset = node ? get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);

		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

/* Empties a slot: an IDR marks the id free, others drop its tags. True if nodes were freed. */
bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void **slot)
{
	void *old = rcu_dereference_raw(*slot);
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}
	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

/* The slot's tags from its offset on, for a tagged chunk. */
void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
		   unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = node->tags[tag][0] >> offset;
}

} // namespace

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void **slot;
	int error;

	BUG_ON(xa_is_internal(item));

	error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);

	if (node) {
		unsigned int offset = get_slot_offset(node, slot);

		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		for (unsigned int tag = is_idr(root) ? 1 : 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			BUG_ON(tag_get(node, tag, offset));
	} else {
		BUG_ON(root_tags_get(root) & (is_idr(root) ? ~1U : ~0U));
	}
	return 0;
}

void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = (void **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (xa_is_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item)
{
	void *old = rcu_dereference_raw(*slot);
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	/* Without a node the counts cannot follow: only the head may change that way. */
	WARN_ON_ONCE(!node && slot != (void **)&root->xa_head && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot)) {
		/* The chunk is gone: go on after it (the last chunk ends the walk, not restarts it). */
		iter->index = iter->next_index ? iter->next_index : ULONG_MAX;
		iter->tags = 0;
	}
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;
	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (xa_is_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
		if (!parent->shift)
			break;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent = nullptr;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (!parent->shift)
			break;
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, (unsigned int)(iter->index & RADIX_TREE_MAP_MASK));
}

int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (xa_is_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY || !parent->shift)
			break;
	}
	return 1;
}

int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	/* next_index 0 after a non-zero index: the walk passed the last index. */
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!xa_is_node(child)) {
		/* A one-slot tree: the head. */
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return (void **)&root->xa_head;
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, (unsigned int)offset) : !child) {
			/* A hole. */
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED)
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			else
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (rcu_dereference_raw(node->slots[offset]))
						break;
				}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			/* Past the largest index. */
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[offset]);
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && xa_is_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;

	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, (unsigned int)offset, tag);

	return node->slots + offset;
}

void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter)
{
	unsigned long next = __radix_tree_iter_add(iter, 1);

	/* Resuming past the largest index ends the walk instead of starting it over. */
	if (next)
		iter->index = next;
	iter->next_index = next;
	iter->tags = 0;
	return nullptr;
}

/* Up to max_items entries from first_index on, in index order; flags as for radix_tree_next_chunk. */
static unsigned int gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				unsigned int max_items, unsigned int flags)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	for (slot = radix_tree_iter_init(&iter, first_index); slot || (slot = radix_tree_next_chunk(root, &iter, flags));
	     slot = radix_tree_next_slot(slot, &iter, flags)) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items)
{
	return gang_lookup(root, results, first_index, max_items, 0);
}

unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	return gang_lookup(root, results, first_index, max_items, RADIX_TREE_ITER_TAGGED | tag);
}

unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

int radix_tree_preload(gfp_t gfp_mask)
{
	/* Preloading without being able to sleep cannot guarantee anything. */
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	preempt_disable();
	return 0;
}

int idr_preload(gfp_t gfp_mask)
{
	int ret = __radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE);

	if (ret)
		preempt_disable();
	return ret;
}

int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = &per_cpu(radix_tree_preloads, cpu);

	while (rtp->nr) {
		struct radix_tree_node *node = rtp->nodes;

		rtp->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long last)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = max(start, maxindex + 1);
	if (start > last)
		return (void **)ERR_PTR(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);

		if (error < 0)
			return (void **)ERR_PTR(error);
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)rcu_dereference_raw(root->xa_head);
	}
	/* Id 0 never lives in the head. */
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			/* Every id below a new node is free. */
			child = new_child(root, gfp, node, slot, shift, offset, true);
			if (!child)
				return (void **)ERR_PTR(-ENOMEM);
		} else if (!xa_is_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = (unsigned int)radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = (start & ~node_maxindex(node)) + ((unsigned long)offset << node->shift);
			if (start > last || start == 0)
				return (void **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1U;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[offset]);
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + min(last, (start | node_maxindex(node)));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}

void __init radix_tree_init(void)
{
	int ret;

	BUILD_BUG_ON(RADIX_TREE_MAX_TAGS + __GFP_BITS_SHIFT > 32);
	BUILD_BUG_ON(ROOT_IS_IDR & ~GFP_ZONEMASK);
	/*
	 * Failure stops the system inside the allocator. Until the object
	 * allocator exists the cache stays null, and every node allocation
	 * fails with -ENOMEM instead.
	 */
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLABF_PANIC | SLABF_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	BUG_ON(ret < 0);
}
