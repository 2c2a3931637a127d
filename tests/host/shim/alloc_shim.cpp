/* Host stand-in for the kernel allocator: the host heap, zeroing on request. */
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/slab.h>

void *__kmalloc(size_t size, gfp_t flags)
{
	void *p = std::malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		__builtin_memset(p, 0, size);
	return p;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return __kmalloc(size, flags);
}

void kfree(const void *p)
{
	std::free(const_cast<void *>(p));
}

void kfree_const(const void *p)
{
	kfree(p);
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = __builtin_strlen(s) + 1;
	char *buf = (char *)__kmalloc(len, gfp);
	if (buf)
		__builtin_memcpy(buf, s, len);
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

bool slab_is_available(void)
{
	return true;
}
