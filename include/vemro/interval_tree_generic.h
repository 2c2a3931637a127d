/*
 * Trees of closed intervals [start, last] on an augmented red-black tree
 * ordered by start, for any node type. Each node keeps the largest `last`
 * of its subtree so that a search skips subtrees that end before the query.
 *
 * Traits gives:
 *   node_type, key_type (an unsigned type);
 *   static node_type *entry(rb_node *);       static rb_node *rb(node_type *);
 *   static key_type start(const node_type *); static key_type last(const node_type *);
 *   static key_type &subtree_last(node_type *);
 * Trees use an rb_root_cached. The caller serialises all changes.
 */
#pragma once

#include <vemro/rbtree.h>

template <typename Traits> struct interval_tree_ops {
	using node_type = typename Traits::node_type;
	using key_type = typename Traits::key_type;

	struct augment_traits {
		using node_type = typename Traits::node_type;
		using value_type = typename Traits::key_type;
		static node_type *entry(rb_node *rb) { return Traits::entry(rb); }
		static rb_node *rb(node_type *n) { return Traits::rb(n); }
		static value_type &augmented(node_type *n) { return Traits::subtree_last(n); }
		static value_type value(const node_type *n) { return Traits::last(n); }
	};
	using augment = rb_augment_max<augment_traits>;

	static void insert(node_type *node, rb_root_cached *root)
	{
		rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;
		key_type start = Traits::start(node), last = Traits::last(node);
		bool leftmost = true;

		while (*link) {
			rb_parent = *link;
			node_type *parent = Traits::entry(rb_parent);
			/* Raise the maxima on the way down; rotations then only move them. */
			if (Traits::subtree_last(parent) < last)
				Traits::subtree_last(parent) = last;
			if (start < Traits::start(parent)) {
				link = &rb_parent->rb_left;
			} else {
				link = &rb_parent->rb_right;
				leftmost = false;
			}
		}

		Traits::subtree_last(node) = last;
		rb_link_node(Traits::rb(node), rb_parent, link);
		rb_insert_augmented_cached(Traits::rb(node), root, leftmost, &augment::callbacks);
	}

	static void remove(node_type *node, rb_root_cached *root)
	{
		rb_erase_augmented_cached(Traits::rb(node), root, &augment::callbacks);
	}

	/* The overlapping node of node's subtree with the smallest start, or null. */
	static node_type *subtree_search(node_type *node, key_type start, key_type last)
	{
		for (;;) {
			rb_node *rb = Traits::rb(node);
			if (rb->rb_left) {
				node_type *left = Traits::entry(rb->rb_left);
				if (start <= Traits::subtree_last(left)) {
					/*
					 * Something on the left ends at or after start; the
					 * leftmost such interval has the smallest start, so if
					 * it fails to overlap, nothing to its right can.
					 */
					node = left;
					continue;
				}
			}
			if (Traits::start(node) <= last) {
				if (start <= Traits::last(node))
					return node;
				if (rb->rb_right) {
					node = Traits::entry(rb->rb_right);
					if (start <= Traits::subtree_last(node))
						continue;
				}
			}
			return nullptr;
		}
	}

	static node_type *iter_first(rb_root_cached *root, key_type start, key_type last)
	{
		if (!root->rb_root.rb_node)
			return nullptr;
		node_type *node = Traits::entry(root->rb_root.rb_node);
		if (Traits::subtree_last(node) < start)
			return nullptr;
		node_type *leftmost = Traits::entry(root->rb_leftmost);
		if (Traits::start(leftmost) > last)
			return nullptr;
		return subtree_search(node, start, last);
	}

	static node_type *iter_next(node_type *node, key_type start, key_type last)
	{
		rb_node *rb = Traits::rb(node)->rb_right, *prev;

		for (;;) {
			/*
			 * Candidates: the right subtree of node (all with larger
			 * starts), then the ancestors reached from a left child.
			 */
			if (rb) {
				node_type *right = Traits::entry(rb);
				if (start <= Traits::subtree_last(right))
					return subtree_search(right, start, last);
			}

			do {
				rb = Traits::rb(node);
				prev = rb;
				rb = rb_parent(rb);
				if (!rb)
					return nullptr;
				node = Traits::entry(rb);
			} while (prev == rb->rb_right);

			if (last < Traits::start(node))
				return nullptr;
			if (start <= Traits::last(node))
				return node;
			rb = rb->rb_right;
		}
	}
};
