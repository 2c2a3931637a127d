/* Character-set registry, the default table, and UTF-8/16/32 conversion. */
#include <vtest.h>
#include <vemro/nls.h>
#include <vemro/errno.h>
#include <vemro/string.h>

namespace {

const u8 *bytes(const char *s)
{
	return (const u8 *)s;
}

/* A unit as stored in the given order, read back in host (little-endian) order. */
u16 stored(u16 v, enum utf16_endian e)
{
	return e == UTF16_BIG_ENDIAN ? (u16)((v >> 8) | (v << 8)) : v;
}

} // namespace

VTEST(utf8_decode, sequences_table)
{
	const struct {
		const char *in;
		int len;
		int ret;
		unicode_t cp;
	} cases[] = {
		{"a", 1, 1, 'a'},
		{"\x7f", 1, 1, 0x7f},
		{"\xc2\x80", 2, 2, 0x80},
		{"\xdf\xbf", 2, 2, 0x7ff},
		{"\xe2\x82\xac", 3, 3, 0x20ac},
		{"\xef\xbf\xbf", 3, 3, 0xffff},
		{"\xed\x9f\xbf", 3, 3, 0xd7ff},   /* just below the surrogates */
		{"\xee\x80\x80", 3, 3, 0xe000},   /* just above */
		{"\xf0\x90\x80\x80", 4, 4, 0x10000},
		{"\xf0\x9f\x98\x80", 4, 4, 0x1f600},
		{"\xf4\x8f\xbf\xbf", 4, 4, 0x10ffff},
		/* Overlong forms. */
		{"\xc0\x80", 2, -1, 0},
		{"\xc1\xbf", 2, -1, 0},
		{"\xe0\x9f\xbf", 3, -1, 0},
		{"\xf0\x8f\xbf\xbf", 4, -1, 0},
		/* Surrogates and values beyond the last plane. */
		{"\xed\xa0\x80", 3, -1, 0},
		{"\xed\xbf\xbf", 3, -1, 0},
		{"\xf4\x90\x80\x80", 4, -1, 0},
		{"\xf8\x88\x80\x80\x80", 5, -1, 0},
		{"\xfc\x84\x80\x80\x80\x80", 6, -1, 0},
		{"\xfe\x80\x80\x80\x80\x80\x80", 7, -1, 0},
		{"\xff", 1, -1, 0},
		/* A continuation byte where a first byte belongs, and bad continuations. */
		{"\x80", 1, -1, 0},
		{"\xbf", 1, -1, 0},
		{"\xc3\x28", 2, -1, 0},
		{"\xe2\x82\x28", 3, -1, 0},
		{"\xe2\xc2\xac", 3, -1, 0},
		/* Truncated: the count ends inside the sequence (the bytes after it are valid). */
		{"\xc3\xa9", 1, -1, 0},
		{"\xe2\x82\xac", 2, -1, 0},
		{"\xf0\x9f\x98\x80", 3, -1, 0},
		/* No bytes at all, or a negative count. */
		{"a", 0, -1, 0},
		{"a", -5, -1, 0},
		/* Bytes beyond the sequence are not looked at. */
		{"\xc3\xa9\xff", 3, 2, 0xe9},
	};
	for (const auto &c : cases) {
		unicode_t cp = 0xdeadbeef;
		int ret = utf8_to_utf32(bytes(c.in), c.len, &cp);
		VEXPECT_EQ(c.ret, ret) << "input " << c.in << " length " << c.len;
		if (c.ret > 0) {
			VEXPECT_EQ(c.cp, cp) << "input " << c.in;
		} else {
			VEXPECT_EQ(0xdeadbeefU, cp) << "a failure stores nothing: " << c.in;
		}
	}
}

VTEST(utf8_decode, empty_count_reads_nothing)
{
	/* A count of 0 must not touch the buffer at all, even a null one. */
	unicode_t cp = 7;
	VEXPECT_EQ(-1, utf8_to_utf32(nullptr, 0, &cp));
	VEXPECT_EQ(7U, cp);
}

VTEST(utf8_encode, code_points_and_room)
{
	const struct {
		unicode_t cp;
		int room;
		int ret;
		const char *out;
	} cases[] = {
		{0, 1, 1, "\0"},
		{'A', 1, 1, "A"},
		{0x80, 2, 2, "\xc2\x80"},
		{0x7ff, 2, 2, "\xdf\xbf"},
		{0x800, 3, 3, "\xe0\xa0\x80"},
		{0x20ac, 6, 3, "\xe2\x82\xac"},
		{0x1f600, 4, 4, "\xf0\x9f\x98\x80"},
		{0x10ffff, 4, 4, "\xf4\x8f\xbf\xbf"},
		/* Too little room. */
		{'A', 0, -1, ""},
		{0x80, 1, -1, ""},
		{0x20ac, 2, -1, ""},
		{0x1f600, 3, -1, ""},
		{0x1f600, -1, -1, ""},
		/* Never produced. */
		{0xd800, 6, -1, ""},
		{0xdfff, 6, -1, ""},
		{0x110000, 6, -1, ""},
		{0xffffffff, 6, -1, ""},
	};
	for (const auto &c : cases) {
		u8 buf[8];
		memset(buf, 0xee, sizeof(buf));
		int ret = utf32_to_utf8(c.cp, buf, c.room);
		VEXPECT_EQ(c.ret, ret) << "code point " << c.cp << " room " << c.room;
		if (ret > 0) {
			VEXPECT_EQ(0, memcmp(buf, c.out, ret)) << "code point " << c.cp;
		}
		/* Nothing beyond what was written, and nothing on failure. */
		int written = ret > 0 ? ret : 0;
		for (int i = written; i < 8; i++)
			VEXPECT_EQ(0xee, buf[i]) << "code point " << c.cp << " byte " << i;
	}
	VEXPECT_EQ(0, utf32_to_utf8(0x20ac, nullptr, 4));
	VEXPECT_EQ(0, utf32_to_utf8(0xd800, nullptr, 4));
}

VTEST(utf8s_to_utf16, strings_room_and_order)
{
	const enum utf16_endian orders[] = {UTF16_HOST_ENDIAN, UTF16_LITTLE_ENDIAN, UTF16_BIG_ENDIAN};
	const struct {
		const char *in;
		int len;
		int room;
		int ret;
		u16 out[6];
	} cases[] = {
		{"a\xf0\x9f\x98\x80", 5, 8, 3, {0x0061, 0xd83d, 0xde00}},
		/* A pair needs two units: with one left it stops. */
		{"a\xf0\x9f\x98\x80", 5, 2, 1, {0x0061}},
		{"a\xf0\x9f\x98\x80" "b", 6, 3, 3, {0x0061, 0xd83d, 0xde00}},
		{"\xf4\x8f\xbf\xbf", 4, 2, 2, {0xdbff, 0xdfff}},
		{"\xc3\xa9t\xc3\xa9", 5, 8, 3, {0x00e9, 0x0074, 0x00e9}},
		{"\xe2\x82\xac", 3, 1, 1, {0x20ac}},
		/* The count and a NUL both end the input. */
		{"abc", 2, 8, 2, {'a', 'b'}},
		{"ab\0c", 4, 8, 2, {'a', 'b'}},
		{"", 0, 8, 0, {}},
		{"abc", 3, 0, 0, {}},
		/* Invalid, overlong, surrogate and truncated sequences fail as a whole. */
		{"a\xc0\x80", 3, 8, -EINVAL, {}},
		{"a\xed\xa0\x80", 4, 8, -EINVAL, {}},
		{"a\xe2\x82", 3, 8, -EINVAL, {}},
		{"\x80", 1, 8, -EINVAL, {}},
		{"\xf4\x90\x80\x80", 4, 8, -EINVAL, {}},
		/* A sequence cut by the count fails although the bytes after it are valid. */
		{"\xe2\x82\xac", 2, 8, -EINVAL, {}},
	};
	for (auto e : orders) {
		for (const auto &c : cases) {
			u16 out[8];
			for (auto &u : out)
				u = 0xeeee;
			int ret = utf8s_to_utf16s(bytes(c.in), c.len, e, out, c.room);
			VEXPECT_EQ(c.ret, ret) << "input " << c.in << " room " << c.room << " order " << (int)e;
			for (int i = 0; i < ret; i++)
				VEXPECT_EQ(stored(c.out[i], e), out[i]) << "input " << c.in << " unit " << i;
			int limit = c.room > 0 ? c.room : 0;
			for (int i = limit; i < 8; i++)
				VEXPECT_EQ(0xeeee, out[i]) << "written past the room: " << c.in << " unit " << i;
		}
	}
}

VTEST(utf16s_to_utf8, strings_room_and_order)
{
	const enum utf16_endian orders[] = {UTF16_HOST_ENDIAN, UTF16_LITTLE_ENDIAN, UTF16_BIG_ENDIAN};
	const struct {
		u16 in[6];
		int len;
		int room;
		const char *out;
	} cases[] = {
		{{0x0061, 0xd83d, 0xde00}, 3, 16, "a\xf0\x9f\x98\x80"},
		/* An unpaired high surrogate is skipped, and so is a lone low one. */
		{{0xd83d, 0x0041}, 2, 16, "A"},
		{{0xde00, 0x0042}, 2, 16, "B"},
		{{0xd83d, 0xd83d, 0xde00}, 3, 16, "\xf0\x9f\x98\x80"},
		/* Two low surrogates are no pair. */
		{{0xdc00, 0xdc00, 0x0043}, 3, 16, "C"},
		/* A high surrogate at the end of the input stops the conversion. */
		{{0x0041, 0xd83d}, 2, 16, "A"},
		{{0x0041, 0xd83d, 0xde00}, 2, 16, "A"},
		/* A 0 unit ends it; so does the count. */
		{{0x0041, 0x0000, 0x0042}, 3, 16, "A"},
		{{0x0041, 0x0042, 0x0043}, 2, 16, "AB"},
		/* What does not fit is skipped, and what follows may still fit. */
		{{0x20ac, 0x0041}, 2, 2, "A"},
		{{0x0041, 0xd83d, 0xde00, 0x00e9}, 4, 3, "A\xc3\xa9"},
		{{0x00e9, 0x00e9}, 2, 3, "\xc3\xa9"},
		{{0x0041}, 1, 0, ""},
		{{0xffff, 0x0800}, 2, 16, "\xef\xbf\xbf\xe0\xa0\x80"},
	};
	for (auto e : orders) {
		for (const auto &c : cases) {
			u16 in[6];
			for (int i = 0; i < 6; i++)
				in[i] = stored(c.in[i], e);
			u8 out[20];
			memset(out, 0xee, sizeof(out));
			int ret = utf16s_to_utf8s(in, c.len, e, out, c.room);
			int want = (int)strlen(c.out);
			VEXPECT_EQ(want, ret) << "first unit " << c.in[0] << " room " << c.room << " order " << (int)e;
			if (ret == want) {
				VEXPECT_EQ(0, memcmp(out, c.out, want)) << "first unit " << c.in[0];
			}
			for (int i = c.room; i < 20; i++)
				VEXPECT_EQ(0xee, out[i]) << "written past the room, first unit " << c.in[0];
		}
	}
}

VTEST(utf16s_to_utf8, round_trip_of_every_plane_edge)
{
	/* UTF-8 to UTF-16 and back is the identity on valid text. */
	const char text[] = "x\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"
			    "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\xf0\x9f\x98\x80z";
	const int len = (int)sizeof(text) - 1;
	u16 units[64];
	u8 back[64];
	int n = utf8s_to_utf16s(bytes(text), len, UTF16_BIG_ENDIAN, units, 64);
	VASSERT_EQ(15, n);
	int m = utf16s_to_utf8s(units, n, UTF16_BIG_ENDIAN, back, 64);
	VASSERT_EQ(len, m);
	VEXPECT_EQ(0, memcmp(text, back, len));
}

VTEST(nls_default, table_operations)
{
	struct nls_table *t = load_nls_default();
	VASSERT_TRUE(t != nullptr);
	VEXPECT_STREQ("default", t->charset);
	VEXPECT_TRUE(t->alias == nullptr);

	unsigned char out[2] = {0xee, 0xee};
	const struct {
		u16 uni;
		int room;
		int ret;
	} to_bytes[] = {
		{0x0041, 1, 1}, {0x00ff, 1, 1}, {0x0001, 2, 1}, {0x0000, 1, -EINVAL},
		{0x0100, 1, -EINVAL}, {0x20ac, 1, -EINVAL}, {0xff41, 1, -EINVAL}, {0x0041, 0, -ENAMETOOLONG},
	};
	for (const auto &c : to_bytes) {
		out[0] = 0xee;
		VEXPECT_EQ(c.ret, t->uni2char(c.uni, out, c.room)) << "unit " << c.uni;
		VEXPECT_EQ(c.ret == 1 ? (unsigned char)c.uni : 0xee, out[0]) << "unit " << c.uni;
	}

	u16 uni = 0;
	const unsigned char e9 = 0xe9, nul = 0;
	VEXPECT_EQ(1, t->char2uni(&e9, 1, &uni));
	VEXPECT_EQ(0xe9, uni);
	VEXPECT_EQ(-EINVAL, t->char2uni(&nul, 1, &uni));
	/* No byte to convert: nothing is read. */
	VEXPECT_EQ(-EINVAL, t->char2uni(nullptr, 0, &uni));

	for (int c = 0; c < 256; c++) {
		int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
		int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
		VEXPECT_EQ(lower, t->charset2lower[c]) << "byte " << c;
		VEXPECT_EQ(upper, t->charset2upper[c]) << "byte " << c;
	}
	unload_nls(t);
}

VTEST(nls_registry, register_lookup_unregister)
{
	static const unsigned char ident[256] = {};
	static struct nls_table one = {"vtest-one", "vtest-alias", nullptr, nullptr, ident, ident, nullptr, nullptr};
	static struct nls_table two = {"vtest-two", nullptr, nullptr, nullptr, ident, ident, nullptr, nullptr};

	struct nls_table *def = load_nls("default");
	VEXPECT_TRUE(def == load_nls_default());
	VEXPECT_TRUE(load_nls("vtest-one") == nullptr);
	VEXPECT_TRUE(load_nls("Default") == nullptr) << "names compare exactly";

	VASSERT_EQ(0, __register_nls(&one, nullptr));
	VEXPECT_EQ(-EBUSY, __register_nls(&one, nullptr));
	VASSERT_EQ(0, __register_nls(&two, nullptr));
	/* one is no longer at the front, two is: both forms of "linked" refuse. */
	VEXPECT_EQ(-EBUSY, __register_nls(&one, nullptr));
	VEXPECT_EQ(-EBUSY, __register_nls(&two, nullptr));

	VEXPECT_TRUE(load_nls("vtest-one") == &one);
	VEXPECT_TRUE(load_nls("vtest-alias") == &one);
	VEXPECT_TRUE(load_nls("vtest-two") == &two);
	VEXPECT_TRUE(load_nls("default") == def);
	VEXPECT_TRUE(load_nls("vtest") == nullptr);
	/* Without a "utf8" table the default one stands in. */
	VEXPECT_TRUE(load_nls_default() == def);

	/* The built-in table is the list's tail: linked although its next is null. */
	VEXPECT_EQ(-EBUSY, __register_nls(def, nullptr));
	/* A table whose next is set counts as linked, wherever it points. */
	static struct nls_table stray = {"vtest-stray", nullptr, nullptr, nullptr, ident, ident, nullptr, &two};
	VEXPECT_EQ(-EBUSY, __register_nls(&stray, nullptr));
	VEXPECT_TRUE(load_nls("vtest-stray") == nullptr);

	VEXPECT_EQ(0, unregister_nls(&one));
	VEXPECT_TRUE(one.next == nullptr);
	VEXPECT_EQ(-EINVAL, unregister_nls(&one));
	VEXPECT_TRUE(load_nls("vtest-alias") == nullptr);
	VEXPECT_TRUE(load_nls("vtest-two") == &two);
	VEXPECT_TRUE(load_nls("default") == def);
	VEXPECT_EQ(0, unregister_nls(&two));
	VEXPECT_TRUE(load_nls("vtest-two") == nullptr);

	/* Unlinked again, a table can be registered again. */
	VEXPECT_EQ(0, __register_nls(&one, nullptr));
	VEXPECT_EQ(0, unregister_nls(&one));
	VEXPECT_TRUE(load_nls("default") == def);
}
