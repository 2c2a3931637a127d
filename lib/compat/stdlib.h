/*
 * Allocation for dependency code. The glue always hands each library an
 * allocator of its own, so these are only the libraries' fallbacks; they
 * go to the kernel allocator too (lib/dep_alloc.cpp). The names are
 * prefixed so that host builds keep the host's malloc.
 */
#ifndef VEMRO_COMPAT_STDLIB_H
#define VEMRO_COMPAT_STDLIB_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
#define malloc vemro_dep_malloc
#define calloc vemro_dep_calloc
#define free vemro_dep_free
#define abort vemro_dep_abort
void *malloc(size_t size);
void *calloc(size_t n, size_t size);
void free(void *p);
__attribute__((noreturn)) void abort(void);
#ifdef __cplusplus
}
#endif
#endif
