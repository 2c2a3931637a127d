/* Command-line helpers: numbers, number lists, sizes and word splitting. */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>
#include <vemro/string.h>

VTEST(cmdline_helpers, get_option_results)
{
	static const struct {
		const char *s;
		int ret;
		int val;
		int rest; /* offset of the cursor afterwards */
	} cases[] = {
		{"", 0, -1, 0},
		{"abc", 0, 0, 0},
		{"5", 1, 5, 1},
		{"5 x", 1, 5, 1},
		{"5,6", 2, 5, 2},
		{"5-7", 3, 5, 1},
		{"0x10,", 2, 16, 5},
		{"010", 1, 8, 3},
		{"-3", 1, -3, 2},
		{"-3,", 2, -3, 3},
		/* A sign with no digit is no number. */
		{"-", 0, 0, 1},
		{"-x", 0, 0, 1},
	};
	for (const auto &c : cases) {
		char buf[16];
		strcpy(buf, c.s);
		char *cur = buf;
		int v = -1;
		VEXPECT_EQ(c.ret, get_option(&cur, &v)) << "\"" << c.s << "\"";
		VEXPECT_EQ(c.val, v) << "\"" << c.s << "\"";
		VEXPECT_EQ(c.rest, cur - buf) << "\"" << c.s << "\"";
	}
	char *none = nullptr;
	VEXPECT_EQ(0, get_option(&none, nullptr));
	char five[] = "5";
	char *cur = five;
	VEXPECT_EQ(1, get_option(&cur, nullptr));
}

VTEST(cmdline_helpers, get_options_lists_and_ranges)
{
	static const struct {
		const char *s;
		int nints;
		int count;
		int vals[8];
		int rest;
	} cases[] = {
		{"1,3-6,9", 10, 6, {1, 3, 4, 5, 6, 9}, 7},
		{"1-3", 3, 2, {1, 2}, 2},
		{"1-3", 4, 3, {1, 2, 3}, 3},
		{"3-3", 4, 1, {3}, 3},
		{"7", 4, 1, {7}, 1},
		{"", 4, 0, {}, 0},
		{"x", 4, 0, {}, 0},
		{"1,2,3,4", 3, 2, {1, 2}, 4},
		{"1,2 rest", 8, 2, {1, 2}, 3},
		{"1,,2", 8, 1, {1}, 2},
		/* A descending range ends the list without its start. */
		{"5-3", 4, 0, {}, 2},
		{"1,5-3,7", 8, 1, {1}, 4},
		{"-2-1", 8, 4, {-2, -1, 0, 1}, 4},
		{"1", 1, 0, {}, 0},
	};
	for (const auto &c : cases) {
		int ints[9];
		for (int &i : ints)
			i = 0x5a5a;
		const char *end = get_options(c.s, c.nints, ints);
		VEXPECT_EQ(c.count, ints[0]) << "\"" << c.s << "\" nints " << c.nints;
		for (int i = 0; i < c.count; i++)
			VEXPECT_EQ(c.vals[i], ints[1 + i]) << "\"" << c.s << "\" value " << i;
		for (int i = c.nints; i < 9; i++)
			VEXPECT_EQ(0x5a5a, ints[i]) << "\"" << c.s << "\" wrote element " << i;
		VEXPECT_EQ(c.rest, end - c.s) << "\"" << c.s << "\"";
	}
}

VTEST(cmdline_helpers, get_options_count_stays_within_the_array)
{
	/* A range larger than the array fills it and counts only what was stored. */
	int ints[5];
	ints[4] = 0x5a5a;
	get_options("1-1000000", 4, ints);
	VEXPECT_EQ(3, ints[0]);
	VEXPECT_EQ(1, ints[1]);
	VEXPECT_EQ(3, ints[3]);
	VEXPECT_EQ(0x5a5a, ints[4]);

	/* The whole int range as bounds: no arithmetic overflow. */
	int wide[4];
	get_options("-2147483648-2147483647", 4, wide);
	VEXPECT_EQ(3, wide[0]);
	VEXPECT_EQ(INT_MIN + 2, wide[3]);
}

VTEST(cmdline_helpers, memparse_suffixes)
{
	static const struct {
		const char *s;
		unsigned long long val;
		int end;
	} cases[] = {
		{"16M", 16ULL << 20, 3},
		{"16m", 16ULL << 20, 3},
		{"1x", 1, 1},
		{"4", 4, 1},
		{"1k", 1024, 2},
		{"1K", 1024, 2},
		{"2G", 2ULL << 30, 2},
		{"3t", 3ULL << 40, 2},
		{"5P", 5ULL << 50, 2},
		{"7e", 7ULL << 60, 2},
		{"0x10K", 16ULL << 10, 5},
		{"010k", 8ULL << 10, 4},
		{"4K5", 4096, 2},
		{"4KB", 4096, 2},
		{"", 0, 0},
		/* No overflow check: the bits shift out. */
		{"16E", 0, 3},
	};
	for (const auto &c : cases) {
		char *end;
		VEXPECT_EQ(c.val, memparse(c.s, &end)) << "\"" << c.s << "\"";
		VEXPECT_EQ(c.end, end - c.s) << "\"" << c.s << "\"";
	}
	VEXPECT_EQ(2ULL << 20, memparse("2M", nullptr));
}

namespace {

/* Splits text with next_arg and joins the words as "param[=value]|..." ("<null>" marks no value). */
void split_words(const char *text, char *out, size_t outlen)
{
	char buf[128];
	strcpy(buf, text);
	out[0] = '\0';
	for (char *args = buf; *args;) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		strlcat(out, param, outlen);
		if (val) {
			strlcat(out, "=", outlen);
			strlcat(out, val, outlen);
		} else {
			strlcat(out, "<null>", outlen);
		}
		strlcat(out, "|", outlen);
	}
}

} // namespace

VTEST(cmdline_helpers, next_arg_words_and_quotes)
{
	static const struct {
		const char *text;
		const char *words;
	} cases[] = {
		{"foo=\"a b\" bar", "foo=a b|bar<null>|"},
		{"\"foo=a b\" x", "foo=a b|x<null>|"},
		{"a=b=c", "a=b=c|"},
		{"a= b", "a=|b<null>|"},
		{"a   b", "a<null>|b<null>|"},
		{"a\tb\nc\xa0" "d", "a<null>|b<null>|c<null>|d<null>|"},
		/* An "=" at the start does not split. */
		{"=x y", "=x<null>|y<null>|"},
		{"\"a\"", "a<null>|"},
		{"p=\"x\"", "p=x|"},
		{"p=\"x\"y", "p=x\"y|"},
		{"\"unterminated word", "unterminated word<null>|"},
		{"x=\"", "x=|"},
		{"\"", "<null>|"},
		{"--", "--<null>|"},
		{"-- rest", "--<null>|rest<null>|"},
		{"a=\"\" b", "a=|b<null>|"},
	};
	for (const auto &c : cases) {
		char out[256];
		split_words(c.text, out, sizeof(out));
		VEXPECT_STREQ(c.words, out) << "text: " << c.text;
	}

	/* The returned position skips the blanks after the word. */
	char buf[] = "one   two";
	char *param, *val;
	char *next = next_arg(buf, &param, &val);
	VEXPECT_EQ(buf + 6, next);
	VEXPECT_STREQ("one", param);
	VEXPECT_TRUE(val == nullptr);
}

VTEST(cmdline_helpers, parse_option_str_exact_items)
{
	static const struct {
		const char *list;
		const char *option;
		bool found;
	} cases[] = {
		{"a,b,c", "b", true},  {"a,b,c", "c", true},   {"a,b,c", "a", true},
		{"a,bc", "b", false},  {"abc", "ab", false},   {"opt=1", "opt", false},
		{"x,", "x", true},     {"", "x", false},       {"xy,x", "x", true},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.found, parse_option_str(c.list, c.option)) << c.list << " / " << c.option;
}
