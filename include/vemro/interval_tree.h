/*
 * Trees of closed intervals [start, last] keyed by unsigned long, on an
 * rb_root_cached. The caller serialises all changes. Other node types
 * build their own with <vemro/interval_tree_generic.h>.
 */
#pragma once

#include <vemro/rbtree.h>

struct interval_tree_node {
	struct rb_node rb;
	unsigned long start; /* first point of the interval */
	unsigned long last;  /* last point, inclusive */
	unsigned long __subtree_last;
};

__BEGIN_DECLS
void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root);
/* The overlapping node with the smallest start, or null. */
struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
/* The next overlapping node after node in start order, or null. */
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node,
						   unsigned long start, unsigned long last);
__END_DECLS
