/* Formatted scanning: conversions, widths and where scanning stops. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>

namespace {

/* For formats the compiler's format check would refuse: scanning must still end cleanly. */
int scan_unchecked(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}

} // namespace

VTEST(scan_format, integer_conversions_and_qualifiers)
{
	signed char hhd;
	unsigned char hhu;
	short hd;
	unsigned short hu;
	int d;
	unsigned int u;
	long ld;
	unsigned long lu;
	long long lld;
	unsigned long long llu;
	size_t zu;

	VEXPECT_EQ(4, sscanf("-1 255 -32768 65535", "%hhd %hhu %hd %hu", &hhd, &hhu, &hd, &hu));
	VEXPECT_EQ(-1, hhd);
	VEXPECT_EQ(255, hhu);
	VEXPECT_EQ(-32768, hd);
	VEXPECT_EQ(65535, hu);
	/* Values are cut to the qualifier's type. */
	VEXPECT_EQ(2, sscanf("256 65537", "%hhu %hu", &hhu, &hu));
	VEXPECT_EQ(0, hhu);
	VEXPECT_EQ(1, hu);

	VEXPECT_EQ(4, sscanf("-2147483648 4294967295 -9223372036854775808 18446744073709551615",
			     "%d %u %ld %lu", &d, &u, &ld, &lu));
	VEXPECT_EQ(INT_MIN, d);
	VEXPECT_EQ(UINT_MAX, u);
	VEXPECT_EQ(LONG_MIN, ld);
	VEXPECT_EQ(ULONG_MAX, lu);

	VEXPECT_EQ(4, sscanf("-9223372036854775807 18446744073709551615 77 123", "%lld %llu %Lu %zu",
			     &lld, &llu, &llu, &zu));
	VEXPECT_EQ(-LLONG_MAX, lld);
	VEXPECT_EQ(77ULL, llu);
	VEXPECT_EQ(123u, zu);

	unsigned int x, X, o;
	VEXPECT_EQ(3, sscanf("0x1f FF 0777", "%x %X %o", &x, &X, &o));
	VEXPECT_EQ(31u, x);
	VEXPECT_EQ(255u, X);
	VEXPECT_EQ(511u, o);

	/* "%i" lets the text choose the base, and takes a sign. */
	int i1, i2, i3, i4;
	VEXPECT_EQ(4, sscanf("0x1f 010 -0x10 9", "%i %i %i %i", &i1, &i2, &i3, &i4));
	VEXPECT_EQ(31, i1);
	VEXPECT_EQ(8, i2);
	VEXPECT_EQ(-16, i3);
	VEXPECT_EQ(9, i4);
}

VTEST(scan_format, only_d_and_i_take_a_sign_and_only_minus)
{
	int d = 7;
	unsigned int u = 7;
	VEXPECT_EQ(0, sscanf("+5", "%d", &d));
	VEXPECT_EQ(7, d);
	VEXPECT_EQ(0, sscanf("-5", "%u", &u));
	VEXPECT_EQ(0, sscanf("-5", "%x", &u));
	VEXPECT_EQ(0, sscanf("-5", "%o", &u));
	VEXPECT_EQ(7u, u);
	VEXPECT_EQ(0, sscanf("-x", "%d", &d));
	VEXPECT_EQ(0, sscanf("8", "%o", &u));
	VEXPECT_EQ(0, sscanf("abc", "%d", &d));
	VEXPECT_EQ(1, sscanf("abc", "%x", &u));
	VEXPECT_EQ(0xabcu, u);
}

VTEST(scan_format, widths_bound_the_digits)
{
	int a, b;
	/* The second conversion starts right after the third digit. */
	VEXPECT_EQ(2, sscanf("123456", "%3d%d", &a, &b));
	VEXPECT_EQ(123, a);
	VEXPECT_EQ(456, b);

	/* A width is applied before the value can wrap: 18, not a wrapped remainder. */
	VEXPECT_EQ(1, sscanf("18446744073709551617", "%2d", &a));
	VEXPECT_EQ(18, a);
	unsigned long long big;
	VEXPECT_EQ(2, sscanf("184467440737095516170099", "%19llu%d", &big, &b));
	VEXPECT_EQ(1844674407370955161ULL, big);
	VEXPECT_EQ(70099, b);

	/* The sign counts against the width; a width of 1 cannot hold a number after it. */
	VEXPECT_EQ(2, sscanf("-567", "%2d%d", &a, &b));
	VEXPECT_EQ(-5, a);
	VEXPECT_EQ(67, b);
	a = 3;
	VEXPECT_EQ(0, sscanf("-5", "%1d", &a));
	VEXPECT_EQ(3, a);

	/* So does a base prefix: the width may end inside it. */
	int i;
	char rest[8];
	VEXPECT_EQ(2, sscanf("0x1f", "%2i%s", &i, rest));
	VEXPECT_EQ(0, i);
	VEXPECT_STREQ("1f", rest);
	VEXPECT_EQ(2, sscanf("0x1f", "%3i%s", &i, rest));
	VEXPECT_EQ(1, i);
	VEXPECT_STREQ("f", rest);
	unsigned int x;
	VEXPECT_EQ(2, sscanf("0x1fff", "%4x%s", &x, rest));
	VEXPECT_EQ(0x1fu, x);
	VEXPECT_STREQ("ff", rest);
	VEXPECT_EQ(2, sscanf("0x1f", "%1i%s", &i, rest));
	VEXPECT_EQ(0, i);
	VEXPECT_STREQ("x1f", rest);

	/* A width of 0, or one that reads as 0 or less in 16 bits, ends scanning. */
	VEXPECT_EQ(0, scan_unchecked("5", "%0d", &a));
	VEXPECT_EQ(0, scan_unchecked("5", "%65536d", &a));
	VEXPECT_EQ(0, scan_unchecked("5", "%40000d", &a));
	VEXPECT_EQ(0, scan_unchecked("5", "%99999999999999999999d", &a));
	VEXPECT_EQ(1, sscanf("5", "%32767d", &a));
	VEXPECT_EQ(5, a);
}

VTEST(scan_format, characters_and_strings)
{
	char s1[16], s2[16];
	int d;

	VEXPECT_EQ(2, sscanf("12abc", "%d%s", &d, s1));
	VEXPECT_EQ(12, d);
	VEXPECT_STREQ("abc", s1);

	/* "%s" skips leading white space and stops at the next. */
	VEXPECT_EQ(2, sscanf("  ab \t cd ", "%s%s", s1, s2));
	VEXPECT_STREQ("ab", s1);
	VEXPECT_STREQ("cd", s2);
	VEXPECT_EQ(2, sscanf("abcdef", "%3s%s", s1, s2));
	VEXPECT_STREQ("abc", s1);
	VEXPECT_STREQ("def", s2);
	/* Blanks left with nothing after them still make a conversion: an empty string. */
	memset(s1, 'z', sizeof(s1));
	VEXPECT_EQ(1, sscanf("   ", "%s", s1));
	VEXPECT_STREQ("", s1);

	/* The no-break space is white space: a UTF-8 "a grave" (C3 A0) is split. */
	VEXPECT_EQ(2, sscanf("a\xa0" "b", "%s%s", s1, s2));
	VEXPECT_STREQ("a", s1);
	VEXPECT_STREQ("b", s2);
	VEXPECT_EQ(2, sscanf("\xc3\xa0x", "%s%s", s1, s2));
	VEXPECT_STREQ("\xc3", s1);
	VEXPECT_STREQ("x", s2);

	/* "%c" skips nothing, writes no NUL and stops at the input's end. */
	char c[4] = {'#', '#', '#', '#'};
	VEXPECT_EQ(1, sscanf(" x", "%c", c));
	VEXPECT_EQ(' ', c[0]);
	VEXPECT_EQ('#', c[1]);
	VEXPECT_EQ(1, sscanf("ab", "%3c", c));
	VEXPECT_EQ('a', c[0]);
	VEXPECT_EQ('b', c[1]);
	VEXPECT_EQ('#', c[2]);
}

VTEST(scan_format, character_sets)
{
	char s[16];

	/* "-" is an ordinary member, not a range. */
	VEXPECT_EQ(1, sscanf("a-cb", "%5[a-c]", s));
	VEXPECT_STREQ("a-c", s);
	VEXPECT_EQ(1, sscanf("ab,cd", "%5[^,]", s));
	VEXPECT_STREQ("ab", s);
	VEXPECT_EQ(1, sscanf("aaaa", "%2[a]", s));
	VEXPECT_STREQ("aa", s);

	char s2[16];
	VEXPECT_EQ(2, sscanf("key=val", "%15[^=]=%15s", s, s2));
	VEXPECT_STREQ("key", s);
	VEXPECT_STREQ("val", s2);

	/* No width, an empty set, a missing "]", or a first character outside the set: stop. */
	memset(s, 'z', sizeof(s));
	VEXPECT_EQ(0, scan_unchecked("abc", "%[abc]", s));
	VEXPECT_EQ(0, scan_unchecked("]abc", "%5[]abc]", s));
	VEXPECT_EQ(0, scan_unchecked("abc", "%5[abc", s));
	VEXPECT_EQ(0, sscanf("abc", "%5[x]", s));
	VEXPECT_EQ(0, sscanf("abc", "%5[^abc]", s));
	VEXPECT_EQ('z', s[0]);
}

VTEST(scan_format, stop_rules)
{
	int a = -1, b = -1;

	VEXPECT_EQ(0, sscanf("b1", "a%d", &a));
	VEXPECT_EQ(1, sscanf("1;2", "%d,%d", &a, &b));
	VEXPECT_EQ(2, sscanf("1   2", "%d %d", &a, &b));
	/* Integer conversions skip blanks themselves. */
	VEXPECT_EQ(2, sscanf("1 \t\n 2", "%d%d", &a, &b));
	VEXPECT_EQ(2, b);
	/* White space in the format may match none. */
	VEXPECT_EQ(2, sscanf("3,4", "%d , %d", &a, &b));
	VEXPECT_EQ(4, b);
	VEXPECT_EQ(1, sscanf("12", "%d %d", &a, &b));
	VEXPECT_EQ(0, sscanf("", "%d", &a));
	char s[8];
	VEXPECT_EQ(0, sscanf("", "%s", s));

	/* "%*" skips to the next blank of the input: "%*d,%d" on "12,34" assigns nothing. */
	a = b = -1;
	VEXPECT_EQ(0, scan_unchecked("12,34", "%*d,%d", &a));
	VEXPECT_EQ(-1, a);
	VEXPECT_EQ(1, scan_unchecked("abc 5", "%*s %d", &a));
	VEXPECT_EQ(5, a);
	VEXPECT_EQ(0, scan_unchecked("", "%*d"));
	VEXPECT_EQ(0, scan_unchecked("aaa", "%*5[a]%d", &a));

	/* "%%" needs a "%" in the input. */
	VEXPECT_EQ(2, sscanf("5%6", "%d%%%d", &a, &b));
	VEXPECT_EQ(6, b);
	VEXPECT_EQ(1, sscanf("5x6", "%d%%%d", &a, &b));

	/* An unknown conversion, or a format ending in "%" or a qualifier, ends scanning. */
	VEXPECT_EQ(0, scan_unchecked("5", "%q", &a));
	VEXPECT_EQ(1, scan_unchecked("5 6", "%d %", &a));
	VEXPECT_EQ(1, scan_unchecked("5 6", "%d %l", &a));
}

VTEST(scan_format, n_counts_consumed_characters)
{
	int d, n = -1, n2 = -1;
	VEXPECT_EQ(1, sscanf("123abc", "%d%n", &d, &n));
	VEXPECT_EQ(3, n);
	/* "%n" is not a conversion and works at the input's end. */
	VEXPECT_EQ(0, sscanf("", "%n", &n));
	VEXPECT_EQ(0, n);
	VEXPECT_EQ(1, scan_unchecked("  42  x", "%d %n%*s%n", &d, &n, &n2));
	VEXPECT_EQ(6, n);
	VEXPECT_EQ(7, n2);
}
