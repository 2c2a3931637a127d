/*
 * Fuzzes string_unescape: in place without a size limit (how control-file
 * text is unescaped), and into a separate buffer of a chosen size.
 *
 * Input: one byte of class flags, one of destination size, then the text.
 * Checked: the result is the length written and is NUL-terminated, never
 * longer than the text, within the size; the in-place and the separate
 * unlimited results agree; escaping any bytes in octal or hex and
 * unescaping the text gives the bytes back.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "fuzz_check.h"
#include "host_names.h"
#include <vemro/string_helpers.h>

namespace {

void check_round_trip(const uint8_t *data, size_t size, unsigned int esc, unsigned int unesc)
{
	int len = string_escape_mem((const char *)data, size, nullptr, 0, esc, nullptr);
	char *text = (char *)malloc((size_t)len + 1);
	CHECK(string_escape_mem((const char *)data, size, text, (size_t)len, esc, nullptr) == len);
	text[len] = '\0';
	/* escaped text has no NUL of its own, so it is unescaped whole */
	CHECK(__builtin_strlen(text) == (size_t)len);
	CHECK(string_unescape(text, text, 0, unesc) == (int)size);
	CHECK(__builtin_memcmp(text, data, size) == 0);
	CHECK(text[size] == '\0');
	free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const unsigned int flags = data[0] & UNESCAPE_ANY;
	const size_t dsize = data[1];
	data += 2;
	size -= 2;

	/* the text up to its first NUL, in a buffer of exactly that size */
	const uint8_t *nul = (const uint8_t *)__builtin_memchr(data, 0, size);
	const size_t tlen = nul ? (size_t)(nul - data) : size;
	char *inplace = (char *)malloc(tlen + 1);
	__builtin_memcpy(inplace, data, tlen);
	inplace[tlen] = '\0';
	char *src = (char *)malloc(tlen + 1);
	__builtin_memcpy(src, inplace, tlen + 1);

	int n = string_unescape(inplace, inplace, 0, flags);
	CHECK(n >= 0 && (size_t)n <= tlen);
	CHECK(inplace[n] == '\0');

	char *out = (char *)malloc(tlen + 1);
	CHECK(string_unescape(src, out, 0, flags) == n);
	CHECK(__builtin_memcmp(out, inplace, (size_t)n + 1) == 0);
	free(out);

	if (dsize) {
		char *dst = (char *)malloc(dsize);
		int m = string_unescape(src, dst, dsize, flags);
		CHECK(m >= 0 && (size_t)m < dsize && m <= n);
		CHECK(dst[m] == '\0');
		free(dst);
	}
	free(src);
	free(inplace);

	check_round_trip(data, size, ESCAPE_OCTAL, UNESCAPE_OCTAL);
	check_round_trip(data, size, ESCAPE_HEX, UNESCAPE_HEX);
	return 0;
}
