/*
 * Generic radix trees: a sparse, page-based array of fixed-size objects
 * indexed by a byte offset. It grows on demand and never moves an object
 * once allocated; lookups and allocating lookups may run concurrently.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>
#include <asm/page_types.h>

struct genradix_root;

struct __genradix {
	struct genradix_root *root;
};

struct genradix_iter {
	size_t offset;
	size_t pos;
};

__BEGIN_DECLS
void *__genradix_ptr(struct __genradix *radix, size_t offset);
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp);
int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp);
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
void __genradix_free(struct __genradix *radix);
__END_DECLS

/* The typed form: objects never straddle pages. */
template <typename T> struct genradix {
	struct __genradix tree;
};

template <typename T> constexpr size_t genradix_objs_per_page()
{
	static_assert(sizeof(T) <= PAGE_SIZE, "objects of a generic radix tree fit in a page");
	return PAGE_SIZE / sizeof(T);
}

template <typename T> constexpr size_t genradix_idx_to_offset(size_t idx)
{
	return (idx / genradix_objs_per_page<T>()) * PAGE_SIZE + (idx % genradix_objs_per_page<T>()) * sizeof(T);
}

template <typename T> inline void genradix_init(genradix<T> *r)
{
	r->tree.root = nullptr;
}

template <typename T> inline T *genradix_ptr(genradix<T> *r, size_t idx)
{
	return (T *)__genradix_ptr(&r->tree, genradix_idx_to_offset<T>(idx));
}

template <typename T> inline T *genradix_ptr_alloc(genradix<T> *r, size_t idx, gfp_t gfp)
{
	return (T *)__genradix_ptr_alloc(&r->tree, genradix_idx_to_offset<T>(idx), gfp);
}

template <typename T> inline int genradix_prealloc(genradix<T> *r, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&r->tree, genradix_idx_to_offset<T>(nr), gfp);
}

template <typename T> inline void genradix_free(genradix<T> *r)
{
	__genradix_free(&r->tree);
}

template <typename T> inline struct genradix_iter genradix_iter_init(genradix<T> *r, size_t idx)
{
	return {genradix_idx_to_offset<T>(idx), idx};
}

template <typename T> inline T *genradix_iter_peek(struct genradix_iter *iter, genradix<T> *r)
{
	return (T *)__genradix_iter_peek(iter, &r->tree, genradix_objs_per_page<T>());
}

/* Steps the iterator to the next object, skipping the tail of a page no object fits in. */
template <typename T> inline void genradix_iter_advance(struct genradix_iter *iter, genradix<T> *r)
{
	iter->offset += sizeof(T);
	iter->pos++;
	if ((iter->offset & (PAGE_SIZE - 1)) + sizeof(T) > PAGE_SIZE)
		iter->offset = (iter->offset + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}
