/* The 32- and 64-bit xxHash functions (the xxhash library's). Any context. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
u32 xxh32(const void *input, size_t length, u32 seed);
u64 xxh64(const void *input, size_t length, u64 seed);
__END_DECLS
