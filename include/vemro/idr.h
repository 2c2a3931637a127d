/*
 * ID allocators.
 *
 * An IDR maps small integer ids to pointers and hands out the lowest free
 * id; it is a radix tree whose tag 0 marks free ids. The caller serialises
 * changes with its own lock; lookups need only RCU. Node allocation under
 * a spin lock uses idr_preload/idr_preload_end around it.
 *
 * An IDA only allocates and frees ids: an XArray of 1024-id blocks, each a
 * value entry while only ids 0-62 of the block are in use, else a bitmap.
 * It locks itself (with interrupts disabled).
 */
#pragma once

#include <vemro/radix-tree.h>

struct idr {
	struct radix_tree_root idr_rt;
	unsigned int idr_base; /* the id of index 0 */
	unsigned int idr_next; /* where cyclic allocation resumes */
};

/* The root of an IDR: IDR flag, and every id free. */
#define IDR_RT_MARKER (ROOT_IS_IDR | (gfp_t)(1U << (ROOT_TAG_SHIFT + IDR_FREE)))

#define IDR_INIT_BASE(name, base) {RADIX_TREE_INIT(name, IDR_RT_MARKER), (base), 0}
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) struct idr name = IDR_INIT(name)

static inline void idr_init_base(struct idr *idr, unsigned int base)
{
	INIT_RADIX_TREE(&idr->idr_rt, IDR_RT_MARKER);
	idr->idr_base = base;
	idr->idr_next = 0;
}
static inline void idr_init(struct idr *idr)
{
	idr_init_base(idr, 0);
}
static inline bool idr_is_empty(const struct idr *idr)
{
	return radix_tree_empty(&idr->idr_rt) && radix_tree_tagged(&idr->idr_rt, IDR_FREE);
}

__BEGIN_DECLS
/* The caller's lock held. 0 (id in *nextid), -ENOSPC or -ENOMEM. */
int __must_check idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp);
/* The id in [start, end - 1] (end <= 0: INT_MAX), or -EINVAL, -ENOSPC, -ENOMEM. */
int __must_check idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
int __must_check idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
/* RCU. */
void *idr_find(const struct idr *idr, unsigned long id);
void *idr_remove(struct idr *idr, unsigned long id);
/* The old pointer, or ERR_PTR(-ENOENT) when the id is not allocated. */
void *idr_replace(struct idr *idr, void *ptr, unsigned long id);
int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next(struct idr *idr, int *nextid);
void *idr_get_next_ul(struct idr *idr, unsigned long *nextid);
/* Frees the nodes (after a grace period); the caller frees the objects. */
void idr_destroy(struct idr *idr);
__END_DECLS

#define idr_for_each_entry(idr, entry, id) \
	for (id = 0; ((entry) = idr_get_next(idr, &(id))) != nullptr; id += 1U)

#define IDA_CHUNK_SIZE 128
#define IDA_BITMAP_LONGS (IDA_CHUNK_SIZE / sizeof(long))
#define IDA_BITMAP_BITS (IDA_BITMAP_LONGS * sizeof(long) * 8)
/* Payload bits of a value entry. */
#define BITS_PER_XA_VALUE (BITS_PER_LONG - 1)

struct ida_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};
static_assert(sizeof(struct ida_bitmap) == 128 && IDA_BITMAP_BITS == 1024, "ida_bitmap layout");

struct ida {
	struct xarray xa;
};

#define IDA_INIT_FLAGS (XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC)
#define IDA_INIT(name) {XARRAY_INIT(name, IDA_INIT_FLAGS)}
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

__BEGIN_DECLS
/* The lowest free id in [min, max], or -ENOSPC, -ENOMEM. Any context the gfp allows. */
int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
/* Warns for an id that is not allocated. */
void ida_free(struct ida *ida, unsigned int id);
void ida_destroy(struct ida *ida);
__END_DECLS

static inline int ida_alloc(struct ida *ida, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, ~0U, gfp);
}
static inline void ida_init(struct ida *ida)
{
	xa_init_flags(&ida->xa, IDA_INIT_FLAGS);
}
static inline bool ida_is_empty(const struct ida *ida)
{
	return xa_empty(&ida->xa);
}
