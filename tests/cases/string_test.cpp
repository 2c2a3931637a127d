/* The kernel's own string helpers: bounded copies, trimming, matching, escapes, sizes, dumps. */
#include <vtest.h>
#include <vemro/string.h>
#include <vemro/string_helpers.h>
#include <vemro/hexdump.h>
#include <vemro/ctype.h>
#include <vemro/errno.h>
#include <vemro/etherdevice.h>
#include <vemro/uuid.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>

namespace {

/* A page-aligned area, so copies can start at any offset up to a page end. */
struct alignas(4096) two_pages {
	char b[8192];
};
two_pages scratch_src, scratch_dst;

} // namespace

VTEST(string_helpers, strscpy_results_at_every_alignment_and_size)
{
	/* Sources at every offset of a word and just before a page boundary. */
	static const size_t offsets[] = {0, 1, 3, 7, 8, 4096 - 9, 4096 - 8, 4096 - 5, 4096 - 1};
	for (size_t off : offsets) {
		for (size_t len = 0; len <= 20; len++) {
			char *src = scratch_src.b + off;
			memset(scratch_src.b, 'z', sizeof(scratch_src.b));
			for (size_t i = 0; i < len; i++)
				src[i] = (char)('a' + i);
			src[len] = '\0';
			for (size_t count = 1; count <= 24; count++) {
				char *dst = scratch_dst.b + (off ^ 5);
				memset(scratch_dst.b, '#', 64 + (off ^ 5));
				ssize_t r = strscpy(dst, src, count);
				if (len < count) {
					VASSERT_EQ((ssize_t)len, r) << off << " " << len << " " << count;
					VASSERT_EQ(0, memcmp(dst, src, len + 1));
				} else {
					VASSERT_EQ((ssize_t)-E2BIG, r) << off << " " << len << " " << count;
					VASSERT_EQ(0, memcmp(dst, src, count - 1));
					VASSERT_EQ('\0', dst[count - 1]);
				}
				/* nothing beyond the size is touched */
				for (size_t i = count; i < count + 8; i++)
					VASSERT_TRUE(dst[i] == '#' || (r >= 0 && dst[i] == '\0' && i < (((size_t)r + 8) & ~(size_t)7) + 8))
						<< off << " " << len << " " << count << " at " << i;
			}
		}
	}
	char d[8];
	VEXPECT_EQ(-E2BIG, strscpy(d, "hello", 0));
	VEXPECT_EQ(-E2BIG, strscpy(d, "hello", 5));
	VEXPECT_STREQ("hell", d);
	VEXPECT_EQ(5, strscpy(d, "hello", 6));
	VEXPECT_STREQ("hello", d);
}

VTEST(string_helpers, strscpy_stores_nothing_past_the_size)
{
	/* The word-wise copy may write whole words, but only inside count bytes. */
	for (size_t count = 1; count <= 17; count++) {
		char dst[32];
		memset(dst, '#', sizeof(dst));
		(void)strscpy(dst, "abcdefghijklmnopqrstuvwxyz", count);
		for (size_t i = count; i < sizeof(dst); i++)
			VASSERT_EQ('#', dst[i]) << count << " " << i;
	}
}

VTEST(string_helpers, strscpy_pad)
{
	char d[10];
	memset(d, 'x', sizeof(d));
	VEXPECT_EQ(3, strscpy_pad(d, "abc", sizeof(d)));
	for (size_t i = 3; i < sizeof(d); i++)
		VEXPECT_EQ('\0', d[i]) << i;
	memset(d, 'x', sizeof(d));
	VEXPECT_EQ(-E2BIG, strscpy_pad(d, "0123456789", sizeof(d)));
	VEXPECT_STREQ("012345678", d);
	VEXPECT_EQ(9, strscpy_pad(d, "012345678", sizeof(d)));
}

VTEST(string_helpers, strim_strreplace_memscan_memchr_inv)
{
	static const struct {
		const char *in, *out;
	} trims[] = {
		{"  a b  ", "a b"}, {"", ""}, {"   ", ""}, {"x", "x"}, {"\t\nx\xa0", "x"}, {"a\n", "a"},
	};
	for (const auto &t : trims) {
		char buf[16];
		strcpy(buf, t.in);
		VEXPECT_STREQ(t.out, strim(buf)) << t.in;
	}

	char s[] = "a/b/c";
	VEXPECT_EQ(s + 5, strreplace(s, '/', '!'));
	VEXPECT_STREQ("a!b!c", s);

	char area[40];
	memset(area, 7, sizeof(area));
	VEXPECT_EQ((void *)(area + 40), memscan(area, 1, sizeof(area)));
	VEXPECT_EQ((void *)area, memscan(area, 1, 0));
	area[33] = 1;
	VEXPECT_EQ((void *)(area + 33), memscan(area, 1, sizeof(area)));

	/* every start alignment and every position of the odd byte, short and long areas */
	unsigned char big[80];
	for (size_t start = 0; start < 8; start++) {
		for (size_t len = 0; len + start <= 72; len += 3) {
			memset(big, 0xaa, sizeof(big));
			VASSERT_EQ(nullptr, memchr_inv(big + start, 0xaa, len)) << start << " " << len;
			for (size_t pos = 0; pos < len; pos++) {
				big[start + pos] = 0xab;
				VASSERT_EQ((void *)(big + start + pos), memchr_inv(big + start, 0xaa, len))
					<< start << " " << len << " " << pos;
				big[start + pos] = 0xaa;
			}
		}
	}
}

VTEST(string_helpers, sysfs_streq_and_match_string)
{
	static const struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{"abc", "abc", true}, {"abc", "abc\n", true}, {"abc\n", "abc", true},
		{"abc\n", "abc\n", true}, {"abc", "abc\n\n", false}, {"abc", "ab", false},
		{"", "\n", true}, {"", "", true}, {"abc\n", "abcd", false}, {"ab\nc", "ab", false},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.eq, sysfs_streq(c.a, c.b)) << c.a << "|" << c.b;

	static const char *const modes[] = {"off", "on", "auto", nullptr, "late"};
	VEXPECT_EQ(1, match_string(modes, ARRAY_SIZE(modes), "on"));
	VEXPECT_EQ(-EINVAL, match_string(modes, ARRAY_SIZE(modes), "on\n"));
	VEXPECT_EQ(2, __sysfs_match_string(modes, ARRAY_SIZE(modes), "auto\n"));
	/* the null element ends the array */
	VEXPECT_EQ(-EINVAL, __sysfs_match_string(modes, ARRAY_SIZE(modes), "late"));
	VEXPECT_EQ(-EINVAL, match_string(modes, 1, "on"));
	VEXPECT_EQ(0, sysfs_match_string(modes, "off"));
}

VTEST(string_helpers, string_get_size)
{
	static const struct {
		u64 size, blk;
		enum string_size_units units;
		const char *text;
	} cases[] = {
		{0, 512, STRING_UNITS_2, "0 B"},
		{100, 0, STRING_UNITS_10, "0 B"},
		{1536, 1, STRING_UNITS_2, "1.50 KiB"},
		{1536, 1, STRING_UNITS_10, "1.54 kB"},
		{999, 1, STRING_UNITS_10, "999 B"},
		{1023, 1, STRING_UNITS_2, "1023 B"},
		{5, 1, STRING_UNITS_10, "5.00 B"},
		{1000000000000000ULL, 1000000000ULL, STRING_UNITS_10, "1.00 YB"},
		{1000000000000000000ULL, 1000000000ULL, STRING_UNITS_10, "1.00 UNK"},
		{8192, 512, STRING_UNITS_2, "4.00 MiB"},
		{3, 1ULL << 40, STRING_UNITS_2, "3.00 TiB"},
		{~0ULL, 1, STRING_UNITS_2, "16.0 EiB"},
		{12345, 1, STRING_UNITS_10, "12.3 kB"},
		{123456, 1, STRING_UNITS_10, "123 kB"},
		{1999, 1, STRING_UNITS_10, "2.00 kB"},
	};
	for (const auto &c : cases) {
		char buf[16];
		string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		VEXPECT_STREQ(c.text, buf) << c.size << " x " << c.blk;
	}
	char small[5];
	string_get_size(1536, 1, STRING_UNITS_2, small, sizeof(small));
	VEXPECT_STREQ("1.50", small);
}

namespace {

/* Escapes into a buffer big enough; returns the text, checks that measuring agrees. */
struct escaped {
	char buf[128];
	int len;
};

escaped escape(const char *src, size_t n, unsigned int flags, const char *only = nullptr)
{
	escaped e;
	memset(e.buf, 0, sizeof(e.buf));
	e.len = string_escape_mem(src, n, e.buf, sizeof(e.buf) - 1, flags, only);
	return e;
}

} // namespace

VTEST(string_helpers, string_escape_mem)
{
	static const struct {
		const char *src;
		size_t n;
		unsigned int flags;
		const char *only;
		const char *out;
	} cases[] = {
		{"a\nb", 3, ESCAPE_SPACE, nullptr, "a\\nb"},
		{"\t\n\v\f\r", 5, ESCAPE_SPACE, nullptr, "\\t\\n\\v\\f\\r"},
		{"\\\a\e\"", 4, ESCAPE_SPECIAL, nullptr, "\\\\\\a\\e\""},
		{"\0", 1, ESCAPE_OCTAL, nullptr, "\\000"},
		{"\0", 1, ESCAPE_NULL | ESCAPE_OCTAL, nullptr, "\\0"},
		{"a\xff", 2, ESCAPE_OCTAL, nullptr, "\\141\\377"},
		{"a\xff", 2, ESCAPE_HEX, nullptr, "\\x61\\xff"},
		/* octal wins over hex; space wins over octal */
		{"\n\x01", 2, ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_HEX, nullptr, "\\n\\001"},
		/* only what is not printable: Latin-1 letters and the hard space are printable */
		{"a\x01\xe9\xa0\x7f", 5, ESCAPE_ANY_NP, nullptr, "a\\001\xe9\xa0\\177"},
		{"ab\x01", 3, ESCAPE_HEX | ESCAPE_NP, nullptr, "ab\\x01"},
		/* a set restricts escaping to its characters */
		{"a b\tc", 5, ESCAPE_OCTAL, " ", "a\\040b\tc"},
		{"a\0b", 3, ESCAPE_OCTAL, "a", "\\141\0b"},
		{"a b", 3, ESCAPE_OCTAL, "", "\\141\\040\\142"},
		/* classes that do not apply leave the byte alone */
		{"x\n", 2, ESCAPE_SPECIAL | ESCAPE_NULL, nullptr, "x\n"},
	};
	for (const auto &c : cases) {
		escaped e = escape(c.src, c.n, c.flags, c.only);
		size_t outlen = strlen(c.out) + (c.only && !strcmp(c.only, "a") ? 2 : 0);
		VEXPECT_EQ((int)outlen, e.len) << c.out;
		VEXPECT_EQ(0, memcmp(c.out, e.buf, outlen)) << c.out << " got " << e.buf;
	}

	/* measuring: nothing stored, full length; a small buffer holds a prefix */
	char small[4] = {'#', '#', '#', '#'};
	VEXPECT_EQ(4, string_escape_mem("a\nb", 3, nullptr, 0, ESCAPE_SPACE, nullptr));
	VEXPECT_EQ(8, string_escape_mem("\x01\x02", 2, small, 3, ESCAPE_OCTAL, nullptr));
	VEXPECT_EQ(0, memcmp("\\00#", small, 4));

	char ascii[32];
	int n = string_escape_mem_ascii("a\"\\\xe9\x01z", 6, ascii, sizeof(ascii));
	VEXPECT_EQ(18, n);
	ascii[n] = '\0';
	VEXPECT_STREQ("a\\x22\\x5c\\xe9\\x01z", ascii);
}

VTEST(string_helpers, string_unescape)
{
	static const struct {
		const char *in;
		unsigned int flags;
		const char *out;
		int len;	/* when the output holds a NUL */
	} cases[] = {
		{"\\400", UNESCAPE_OCTAL, " 0"},
		{"\\0x", UNESCAPE_OCTAL, "\0x", 2},
		{"\\1234", UNESCAPE_OCTAL, "S4"},
		{"\\777", UNESCAPE_OCTAL, "?7"},
		{"\\037", UNESCAPE_OCTAL, "\037"},
		{"\\08", UNESCAPE_OCTAL, "\08", 2},
		{"\\x41\\x4g\\xg", UNESCAPE_HEX, "A\x04g\\xg"},
		{"\\x414", UNESCAPE_HEX, "A4"},
		{"\\n\\r\\t\\v\\f\\q", UNESCAPE_SPACE, "\n\r\t\v\f\\q"},
		{"\\\"\\\\\\a\\e", UNESCAPE_SPECIAL, "\"\\\a\e"},
		{"\\n\\101", UNESCAPE_SPECIAL, "\\n\\101"},
		{"\\n\\101\\x42\\\\", UNESCAPE_ANY, "\nAB\\"},
		{"trailing\\", UNESCAPE_ANY, "trailing\\"},
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.in);
		int n = string_unescape(buf, buf, 0, c.flags);
		int len = c.len ? c.len : (int)strlen(c.out);
		VEXPECT_EQ(len, n) << c.in;
		VEXPECT_EQ(0, memcmp(c.out, buf, (size_t)len + 1)) << c.in;
	}

	/* the size counts the NUL; an escape needs room for its output byte and one more */
	char dst[8];
	memset(dst, '#', sizeof(dst));
	VEXPECT_EQ(3, string_unescape((char *)"abcdef", dst, 4, UNESCAPE_ANY));
	VEXPECT_STREQ("abc", dst);
	VEXPECT_EQ('#', dst[4]);
	VEXPECT_EQ(2, string_unescape((char *)"a\\n", dst, 3, UNESCAPE_ANY));
	VEXPECT_EQ(0, memcmp("a\\", dst, 3));
	VEXPECT_EQ(2, string_unescape((char *)"a\\n", dst, 4, UNESCAPE_ANY));
	VEXPECT_EQ(0, memcmp("a\n", dst, 3));
	VEXPECT_EQ(0, string_unescape((char *)"abc", dst, 1, UNESCAPE_ANY));
	VEXPECT_EQ('\0', dst[0]);
}

VTEST(string_helpers, hex_dump_to_buffer)
{
	static const u8 data[32] = {0x01, 0x02, 0x03, 0x04, 'A', 'b', ' ', '~', 0x7f, 0x80, 0xe9, 0xff,
				    0x10, 0x20, 0x30, 0x40, 'x', 'y', 'z', '0', '1', '2', '3', '4',
				    '5', '6', '7', '8', '9', ':', ';', '<'};
	static const struct {
		size_t len;
		int rowsize, groupsize;
		bool ascii;
		const char *line;
	} cases[] = {
		{4, 16, 4, false, "04030201"},
		{4, 16, 2, false, "0201 0403"},
		{3, 16, 2, false, "01 02 03"},
		{8, 16, 8, false, "7e20624104030201"},
		{4, 16, 3, false, "01 02 03 04"},
		{12, 16, 1, true, "01 02 03 04 41 62 20 7e 7f 80 e9 ff" "              " "....Ab ~...."},
		{8, 16, 4, true, "04030201 7e206241" "                    " "....Ab ~"},
		{40, 7, 1, false, "01 02 03 04 41 62 20 7e 7f 80 e9 ff 10 20 30 40"},
		{0, 16, 1, true, ""},
	};
	for (const auto &c : cases) {
		char line[200];
		int n = hex_dump_to_buffer(data, c.len, c.rowsize, c.groupsize, line, sizeof(line), c.ascii);
		VEXPECT_EQ((int)strlen(c.line), n) << c.line;
		VEXPECT_STREQ(c.line, line);
	}

	/* too small: the part that fits, terminated, and the full length */
	for (size_t size = 0; size < 60; size++) {
		for (int gi = 0; gi < 2; gi++) {
			const int groupsize = gi ? 4 : 1;
			char full[200], line[64];
			int want = hex_dump_to_buffer(data, 16, 16, groupsize, full, sizeof(full), true);
			memset(line, '#', sizeof(line));
			int n = hex_dump_to_buffer(data, 16, 16, groupsize, line, size, true);
			if (size > (size_t)want) {
				VASSERT_EQ(want, n);
				continue;
			}
			VASSERT_EQ(16 * 2 + 16 / groupsize + 1 + 16, n) << size;
			VASSERT_EQ('#', line[size]) << size;
			if (size) {
				size_t got = strlen(line);
				VASSERT_LT(got, size);
				VASSERT_EQ(0, memcmp(full, line, got)) << size;
			}
		}
	}
	char tiny[1];
	VEXPECT_EQ(3 * 4 - 1, hex_dump_to_buffer(data, 4, 16, 1, tiny, 0, false));
	VEXPECT_EQ(0, hex_dump_to_buffer(data, 0, 16, 1, tiny, 0, false));

	char hex[9];
	VEXPECT_EQ(hex + 8, bin2hex(hex, data + 8, 4));
	hex[8] = '\0';
	VEXPECT_STREQ("7f80e9ff", hex);
}

VTEST(string_helpers, glob_match)
{
	static const struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{"*.c", "x.c", true}, {"*.c", "x.h", false}, {"*.c", "a/b.c", true},
		{"[!a]", "a", false}, {"[!a]", "b", true}, {"[]]", "]", true}, {"[!]]", "]", false},
		{"[!]]", "a", true}, {"a\\*", "a*", true}, {"a\\*", "ab", false},
		{"[a-c]x", "bx", true}, {"[a-c]x", "dx", false}, {"[a-]", "-", true},
		{"[^a]", "^", true}, {"[^a]", "b", false}, {"[ab", "[ab", true}, {"[ab", "a", false},
		{"[a-", "[a-", true}, {"?", "", false}, {"?", "é", false}, {"??", "\xc3\xa9", true},
		{"*", "", true}, {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
		{"*ab", "aab", true}, {"a*", "a", true}, {"", "", true}, {"", "a", false},
		{"abc", "ab", false}, {"a?c", "abc", true}, {"\\", "", true}, {"\\", "a", false},
		{"*\\", "a", true},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.match, glob_match(c.pat, c.str)) << c.pat << " on " << c.str;
}

VTEST(string_helpers, uuid_and_mac_parsing)
{
	static const char text[] = "c33f4995-3701-450e-9fbf-206a2e98e576";
	uuid_t u;
	guid_t g;
	VEXPECT_TRUE(uuid_is_valid(text));
	VEXPECT_TRUE(uuid_is_valid("C33F4995-3701-450E-9FBF-206A2E98E576 and more"));
	VEXPECT_FALSE(uuid_is_valid("c33f4995-3701-450e-9fbf-206a2e98e57"));
	VEXPECT_FALSE(uuid_is_valid("c33f4995-3701-450e-9fbf-206a2e98e57g"));
	VEXPECT_FALSE(uuid_is_valid("c33f49953-701-450e-9fbf-206a2e98e576"));
	VEXPECT_FALSE(uuid_is_valid(""));
	VEXPECT_EQ(0, uuid_parse(text, &u));
	static const u8 ub[16] = {0xc3, 0x3f, 0x49, 0x95, 0x37, 0x01, 0x45, 0x0e,
				  0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76};
	VEXPECT_EQ(0, memcmp(ub, u.b, 16));
	VEXPECT_EQ(0, guid_parse(text, &g));
	static const u8 gb[16] = {0x95, 0x49, 0x3f, 0xc3, 0x01, 0x37, 0x0e, 0x45,
				  0x9f, 0xbf, 0x20, 0x6a, 0x2e, 0x98, 0xe5, 0x76};
	VEXPECT_EQ(0, memcmp(gb, g.b, 16));
	memset(&u, 0x5a, sizeof(u));
	VEXPECT_EQ(-EINVAL, uuid_parse("c33f4995:3701-450e-9fbf-206a2e98e576", &u));
	VEXPECT_EQ(0x5a, u.b[0]);

	for (int i = 0; i < 8; i++) {
		uuid_gen(&u);
		guid_gen(&g);
		unsigned char r[16];
		generate_random_uuid(r);
		VEXPECT_EQ(0x40, u.b[6] & 0xf0);
		VEXPECT_EQ(0x80, u.b[8] & 0xc0);
		VEXPECT_EQ(0x40, g.b[7] & 0xf0);
		VEXPECT_EQ(0x80, g.b[8] & 0xc0);
		VEXPECT_EQ(0x40, r[6] & 0xf0);
		VEXPECT_EQ(0x80, r[8] & 0xc0);
	}

	u8 mac[6] = {1, 2, 3, 4, 5, 6};
	VEXPECT_TRUE(mac_pton("00:1A:2b:3c:4D:ff", mac));
	static const u8 want[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff};
	VEXPECT_EQ(0, memcmp(want, mac, 6));
	static const char *const bad[] = {"00:1a:2b:3c:4d:f", "00-1a-2b-3c-4d-ff", "00:1a:2b:3c:4d:fg",
					  "001a:2b:3c:4d:ff:", ""};
	for (const char *b : bad) {
		u8 m[6] = {9, 9, 9, 9, 9, 9};
		VEXPECT_FALSE(mac_pton(b, m)) << b;
		VEXPECT_EQ(9, m[0]) << b;
	}
	VEXPECT_TRUE(mac_pton("00:1a:2b:3c:4d:ff:junk", mac));
}

VTEST(string_helpers, argv_split_and_quotable_copies)
{
	if (!slab_is_available())
		VSKIP("no allocator yet");
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "   a \t  b  ", &argc);
	VASSERT_NE(nullptr, argv);
	VEXPECT_EQ(2, argc);
	VEXPECT_STREQ("a", argv[0]);
	VEXPECT_STREQ("b", argv[1]);
	VEXPECT_EQ(nullptr, argv[2]);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "", nullptr);
	VASSERT_NE(nullptr, argv);
	VEXPECT_EQ(nullptr, argv[0]);
	argv_free(argv);

	char *q = kstrdup_quotable("a\tb\"c\\\x01\xe9", GFP_KERNEL);
	VASSERT_NE(nullptr, q);
	VEXPECT_STREQ("a\\x09b\\x22c\\x5c\x01\xe9", q);
	kfree(q);
	VEXPECT_EQ(nullptr, kstrdup_quotable(nullptr, GFP_KERNEL));
}
