/*
 * The number parsers on arbitrary NUL-terminated text: no read past the
 * terminator, end positions inside the text, and the strict and lenient
 * families agreeing wherever the strict one accepts.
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

static void check_end(const char *s, size_t len, const char *end)
{
	CHECK(end >= s && end <= s + len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	/* The first byte picks the array size for get_options; the rest is the text. */
	int nints = 1 + data[0] % 16;
	size_t len = size - 1;
	char *s = (char *)std::malloc(len + 1);
	memcpy(s, data + 1, len);
	s[len] = '\0';
	len = strlen(s);

	static const unsigned int bases[] = {0, 8, 10, 16};
	for (unsigned int base : bases) {
		unsigned long long ull;
		long long ll;
		unsigned int ui;
		int si;
		u16 u16v;
		s16 s16v;
		u8 u8v;
		s8 s8v;
		unsigned long ul;
		long sl;

		int r = kstrtoull(s, base, &ull);
		CHECK(r == 0 || r == -EINVAL || r == -ERANGE);
		if (r == 0) {
			/* The lenient parser reads the same value from the same digits. */
			const char *digits = s[0] == '+' ? s + 1 : s;
			char *end;
			CHECK(simple_strtoull(digits, &end, base) == ull);
			CHECK(*end == '\0' || (*end == '\n' && end[1] == '\0'));
		}
		r = kstrtoll(s, base, &ll);
		CHECK(r == 0 || r == -EINVAL || r == -ERANGE);
		if (r == 0 && s[0] == '-')
			CHECK(ll <= 0);
		if (kstrtouint(s, base, &ui) == 0)
			CHECK(kstrtoull(s, base, &ull) == 0 && ull == ui);
		if (kstrtoint(s, base, &si) == 0)
			CHECK(kstrtoll(s, base, &ll) == 0 && ll == si);
		(void)kstrtou16(s, base, &u16v);
		(void)kstrtos16(s, base, &s16v);
		(void)kstrtou8(s, base, &u8v);
		(void)kstrtos8(s, base, &s8v);
		(void)_kstrtoul(s, base, &ul);
		(void)_kstrtol(s, base, &sl);

		char *end;
		simple_strtoull(s, &end, base);
		check_end(s, len, end);
		simple_strtoll(s, &end, base);
		check_end(s, len, end);
		simple_strtoul(s, &end, base);
		check_end(s, len, end);
		simple_strtol(s, &end, base);
		check_end(s, len, end);
	}

	bool b;
	(void)kstrtobool(s, &b);

	char *end;
	memparse(s, &end);
	check_end(s, len, end);

	/* Walk the text as a list of options, as the boot code does. */
	char *cur = s;
	for (;;) {
		int v;
		char *before = cur;
		int r = get_option(&cur, &v);
		check_end(s, len, cur);
		CHECK(r >= 0 && r <= 3);
		if (r == 0 || r == 1)
			break;
		if (r == 3)
			cur++; /* step over the range's "-" */
		CHECK(cur > before);
	}

	/* The array is exactly nints long, so a write past it is caught. */
	int *ints = (int *)std::malloc(sizeof(int) * nints);
	char *rest = get_options(s, nints, ints);
	check_end(s, len, rest);
	CHECK(ints[0] >= 0 && ints[0] <= nints - 1);
	std::free(ints);

	std::free(s);
	return 0;
}
