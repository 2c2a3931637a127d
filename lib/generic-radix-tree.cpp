/*
 * Generic radix trees. Every node is one zeroed page: a leaf holds data
 * bytes, an interior node 512 child pointers. The root pointer carries the
 * depth in its low 3 bits; growth and child installs are compare-and-
 * exchanges with release ordering, so installed nodes never move.
 */
#include <vemro/generic-radix-tree.h>
#include <vemro/compiler.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

#define GENRADIX_ARY (PAGE_SIZE / sizeof(struct genradix_node *))

struct genradix_node {
	union {
		struct genradix_node *children[GENRADIX_ARY];
		u8 data[PAGE_SIZE];
	};
};
static_assert(sizeof(struct genradix_node) == PAGE_SIZE, "a node is one page");

static unsigned int genradix_depth_shift(unsigned int depth)
{
	return PAGE_SHIFT + 9 * depth;
}

static size_t genradix_depth_size(unsigned int depth)
{
	return (size_t)1 << genradix_depth_shift(depth);
}

/* Whether a tree of this depth addresses the offset (depth 6 covers every offset). */
static bool offset_fits(size_t offset, unsigned int depth)
{
	unsigned int shift = genradix_depth_shift(depth);
	return shift >= BITS_PER_LONG || (offset >> shift) == 0;
}

static struct genradix_node *root_to_node(struct genradix_root *r)
{
	return (struct genradix_node *)((unsigned long)r & ~7UL);
}

static unsigned int root_to_depth(struct genradix_root *r)
{
	return (unsigned long)r & 7;
}

static struct genradix_node *genradix_alloc_node(gfp_t gfp)
{
	return (struct genradix_node *)__get_free_pages(gfp | __GFP_ZERO, 0);
}

static void genradix_free_node(struct genradix_node *node)
{
	free_pages((unsigned long)node, 0);
}

void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);

	if (!offset_fits(offset, level))
		return nullptr;
	for (;;) {
		if (!n)
			return nullptr;
		if (!level)
			break;
		level--;
		n = __atomic_load_n(&n->children[offset >> genradix_depth_shift(level)], __ATOMIC_ACQUIRE);
		offset &= genradix_depth_size(level) - 1;
	}
	return &n->data[offset];
}

void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp)
{
	struct genradix_root *v = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	/* Grow while the tree is empty or too shallow. */
	for (;;) {
		struct genradix_root *r = v, *new_root;

		n = root_to_node(r);
		level = root_to_depth(r);
		if (n && offset_fits(offset, level))
			break;
		if (!new_node) {
			new_node = genradix_alloc_node(gfp);
			if (!new_node)
				return nullptr;
		}
		new_node->children[0] = n;
		new_root = (struct genradix_root *)((unsigned long)new_node | (n ? level + 1 : 0));
		if (__atomic_compare_exchange_n(&radix->root, &v, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			new_node = nullptr;
		} else {
			/* Lost the race: the page is kept for the next attempt, blank again. */
			new_node->children[0] = nullptr;
		}
	}

	while (level--) {
		struct genradix_node **p = &n->children[offset >> genradix_depth_shift(level)];

		offset &= genradix_depth_size(level) - 1;
		n = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp);
				if (!new_node)
					return nullptr;
			}
			struct genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, new_node, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				n = new_node;
				new_node = nullptr;
			} else {
				n = expected;
			}
		}
	}
	if (new_node)
		genradix_free_node(new_node);
	return &n->data[offset];
}

void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level, i;

restart:
	r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	if (!r)
		return nullptr;
	n = root_to_node(r);
	level = root_to_depth(r);
	if (!offset_fits(iter->offset, level))
		return nullptr;
	while (level) {
		level--;
		i = (iter->offset >> genradix_depth_shift(level)) & (GENRADIX_ARY - 1);
		while (!__atomic_load_n(&n->children[i], __ATOMIC_ACQUIRE)) {
			size_t size = genradix_depth_size(level);
			size_t next = (iter->offset + size) & ~(size - 1);

			/* Past the end of the address space: nothing follows. */
			if (next < iter->offset)
				return nullptr;
			i++;
			iter->offset = next;
			iter->pos = (iter->offset >> PAGE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}
		n = n->children[i];
	}
	return &n->data[iter->offset & (PAGE_SIZE - 1)];
}

static void genradix_free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level)
		for (unsigned int i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	genradix_free_node(n);
}

int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp)
{
	for (size_t offset = 0; offset < size; offset += PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, gfp))
			return -ENOMEM;
	return 0;
}

void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = __atomic_exchange_n(&radix->root, nullptr, __ATOMIC_ACQ_REL);

	if (r)
		genradix_free_recurse(root_to_node(r), root_to_depth(r));
}
