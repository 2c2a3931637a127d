/* Option-table matching and the substring helpers. */
#include <vtest.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/parser.h>
#include <vemro/slab.h>
#include <vemro/string.h>

namespace {

enum {
	Opt_uid,
	Opt_gid,
	Opt_mode,
	Opt_mask,
	Opt_tag,
	Opt_name,
	Opt_pct,
	Opt_three,
	Opt_four,
	Opt_ro,
	Opt_err,
};

const match_table_t tokens = {
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%d"},
	{Opt_mode, "mode=%o"},
	{Opt_mask, "mask=%x"},
	{Opt_tag, "tag=%3s"},
	{Opt_name, "name=%s"},
	{Opt_pct, "pct=%d%%"},
	{Opt_three, "r=%u:%u:%u"},
	{Opt_four, "q=%u:%u:%u:%u"},
	{Opt_ro, "ro"},
	{Opt_err, nullptr},
};

substring_t whole(char *s)
{
	return {s, s + strlen(s)};
}

} // namespace

VTEST(option_match, match_token_table)
{
	static const struct {
		const char *s;
		int token;
		const char *args[MAX_OPT_ARGS];
	} cases[] = {
		{"uid=1000", Opt_uid, {"1000"}},
		{"uid=0x10", Opt_uid, {"0x10"}},
		{"uid=1000x", Opt_err, {}},
		{"uid=", Opt_err, {}},
		{"uid=-1", Opt_err, {}},
		{"uid", Opt_err, {}},
		{"gid=-5", Opt_gid, {"-5"}},
		/* A sign or a base prefix alone has no digit. */
		{"gid=-", Opt_err, {}},
		{"mode=0755", Opt_mode, {"0755"}},
		{"mode=8", Opt_err, {}},
		{"mask=ff", Opt_mask, {"ff"}},
		{"mask=0xff", Opt_mask, {"0xff"}},
		{"mask=0x", Opt_err, {}},
		{"tag=ab", Opt_tag, {"ab"}},
		{"tag=abc", Opt_tag, {"abc"}},
		{"tag=abcd", Opt_err, {}},
		{"name=a b", Opt_name, {"a b"}},
		{"name=", Opt_err, {}},
		{"pct=50%", Opt_pct, {"50"}},
		{"pct=50", Opt_err, {}},
		{"r=1:2:3", Opt_three, {"1", "2", "3"}},
		{"r=1:2", Opt_err, {}},
		/* At most three conversions in one pattern. */
		{"q=1:2:3:4", Opt_err, {}},
		{"ro", Opt_ro, {}},
		{"rox", Opt_err, {}},
		{"", Opt_err, {}},
	};
	for (const auto &c : cases) {
		char buf[32];
		substring_t args[MAX_OPT_ARGS] = {};
		strcpy(buf, c.s);
		VEXPECT_EQ(c.token, match_token(buf, tokens, args)) << "\"" << c.s << "\"";
		if (c.token == Opt_err)
			continue;
		for (int i = 0; i < MAX_OPT_ARGS && c.args[i]; i++) {
			char got[32];
			match_strlcpy(got, &args[i], sizeof(got));
			VEXPECT_STREQ(c.args[i], got) << "\"" << c.s << "\" argument " << i;
		}
	}
}

VTEST(option_match, match_numbers)
{
	static const struct {
		int (*fn)(substring_t *, int *);
		const char *fn_name;
		const char *s;
		int ret;
		int val;
	} cases[] = {
		{match_int, "int", "42", 0, 42},
		{match_int, "int", "-42", 0, -42},
		{match_int, "int", "0x10", 0, 16},
		{match_int, "int", "010", 0, 8},
		{match_int, "int", "12abc", 0, 12},
		{match_int, "int", "2147483647", 0, INT_MAX},
		{match_int, "int", "-2147483648", 0, INT_MIN},
		{match_int, "int", "2147483648", -ERANGE, 0},
		{match_int, "int", "-2147483649", -ERANGE, 0},
		/* Wraps to 1 in 64 bits: still out of range. */
		{match_int, "int", "18446744073709551617", -ERANGE, 0},
		{match_int, "int", "-18446744073709551617", -ERANGE, 0},
		{match_int, "int", "abc", -EINVAL, 0},
		{match_int, "int", "-", -EINVAL, 0},
		{match_int, "int", "", -EINVAL, 0},
		{match_int, "int", " 1", -EINVAL, 0},
		{match_octal, "octal", "777", 0, 511},
		{match_octal, "octal", "8", -EINVAL, 0},
		{match_octal, "octal", "-17", 0, -15},
		{match_octal, "octal", "40000000000", -ERANGE, 0},
		{match_hex, "hex", "ff", 0, 255},
		{match_hex, "hex", "0xFF", 0, 255},
		{match_hex, "hex", "-1f", 0, -31},
		{match_hex, "hex", "7fffffff", 0, INT_MAX},
		{match_hex, "hex", "ffffffff", -ERANGE, 0},
		{match_hex, "hex", "10000000000000001", -ERANGE, 0},
		{match_hex, "hex", "0x", -EINVAL, 0},
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.s);
		substring_t sub = whole(buf);
		int v = 0x5a5a;
		int ret = c.fn(&sub, &v);
		/* Before the allocator exists the copy cannot be made. */
		if (!slab_is_available()) {
			VEXPECT_EQ(-ENOMEM, ret) << c.fn_name << " \"" << c.s << "\"";
			continue;
		}
		VEXPECT_EQ(c.ret, ret) << c.fn_name << " \"" << c.s << "\"";
		VEXPECT_EQ(c.ret ? 0x5a5a : c.val, v) << c.fn_name << " \"" << c.s << "\"";
	}
}

VTEST(option_match, match_reads_only_the_substring)
{
	char buf[] = "1234";
	substring_t sub = {buf, buf + 2};
	int v;
	u64 u;
	if (!slab_is_available()) {
		VEXPECT_EQ(-ENOMEM, match_int(&sub, &v));
		VEXPECT_EQ(-ENOMEM, match_u64(&sub, &u));
		VEXPECT_TRUE(match_strdup(&sub) == nullptr);
		return;
	}
	VEXPECT_EQ(0, match_int(&sub, &v));
	VEXPECT_EQ(12, v);
	VEXPECT_EQ(0, match_u64(&sub, &u));
	VEXPECT_EQ(12ULL, u);
	char *copy = match_strdup(&sub);
	VASSERT_TRUE(copy != nullptr);
	VEXPECT_STREQ("12", copy);
	kfree(copy);
}

VTEST(option_match, match_u64_is_strict)
{
	if (!slab_is_available())
		return;
	static const struct {
		const char *s;
		int ret;
		u64 val;
	} cases[] = {
		{"18446744073709551615", 0, ULLONG_MAX},
		{"0x10", 0, 16},
		{"18446744073709551616", -ERANGE, 0},
		{"12abc", -EINVAL, 0},
		{"-1", -EINVAL, 0},
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.s);
		substring_t sub = whole(buf);
		u64 v = 7;
		VEXPECT_EQ(c.ret, match_u64(&sub, &v)) << "\"" << c.s << "\"";
		VEXPECT_EQ(c.ret ? 7 : c.val, v) << "\"" << c.s << "\"";
	}
}

VTEST(option_match, match_strlcpy_truncates)
{
	char buf[] = "abcdef";
	substring_t sub = whole(buf);
	char out[8];

	VEXPECT_EQ(6u, match_strlcpy(out, &sub, 4));
	VEXPECT_STREQ("abc", out);
	VEXPECT_EQ(6u, match_strlcpy(out, &sub, sizeof(out)));
	VEXPECT_STREQ("abcdef", out);
	out[0] = '#';
	VEXPECT_EQ(6u, match_strlcpy(out, &sub, 0));
	VEXPECT_EQ('#', out[0]);
	VEXPECT_EQ(6u, match_strlcpy(out, &sub, 6));
	VEXPECT_STREQ("abcde", out);
}

VTEST(option_match, match_wildcard_patterns)
{
	static const struct {
		const char *pattern;
		const char *s;
		bool match;
	} cases[] = {
		{"a*c", "abbc", true},    {"a?c", "ac", false},    {"a?c", "abc", true},
		{"*", "", true},          {"", "", true},          {"", "a", false},
		{"a*", "a", true},        {"*a", "ba", true},      {"*ab", "aab", true},
		{"a*b*c", "axbyc", true}, {"a*b*c", "axbyd", false}, {"?", "", false},
		{"abc", "ab", false},     {"ab", "abc", false},    {"a*c*", "abcd", true},
		{"*.ko", "mod.ko", true}, {"*.ko", "mod.kox", false}, {"a*", "b", false},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.match, match_wildcard(c.pattern, c.s)) << c.pattern << " / " << c.s;
}
