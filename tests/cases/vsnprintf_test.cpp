/* The formatted-print engine: conversions, bounds and binary records. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/err.h>

namespace {

constexpr unsigned char guard = 0x5a;

/*
 * Formats @fmt with every buffer size from 0 to one past the full length.
 * Each call must return the full length, store the longest prefix that
 * fits followed by a NUL, and leave every byte after that NUL alone.
 */
void expect_fmt(const char *expect, const char *fmt, ...)
{
	char buf[300];
	const size_t len = strlen(expect);
	va_list ap;

	VASSERT_LT(len + 1, sizeof(buf)) << fmt;
	va_start(ap, fmt);
	for (size_t size = 0; size <= len + 1; size++) {
		va_list aq;
		va_copy(aq, ap);
		memset(buf, guard, sizeof(buf));
		int ret = vsnprintf(buf, size, fmt, aq);
		va_end(aq);

		VEXPECT_EQ((int)len, ret) << "format \"" << fmt << "\" size " << size;
		size_t stored = 0;
		if (size) {
			stored = min(size - 1, len);
			VEXPECT_EQ(0, memcmp(buf, expect, stored))
				<< "format \"" << fmt << "\" size " << size;
			VEXPECT_EQ('\0', buf[stored]) << "format \"" << fmt << "\" size " << size;
			stored++;
		}
		for (size_t i = stored; i < sizeof(buf); i++)
			if ((unsigned char)buf[i] != guard) {
				VEXPECT_EQ(guard, (unsigned char)buf[i])
					<< "format \"" << fmt << "\" size " << size << " wrote at " << i;
				break;
			}
		if (size == len + 1) {
			VEXPECT_STREQ(expect, buf) << "format \"" << fmt << "\"";
		}
	}
	va_end(ap);
}

/* Plain decimal digits of @v, written without the engine. */
void ref_decimal(char *out, unsigned long long v)
{
	char tmp[24];
	int n = 0;
	do {
		tmp[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		*out++ = tmp[--n];
	*out = '\0';
}

} // namespace

VTEST(vsnprintf_format, integer_flags_where_the_kernel_differs_from_iso_c)
{
	expect_fmt("0x0", "%#x", 0);
	expect_fmt("0", "%#o", 0);
	expect_fmt("010", "%#o", 8);
	expect_fmt("  010 |    0|  0x0", "%#5o |%#5o|%#5x", 8, 0, 0);
	expect_fmt("0", "%.0d", 0);
	expect_fmt("0", "%.0x", 0);
	expect_fmt("00000005", "%08.3d", 5);
	expect_fmt("0x0000000000000000", "%#018Lx", 0ULL);
	expect_fmt("0x000000000009fc00", "%#018llx", 0x9fc00ULL);
	expect_fmt("0XFF", "%#X", 255);
	expect_fmt("0xff  |", "%-#6x|", 255);
	expect_fmt("-0042", "%05d", -42);
	expect_fmt("7    |", "%-05d|", 7);
	expect_fmt("5", "%+u", 5);
	expect_fmt("+5 -5 ' 5'", "%+d %+d '% d'", 5, -5, 5);
	expect_fmt(" 0003", "% 05d", 3);
	expect_fmt("  007", "%5.3d", 7);
	expect_fmt("deadbeef DEADBEEF 777", "%x %X %o", 0xdeadbeefu, 0xdeadbeefu, 0777);
	expect_fmt("-12 -12", "%i %d", -12, -12);
}

VTEST(vsnprintf_format, integer_sizes)
{
	expect_fmt("-1", "%hhd", 255);
	expect_fmt("1", "%hhu", 257);
	expect_fmt("1", "%hu", 65537);
	expect_fmt("-32768", "%hd", 0x8000);
	expect_fmt("-2147483648", "%d", INT_MIN);
	expect_fmt("4294967295", "%u", -1);
	expect_fmt("18446744073709551615", "%lu", -1L);
	expect_fmt("-9223372036854775808", "%lld", LLONG_MIN);
	expect_fmt("8000000000000000", "%llx", 1ULL << 63);
	expect_fmt("1777777777777777777777", "%lo", ULONG_MAX);
	expect_fmt("-3 18446744073709551615", "%zd %zu", (ssize_t)-3, (size_t)-1);
	expect_fmt("-7 7", "%td %ti", (ptrdiff_t)-7, (ptrdiff_t)7);
	expect_fmt("-5 5", "%ld %Lu", -5L, 5ULL);
}

VTEST(vsnprintf_format, decimal_digits_at_every_power_of_ten)
{
	/* The two-digit steps and the 10^8 splits meet at these values. */
	char expect[32], fmt_out[32];
	unsigned long long p = 1;
	for (int e = 0; e <= 19; e++, p *= 10) {
		const unsigned long long vals[] = {p - 1, p, p + 1, p * 5 - 1};
		for (unsigned long long v : vals) {
			ref_decimal(expect, v);
			snprintf(fmt_out, sizeof(fmt_out), "%llu", v);
			VEXPECT_STREQ(expect, fmt_out) << "10^" << e;
		}
	}
	ref_decimal(expect, ULLONG_MAX);
	snprintf(fmt_out, sizeof(fmt_out), "%llu", ULLONG_MAX);
	VEXPECT_STREQ(expect, fmt_out);
	expect_fmt("    123456789|", "%13u|", 123456789);
}

VTEST(vsnprintf_format, star_width_and_precision)
{
	expect_fmt("42   |", "%*d|", -5, 42);
	expect_fmt("   42|", "%*d|", 5, 42);
	expect_fmt("42   |", "%-*d|", 5, 42);
	expect_fmt("007", "%.*d", 3, 7);
	expect_fmt("7", "%.*d", -1, 7);
	expect_fmt("  ab|", "%*.*s|", 4, 2, "abc");
	expect_fmt("|", "%.*s|", -1, "abc");
}

VTEST(vsnprintf_format, strings_and_bad_pointers)
{
	expect_fmt("abc", "%s", "abc");
	expect_fmt("abcdef", "%.s", "abcdef");
	expect_fmt("ab", "%.2s", "abcdef");
	expect_fmt("  abc", "%5s", "abc");
	expect_fmt("abc  |", "%-5s|", "abc");
	expect_fmt("    a", "%5.1s", "abc");
	/* a right-justified string that the buffer cuts: every size is checked */
	expect_fmt("          abcdefgh", "%18s", "abcdefgh");
	expect_fmt("(null)", "%s", (char *)nullptr);
	expect_fmt("(nu", "%.3s", (char *)nullptr);
	expect_fmt("    (null)", "%10s", (char *)nullptr);
	expect_fmt("(null)", "%.20s", (char *)nullptr);
	expect_fmt("(efault)", "%s", (char *)1);
	expect_fmt("(efault)", "%s", (char *)4095);
	expect_fmt("(efault)", "%s", (char *)ERR_PTR(-1));
	expect_fmt("(efault)", "%s", (char *)ERR_PTR(-MAX_ERRNO));

	/* a precision bounds the read: the text needs no NUL */
	const char unterminated[3] = {'x', 'y', 'z'};
	expect_fmt("xyz|", "%.3s|", unterminated);
	expect_fmt("xy|", "%.*s|", 2, unterminated);
}

VTEST(vsnprintf_format, chars_and_percent)
{
	expect_fmt("A", "%c", 'A');
	expect_fmt("    A", "%5c", 'A');
	expect_fmt("A    |", "%-5c|", 'A');
	expect_fmt("A", "%.0c", 'A');
	expect_fmt("A", "%c", 0x141);
	expect_fmt("%", "%5%");
	expect_fmt("%|", "%-5%|");
	expect_fmt("100%", "%d%%", 100);

	char buf[8];
	memset(buf, guard, sizeof(buf));
	VEXPECT_EQ(3, snprintf(buf, sizeof(buf), "a%cb", 0));
	VEXPECT_EQ(0, memcmp(buf, "a\0b\0", 4));
}

VTEST(vsnprintf_format, unsupported_conversion_stops_the_output)
{
	static const struct {
		const char *fmt;
		const char *expect;
	} cases[] = {
		{"ab%nc", "ab"},   {"x%fy", "x"},   {"%q", ""},      {"a%jd", "a"},
		{"end%", "end"},   {"%lq", ""},     {"1%5n2", "1"},  {"%e", ""},
		{"%hhn", ""},      {"ok%-", "ok"},
	};
	for (const auto &c : cases)
		expect_fmt(c.expect, c.fmt, 1, 2);
}

VTEST(vsnprintf_format, pointers)
{
	int object;
	void *p = &object;

	expect_fmt("(____ptrval____)", "%p", p);
	expect_fmt("(____ptrval____)", "%p", nullptr);
	expect_fmt("(____ptrval____)|", "%20p|", p);
	expect_fmt("           (____|", "%.5p|", p);
	expect_fmt("(____ptrval____) (____ptrval____) (____ptrval____)", "%pK %pF %pf", p, p, p);
	expect_fmt("0000000000001234", "%px", (void *)0x1234);
	expect_fmt("0000000000000000", "%px", nullptr);
	expect_fmt("ffffffffffffffff", "%px", (void *)~0UL);
	expect_fmt("    1234|", "%8px|", (void *)0x1234);
	expect_fmt("0x1234 0x1234 0x1234 0x1234", "%pS %ps %pB %pSR", (void *)0x1234,
		   (void *)0x1234, (void *)0x1234, (void *)0x1234);
	expect_fmt("0x0", "%pS", nullptr);
	expect_fmt("      0x1234|", "%12pS|", (void *)0x1234);
	/* extensions that read their pointer refuse bad ones first */
	expect_fmt("(null) (efault) (efault)", "%pU %pU %pI4", nullptr, (void *)16,
		   ERR_PTR(-5));
	expect_fmt("(____ptrval____)", "%pU", p);
	/* every letter and digit after "p" belongs to the extension */
	expect_fmt("(____ptrval____)!", "%pabc9!", p);
	expect_fmt("(____ptrval____):5", "%pI4:%d", p, 5);
	expect_fmt("(____ptrval____)-", "%p\xe9-", p);
	expect_fmt("(____ptrval____)\xd7", "%p\xd7", p);
}

VTEST(vsnprintf_bounds, result_conventions)
{
	char buf[16];

	VEXPECT_EQ(6, snprintf(nullptr, 0, "%d-%s", 123, "ab"));

	/* above INT_MAX nothing is written at all */
	memset(buf, guard, sizeof(buf));
	VEXPECT_EQ(0, snprintf(buf, (size_t)INT_MAX + 1, "abc"));
	VEXPECT_EQ(0, snprintf(buf, SIZE_MAX, "abc"));
	VEXPECT_EQ(guard, (unsigned char)buf[0]);
	VEXPECT_EQ(0, bstr_printf(buf, (size_t)INT_MAX + 1, "abc", nullptr));
	VEXPECT_EQ(guard, (unsigned char)buf[0]);

	static const struct {
		size_t size;
		int ret;
	} sc[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}, {6, 5}, {7, 5}, {16, 5}};
	for (const auto &c : sc) {
		memset(buf, guard, sizeof(buf));
		VEXPECT_EQ(c.ret, scnprintf(buf, c.size, "%s", "hello")) << "size " << c.size;
		if (c.size) {
			VEXPECT_EQ('\0', buf[c.ret]) << "size " << c.size;
		} else {
			VEXPECT_EQ(guard, (unsigned char)buf[0]);
		}
	}
	VEXPECT_EQ(0, scnprintf(nullptr, 0, "%d", 12345));

	VEXPECT_EQ(5, sprintf(buf, "%d:%s", 42, "ab"));
	VEXPECT_STREQ("42:ab", buf);
}

namespace {

/* bprintf() without the compiler's format checks, for formats it would refuse. */
int record(u32 *rec, size_t words, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = vbin_printf(rec, words, fmt, ap);
	va_end(ap);
	return ret;
}

/* vsnprintf and the record round trip of the same arguments must agree. */
void expect_round_trip(const char *fmt, ...)
{
	char direct[200], replay[200];
	u32 rec[64];
	va_list ap, aq;

	va_start(ap, fmt);
	va_copy(aq, ap);
	vsnprintf(direct, sizeof(direct), fmt, aq);
	va_end(aq);

	va_copy(aq, ap);
	int measured = vbin_printf(nullptr, 0, fmt, aq);
	va_end(aq);
	va_copy(aq, ap);
	int words = vbin_printf(rec, ARRAY_SIZE(rec), fmt, aq);
	va_end(aq);
	VASSERT_LE(words, (int)ARRAY_SIZE(rec)) << fmt;
	VEXPECT_EQ(words, measured) << fmt;

	/* a record of exactly the measured size is complete, one word less is not */
	u32 exact[64];
	va_copy(aq, ap);
	VEXPECT_EQ(words, vbin_printf(exact, words, fmt, aq)) << fmt;
	va_end(aq);
	if (words) {
		va_copy(aq, ap);
		VEXPECT_GT(vbin_printf(exact, words - 1, fmt, aq), words - 1) << fmt;
		va_end(aq);
	}
	va_end(ap);

	VEXPECT_EQ((int)strlen(direct), bstr_printf(replay, sizeof(replay), fmt, rec)) << fmt;
	VEXPECT_STREQ(direct, replay) << fmt;
}

} // namespace

VTEST(vsnprintf_records, layout)
{
	u32 rec[8];
	memset(rec, guard, sizeof(rec));
	VASSERT_EQ(4, bprintf(rec, ARRAY_SIZE(rec), "%d %s %llx", 1, "ab", 2ULL));

	const unsigned char *b = (const unsigned char *)rec;
	static const unsigned char expect[16] = {1, 0, 0, 0, 'a', 'b', 0, guard,
						 2, 0, 0, 0, 0,   0,   0, 0};
	VEXPECT_EQ(0, memcmp(b, expect, sizeof(expect)));
	VEXPECT_EQ(guard, b[16]);

	char out[32];
	VEXPECT_EQ(6, bstr_printf(out, sizeof(out), "%d %s %llx", rec));
	VEXPECT_STREQ("1 ab 2", out);

	/* byte values align to 1, shorts to 2, "*" values to 4 */
	memset(rec, guard, sizeof(rec));
	VASSERT_EQ(3, bprintf(rec, ARRAY_SIZE(rec), "%c%hd%*d", 'x', (short)-2, 7, 9));
	static const unsigned char expect2[12] = {'x', guard, 0xfe, 0xff, 7, 0, 0, 0, 9, 0, 0, 0};
	VEXPECT_EQ(0, memcmp(b, expect2, sizeof(expect2)));

	/* a value that does not fit whole is not stored, but still counted */
	memset(rec, guard, sizeof(rec));
	VEXPECT_EQ(3, bprintf(rec, 2, "%d%llu", 5, 6ULL));
	VEXPECT_EQ(5u, rec[0]);
	VEXPECT_EQ(0x5a5a5a5au, rec[1]);

	/* an unsupported conversion ends the record */
	VEXPECT_EQ(1, record(rec, ARRAY_SIZE(rec), "%d%n%d", 1, 2));

	/* bad string pointers are recorded as their texts */
	VEXPECT_EQ(4, record(rec, ARRAY_SIZE(rec), "%s%s", (char *)nullptr, (char *)8));
	VEXPECT_EQ(0, memcmp(rec, "(null)\0(efault)", 16));
}

VTEST(vsnprintf_records, round_trips)
{
	int object;
	const char unterminated[4] = {'w', 'x', 'y', 'z'};

	expect_round_trip("%c|%5c|%-3c|", 'a', 'b', 'c');
	expect_round_trip("%hhd %hhu %hd %hu %d %u %x", 255, 511, 0x8000, 65537, -5, 7u, 0xabcu);
	expect_round_trip("%ld %lu %lld %llx %zd %zu %td", LONG_MIN, ULONG_MAX, LLONG_MIN,
			  0x123456789abcdefULL, (ssize_t)-1, (size_t)9, (ptrdiff_t)-9);
	expect_round_trip("%s|%.2s|%8s|%-8s|%s|%.3s", "abc", "abc", "abc", "abc",
			  (char *)nullptr, (char *)nullptr);
	expect_round_trip("%*d|%-*d|%.*d|%*.*s|", 6, 1, 6, 2, 4, 3, 7, 2, "xyz");
	expect_round_trip("%.*s|%.*s|", -1, "abc", 2, unterminated);
	expect_round_trip("%.3s|", unterminated);
	expect_round_trip("%p %px %pS %ps %pK %pB", (void *)&object, (void *)0x1234,
			  (void *)0x1234, (void *)0x10, (void *)&object, (void *)0x20);
	expect_round_trip("%pU %20pU %.4pU %*pU %.*pU|", (void *)&object, (void *)&object,
			  (void *)&object, 18, (void *)&object, 3, (void *)&object);
	expect_round_trip("%pU %pI4", nullptr, (void *)4);
	expect_round_trip("literal only %% %5%");
	expect_round_trip("");
	expect_round_trip("%d%q%d", 1, 2);
}

VTEST(vsnprintf_records, pointer_text_needs_room_for_its_nul)
{
	int object;
	u32 rec[8];

	/* 16 bytes of text in a 4-word record leave no room for the NUL: incomplete */
	memset(rec, guard, sizeof(rec));
	VEXPECT_EQ(5, bprintf(rec, 4, "%pU", (void *)&object));
	VEXPECT_EQ('\0', ((char *)rec)[15]);
	VEXPECT_EQ(0x5a5a5a5au, rec[4]);
	/*
	 * With one byte left after the text, the NUL takes it: a following
	 * byte value must not land on it and make the record look complete.
	 */
	VEXPECT_EQ(6, bprintf(rec, 5, "%c%c%c%pU%c", 'a', 'b', 'c', (void *)&object, 'q'));
	VEXPECT_EQ('\0', ((char *)rec)[19]);
	VEXPECT_EQ(6, bprintf(rec, 6, "%c%c%c%pU%c", 'a', 'b', 'c', (void *)&object, 'q'));
	char out[32];
	VEXPECT_EQ(20, bstr_printf(out, sizeof(out), "%c%c%c%pU%c", rec));
	VEXPECT_STREQ("abc(____ptrval____)q", out);

	/* a zero-sized record stores nothing, not even before itself */
	memset(rec, guard, sizeof(rec));
	VEXPECT_EQ(5, bprintf(rec + 1, 0, "%pU", (void *)&object));
	VEXPECT_EQ(5, bprintf(nullptr, 0, "%pU", (void *)&object));
	VEXPECT_EQ(0x5a5a5a5au, rec[0]);
	VEXPECT_EQ(0x5a5a5a5au, rec[1]);
}

VTEST(vsnprintf_records, num_to_str)
{
	static const struct {
		unsigned long long num;
		int size;
		unsigned int width;
		const char *expect;	/* null: nothing fits */
	} cases[] = {
		{0, 4, 0, "0"},
		{0, 4, 3, "  0"},
		{9, 1, 0, "9"},
		{10, 2, 1, "10"},
		{12345, 5, 0, "12345"},
		{12345, 4, 0, nullptr},
		{1, 4, 5, nullptr},
		{100000000, 12, 10, " 100000000"},
		{ULLONG_MAX, 20, 20, "18446744073709551615"},
		{7, 0, 0, nullptr},
		{7, -1, 0, nullptr},
	};
	for (const auto &c : cases) {
		char buf[24];
		memset(buf, guard, sizeof(buf));
		int ret = num_to_str(buf, c.size, c.num, c.width);
		int len = c.expect ? (int)strlen(c.expect) : 0;
		VEXPECT_EQ(len, ret) << "number " << c.num << " width " << c.width;
		VEXPECT_EQ(0, memcmp(buf, c.expect ? c.expect : "", (size_t)len));
		VEXPECT_EQ(guard, (unsigned char)buf[len]) << "no NUL after " << c.num;
	}
}
