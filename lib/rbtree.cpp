/*
 * Red-black trees: rebalancing after insertion and erase, with the
 * augmentation hooks called at every rotation, and the walks.
 *
 * Rules: every node is red or black; the root is black; a red node has no
 * red child; every path from a node down to an empty slot passes the same
 * number of black nodes.
 *
 * Lockless readers (walking under a sequence count of their own) may run
 * concurrently with these updates: every child pointer is changed with one
 * full-width store, and a node's new child pointers are complete before the
 * node is linked where a reader can reach it, so a reader may miss nodes but
 * never loops.
 */
#include <vemro/rbtree.h>
#include <vemro/compiler.h>

namespace {

inline bool rb_is_black_pc(unsigned long pc) { return pc & RB_BLACK; }
inline bool rb_is_red(const rb_node *rb) { return !rb_is_black_pc(rb->__rb_parent_color); }
inline bool rb_is_black(const rb_node *rb) { return rb_is_black_pc(rb->__rb_parent_color); }
inline rb_node *rb_parent_pc(unsigned long pc) { return (rb_node *)(pc & ~3UL); }
/* A red node's word is its parent's address as it stands. */
inline rb_node *rb_red_parent(const rb_node *red) { return (rb_node *)red->__rb_parent_color; }

inline void rb_set_black(rb_node *rb) { rb->__rb_parent_color |= RB_BLACK; }

inline void rb_set_parent(rb_node *rb, rb_node *p)
{
	rb->__rb_parent_color = (rb->__rb_parent_color & 1) | (unsigned long)p;
}

inline void rb_set_parent_color(rb_node *rb, rb_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p | color;
}

inline void change_child(rb_node *old, rb_node *new_, rb_node *parent, rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, new_);
		else
			WRITE_ONCE(parent->rb_right, new_);
	} else {
		WRITE_ONCE(root->rb_node, new_);
	}
}

/* new takes old's place and colour under old's parent; old becomes new's child. */
inline void rotate_set_parents(rb_node *old, rb_node *new_, rb_root *root, int color)
{
	rb_node *parent = rb_parent(old);
	new_->__rb_parent_color = old->__rb_parent_color;
	rb_set_parent_color(old, new_, color);
	change_child(old, new_, parent, root);
}

void dummy_propagate(rb_node *, rb_node *) {}
void dummy_copy(rb_node *, rb_node *) {}
void dummy_rotate(rb_node *, rb_node *) {}

/*
 * The mirror images of each step are one template: L is the side of the
 * tree the step works on (the side parent hangs from its own parent on
 * insertion, node's side of parent on erase), R the other.
 */
using rb_side = rb_node *rb_node::*;
constexpr rb_side LEFT = &rb_node::rb_left;
constexpr rb_side RIGHT = &rb_node::rb_right;

/*
 * Insertion with a red parent on the L side of gparent. Returns true to go
 * on from node (set to gparent), false when the rules hold.
 */
template <rb_side L, rb_side R, typename Rotate>
__always_inline bool insert_step(rb_node *&node, rb_node *&parent, rb_node *gparent, rb_root *root,
				 Rotate augment_rotate)
{
	rb_node *tmp = gparent->*R; /* the uncle */

	if (tmp && rb_is_red(tmp)) {
		/* Uncle red: push the grandparent's blackness down, continue above. */
		rb_set_parent_color(tmp, gparent, RB_BLACK);
		rb_set_parent_color(parent, gparent, RB_BLACK);
		node = gparent;
		parent = rb_parent(node);
		rb_set_parent_color(node, parent, RB_RED);
		return true;
	}

	tmp = parent->*R;
	if (node == tmp) {
		/* Inner grandchild: rotate at parent so node takes its place. */
		tmp = node->*L;
		WRITE_ONCE(parent->*R, tmp);
		WRITE_ONCE(node->*L, parent);
		if (tmp)
			rb_set_parent_color(tmp, parent, RB_BLACK);
		rb_set_parent_color(parent, node, RB_RED);
		augment_rotate(parent, node);
		parent = node;
		tmp = node->*R;
	}

	/* Rotate at the grandparent towards the uncle. */
	WRITE_ONCE(gparent->*L, tmp);
	WRITE_ONCE(parent->*R, gparent);
	if (tmp)
		rb_set_parent_color(tmp, gparent, RB_BLACK);
	rotate_set_parents(gparent, parent, root, RB_RED);
	augment_rotate(gparent, parent);
	return false;
}

/* node is red and linked; restore the rules from it upwards. */
template <typename Rotate>
__always_inline void insert_fixup(rb_node *node, rb_root *root, Rotate augment_rotate)
{
	rb_node *parent = rb_red_parent(node), *gparent;
	bool more;

	do {
		if (unlikely(!parent)) {
			/* The root: black. */
			rb_set_parent_color(node, nullptr, RB_BLACK);
			break;
		}
		if (rb_is_black(parent))
			break;

		/* A red parent is never the root, so the grandparent exists. */
		gparent = rb_red_parent(parent);
		if (parent != gparent->rb_right)
			more = insert_step<LEFT, RIGHT>(node, parent, gparent, root, augment_rotate);
		else
			more = insert_step<RIGHT, LEFT>(node, parent, gparent, root, augment_rotate);
	} while (more);
}

/*
 * The unlink step of erase. Returns the node below which a black node went
 * missing (the rebalancing parent), or null when the tree is already valid.
 */
template <typename Copy, typename Propagate>
__always_inline rb_node *erase_unlink(rb_node *node, rb_root *root, Copy augment_copy,
				      Propagate augment_propagate)
{
	rb_node *child = node->rb_right;
	rb_node *tmp = node->rb_left;
	rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		/* No left child: the right child (maybe none) moves up. */
		pc = node->__rb_parent_color;
		parent = rb_parent_pc(pc);
		change_child(node, child, parent, root);
		if (child) {
			/* A lone child is red; it takes node's black. */
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black_pc(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		/* Left child only: it is red and takes node's word. */
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = rb_parent_pc(pc);
		change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			/* The right child is the successor. */
			parent = successor;
			child2 = successor->rb_right;
			augment_copy(node, successor);
		} else {
			/* The leftmost node of the right subtree is the successor. */
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment_copy(node, successor);
			augment_propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = rb_parent_pc(pc);
		change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment_propagate(tmp, nullptr);
	return rebalance;
}

/*
 * Erase rebalancing with the black-short node on the L side of parent.
 * Returns true to go on one level up (node and parent moved), false when
 * the rules hold.
 */
template <rb_side L, rb_side R, typename Rotate>
__always_inline bool erase_step(rb_node *&node, rb_node *&parent, rb_root *root,
				Rotate augment_rotate)
{
	rb_node *sibling = parent->*R, *tmp1, *tmp2;

	if (rb_is_red(sibling)) {
		/* Red sibling: rotate at parent so the sibling is black. */
		tmp1 = sibling->*L;
		WRITE_ONCE(parent->*R, tmp1);
		WRITE_ONCE(sibling->*L, parent);
		rb_set_parent_color(tmp1, parent, RB_BLACK);
		rotate_set_parents(parent, sibling, root, RB_RED);
		augment_rotate(parent, sibling);
		sibling = tmp1;
	}
	tmp1 = sibling->*R;
	if (!tmp1 || rb_is_black(tmp1)) {
		tmp2 = sibling->*L;
		if (!tmp2 || rb_is_black(tmp2)) {
			/* Both nephews black: recolour the sibling and go up. */
			rb_set_parent_color(sibling, parent, RB_RED);
			if (rb_is_red(parent)) {
				rb_set_black(parent);
				return false;
			}
			node = parent;
			parent = rb_parent(node);
			return parent != nullptr;
		}
		/* Near nephew red, far one black: rotate at the sibling. */
		tmp1 = tmp2->*R;
		WRITE_ONCE(sibling->*L, tmp1);
		WRITE_ONCE(tmp2->*R, sibling);
		WRITE_ONCE(parent->*R, tmp2);
		if (tmp1)
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
		augment_rotate(sibling, tmp2);
		tmp1 = sibling;
		sibling = tmp2;
	}
	/* Far nephew red: rotate at parent; done. */
	tmp2 = sibling->*L;
	WRITE_ONCE(parent->*R, tmp2);
	WRITE_ONCE(sibling->*L, parent);
	rb_set_parent_color(tmp1, sibling, RB_BLACK);
	if (tmp2)
		rb_set_parent(tmp2, parent);
	rotate_set_parents(parent, sibling, root, RB_BLACK);
	augment_rotate(parent, sibling);
	return false;
}

/* A black node went missing on the (empty) left or right of parent. */
template <typename Rotate>
__always_inline void erase_fixup(rb_node *parent, rb_root *root, Rotate augment_rotate)
{
	/*
	 * Invariants: node is black (or null) and one black short; node is
	 * not the root, so parent is not null.
	 */
	rb_node *node = nullptr;
	bool more;

	do {
		if (node != parent->rb_right)
			more = erase_step<LEFT, RIGHT>(node, parent, root, augment_rotate);
		else
			more = erase_step<RIGHT, LEFT>(node, parent, root, augment_rotate);
	} while (more);
}

/* The in-order neighbour on the R side (R right: the successor). */
template <rb_side L, rb_side R> rb_node *rb_step(const rb_node *node)
{
	rb_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;

	/* The nearest node of the R subtree, if there is one. */
	if (node->*R) {
		node = node->*R;
		while (node->*L)
			node = node->*L;
		return const_cast<rb_node *>(node);
	}

	/* Otherwise the first ancestor reached from its L side. */
	while ((parent = rb_parent(node)) && node == parent->*R)
		node = parent;
	return parent;
}

/* Descend to the node with no left child (or, failing that, no right child). */
rb_node *rb_left_deepest_node(const rb_node *node)
{
	for (;;) {
		if (node->rb_left)
			node = node->rb_left;
		else if (node->rb_right)
			node = node->rb_right;
		else
			return const_cast<rb_node *>(node);
	}
}

} // namespace

void rb_insert_color(struct rb_node *node, struct rb_root *root)
{
	insert_fixup(node, root, dummy_rotate);
}

void rb_erase(struct rb_node *node, struct rb_root *root)
{
	rb_node *rebalance = erase_unlink(node, root, dummy_copy, dummy_propagate);
	if (rebalance)
		erase_fixup(rebalance, root, dummy_rotate);
}

void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rb_node *old, struct rb_node *new_))
{
	insert_fixup(node, root, augment_rotate);
}

void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rb_node *old, struct rb_node *new_))
{
	erase_fixup(parent, root, augment_rotate);
}

void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
			const struct rb_augment_callbacks *augment)
{
	rb_node *rebalance = erase_unlink(node, root, augment->copy, augment->propagate);
	if (rebalance)
		erase_fixup(rebalance, root, augment->rotate);
}

void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
			       const struct rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

struct rb_node *rb_first(const struct rb_root *root)
{
	rb_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

struct rb_node *rb_last(const struct rb_root *root)
{
	rb_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}

struct rb_node *rb_next(const struct rb_node *node)
{
	return rb_step<LEFT, RIGHT>(node);
}

struct rb_node *rb_prev(const struct rb_node *node)
{
	return rb_step<RIGHT, LEFT>(node);
}

struct rb_node *rb_first_postorder(const struct rb_root *root)
{
	if (!root->rb_node)
		return nullptr;
	return rb_left_deepest_node(root->rb_node);
}

struct rb_node *rb_next_postorder(const struct rb_node *node)
{
	const rb_node *parent;

	if (!node)
		return nullptr;
	parent = rb_parent(node);

	/* From a left child, the right subtree (if any) comes before the parent. */
	if (parent && node == parent->rb_left && parent->rb_right)
		return rb_left_deepest_node(parent->rb_right);
	return const_cast<rb_node *>(parent);
}

namespace {
/* new takes victim's word and children, and the children point to new. */
void replace_take_over(rb_node *victim, rb_node *new_)
{
	*new_ = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_);
}
} // namespace

void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	/* new is complete before its parent's slot is changed. */
	replace_take_over(victim, new_);
	change_child(victim, new_, parent, root);
}

void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root)
{
	rb_node *parent = rb_parent(victim);
	rb_node **slot;

	replace_take_over(victim, new_);
	if (parent)
		slot = parent->rb_left == victim ? &parent->rb_left : &parent->rb_right;
	else
		slot = &root->rb_node;
	/* Readers that find new must see it whole. */
	__atomic_store_n(slot, new_, __ATOMIC_RELEASE);
}
