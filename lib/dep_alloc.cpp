/* Allocation on behalf of the dependencies' code: the kernel allocator or a caller's workspace. */
#include <vemro/dep_alloc.h>
#include <vemro/bug.h>
#include <vemro/slab.h>
#include <vemro/kvmalloc.h>

#define DEP_ARENA_ALIGN 16

void dep_arena_init(struct dep_arena *arena, void *base, size_t size)
{
	u8 *p = (u8 *)base;
	size_t skip = (DEP_ARENA_ALIGN - ((unsigned long)p & (DEP_ARENA_ALIGN - 1))) & (DEP_ARENA_ALIGN - 1);
	if (skip > size)
		skip = size;
	arena->base = p + skip;
	arena->size = size - skip;
	arena->used = 0;
}

void *dep_alloc(struct dep_arena *arena, size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	/* Dictionaries of several MiB are ordinary: beyond the slab sizes they come from vmalloc. */
	if (!arena)
		return kvmalloc(bytes ? bytes : 1, GFP_KERNEL);
	size_t rounded = (bytes + DEP_ARENA_ALIGN - 1) & ~(size_t)(DEP_ARENA_ALIGN - 1);
	if (rounded < bytes || rounded > arena->size - arena->used)
		return nullptr;
	void *p = arena->base + arena->used;
	arena->used += rounded;
	return p;
}

void dep_free(struct dep_arena *arena, void *p)
{
	if (!arena)
		kvfree(p);
}

/*
 * The libraries' own fallbacks, reached only if a library were used
 * without the allocator its glue passes (lib/compat/stdlib.h names them).
 */
extern "C" {
void *vemro_dep_malloc(size_t size);
void *vemro_dep_calloc(size_t n, size_t size);
void vemro_dep_free(void *p);
__noreturn void vemro_dep_abort(void);
}

void *vemro_dep_malloc(size_t size)
{
	return dep_alloc(nullptr, 1, size);
}

void *vemro_dep_calloc(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvzalloc(bytes ? bytes : 1, GFP_KERNEL);
}

void vemro_dep_free(void *p)
{
	dep_free(nullptr, p);
}

void vemro_dep_abort(void)
{
	BUG();
}
