/*
 * Object caches and general-purpose kernel allocation.
 *
 * A cache hands out objects of one size; kmalloc picks a cache by size.
 * kmalloc(0) returns ZERO_SIZE_PTR, and every pointer up to it counts as
 * null for kfree, kzfree and ksize.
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

struct kmem_cache;

__BEGIN_DECLS
/* Cache creation and destruction may sleep. Null on failure (panic with SLABF_PANIC). */
struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);

/* Objects: any context the flags allow; constructed objects come back as the constructor or the last user left them. */
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void kmem_cache_free(struct kmem_cache *s, void *obj);
/* nr objects into p, or 0 with nothing allocated. */
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
/* s may be null: each object goes back to its own cache. */
void kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);

void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
/* Frees after clearing the whole allocation. */
void kzfree(const void *p);
/* The usable size of an allocation (at least what was asked). */
size_t ksize(const void *p);
void kfree_const(const void *p);
const char *kstrdup_const(const char *s, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
bool slab_is_available(void);
__END_DECLS

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | __GFP_ZERO); }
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
