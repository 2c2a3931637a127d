/*
 * Formatted scanning: fuzzed input against fixed formats, and fuzzed
 * formats against storage large enough for anything one conversion may
 * write. No read past either text, no write past the storage.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "host_names.h"
#include <vemro/errno.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>

#define CHECK(cond)                          \
	do {                                 \
		if (!(cond))                 \
			__builtin_trap();    \
	} while (0)

/* The longest field a conversion can fill: a 16-bit width, plus the NUL. */
enum { SLOT = 32768 + 8, NSLOTS = 16, MAX_FMT = 2 * NSLOTS };

static char *dup_text(const uint8_t *p, size_t n)
{
	char *s = (char *)std::malloc(n + 1);
	memcpy(s, p, n);
	s[n] = '\0';
	return s;
}

static int scan_slots(const char *buf, const char *fmt, char **slot)
{
	return sscanf(buf, fmt, slot[0], slot[1], slot[2], slot[3], slot[4], slot[5], slot[6],
		      slot[7], slot[8], slot[9], slot[10], slot[11], slot[12], slot[13], slot[14],
		      slot[15]);
}

static void fixed_formats(const char *in)
{
	size_t len = strlen(in);
	int d, d2, n = -1;
	unsigned int u;
	unsigned char hhx;
	unsigned short hu;
	long long lld;
	unsigned long long llu;
	size_t zu;
	char c[4];
	/* "%s" copies at most the input: a buffer of its length is enough. */
	char *word = (char *)std::malloc(len + 1);
	char set[6];
	char small[5];

	CHECK(sscanf(in, "%d", &d) <= 1);
	CHECK(sscanf(in, "%i%n", &d, &n) <= 1);
	CHECK(sscanf(in, "%3d%d", &d, &d2) <= 2);
	CHECK(sscanf(in, "%hhx %hu %lld", &hhx, &hu, &lld) <= 3);
	CHECK(sscanf(in, "%s %c", word, c) <= 2);
	n = -1;
	if (sscanf(in, "%5[a-z]%n", set, &n) == 1)
		CHECK(n >= 1 && n <= 5 && (size_t)n <= len);
	CHECK(sscanf(in, "%*d %u", &u) <= 1);
	CHECK(sscanf(in, "%zu%%%llu", &zu, &llu) <= 2);
	CHECK(sscanf(in, " %4s%3c", small, c) <= 2);
	CHECK(sscanf(in, "%5[^,],%o", set, &u) <= 2);
	n = -1;
	sscanf(in, "%*s%n", &n);
	CHECK(n <= (int)len);
	std::free(word);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;

	if (data[0] & 1) {
		char *in = dup_text(data + 1, size - 1);
		fixed_formats(in);
		std::free(in);
		return 0;
	}

	/* A fuzzed format (up to the first NUL, at most MAX_FMT bytes) and the input after it. */
	const uint8_t *p = data + 1, *stop = data + size;
	const uint8_t *nul = (const uint8_t *)memchr(p, 0, (size_t)(stop - p));
	const uint8_t *fmt_end = nul ? nul : stop;
	if (fmt_end - p > MAX_FMT)
		return 0;
	char *fmt = dup_text(p, (size_t)(fmt_end - p));
	const uint8_t *in_start = nul ? nul + 1 : stop;
	char *in = dup_text(in_start, (size_t)(stop - in_start));

	/* Each "%" takes at most one slot, and there are at most MAX_FMT / 2 of them that do. */
	char *slot[NSLOTS];
	for (char *&s : slot)
		s = (char *)std::malloc(SLOT);
	int r = scan_slots(in, fmt, slot);
	CHECK(r >= 0 && r <= NSLOTS);
	for (char *s : slot)
		std::free(s);
	std::free(fmt);
	std::free(in);
	return 0;
}
