/*
 * The standard string and memory functions against the host C library,
 * over a table of strings and every prefix length. Comparisons are checked
 * by sign only: C promises no more.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <strings.h>
#include <vemro/kernel.h>

namespace {

int sign(int v)
{
	return (v > 0) - (v < 0);
}

const char *const texts[] = {
	"", "a", "ab", "abc", "abd", "ABC", "aBc", "abcdefghijklmnopqrstuvwxyz", "a\xe9", "a\x80z",
	"hello world", "hello", "  x  ", "x,y;z", "\xff\xfe", "ab,cd,,ef", "aaa", "aab",
};
const char *const sets[] = {"", "a", "xyz", ",;", " ", "\xe9\xff", "abc"};

} // namespace

VTEST(string_vs_host, comparisons)
{
	for (const char *a : texts) {
		for (const char *b : texts) {
			EXPECT_EQ(sign(__builtin_strcmp(a, b)), sign(strcmp(a, b))) << a << "|" << b;
			for (size_t n = 0; n < 8; n++) {
				EXPECT_EQ(sign(__builtin_strncmp(a, b, n)), sign(strncmp(a, b, n))) << a << "|" << b << n;
				size_t m = min<size_t>(n, min<size_t>(__builtin_strlen(a), __builtin_strlen(b)) + 1);
				EXPECT_EQ(sign(__builtin_memcmp(a, b, m)), sign(memcmp(a, b, m))) << a << "|" << b << m;
			}
			/* the host folds ASCII only: compare where both texts are ASCII */
			bool ascii = true;
			for (const char *p = a; *p; p++)
				ascii &= (unsigned char)*p < 0x80;
			for (const char *p = b; *p; p++)
				ascii &= (unsigned char)*p < 0x80;
			if (ascii) {
				EXPECT_EQ(sign(::strcasecmp(a, b)), sign(vemro_strcasecmp(a, b))) << a << "|" << b;
				EXPECT_EQ(sign(::strncasecmp(a, b, 2)), sign(vemro_strncasecmp(a, b, 2))) << a << "|" << b;
			}
		}
	}
	/* Latin-1 case pairs fold in the kernel */
	EXPECT_EQ(0, vemro_strcasecmp("\xc9t\xc9", "\xe9T\xe9"));
}

VTEST(string_vs_host, searches)
{
	for (const char *s : texts) {
		size_t len = __builtin_strlen(s);
		EXPECT_EQ(len, strlen(s));
		for (size_t n = 0; n < len + 3; n++)
			EXPECT_EQ(::strnlen(s, n), strnlen(s, n));
		for (int c : std::initializer_list<int>{0, 'a', 'b', ',', 'z', 0xe9, 0x1e9, -23}) {
			EXPECT_EQ(__builtin_strchr(s, c), strchr(s, c)) << s << " " << c;
			EXPECT_EQ(__builtin_strrchr(s, c), strrchr(s, c)) << s << " " << c;
			EXPECT_EQ(::strchrnul(s, c), strchrnul(s, c)) << s << " " << c;
			for (size_t n = 0; n <= len + 1; n++)
				EXPECT_EQ(__builtin_memchr(s, c, n), memchr(s, c, n)) << s << " " << c << " " << n;
		}
		for (const char *set : sets) {
			EXPECT_EQ(__builtin_strspn(s, set), strspn(s, set)) << s << "|" << set;
			EXPECT_EQ(__builtin_strcspn(s, set), strcspn(s, set)) << s << "|" << set;
			EXPECT_EQ(__builtin_strpbrk(s, set), strpbrk(s, set)) << s << "|" << set;
		}
		for (const char *needle : texts)
			EXPECT_EQ(__builtin_strstr(s, needle), strstr(s, needle)) << s << "|" << needle;
	}
}

VTEST(string_vs_host, copies)
{
	for (const char *s : texts) {
		size_t len = __builtin_strlen(s);
		char a[64], b[64];
		for (size_t n = 0; n < 32; n++) {
			memset(a, '#', sizeof(a));
			__builtin_memset(b, '#', sizeof(b));
			EXPECT_EQ(a, strncpy(a, s, n));
			__builtin_strncpy(b, s, n);
			EXPECT_EQ(0, __builtin_memcmp(a, b, sizeof(a))) << s << " " << n;

			/* strlcpy and strlcat: the host's (glibc 2.38) may be missing; the contract is fixed */
			memset(a, '#', sizeof(a));
			EXPECT_EQ(len, strlcpy(a, s, n));
			if (n) {
				size_t k = min<size_t>(len, n - 1);
				EXPECT_EQ(0, __builtin_memcmp(a, s, k));
				EXPECT_EQ('\0', a[k]);
			}
			if (n && n < len + 1) {
				EXPECT_EQ('#', a[n]) << s << " " << n;
			}

			__builtin_strcpy(a, "xy");
			size_t r = strlcat(a, s, n);
			EXPECT_EQ(n < 2 ? n + len : 2 + len, r) << s << " " << n;
			if (n > 2) {
				EXPECT_EQ(0, __builtin_memcmp(a, "xy", 2));
				size_t k = min<size_t>(len, n - 3);
				EXPECT_EQ(0, __builtin_memcmp(a + 2, s, k));
				EXPECT_EQ('\0', a[2 + k]);
			}

			__builtin_strcpy(a, "xy");
			__builtin_strcpy(b, "xy");
			EXPECT_EQ(a, strncat(a, s, n));
			__builtin_strncat(b, s, n);
			EXPECT_STREQ(b, a);
		}
		EXPECT_EQ(a, strcpy(a, s));
		EXPECT_STREQ(s, a);
		EXPECT_EQ(a, strcat(a, s));
		__builtin_strcpy(b, s);
		__builtin_strcat(b, s);
		EXPECT_STREQ(b, a);
	}

	/* overlapping moves both ways, and fills */
	char m[32], h[32];
	for (int from = 0; from < 12; from++) {
		for (int to = 0; to < 12; to++) {
			for (int i = 0; i < 32; i++)
				m[i] = h[i] = (char)('A' + i);
			EXPECT_EQ(m + to, memmove(m + to, m + from, 17));
			__builtin_memmove(h + to, h + from, 17);
			EXPECT_EQ(0, __builtin_memcmp(m, h, sizeof(m))) << from << " " << to;
		}
	}
	EXPECT_EQ(m, memset(m, 0x1ab, 9));
	EXPECT_EQ(0, __builtin_memcmp(m, "\xab\xab\xab\xab\xab\xab\xab\xab\xab", 9));
}

VTEST(string_vs_host, strsep_splits_like_the_host)
{
	for (const char *s : texts) {
		for (const char *set : sets) {
			char a[64], b[64];
			__builtin_strcpy(a, s);
			__builtin_strcpy(b, s);
			char *pa = a, *pb = b;
			for (;;) {
				char *ta = strsep(&pa, set);
				char *tb = ::strsep(&pb, set);
				ASSERT_EQ(tb ? tb - b : -1, ta ? ta - a : -1) << s << "|" << set;
				ASSERT_EQ(pb ? pb - b : -1, pa ? pa - a : -1);
				if (!ta)
					break;
				EXPECT_STREQ(tb, ta);
			}
		}
	}
	char *none = nullptr;
	EXPECT_EQ(nullptr, strsep(&none, ","));
}

#include "warn_hook.h"
#include "shim/printk_shim.h"
#include <vemro/hexdump.h>
#include <vemro/printk.h>

VTEST(string_helpers_host, strscpy_refuses_sizes_above_int_max_once)
{
	char d[4] = "abc";
	size_t before = host_warn_count();
	EXPECT_EQ(-E2BIG, strscpy(d, "x", (size_t)INT_MAX + 1));
	EXPECT_EQ(-E2BIG, strscpy(d, "x", SIZE_MAX));
	EXPECT_STREQ("abc", d);
	EXPECT_LE(host_warn_count(), before + 1);
	EXPECT_EQ(1u, [] {
		size_t n = 0;
		for (size_t i = 0; i < host_warn_count(); i++)
			n += __builtin_strstr(host_warn_get(i).file, "lib/string.cpp") != nullptr;
		return n;
	}());
}

VTEST(string_helpers_host, fortify_panic_reports_and_stops)
{
	EXPECT_DEATH(fortify_panic("strcpy"), "kernel BUG at");
}

VTEST(string_helpers_host, print_hex_dump_lines)
{
	static const unsigned char data[20] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
					       'a', 'b', 'c', 'd', 'e', 'f', 0, 1, 2, 3};
	vemro_host_printk_clear();
	print_hex_dump(KERN_INFO, "pfx: ", DUMP_PREFIX_OFFSET, 16, 1, data, sizeof(data), true);
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_NONE, 17, 2, data, 4, false);
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_ADDRESS, 16, 4, data, 4, false);
	EXPECT_STREQ("\0016pfx: 00000000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
		     "\0016pfx: 00000010: 00 01 02 03                                      ....\n"
		     "\0013" "3130 3332\n"
		     "\0013(____ptrval____): 33323130\n",
		     vemro_host_printk_log());
}
