/* The formatted-print engine: conversions, bounds and binary records. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/err.h>
#include <vemro/printf_format.h>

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

/*
 * A hashed "%p" form of p as it prints now: the placeholder text until the
 * key is filled (the host, and boots that have not filled it), else the
 * same text as the matching "%px" form prints for the hash value.
 */
void expect_hashed(const char *placeholder, const char *fmt, const char *px_fmt, const void *p)
{
	unsigned long h;
	if (debug_boot_weak_hash) {
		h = (unsigned long)(((u64)(unsigned long)p * 0x61c8864680b583ebULL) >> 32);
	} else if (ptr_to_hashval(p, &h)) {
		expect_fmt(placeholder, fmt, p);
		return;
	}
	char want[64];
	snprintf(want, sizeof(want), px_fmt, (void *)h);
	expect_fmt(want, fmt, p);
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
	int object = 0;
	void *p = &object;
	const u8 addr[8] = {1, 2, 3, 4, 5, 6, 7, 8};

	/* hashed identifiers: the placeholder (always 16 wide) until the key is filled */
	expect_hashed("(____ptrval____)", "%p", "%px", p);
	expect_hashed("(____ptrval____)", "%p", "%px", nullptr);
	expect_hashed("(____ptrval____)|", "%20p|", "%20px|", p);
	expect_hashed("           (____|", "%.5p|", "%.5px|", p);
	expect_hashed("(____ptrval____)", "%pK", "%px", p);
	expect_hashed("(____ptrval____)", "%pF", "%px", p);
	expect_hashed("(____ptrval____)-", "%p\xe9-", "%px-", p);
	expect_hashed("(____ptrval____)\xd7", "%p\xd7", "%px\xd7", p);
	expect_fmt("(%pf?)", "%pf", p);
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
	/* every letter and digit after "p" belongs to the extension */
	expect_fmt("0x0807060504030201!", "%pabc9!", addr);
	expect_fmt("1.2.3.4:5", "%pI4:%d", addr, 5);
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
	int object = 0;
	const u8 uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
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
	expect_round_trip("%pU %40pU %.4pU %*pU %.*pU|", uuid, uuid, uuid, 38, uuid, 3, uuid);
	expect_round_trip("%pF %20pF %.4pF|", (void *)&object, (void *)&object, (void *)&object);
	expect_round_trip("%pU %pI4", nullptr, (void *)4);
	expect_round_trip("literal only %% %5%");
	expect_round_trip("");
	expect_round_trip("%d%q%d", 1, 2);
}

VTEST(vsnprintf_records, pointer_text_needs_room_for_its_nul)
{
	int object = 0;
	u32 rec[8];

	/* 16 bytes of text in a 4-word record leave no room for the NUL: incomplete */
	memset(rec, guard, sizeof(rec));
	VEXPECT_EQ(5, bprintf(rec, 4, "%16pO", (void *)&object));
	VEXPECT_EQ('\0', ((char *)rec)[15]);
	VEXPECT_EQ(0x5a5a5a5au, rec[4]);
	/*
	 * With one byte left after the text, the NUL takes it: a following
	 * byte value must not land on it and make the record look complete.
	 */
	VEXPECT_EQ(6, bprintf(rec, 5, "%c%c%c%16pO%c", 'a', 'b', 'c', (void *)&object, 'q'));
	VEXPECT_EQ('\0', ((char *)rec)[19]);
	VEXPECT_EQ(6, bprintf(rec, 6, "%c%c%c%16pO%c", 'a', 'b', 'c', (void *)&object, 'q'));
	char out[32];
	VEXPECT_EQ(20, bstr_printf(out, sizeof(out), "%c%c%c%16pO%c", rec));
	VEXPECT_STREQ("abc          (%pO?)q", out);

	/* a zero-sized record stores nothing, not even before itself */
	memset(rec, guard, sizeof(rec));
	VEXPECT_EQ(5, bprintf(rec + 1, 0, "%16pO", (void *)&object));
	VEXPECT_EQ(5, bprintf(nullptr, 0, "%16pO", (void *)&object));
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

#include <vemro/ioport.h>
#include <vemro/dcache.h>
#include <vemro/fs.h>
#include <vemro/genhd.h>
#include <vemro/rtc.h>
#include <vemro/printk.h>
#include <vemro/preempt.h>
#include <vemro/errname.h>
#include <vemro/gfp.h>
#include <uapi/vemro/in.h>
#include <uapi/vemro/in6.h>

VTEST(pointer_formats, resources)
{
	static const struct {
		resource_size_t start, end;
		unsigned long flags;
		const char *fmt, *text;
	} cases[] = {
		{0xfed00000, 0xfed003ff, IORESOURCE_MEM, "%pR", "[mem 0xfed00000-0xfed003ff]"},
		{0xcf8, 0xcff, IORESOURCE_IO, "%pR", "[io  0x0cf8-0x0cff]"},
		{0, 0xff, IORESOURCE_BUS, "%pR", "[bus 00-ff]"},
		{9, 9, IORESOURCE_IRQ, "%pR", "[irq 9]"},
		{3, 3, IORESOURCE_DMA, "%pR", "[dma 3]"},
		{0, 0, IORESOURCE_MEM, "%pr", "[mem 0x00000000 flags 0x200]"},
		{0x1000, 0x1fff, IORESOURCE_MEM | IORESOURCE_UNSET, "%pR", "[mem size 0x00001000]"},
		{0x1000, 0x1fff, IORESOURCE_MEM | IORESOURCE_UNSET, "%pr",
		 "[mem 0x00001000-0x00001fff flags 0x20000200]"},
		{0xe0000000, 0xefffffff,
		 IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH | IORESOURCE_WINDOW | IORESOURCE_DISABLED,
		 "%pR", "[mem 0xe0000000-0xefffffff 64bit pref window disabled]"},
		/* no type: raw flags even when decoding */
		{1, 2, 0x4000, "%pR", "[??? 0x00000001-0x00000002 flags 0x4000]"},
		{~0ULL - 1, ~0ULL, IORESOURCE_MEM | IORESOURCE_PREFETCH, "%pr",
		 "[mem 0xfffffffffffffffe-0xffffffffffffffff flags 0x2200]"},
		{0, 0, IORESOURCE_IO, "%30pR|", "                  [io  0x0000]|"},
	};
	for (const auto &c : cases) {
		struct resource r = {c.start, c.end, c.flags};
		expect_fmt(c.text, c.fmt, &r);
	}
	expect_fmt("(null)", "%pR", nullptr);
}

VTEST(pointer_formats, hex_bytes_mac_uuid)
{
	u8 bytes[100];
	for (int i = 0; i < 100; i++)
		bytes[i] = (u8)(i * 17);
	expect_fmt("00", "%ph", bytes);
	expect_fmt("00 11 22", "%3ph", bytes);
	expect_fmt("00:11:22", "%3phC", bytes);
	expect_fmt("00-11-22", "%*phD", 3, bytes);
	expect_fmt("001122", "%*phN", 3, bytes);
	expect_fmt("||", "|%*ph|", 0, nullptr);
	char want[64 * 3 + 1];
	for (int i = 0; i < 64; i++)
		snprintf(want + 3 * i, 4, "%02x ", bytes[i]);
	want[64 * 3 - 1] = '\0';
	expect_fmt(want, "%*ph", 100, bytes);
	expect_fmt("(efault)", "%*ph", 4, (void *)8);

	const u8 mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};
	expect_fmt("00:1a:2b:c3:d4:ef", "%pM", mac);
	expect_fmt("00-1a-2b-c3-d4-ef", "%pMF", mac);
	expect_fmt("ef:d4:c3:2b:1a:00", "%pMR", mac);
	expect_fmt("001a2bc3d4ef", "%pm", mac);
	expect_fmt("efd4c32b1a00", "%pmR", mac);
	expect_fmt("   001a2bc3d4ef|", "%15pm|", mac);

	const u8 u[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	expect_fmt("00112233-4455-6677-8899-aabbccddeeff", "%pU", u);
	expect_fmt("00112233-4455-6677-8899-aabbccddeeff", "%pUb", u);
	expect_fmt("00112233-4455-6677-8899-AABBCCDDEEFF", "%pUB", u);
	expect_fmt("33221100-5544-7766-8899-aabbccddeeff", "%pUl", u);
	expect_fmt("33221100-5544-7766-8899-AABBCCDDEEFF", "%pUL", u);
}

VTEST(pointer_formats, ipv4_and_ipv6)
{
	const u8 v4[4] = {192, 0, 2, 1};
	expect_fmt("192.0.2.1", "%pI4", v4);
	expect_fmt("192.000.002.001", "%pi4", v4);
	expect_fmt("1.2.0.192", "%pI4h", v4);
	expect_fmt("1.2.0.192", "%pI4l", v4);
	expect_fmt("192.0.2.1 192.0.2.1", "%pI4n %pI4b", v4, v4);
	expect_fmt("(%pI?) (%pi?)", "%pIx %pi", v4, v4);

	static const struct {
		u8 a[16];
		const char *full, *compressed;
	} cases[] = {
		{{}, "0000:0000:0000:0000:0000:0000:0000:0000", "::"},
		{{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "0001:0000:0000:0001:0000:0000:0000:0001", "1:0:0:1::1"},
		{{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "0001:0000:0000:0002:0000:0000:0003:0004", "1::2:0:0:3:4"},
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr, "2001:db8::1"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr, "::1"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, nullptr, "::ffff:192.0.2.1"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 192, 0, 2, 1}, nullptr, "fe80::200:5efe:192.0.2.1"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 10, 0, 0, 1}, nullptr, "fe80::5efe:10.0.0.1"},
		{{0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, nullptr, "1:0:2:3:4:5:6:7"},
		{{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, nullptr, "1:2:3:4:5:6:7:0"},
		{{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 0}, nullptr, "1:2:3:4:5:6::"},
		{{0xab, 0xcd, 0x0e, 0xf0, 0, 0x10, 0x0f, 0, 0x10, 0, 0, 0xff, 0x12, 0x34, 0xff, 0xff},
		 "abcd:0ef0:0010:0f00:1000:00ff:1234:ffff", "abcd:ef0:10:f00:1000:ff:1234:ffff"},
	};
	for (const auto &c : cases) {
		expect_fmt(c.compressed, "%pI6c", c.a);
		if (c.full) {
			expect_fmt(c.full, "%pI6", c.a);
			char nocolons[33];
			int j = 0;
			for (const char *p = c.full; *p; p++)
				if (*p != ':')
					nocolons[j++] = *p;
			nocolons[j] = '\0';
			expect_fmt(nocolons, "%pi6", c.a);
		}
	}
}

namespace {

struct sockaddr_in make_sin(u8 a, u8 b, u8 c, u8 d, u16 port)
{
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = (u16)(port >> 8 | port << 8);
	u8 *p = (u8 *)&sin.sin_addr.s_addr;
	p[0] = a;
	p[1] = b;
	p[2] = c;
	p[3] = d;
	return sin;
}

struct sockaddr_in6 make_sin6(const u8 *addr, u16 port, u32 flow, u32 scope)
{
	struct sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = (u16)(port >> 8 | port << 8);
	sin6.sin6_flowinfo = __builtin_bswap32(flow);
	memcpy(sin6.sin6_addr.s6_addr, addr, 16);
	sin6.sin6_scope_id = scope;
	return sin6;
}

} // namespace

VTEST(pointer_formats, socket_addresses)
{
	struct sockaddr_in sin = make_sin(192, 0, 2, 1, 80);
	expect_fmt("192.0.2.1", "%pIS", &sin);
	expect_fmt("192.0.2.1:80", "%pISp", &sin);
	expect_fmt("192.000.002.001:80", "%piSp", &sin);
	expect_fmt("1.2.0.192:80", "%pISph", &sin);
	expect_fmt("192.0.2.1:80:", "%pISpc:", &sin);

	static const u8 db8[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const u8 ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct sockaddr_in6 a = make_sin6(db8, 443, 0xf1234567, 0);
	struct sockaddr_in6 b = make_sin6(ll, 22, 0, 2);
	expect_fmt("[2001:db8::1]:443", "%pISpc", &a);
	expect_fmt("2001:db8::1", "%pISc", &a);
	expect_fmt("2001:0db8:0000:0000:0000:0000:0000:0001", "%pIS", &a);
	expect_fmt("[20010db8000000000000000000000001]:443", "%piSpc", &a);
	expect_fmt("[2001:db8::1]:443/19088743", "%pISpfc", &a);
	expect_fmt("[fe80::1]%2", "%pISsc", &b);
	expect_fmt("[fe80::1]:22/0%2", "%pIScpsf", &b);

	struct sockaddr_in other = sin;
	other.sin_family = 1;
	expect_fmt("(einval)", "%pISpc", &other);
	expect_fmt("(null)", "%pIS", nullptr);

	/* a wide field widens the numbers too, and never writes past the text's buffer */
	char buf[256];
	int n = snprintf(buf, sizeof(buf), "%60pISpfsc", &b);
	VEXPECT_EQ(n, (int)strlen(buf));
	VEXPECT_LT(n, 100);
	n = snprintf(buf, sizeof(buf), "%40pISp", &sin);
	VEXPECT_EQ(n, (int)strlen(buf));
	VEXPECT_LT(n, 64) << buf;
}

VTEST(pointer_formats, escapes_nested_and_numbers)
{
	const char text[] = "a\nb\\\x01\xe9";
	expect_fmt("a", "%pE", text);
	expect_fmt("a\\nb\\\\001\xe9", "%*pE", 6, text);
	expect_fmt("\\141\\n\\142\\\\\\001\\351", "%*pEa", 6, text);
	expect_fmt("\\x61\\x0a", "%*pEh", 2, text);
	expect_fmt("a\\nb\\\x01\xe9", "%*pEs", 6, text);
	expect_fmt("a\nb\\\\\x01\xe9", "%*pEc", 6, text);
	expect_fmt("a\\012b\\\\001\xe9", "%*pEop", 6, text);
	expect_fmt("||", "|%*pE|", 0, nullptr);

	u64 features = 0x123456789abcdefULL;
	expect_fmt("0x0123456789abcdef", "%pNF", &features);
	expect_fmt("(%pN?)", "%pN", &features);
	phys_addr_t pa = 0xfee00000;
	dma_addr_t da = 0x1234;
	expect_fmt("0x00000000fee00000 0x00000000fee00000 0x0000000000001234", "%pa %pap %pad", &pa, &pa, &da);
}

namespace {

void nested(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	struct va_format vaf = {fmt, &ap};
	snprintf(buf, size, "<%pV|%pV>", &vaf, &vaf);
	va_end(ap);
}

} // namespace

VTEST(pointer_formats, nested_format)
{
	char buf[64];
	nested(buf, sizeof(buf), "%d-%s", 42, "x");
	VEXPECT_STREQ("<42-x|42-x>", buf);
	nested(buf, 6, "%d-%s", 42, "x");
	VEXPECT_STREQ("<42-x", buf);
	expect_fmt("(null)", "%pV", nullptr);
}

VTEST(pointer_formats, file_and_device_names)
{
	struct dentry root = {}, a = {}, b = {}, c = {};
	auto name = [](struct dentry *d, struct dentry *parent, const char *s) {
		d->d_parent = parent;
		d->d_name.name = (const unsigned char *)s;
	};
	name(&root, &root, "/");
	name(&a, &root, "a");
	name(&b, &a, "bb");
	name(&c, &b, "ccc");
	expect_fmt("/", "%pd", &root);
	expect_fmt("/", "%pd3", &root);
	expect_fmt("a", "%pd", &a);
	expect_fmt("/a", "%pd2", &a);
	expect_fmt("a/bb", "%pd2", &b);
	expect_fmt("/a/bb", "%pd3", &b);
	expect_fmt("a/bb/ccc", "%pd3", &c);
	expect_fmt("/a/bb/ccc", "%pd4", &c);
	expect_fmt("a/b", "%.3pd3", &c);
	expect_fmt("    bb/ccc|", "%10pd2|", &c);
	expect_fmt("bb/ccc    |", "%-10pd2|", &c);
	expect_fmt("ccc", "%pd9", &c);
	/* a bad link on the way replaces the name */
	struct dentry broken = {};
	broken.d_parent = nullptr;
	broken.d_name.name = (const unsigned char *)"x";
	expect_fmt("x", "%pd", &broken);
	expect_fmt("(null)", "%pd2", &broken);

	struct file f = {};
	f.f_path.dentry = &b;
	expect_fmt("a/bb", "%pD2", &f);
	expect_fmt("(null)", "%pD", nullptr);

	struct gendisk sda = {"sda"}, nvme = {"nvme0n1"}, empty = {""};
	struct hd_struct whole = {0}, p1 = {1}, p2 = {2};
	struct block_device d0 = {&sda, &whole}, d1 = {&sda, &p1}, d2 = {&nvme, &p2}, d3 = {&empty, &p1};
	expect_fmt("sda", "%pg", &d0);
	expect_fmt("sda1", "%pg", &d1);
	expect_fmt("nvme0n1p2", "%pg", &d2);
	expect_fmt("1", "%pg", &d3);
	struct gendisk full;
	memset(full.disk_name, 'q', sizeof(full.disk_name));
	struct block_device d4 = {&full, &whole};
	expect_fmt("qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", "%pg", &d4);
}

VTEST(pointer_formats, flags_times_errors)
{
	gfp_t g = 0xcc0, g2 = 0x1000cc0, g3 = GFP_ATOMIC | __GFP_ZERO, g0 = 0;
	expect_fmt("GFP_KERNEL", "%pGg", &g);
	expect_fmt("GFP_KERNEL|0x1000000", "%pGg", &g2);
	expect_fmt("GFP_ATOMIC|__GFP_ZERO", "%pGg", &g3);
	expect_fmt("", "%pGg", &g0);
	unsigned long page = 0x1 | 0x8 | 0x80 | 0x5000000, vma = 0x3 | 0x800000000UL;
	expect_fmt("locked|waiters|dirty", "%pGp", &page);
	expect_fmt("read|write|0x800000000", "%pGv", &vma);
	expect_fmt("(%pG?)", "%pGx", &g);

	struct rtc_time tm = {6, 5, 4, 3, 1, 101};
	expect_fmt("2001-02-03T04:05:06", "%ptR", &tm);
	expect_fmt("0101-01-03T04:05:06", "%ptRr", &tm);
	expect_fmt("2001-02-03", "%ptRd", &tm);
	expect_fmt("04:05:06", "%ptRt", &tm);
	expect_fmt("0101-01-03", "%ptRdr", &tm);
	expect_fmt("(%ptR?)", "%pt", &tm);
	expect_fmt("(%ptR?)", "%ptx", nullptr);
	expect_fmt("(null)", "%ptR", nullptr);

	expect_fmt("-ENOMEM", "%pe", ERR_PTR(-12));
	expect_fmt("-1000", "%pe", ERR_PTR(-1000));
	expect_fmt("-EAGAIN -EDEADLK -EPROBE_DEFER -ERECALLCONFLICT", "%pe %pe %pe %pe", ERR_PTR(-11),
		   ERR_PTR(-35), ERR_PTR(-517), ERR_PTR(-530));
	expect_fmt("-41 -58 -520 -4095", "%pe %pe %pe %pe", ERR_PTR(-41), ERR_PTR(-58), ERR_PTR(-520),
		   ERR_PTR(-4095));
	expect_fmt("  -1000|-EIO   |", "%7pe|%-7pe|", ERR_PTR(-1000), ERR_PTR(-5));
	int object = 0;
	expect_hashed("(____ptrval____)", "%pe", "%px", &object);
	VEXPECT_STREQ("ENOMEM", errname(12));
	VEXPECT_STREQ("-EHWPOISON", errname(-133));
	VEXPECT_STREQ("ERESTARTSYS", errname(512));
	VEXPECT_EQ(nullptr, errname(0));
	VEXPECT_EQ(nullptr, errname(134));
	VEXPECT_EQ(nullptr, errname(531));
	VEXPECT_EQ(nullptr, errname(INT_MIN));
	VEXPECT_EQ(nullptr, errname(-519 - 1));
}

VTEST(pointer_formats, unsupported_and_restricted)
{
	int object = 0;
	expect_fmt("(%pOF?) (%pO?)", "%pOF %pOx", &object, nullptr);
	expect_fmt("(%pf?) (%pf?) (null)", "%pf %pfwP %pfw", &object, &object, nullptr);
	expect_hashed("(____ptrval____)", "%pC", "%px", &object);
	expect_fmt("(null)", "%pCn", nullptr);
	expect_hashed("(____ptrval____)", "%pP", "%px", &object);

	const int saved = kptr_restrict;
	kptr_restrict = 2;
	expect_fmt("0000000000000000", "%pK", &object);
	expect_fmt("   0|", "%4pK|", &object);
	kptr_restrict = 1;
	expect_fmt("0000000000000000", "%pK", &object);
	const int saved_count = preempt_count();
	preempt_count_set(saved_count + (1 << HARDIRQ_SHIFT));
	expect_fmt("        pK-error", "%pK", &object);
	expect_fmt("          pK-error|", "%18pK|", &object);
	preempt_count_set(saved_count + (1 << SOFTIRQ_SHIFT));
	expect_fmt("        pK-error", "%pK", &object);
	preempt_count_set(saved_count);
	kptr_restrict = saved;
	expect_hashed("(____ptrval____)", "%pK", "%px", &object);
}
