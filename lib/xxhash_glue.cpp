/*
 * xxh32 and xxh64 over the xxhash library, compiled into this file alone.
 * Its header comes first: the kernel's limit macros are not preprocessor
 * arithmetic, and it tests them in #if.
 */
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define XXH_INLINE_ALL
#define XXH_NO_XXH3
namespace xx {
extern "C" {
#include "xxhash.h"
}
} // namespace xx

#include <vemro/xxhash.h>

u32 xxh32(const void *input, size_t length, u32 seed)
{
	return xx::XXH32(input, length, seed);
}

u64 xxh64(const void *input, size_t length, u64 seed)
{
	return xx::XXH64(input, length, seed);
}
