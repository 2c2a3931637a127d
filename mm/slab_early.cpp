/*
 * Allocation before the object allocator exists: every request fails, and
 * callers take their documented failure path. The slab allocator replaces
 * this file.
 */
#include <vemro/slab.h>
#include <vemro/string.h>
#include <asm/sections.h>

void *__kmalloc(size_t size, gfp_t flags)
{
	return nullptr;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return nullptr;
}

void kfree(const void *p)
{
}

bool slab_is_available(void)
{
	return false;
}

/* Constant strings in the read-only data are shared instead of copied. */
static bool is_kernel_rodata(const void *p)
{
	return (const char *)p >= __start_rodata && (const char *)p < __end_rodata;
}

void kfree_const(const void *p)
{
	if (!is_kernel_rodata(p))
		kfree(p);
}

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = (char *)kmalloc_track_caller(len, gfp);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}
