/*
 * Fuzzes the two bitmap text parsers.
 *
 * Input: two bytes choose the bit count (1 to 600) and one the parser; the
 * rest is the text. The mask parser gets exactly those bytes, with a length
 * and no NUL; the list parser a NUL-terminated copy. The map is allocated
 * to its exact size. Checked: only the documented errors; on success no
 * bit at or above the count, and the printed form parses back to the same
 * map.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fuzz_check.h"
#include "host_names.h"
#include <vemro/bitmap.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>

namespace {

/* Parses text back into a fresh map and compares it with the first. */
void check_round_trip(bool list, const unsigned long *map, int nbits, size_t words)
{
	int len = snprintf(nullptr, 0, list ? "%*pbl" : "%*pb", nbits, map);
	std::vector<char> text((size_t)len + 1);
	CHECK(snprintf(text.data(), text.size(), list ? "%*pbl" : "%*pb", nbits, map) == len);
	unsigned long *back = (unsigned long *)malloc(words * sizeof(unsigned long));
	int ret = list ? bitmap_parselist(text.data(), back, nbits)
		       : bitmap_parse(text.data(), (unsigned int)len, back, nbits);
	CHECK(ret == 0);
	CHECK(bitmap_equal(map, back, (unsigned int)nbits));
	free(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	const int nbits = 1 + (int)((data[0] | data[1] << 8) % 600);
	const bool list = data[2] & 1;
	data += 3;
	size -= 3;

	const size_t words = BITS_TO_LONGS((unsigned int)nbits);
	unsigned long *map = (unsigned long *)malloc(words * sizeof(unsigned long));
	int ret;
	if (list) {
		char *text = (char *)malloc(size + 1);
		__builtin_memcpy(text, data, size);
		text[size] = '\0';
		ret = bitmap_parselist(text, map, nbits);
		free(text);
		CHECK(ret == 0 || ret == -EINVAL || ret == -EOVERFLOW || ret == -ERANGE);
	} else {
		char *text = (char *)malloc(size ? size : 1);
		__builtin_memcpy(text, data, size);
		ret = bitmap_parse(text, (unsigned int)size, map, nbits);
		free(text);
		CHECK(ret == 0 || ret == -EINVAL || ret == -EOVERFLOW);
	}
	if (ret == 0) {
		/* nothing at or above the count, even in the last word's spare bits */
		CHECK(find_next_bit(map, words * BITS_PER_LONG, (unsigned long)nbits) == words * BITS_PER_LONG);
		check_round_trip(false, map, nbits, words);
		check_round_trip(true, map, nbits, words);
	}
	free(map);
	return 0;
}
