/*
 * Allocation before the object allocator exists: every request fails, and
 * callers take their documented failure path. The slab allocator replaces
 * this file.
 */
#include <vemro/slab.h>
#include <vemro/string.h>

void *__kmalloc(size_t size, gfp_t flags)
{
	return nullptr;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return nullptr;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return nullptr;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	return nullptr;
}

void kfree(const void *p)
{
}

void kzfree(const void *p)
{
}

size_t ksize(const void *p)
{
	return 0;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	return nullptr;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	return nullptr;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return 0;
}

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return 0;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	return nullptr;
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return nullptr;
}

void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size)
{
	return nullptr;
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	return 0;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
}

bool slab_is_available(void)
{
	return false;
}
