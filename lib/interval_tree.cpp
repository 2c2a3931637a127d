/* The interval tree of interval_tree_node, keyed by unsigned long. */
#include <vemro/interval_tree.h>
#include <vemro/interval_tree_generic.h>

namespace {
struct itree_traits {
	using node_type = interval_tree_node;
	using key_type = unsigned long;
	static node_type *entry(rb_node *rb) { return rb_entry(rb, interval_tree_node, rb); }
	static rb_node *rb(node_type *n) { return &n->rb; }
	static key_type start(const node_type *n) { return n->start; }
	static key_type last(const node_type *n) { return n->last; }
	static key_type &subtree_last(node_type *n) { return n->__subtree_last; }
};
using itree = interval_tree_ops<itree_traits>;
} // namespace

void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root)
{
	itree::insert(node, root);
}

void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root)
{
	itree::remove(node, root);
}

struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last)
{
	return itree::iter_first(root, start, last);
}

struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node,
						   unsigned long start, unsigned long last)
{
	return itree::iter_next(node, start, last);
}
