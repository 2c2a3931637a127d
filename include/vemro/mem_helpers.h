/* Helpers over plain and I/O memory. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* The number of set bits in count bytes at ptr. */
size_t memweight(const void *ptr, size_t bytes);
/*
 * A new null-terminated array of a's pointers followed by b's (both
 * null-terminated), from kmalloc; null when out of memory.
 */
void **__memcat_p(void **a, void **b);
/* 1 when the length bytes of I/O memory at io_addr equal signature (or length is 0). */
int check_signature(const volatile void *io_addr, const unsigned char *signature, int length);
__END_DECLS
