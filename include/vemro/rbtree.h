/*
 * Intrusive red-black trees. The caller embeds an rb_node in its object,
 * walks down from the root comparing its own keys, links the new node at
 * the empty child slot it reached (rb_link_node) and asks for rebalancing
 * (rb_insert_color). Nothing here allocates or locks: the caller owns the
 * nodes and serialises every change.
 *
 * Augmented trees keep a value per node computed from its subtree; the
 * library calls the rb_augment_callbacks around every structural change.
 * rb_augment_max<> below builds them for the common "largest value in the
 * subtree" case.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/kernel.h>

/* The parent pointer carries the colour in bit 0 (1 black); bit 1 stays clear. */
struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __aligned(sizeof(long));

struct rb_root {
	struct rb_node *rb_node;
};

/* A tree that also remembers its leftmost (smallest) node. */
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

static_assert(sizeof(struct rb_node) == 24, "rb_node is three words");
static_assert(__builtin_offsetof(struct rb_node, rb_right) == 8, "rb_right is the second word");
static_assert(__builtin_offsetof(struct rb_node, rb_left) == 16, "rb_left is the third word");

#define RB_RED   0
#define RB_BLACK 1

#define RB_ROOT        (rb_root{nullptr})
#define RB_ROOT_CACHED (rb_root_cached{{nullptr}, nullptr})

#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                                  \
	({                                                                 \
		__typeof__(ptr) ____ptr = (ptr);                           \
		____ptr ? rb_entry(____ptr, type, member) : nullptr;       \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
/* A node in no tree points at itself. */
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

#define rb_first_cached(root) ((root)->rb_leftmost)

struct rb_augment_callbacks {
	/* Recompute node and its ancestors below stop; stop early once a value holds. */
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	/* new takes old's place: copy the value. */
	void (*copy)(struct rb_node *old, struct rb_node *new_);
	/* After a rotation in which new replaced old as a subtree's root. */
	void (*rotate)(struct rb_node *old, struct rb_node *new_);
};

__BEGIN_DECLS
void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

/* Post-order: children before their parent, so each node may be freed as returned. */
struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

/* new takes victim's place without rebalancing; the key order must not change. */
void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
/* The same, publishing new with a release store for readers walking under RCU. */
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);

/*
 * Augmented trees. The caller has set the new node's value and raised its
 * ancestors' values on the way down before __rb_insert_augmented.
 */
void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));
/* The rebalancing step of an augmented erase, from the removed node's parent. */
void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));
void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
			const struct rb_augment_callbacks *augment);
void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
			       const struct rb_augment_callbacks *augment);
__END_DECLS

static inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

static inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root,
					  bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

static inline void rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
}

static inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				       const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
					      bool leftmost,
					      const struct rb_augment_callbacks *augment)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                               \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);           \
	     pos && ({                                                                          \
		     n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field); \
		     1;                                                                         \
	     });                                                                                \
	     pos = n)

#ifdef __cplusplus
/*
 * Callbacks for a tree whose augmented value is the largest of a per-node
 * value over the subtree. Traits gives:
 *   node_type, value_type;
 *   static node_type *entry(rb_node *);          the object holding the node
 *   static rb_node *rb(node_type *);             and its node
 *   static value_type &augmented(node_type *);   the stored subtree value
 *   static value_type value(const node_type *);  the node's own value
 */
template <typename Traits> struct rb_augment_max {
	using node_type = typename Traits::node_type;
	using value_type = typename Traits::value_type;

	static value_type compute(node_type *n)
	{
		value_type max = Traits::value(n);
		rb_node *rb = Traits::rb(n);
		if (rb->rb_left && Traits::augmented(Traits::entry(rb->rb_left)) > max)
			max = Traits::augmented(Traits::entry(rb->rb_left));
		if (rb->rb_right && Traits::augmented(Traits::entry(rb->rb_right)) > max)
			max = Traits::augmented(Traits::entry(rb->rb_right));
		return max;
	}

	static void propagate(rb_node *rb, rb_node *stop)
	{
		while (rb != stop) {
			node_type *n = Traits::entry(rb);
			value_type v = compute(n);
			if (Traits::augmented(n) == v)
				break;
			Traits::augmented(n) = v;
			rb = rb_parent(rb);
		}
	}

	static void copy(rb_node *old, rb_node *new_)
	{
		Traits::augmented(Traits::entry(new_)) = Traits::augmented(Traits::entry(old));
	}

	static void rotate(rb_node *old, rb_node *new_)
	{
		node_type *o = Traits::entry(old);
		Traits::augmented(Traits::entry(new_)) = Traits::augmented(o);
		Traits::augmented(o) = compute(o);
	}

	static constexpr rb_augment_callbacks callbacks = {propagate, copy, rotate};
};
#endif
