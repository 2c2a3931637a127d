/* In-place array sorting and binary search. */
#pragma once

#include <vemro/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef void (*swap_func_t)(void *a, void *b, int size);

__BEGIN_DECLS
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_func_t swap_func,
	    const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
__END_DECLS
