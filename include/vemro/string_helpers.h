/* Text copies through the kernel allocator. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* A new NUL-terminated copy of exactly len bytes of s; null for a null s or on failure. */
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
__END_DECLS
