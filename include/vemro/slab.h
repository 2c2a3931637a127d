/*
 * Object caches and general-purpose kernel allocation.
 *
 * A cache hands out objects of one size; kmalloc picks a cache by size
 * (classes of 8 to 8192 bytes, plus 96 and 192) and sends larger requests
 * straight to the page allocator as compound pages. kmalloc(0) returns
 * ZERO_SIZE_PTR, and every pointer up to it counts as null for kfree,
 * kzfree and ksize.
 *
 * Allocation runs in any context the flags allow; it sleeps only when they
 * allow direct reclaim. Freeing never sleeps. Cache creation and
 * destruction may sleep.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>

typedef unsigned int slab_flags_t;

#define SLABF_SANITY_CHECKS   0x00000100u
#define SLABF_RED_ZONE        0x00000400u
#define SLAB_POISON           0x00000800u
#define SLABF_HWCACHE_ALIGN   0x00002000u
#define SLABF_CACHE_DMA       0x00004000u
#define SLABF_CACHE_DMA32     0x00008000u
#define SLABF_STORE_USER      0x00010000u
#define SLABF_RECLAIM_ACCOUNT 0x00020000u
#define SLABF_PANIC           0x00040000u
#define SLABF_DESTROY_BY_RCU  0x00080000u
#define SLABF_MEM_SPREAD      0x00100000u
#define SLABF_TRACE           0x00200000u
#define SLABF_NOLEAKTRACE     0x00800000u
#define SLABF_ACCOUNT         0x04000000u
#define SLABF_DEACTIVATED     0x10000000u

#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/* The kmalloc classes: index i serves 2^i bytes for i = 3 ... 13; index 1 is 96, index 2 is 192. */
#define KMALLOC_MIN_SIZE 8
#define KMALLOC_SHIFT_LOW 3
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)

enum kmalloc_cache_type {
	KMALLOC_NORMAL = 0,
	KMALLOC_RECLAIM = 1,
	KMALLOC_DMA = 2,
	NR_KMALLOC_TYPES = 3,
};

struct kmem_cache;

__BEGIN_DECLS
/* The class caches, by kind and index; written once at start-up. */
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];

/* Start-up: after the page allocator has the boot memory; interrupts off. */
void kmem_cache_init(void);
void kmem_cache_init_late(void);

/* Null on failure (a panic with SLABF_PANIC). May sleep. */
struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
/* Drops one user; the last shuts the cache down. Null is ignored. May sleep. */
void kmem_cache_destroy(struct kmem_cache *s);
/* Gives empty slabs back: 0 when the cache holds no slab afterwards. May sleep. */
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);

/* Objects: constructed objects come back as the constructor or the last user left them. */
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void *kmem_cache_alloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size);
void kmem_cache_free(struct kmem_cache *s, void *obj);
/* nr objects into p, or 0 with nothing allocated. */
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
/* s may be null: each object goes back to its own cache. Entries become null. */
void kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);

void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
/* Page-backed blocks (a compound page of 2^order pages), for sizes above the classes. */
void *kmalloc_order(size_t size, gfp_t flags, unsigned int order);
void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order);
/* Moves only to grow; on failure the old object stays valid. */
void *krealloc(const void *p, size_t new_size, gfp_t flags);
/* krealloc that never frees the old object: the caller still owns it after a move. */
void *__krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
/* Frees after clearing the whole usable size. */
void kzfree(const void *p);
/* The usable size of an allocation (at least what was asked). */
size_t ksize(const void *p);
size_t __ksize(const void *p);
void kfree_const(const void *p);
/* Whether the address lies in the image's read-only data (where constant strings are shared). */
bool is_kernel_rodata(const void *p);
const char *kstrdup_const(const char *s, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
/* True once kmalloc and cache creation work. */
bool slab_is_available(void);
__END_DECLS

static __always_inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (likely((flags & (__GFP_DMA | __GFP_RECLAIMABLE)) == 0))
		return KMALLOC_NORMAL;
	return (flags & __GFP_DMA) ? KMALLOC_DMA : KMALLOC_RECLAIM;
}

/* The class index of a size of 1 ... 8192 bytes; folds to a constant for constant sizes. */
static __always_inline unsigned int kmalloc_index(size_t size)
{
	if (size <= 8)
		return 3;
	if (size > 64 && size <= 96)
		return 1;
	if (size > 128 && size <= 192)
		return 2;
	return 64 - (unsigned int)__builtin_clzl(size - 1);
}

static __always_inline void *kmalloc(size_t size, gfp_t flags)
{
#ifndef VEMRO_HOST
	/* A constant size picks its cache here; the allocator is not up while it is null. */
	if (__builtin_constant_p(size) && size && size <= KMALLOC_MAX_CACHE_SIZE) {
		struct kmem_cache *s = kmalloc_caches[kmalloc_type(flags)][kmalloc_index(size)];

		return likely(s) ? kmem_cache_alloc_trace(s, flags, size) : nullptr;
	}
#endif
	return __kmalloc(size, flags);
}
static inline void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }
static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}
static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags | __GFP_ZERO, node);
}
/* Null when n * size overflows. */
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}
#define kmalloc_track_caller(size, flags) \
	__kmalloc_track_caller(size, flags, (unsigned long)__builtin_return_address(0))

/* A cache named after a structure, sized and aligned for it. */
#define KMEM_CACHE(__struct, __flags) \
	kmem_cache_create(#__struct, sizeof(struct __struct), __alignof__(struct __struct), (__flags), nullptr)
