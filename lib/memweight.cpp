/* Counting the set bits of a memory area: bytes up to a word boundary, then words. */
#include <vemro/mem_helpers.h>
#include <vemro/bug.h>
#include <vemro/kernel.h>

namespace {
/* Bit counts without the compiler's helper library, which the image lacks. */
inline unsigned int hweight64(u64 w)
{
	w -= (w >> 1) & 0x5555555555555555ULL;
	w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
	w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
	return (unsigned int)((w * 0x0101010101010101ULL) >> 56);
}
} // namespace

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	size_t longs;
	const unsigned char *bitmap = (const unsigned char *)ptr;

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight64(*bitmap);

	longs = bytes / sizeof(long);
	if (longs) {
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		const unsigned long *words = (const unsigned long *)bitmap;
		for (size_t i = 0; i < longs; i++)
			ret += hweight64(words[i]);
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}

	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight64(*bitmap);
	return ret;
}
