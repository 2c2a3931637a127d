/*
 * B+trees. A node is 16 longs: the keys first (key n at long n * keylen),
 * then the values. Keys are kept in descending order; a null value marks an
 * empty pair, empty pairs follow the used ones and have key 0. In a leaf the
 * values are the user's pointers; in an inner node value i is a child and
 * key i a lower bound of every key in that child (child 0 holds the
 * largest keys). Bounds are only ever lowered, never raised, so a bound may
 * sit below its child's smallest key after removals.
 *
 * Nodes are not refilled from their neighbours: removal merges a node with
 * a neighbour when both fit into one, which keeps every pair of neighbours
 * too large to merge and the average fill at half or more.
 */
#include <vemro/btree.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/bug.h>
#include <vemro/kernel.h>

#define NODESIZE BTREE_NODESIZE
#define MAX_KEYLEN BTREE_MAX_KEYLEN

struct btree_geo btree_geo32 = {1, NODESIZE / sizeof(long) / 2, 1 * (NODESIZE / sizeof(long) / 2)};
struct btree_geo btree_geo64 = {1, NODESIZE / sizeof(long) / 2, 1 * (NODESIZE / sizeof(long) / 2)};
struct btree_geo btree_geo128 = {2, NODESIZE / sizeof(long) / 3, 2 * (NODESIZE / sizeof(long) / 3)};

/* Until the slab caches exist, nodes come straight from kmalloc. */
void *btree_alloc(gfp_t gfp_mask, void *pool_data)
{
	return kmalloc(NODESIZE, gfp_mask);
}

void btree_free(void *element, void *pool_data)
{
	kfree(element);
}

namespace {

unsigned long *btree_node_alloc(btree_head *head, gfp_t gfp)
{
	unsigned long *node = (unsigned long *)mempool_alloc(head->mempool, gfp);
	if (likely(node))
		memset(node, 0, NODESIZE);
	return node;
}

int longcmp(const unsigned long *l1, const unsigned long *l2, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (l1[i] < l2[i])
			return -1;
		if (l1[i] > l2[i])
			return 1;
	}
	return 0;
}

void longcpy(unsigned long *dest, const unsigned long *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dest[i] = src[i];
}

/* Decrements a multi-long key, borrowing from the more significant longs. */
void dec_key(const btree_geo *geo, unsigned long *key)
{
	for (int i = geo->keylen - 1; i >= 0; i--) {
		unsigned long val = key[i];
		key[i] = val - 1;
		if (val)
			break;
	}
}

bool keyzero(const btree_geo *geo, const unsigned long *key)
{
	for (int i = 0; i < geo->keylen; i++)
		if (key[i])
			return false;
	return true;
}

inline unsigned long *bkey(const btree_geo *geo, unsigned long *node, int n)
{
	return &node[n * geo->keylen];
}

inline void *bval(const btree_geo *geo, unsigned long *node, int n)
{
	return (void *)node[geo->no_longs + n];
}

inline void setkey(const btree_geo *geo, unsigned long *node, int n, const unsigned long *key)
{
	longcpy(bkey(geo, node, n), key, geo->keylen);
}

inline void setval(const btree_geo *geo, unsigned long *node, int n, void *val)
{
	node[geo->no_longs + n] = (unsigned long)val;
}

inline void clearpair(const btree_geo *geo, unsigned long *node, int n)
{
	for (int i = 0; i < geo->keylen; i++)
		bkey(geo, node, n)[i] = 0;
	node[geo->no_longs + n] = 0;
}

inline void __btree_init(btree_head *head)
{
	head->node = nullptr;
	head->height = 0;
}

inline int keycmp(const btree_geo *geo, unsigned long *node, int pos, const unsigned long *key)
{
	return longcmp(bkey(geo, node, pos), key, geo->keylen);
}

/* The first pair whose key is <= key: where key is or would go. */
int getpos(const btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	int i;

	for (i = 0; i < geo->no_pairs; i++)
		if (keycmp(geo, node, i, key) <= 0)
			break;
	return i;
}

/* The first empty pair at or after start. */
int getfill(const btree_geo *geo, unsigned long *node, int start)
{
	int i;

	for (i = start; i < geo->no_pairs; i++)
		if (!bval(geo, node, i))
			break;
	return i;
}

/* The leaf that would hold key, or null; changes nothing. */
unsigned long *btree_lookup_node(btree_head *head, const btree_geo *geo, const unsigned long *key)
{
	int i, height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;

	for (; height > 1; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs)
			return nullptr;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			return nullptr;
	}
	return node;
}

/*
 * The used pair holding key in a leaf, or -1. Empty pairs have key 0 too,
 * so only used pairs may match.
 */
int leaf_find(const btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	for (int i = 0; i < geo->no_pairs && bval(geo, node, i); i++)
		if (keycmp(geo, node, i, key) == 0)
			return i;
	return -1;
}

/*
 * The node at level on the path to key. Where key is below every bound of
 * a node, the smallest bound is lowered to key: key will be in that child.
 */
unsigned long *find_level(btree_head *head, const btree_geo *geo, const unsigned long *key,
			  int level)
{
	unsigned long *node = head->node;
	int i, height;

	for (height = head->height; height > level; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;

		if (i == geo->no_pairs || !bval(geo, node, i)) {
			i--;
			setkey(geo, node, i, key);
		}
		BUG_ON(i < 0);
		node = (unsigned long *)bval(geo, node, i);
	}
	BUG_ON(!node);
	return node;
}

int btree_grow(btree_head *head, const btree_geo *geo, gfp_t gfp)
{
	unsigned long *node = btree_node_alloc(head, gfp);
	int fill;

	if (!node)
		return -ENOMEM;
	if (head->node) {
		fill = getfill(geo, head->node, 0);
		setkey(geo, node, 0, bkey(geo, head->node, fill - 1));
		setval(geo, node, 0, head->node);
	}
	head->node = node;
	head->height++;
	return 0;
}

void btree_shrink(btree_head *head, const btree_geo *geo)
{
	unsigned long *node;
	int fill;

	if (head->height <= 1)
		return;

	node = head->node;
	fill = getfill(geo, node, 0);
	BUG_ON(fill > 1);
	head->node = (unsigned long *)bval(geo, node, 0);
	head->height--;
	mempool_free(node, head->mempool);
}

int btree_insert_level(btree_head *head, const btree_geo *geo, const unsigned long *key, void *val,
		       int level, gfp_t gfp)
{
	unsigned long *node;
	int i, pos, fill, err;

	BUG_ON(!val);
	if (head->height < level) {
		err = btree_grow(head, geo, gfp);
		if (err)
			return err;
	}

retry:
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* two identical keys are not allowed */
	BUG_ON(pos < fill && keycmp(geo, node, pos, key) == 0);

	if (fill == geo->no_pairs) {
		/* Split: the larger half moves to a new node placed before this one. */
		unsigned long *newn = btree_node_alloc(head, gfp);
		if (!newn)
			return -ENOMEM;
		err = btree_insert_level(head, geo, bkey(geo, node, fill / 2 - 1), newn, level + 1,
					 gfp);
		if (err) {
			mempool_free(newn, head->mempool);
			return err;
		}
		for (i = 0; i < fill / 2; i++) {
			setkey(geo, newn, i, bkey(geo, node, i));
			setval(geo, newn, i, bval(geo, node, i));
			setkey(geo, node, i, bkey(geo, node, i + fill / 2));
			setval(geo, node, i, bval(geo, node, i + fill / 2));
			clearpair(geo, node, i + fill / 2);
		}
		if (fill & 1) {
			setkey(geo, node, i, bkey(geo, node, fill - 1));
			setval(geo, node, i, bval(geo, node, fill - 1));
			clearpair(geo, node, fill - 1);
		}
		goto retry;
	}
	BUG_ON(fill >= geo->no_pairs);

	/* shift and insert */
	for (i = fill; i > pos; i--) {
		setkey(geo, node, i, bkey(geo, node, i - 1));
		setval(geo, node, i, bval(geo, node, i - 1));
	}
	setkey(geo, node, pos, key);
	setval(geo, node, pos, val);
	return 0;
}

void *btree_remove_level(btree_head *head, const btree_geo *geo, const unsigned long *key, int level);

/* Appends right's pairs to left and drops right from the parent. */
void merge(btree_head *head, const btree_geo *geo, int level, unsigned long *left, int lfill,
	   unsigned long *right, int rfill, unsigned long *parent, int lpos)
{
	unsigned long key[MAX_KEYLEN];
	int i;

	for (i = 0; i < rfill; i++) {
		/* Move all keys to the left */
		setkey(geo, left, lfill + i, bkey(geo, right, i));
		setval(geo, left, lfill + i, bval(geo, right, i));
	}
	/* Exchange the children, so the merged node keeps the smaller bound. */
	setval(geo, parent, lpos, right);
	setval(geo, parent, lpos + 1, left);
	/* Remove the emptied node's pair; the key is copied as removal shifts the parent. */
	longcpy(key, bkey(geo, parent, lpos), geo->keylen);
	btree_remove_level(head, geo, key, level + 1);
	mempool_free(right, head->mempool);
}

void rebalance(btree_head *head, const btree_geo *geo, const unsigned long *key, int level,
	       unsigned long *child, int fill)
{
	unsigned long *parent, *left, *right;
	int i, no_left, no_right;

	if (fill == 0) {
		/*
		 * Without refills from neighbours a node can empty: its parent
		 * then holds only this child, so it cannot merge; remove it.
		 */
		btree_remove_level(head, geo, key, level + 1);
		mempool_free(child, head->mempool);
		return;
	}

	parent = find_level(head, geo, key, level + 1);
	i = getpos(geo, parent, key);
	BUG_ON(bval(geo, parent, i) != child);

	if (i > 0) {
		left = (unsigned long *)bval(geo, parent, i - 1);
		no_left = getfill(geo, left, 0);
		if (fill + no_left <= geo->no_pairs) {
			merge(head, geo, level, left, no_left, child, fill, parent, i - 1);
			return;
		}
	}
	if (i + 1 < getfill(geo, parent, i)) {
		right = (unsigned long *)bval(geo, parent, i + 1);
		no_right = getfill(geo, right, 0);
		if (fill + no_right <= geo->no_pairs) {
			merge(head, geo, level, child, fill, right, no_right, parent, i);
			return;
		}
	}
	/*
	 * Neither neighbour fits together with this node, so none can be
	 * merged: leave it under-filled.
	 */
}

void *btree_remove_level(btree_head *head, const btree_geo *geo, const unsigned long *key, int level)
{
	unsigned long *node;
	int i, pos, fill;
	void *ret;

	if (level > head->height) {
		/* we recursed all the way up */
		head->height = 0;
		head->node = nullptr;
		return nullptr;
	}

	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* An empty pair's key 0 is no match: only a used pair holds the key. */
	if (level == 1 && (pos >= fill || keycmp(geo, node, pos, key) != 0))
		return nullptr;
	ret = bval(geo, node, pos);

	/* remove and shift */
	for (i = pos; i < fill - 1; i++) {
		setkey(geo, node, i, bkey(geo, node, i + 1));
		setval(geo, node, i, bval(geo, node, i + 1));
	}
	clearpair(geo, node, fill - 1);

	if (fill - 1 < geo->no_pairs / 2) {
		if (level < head->height) {
			rebalance(head, geo, key, level, node, fill - 1);
		} else if (fill - 1 == 1) {
			btree_shrink(head, geo);
		} else if (fill - 1 == 0) {
			/* The root leaf lost its last key: an empty tree has no root. */
			mempool_free(node, head->mempool);
			__btree_init(head);
		}
	}
	return ret;
}

size_t __btree_for_each(btree_head *head, const btree_geo *geo, unsigned long *node,
			unsigned long opaque, btree_visitor_t func, void *func2, bool reap,
			int height, size_t count)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		unsigned long *child = (unsigned long *)bval(geo, node, i);
		if (!child)
			break;
		if (height > 1)
			count = __btree_for_each(head, geo, child, opaque, func, func2, reap,
						 height - 1, count);
		else
			func(child, opaque, bkey(geo, node, i), count++, func2);
	}
	if (reap)
		mempool_free(node, head->mempool);
	return count;
}

void empty(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
}

} // namespace

void btree_init_mempool(struct btree_head *head, mempool_t *mempool)
{
	__btree_init(head);
	head->mempool = mempool;
}

int btree_init(struct btree_head *head)
{
	__btree_init(head);
	head->mempool = mempool_create(0, btree_alloc, btree_free, nullptr);
	if (!head->mempool)
		return -ENOMEM;
	return 0;
}

void btree_destroy(struct btree_head *head)
{
	mempool_free(head->node, head->mempool);
	mempool_destroy(head->mempool);
	head->mempool = nullptr;
}

void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;

	for (; height > 1; height--)
		node = (unsigned long *)bval(geo, node, 0);

	longcpy(key, bkey(geo, node, 0), geo->keylen);
	return bval(geo, node, 0);
}

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	unsigned long *node = btree_lookup_node(head, geo, key);
	int i;

	if (!node)
		return nullptr;
	i = leaf_find(geo, node, key);
	return i < 0 ? nullptr : bval(geo, node, i);
}

int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val)
{
	unsigned long *node = btree_lookup_node(head, geo, key);
	int i;

	if (!node)
		return -ENOENT;
	i = leaf_find(geo, node, key);
	if (i < 0)
		return -ENOENT;
	setval(geo, node, i, val);
	return 0;
}

void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *__key)
{
	int i, height;
	unsigned long *node, *oldnode;
	unsigned long *retry_key = nullptr, key[MAX_KEYLEN];

	if (keyzero(geo, __key))
		return nullptr;
	if (head->height == 0)
		return nullptr;
	longcpy(key, __key, geo->keylen);
retry:
	dec_key(geo, key);

	node = head->node;
	for (height = head->height; height > 1; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs)
			goto miss;
		oldnode = node;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			goto miss;
		retry_key = bkey(geo, oldnode, i);
	}

	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) <= 0) {
			if (bval(geo, node, i)) {
				longcpy(__key, bkey(geo, node, i), geo->keylen);
				return bval(geo, node, i);
			}
			goto miss;
		}
	}
miss:
	/*
	 * Everything in the chosen child was above key (its bound is stale):
	 * look below that bound instead. Nothing is below a bound of 0.
	 */
	if (retry_key && !keyzero(geo, retry_key)) {
		longcpy(key, retry_key, geo->keylen);
		retry_key = nullptr;
		goto retry;
	}
	return nullptr;
}

void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	if (head->height == 0)
		return nullptr;
	return btree_remove_level(head, geo, key, 1);
}

int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val,
		 gfp_t gfp)
{
	BUG_ON(!val);
	return btree_insert_level(head, geo, key, val, 1, gfp);
}

int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo,
		gfp_t gfp)
{
	unsigned long key[MAX_KEYLEN];
	void *val;
	int err;

	BUG_ON(target == victim);

	if (!target->node) {
		/* target is empty, just copy fields over */
		target->node = victim->node;
		target->height = victim->height;
		__btree_init(victim);
		return 0;
	}

	/* Three walks per entry; merges are rare. */
	for (;;) {
		if (!btree_last(victim, geo, key))
			break;
		/* A key in both trees would be inserted twice: stop and report it. */
		if (btree_lookup(target, geo, key))
			return -EEXIST;
		val = btree_lookup(victim, geo, key);
		err = btree_insert(target, geo, key, val, gfp);
		if (err)
			return err;
		btree_remove(victim, geo, key);
	}
	return 0;
}

namespace {
size_t visit(btree_head *head, btree_geo *geo, unsigned long opaque, btree_visitor_t func,
	     void *func2, bool reap)
{
	size_t count = 0;

	if (!func2)
		func = empty;
	if (head->node)
		count = __btree_for_each(head, geo, head->node, opaque, func, func2, reap,
					 head->height, 0);
	return count;
}
} // namespace

size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
		     btree_visitor_t func, void *func2)
{
	return visit(head, geo, opaque, func, func2, false);
}

size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_t func, void *func2)
{
	size_t count = visit(head, geo, opaque, func, func2, true);

	__btree_init(head);
	return count;
}

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	((btree_visitorl_t)func2)(elem, opaque, *key, index);
}

void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	((btree_visitor32_t)func2)(elem, opaque, (u32)*key, index);
}

void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	((btree_visitor64_t)func2)(elem, opaque, *key, index);
}

void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	((btree_visitor128_t)func2)(elem, opaque, key[0], key[1], index);
}
