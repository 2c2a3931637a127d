/* General-purpose kernel allocation. */
#pragma once

#include <vemro/types.h>
#include <vemro/gfp.h>

__BEGIN_DECLS
void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller);
void kfree(const void *p);
void kfree_const(const void *p);
const char *kstrdup_const(const char *s, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
bool slab_is_available(void);
__END_DECLS

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | __GFP_ZERO); }
#define kmalloc_track_caller(size, flags) \
	__kmalloc_track_caller(size, flags, (unsigned long)__builtin_return_address(0))
