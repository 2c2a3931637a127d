/*
 * Host stand-in for the kernel allocators: the host heap, zeroing on
 * request. A cache runs its constructor on every fresh object, as the
 * image's allocator does for a new slab. Tests may make the next
 * allocations fail (vemro_host_alloc_fail_after).
 */
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <atomic>
#include "host_names.h"
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>
#include <vemro/vmalloc.h>
#include "host_hooks.h"

namespace {
struct host_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	slab_flags_t flags;
	void (*ctor)(void *);
	std::atomic<long> live;
};

std::atomic<long> fail_countdown{-1};

bool injected_failure()
{
	long n = fail_countdown.load();
	while (n >= 0) {
		if (fail_countdown.compare_exchange_weak(n, n - 1))
			return n == 0;
	}
	return false;
}

host_cache *H(struct kmem_cache *s)
{
	return reinterpret_cast<host_cache *>(s);
}
} // namespace

/* The per-CPU stand-in (percpu_shim.cpp) counts its allocations here too. */
bool vemro_host_injected_failure(void)
{
	return injected_failure();
}

void vemro_host_alloc_fail_after(long n)
{
	fail_countdown.store(n);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	if (injected_failure())
		return nullptr;
	void *p = std::malloc(size);
	if (p && (flags & __GFP_ZERO))
		__builtin_memset(p, 0, size);
	return p;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return __kmalloc(size, flags);
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	std::free(const_cast<void *>(p));
}

size_t ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	return malloc_usable_size(const_cast<void *>(p));
}

void kzfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	__builtin_memset(const_cast<void *>(p), 0, ksize(p));
	kfree(p);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (old >= new_size)
		return const_cast<void *>(p);
	void *n = __kmalloc(new_size, flags);
	if (n && old)
		__builtin_memcpy(n, p, old);
	if (n)
		kfree(p);
	return n;
}

/* vmalloc memory is host heap memory too: either kind frees the same way. */
void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}

void kvfree(const void *p)
{
	kfree(p);
}

void *vmalloc(unsigned long size)
{
	return size ? __kmalloc(size, GFP_KERNEL) : nullptr;
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	return size ? __kmalloc(size, gfp_mask) : nullptr;
}

void *vzalloc_node(unsigned long size, int node)
{
	return size ? __kmalloc(size, GFP_KERNEL | __GFP_ZERO) : nullptr;
}

void vfree(const void *p)
{
	kfree(p);
}

bool slab_is_available(void)
{
	return true;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	/* Creating a cache allocates too, so an injected failure applies. */
	if (injected_failure())
		return nullptr;
	host_cache *c = new host_cache;
	c->name = name;
	c->size = size;
	c->align = align < sizeof(void *) ? sizeof(void *) : align;
	if (flags & SLABF_HWCACHE_ALIGN && c->align < 64)
		c->align = 64;
	c->flags = flags;
	c->ctor = ctor;
	c->live = 0;
	return reinterpret_cast<struct kmem_cache *>(c);
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	delete H(s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return 0;
}

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return H(s)->size;
}

long vemro_host_cache_live_objects(struct kmem_cache *s)
{
	return H(s)->live.load();
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	host_cache *c = H(s);
	if (!c || injected_failure())
		return nullptr;
	size_t bytes = (c->size + c->align - 1) / c->align * c->align;
	void *p = std::aligned_alloc(c->align, bytes ? bytes : c->align);
	if (!p)
		return nullptr;
	if (c->ctor)
		c->ctor(p);
	if (flags & __GFP_ZERO)
		__builtin_memset(p, 0, c->size);
	c->live++;
	return p;
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc(s, flags);
}

void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t flags, size_t size)
{
	return kmem_cache_alloc(s, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	H(s)->live--;
	std::free(obj);
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)nr;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}
