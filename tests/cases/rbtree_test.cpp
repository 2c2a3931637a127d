/*
 * Red-black and interval trees: long random sequences of operations checked
 * after every step against a sorted array, with the colour, black-height,
 * parent-pointer and augmented-maximum rules verified on the whole tree.
 */
#include <vtest.h>
#include <vemro/rbtree.h>
#include <vemro/interval_tree.h>
#include "test_random.h"

namespace {

struct tnode {
	rb_node rb;
	u32 key;
	u32 id;
};

constexpr int POOL = 512;
tnode pool[POOL];
/* The model: node indices in tree order (equal keys in order of insertion). */
int model[POOL];
int model_len;
bool in_tree[POOL];

/* Black height of the subtree, or -1 after recording a failure in *why. */
int check_subtree(const rb_node *n, const rb_node *parent, const char **why)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent) {
		*why = "parent pointer";
		return -1;
	}
	if (n->__rb_parent_color & 2) {
		*why = "bit 1 of the parent word set";
		return -1;
	}
	bool red = !(n->__rb_parent_color & RB_BLACK);
	if (red && ((n->rb_left && !(n->rb_left->__rb_parent_color & 1)) ||
		    (n->rb_right && !(n->rb_right->__rb_parent_color & 1)))) {
		*why = "red node with a red child";
		return -1;
	}
	int l = check_subtree(n->rb_left, n, why);
	if (l < 0)
		return -1;
	int r = check_subtree(n->rb_right, n, why);
	if (r < 0)
		return -1;
	if (l != r) {
		*why = "black heights differ";
		return -1;
	}
	return l + (red ? 0 : 1);
}

/* Everything a tree of the model's nodes must satisfy; returns the failure or null. */
const char *check_tree(const rb_root_cached *root)
{
	const char *why = nullptr;
	const rb_node *top = root->rb_root.rb_node;

	if (!top)
		return model_len ? "empty tree, non-empty model" : nullptr;
	if (!(top->__rb_parent_color & RB_BLACK))
		return "red root";
	if (check_subtree(top, nullptr, &why) < 0)
		return why;

	/* In-order, both ways, against the model. */
	int i = 0;
	for (rb_node *n = rb_first(&root->rb_root); n; n = rb_next(n), i++)
		if (i >= model_len || n != &pool[model[i]].rb)
			return "in-order walk differs from the model";
	if (i != model_len)
		return "in-order walk too short";
	i = model_len - 1;
	for (rb_node *n = rb_last(&root->rb_root); n; n = rb_prev(n), i--)
		if (i < 0 || n != &pool[model[i]].rb)
			return "reverse walk differs from the model";
	if (root->rb_leftmost != &pool[model[0]].rb)
		return "cached leftmost is not the first node";

	/* Post-order: each node after both its children, every node once. */
	static bool seen[POOL];
	for (int k = 0; k < POOL; k++)
		seen[k] = false;
	int count = 0;
	for (rb_node *n = rb_first_postorder(&root->rb_root); n; n = rb_next_postorder(n)) {
		tnode *t = rb_entry(n, tnode, rb);
		if ((n->rb_left && !seen[rb_entry(n->rb_left, tnode, rb) - pool]) ||
		    (n->rb_right && !seen[rb_entry(n->rb_right, tnode, rb) - pool]))
			return "post-order reached a node before its children";
		if (seen[t - pool])
			return "post-order visited a node twice";
		seen[t - pool] = true;
		count++;
	}
	if (count != model_len)
		return "post-order missed nodes";
	return nullptr;
}

void insert(rb_root_cached *root, int idx)
{
	rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	u32 key = pool[idx].key;

	while (*link) {
		parent = *link;
		if (key < rb_entry(parent, tnode, rb)->key) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&pool[idx].rb, parent, link);
	rb_insert_color_cached(&pool[idx].rb, root, leftmost);

	/* After the last equal key. */
	int pos = model_len;
	while (pos > 0 && pool[model[pos - 1]].key > key)
		pos--;
	for (int k = model_len; k > pos; k--)
		model[k] = model[k - 1];
	model[pos] = idx;
	model_len++;
	in_tree[idx] = true;
}

void model_remove_at(int pos)
{
	for (int k = pos; k < model_len - 1; k++)
		model[k] = model[k + 1];
	model_len--;
}

int free_index(test_rng &rng)
{
	for (;;) {
		int idx = rng.below(POOL);
		if (!in_tree[idx])
			return idx;
	}
}

void run_rbtree_sequence(u64 seed, int steps, u32 key_range)
{
	test_rng rng(seed);
	rb_root_cached root = RB_ROOT_CACHED;

	model_len = 0;
	for (int k = 0; k < POOL; k++)
		in_tree[k] = false;

	for (int step = 0; step < steps; step++) {
		u32 op = rng.below(100);
		if (model_len < POOL * 3 / 4 && (op < 50 || model_len == 0)) {
			int idx = free_index(rng);
			pool[idx].key = rng.below(key_range);
			pool[idx].id = step;
			insert(&root, idx);
		} else if (op < 90) {
			int pos = rng.below(model_len);
			int idx = model[pos];
			rb_erase_cached(&pool[idx].rb, &root);
			RB_CLEAR_NODE(&pool[idx].rb);
			in_tree[idx] = false;
			model_remove_at(pos);
		} else {
			/* Replace a node by a fresh one with the same key. */
			int pos = rng.below(model_len);
			int idx = model[pos], fresh = free_index(rng);
			pool[fresh].key = pool[idx].key;
			bool was_leftmost = root.rb_leftmost == &pool[idx].rb;
			if (step & 1)
				rb_replace_node(&pool[idx].rb, &pool[fresh].rb, &root.rb_root);
			else
				rb_replace_node_rcu(&pool[idx].rb, &pool[fresh].rb, &root.rb_root);
			if (was_leftmost)
				root.rb_leftmost = &pool[fresh].rb;
			in_tree[idx] = false;
			in_tree[fresh] = true;
			model[pos] = fresh;
		}
		const char *why = check_tree(&root);
		VASSERT_TRUE(why == nullptr) << why << " at step " << step << " seed " << seed;
	}

	/* Empty it through the post-order walk, as a caller freeing everything does. */
	tnode *pos, *n;
	int count = 0;
	rbtree_postorder_for_each_entry_safe(pos, n, &root.rb_root, rb) {
		VASSERT_TRUE(in_tree[pos - pool]);
		in_tree[pos - pool] = false;
		count++;
	}
	VEXPECT_EQ(model_len, count);
}

} // namespace

VTEST(rbtree, random_sequences_keep_rules_and_order)
{
	unsigned int soak = test_soak_factor();
	/* Few distinct keys (many duplicates) and many. */
	run_rbtree_sequence(1, 3000 * soak, 16);
	run_rbtree_sequence(2, 3000 * soak, 1u << 30);
	for (u64 seed = 3; seed < 3 + 4 * soak; seed++)
		run_rbtree_sequence(seed, 1500, 200);
}

VTEST(rbtree, empty_tree_and_clear_nodes)
{
	rb_root root = RB_ROOT;
	rb_node n;

	VEXPECT_TRUE(rb_first(&root) == nullptr);
	VEXPECT_TRUE(rb_last(&root) == nullptr);
	VEXPECT_TRUE(rb_first_postorder(&root) == nullptr);
	VEXPECT_TRUE(rb_next_postorder(nullptr) == nullptr);
	RB_CLEAR_NODE(&n);
	VEXPECT_TRUE(RB_EMPTY_NODE(&n));
	VEXPECT_TRUE(rb_next(&n) == nullptr);
	VEXPECT_TRUE(rb_prev(&n) == nullptr);

	/* A single node: black root with the parent word 1, the post-order ends at it. */
	rb_link_node(&n, nullptr, &root.rb_node);
	rb_insert_color(&n, &root);
	VEXPECT_EQ(1UL, n.__rb_parent_color);
	VEXPECT_TRUE(rb_first_postorder(&root) == &n);
	VEXPECT_TRUE(rb_next_postorder(&n) == nullptr);
	rb_erase(&n, &root);
	VEXPECT_TRUE(RB_EMPTY_ROOT(&root));
}

/* Interval trees. */
namespace {

constexpr int IPOOL = 256;
interval_tree_node inodes[IPOOL];
bool iin[IPOOL];

unsigned long subtree_max(const rb_node *rb, const char **why)
{
	const interval_tree_node *n = rb_entry(rb, interval_tree_node, rb);
	unsigned long max = n->last;
	if (rb->rb_left) {
		unsigned long l = subtree_max(rb->rb_left, why);
		if (rb_entry(rb->rb_left, interval_tree_node, rb)->start > n->start)
			*why = "left child starts later";
		max = l > max ? l : max;
	}
	if (rb->rb_right) {
		unsigned long r = subtree_max(rb->rb_right, why);
		if (rb_entry(rb->rb_right, interval_tree_node, rb)->start < n->start)
			*why = "right child starts earlier";
		max = r > max ? r : max;
	}
	if (n->__subtree_last != max)
		*why = "stale __subtree_last";
	return max;
}

/* Compares iter_first/iter_next with a filter over the in-order walk. */
const char *check_query(rb_root_cached *root, unsigned long s, unsigned long l)
{
	rb_node *walk = rb_first(&root->rb_root);
	interval_tree_node *it = interval_tree_iter_first(root, s, l);

	for (; walk; walk = rb_next(walk)) {
		interval_tree_node *n = rb_entry(walk, interval_tree_node, rb);
		if (!(n->start <= l && s <= n->last))
			continue;
		if (it != n)
			return "iteration differs from the overlapping nodes in order";
		it = interval_tree_iter_next(it, s, l);
	}
	return it ? "iteration found a node that does not overlap" : nullptr;
}

} // namespace

VTEST(interval_tree, random_sequences_keep_maxima_and_queries)
{
	unsigned int soak = test_soak_factor();
	test_rng rng(77);
	rb_root_cached root = RB_ROOT_CACHED;
	int count = 0;

	for (int k = 0; k < IPOOL; k++)
		iin[k] = false;

	for (int step = 0; step < 4000 * (int)soak; step++) {
		int idx = rng.below(IPOOL);
		if (!iin[idx]) {
			unsigned long start = rng.below(1000), len = rng.below(4) ? rng.below(30) : rng.below(400);
			inodes[idx].start = start;
			inodes[idx].last = start + len;
			interval_tree_insert(&inodes[idx], &root);
			iin[idx] = true;
			count++;
		} else {
			interval_tree_remove(&inodes[idx], &root);
			iin[idx] = false;
			count--;
		}

		const char *why = nullptr;
		if (root.rb_root.rb_node)
			subtree_max(root.rb_root.rb_node, &why);
		VASSERT_TRUE(why == nullptr) << why << " at step " << step;
		if (count) {
			VASSERT_TRUE(root.rb_leftmost == rb_first(&root.rb_root)) << "step " << step;
		}

		for (int q = 0; q < 3; q++) {
			unsigned long s = rng.below(1100), l = s + rng.below(q == 0 ? 1 : 60);
			why = check_query(&root, s, l);
			VASSERT_TRUE(why == nullptr) << why << " query [" << s << ", " << l << "] step " << step;
		}
	}
}

VTEST(interval_tree, closed_ends_and_extremes)
{
	rb_root_cached root = RB_ROOT_CACHED;
	interval_tree_node a = {}, b = {}, c = {};

	VEXPECT_TRUE(interval_tree_iter_first(&root, 0, ULONG_MAX) == nullptr);

	a.start = 10, a.last = 20;
	b.start = 30, b.last = 30;
	c.start = ULONG_MAX - 5, c.last = ULONG_MAX;
	interval_tree_insert(&a, &root);
	interval_tree_insert(&b, &root);
	interval_tree_insert(&c, &root);

	/* Touching at one point counts: [s, l] and [start, last] are closed. */
	struct {
		unsigned long s, l;
		interval_tree_node *first, *second;
	} cases[] = {
		{0, 10, &a, nullptr},
		{20, 29, &a, nullptr},
		{21, 29, nullptr, nullptr},
		{30, 30, &b, nullptr},
		{20, 30, &a, &b},
		{31, ULONG_MAX - 6, nullptr, nullptr},
		{ULONG_MAX, ULONG_MAX, &c, nullptr},
		{0, ULONG_MAX, &a, &b},
	};
	for (auto &t : cases) {
		interval_tree_node *n = interval_tree_iter_first(&root, t.s, t.l);
		VEXPECT_TRUE(n == t.first) << "[" << t.s << ", " << t.l << "]";
		if (n && n == t.first) {
			VEXPECT_TRUE(interval_tree_iter_next(n, t.s, t.l) == t.second)
				<< "[" << t.s << ", " << t.l << "]";
		}
	}
	interval_tree_remove(&a, &root);
	VEXPECT_TRUE(root.rb_leftmost == &b.rb);
	VEXPECT_TRUE(interval_tree_iter_first(&root, 0, 29) == nullptr);
}
