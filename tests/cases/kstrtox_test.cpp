/* The strict and lenient number parsers at their edges. */
#include <vtest.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>

namespace {

constexpr unsigned long long SENTINEL = 0x5a5a5a5a5a5a5a5aULL;

struct ull_case {
	const char *s;
	unsigned int base;
	int ret;
	unsigned long long val;
};

const ull_case ull_cases[] = {
	{"42", 10, 0, 42},
	{"42\n", 10, 0, 42},
	{"+42", 10, 0, 42},
	{"0", 10, 0, 0},
	{"00000000000000000000000000042", 10, 0, 42},
	{"42\n\n", 10, -EINVAL, 0},
	{" 42", 10, -EINVAL, 0},
	{"42 ", 10, -EINVAL, 0},
	{"4 2", 10, -EINVAL, 0},
	{"", 10, -EINVAL, 0},
	{"\n", 10, -EINVAL, 0},
	{"+", 10, -EINVAL, 0},
	{"++42", 10, -EINVAL, 0},
	{"-1", 10, -EINVAL, 0},
	{"-0", 10, -EINVAL, 0},
	{"ff", 10, -EINVAL, 0},
	{"18446744073709551615", 10, 0, ULLONG_MAX},
	{"18446744073709551615\n", 10, 0, ULLONG_MAX},
	{"18446744073709551616", 10, -ERANGE, 0},
	{"18446744073709551620", 10, -ERANGE, 0},
	{"99999999999999999999", 10, -ERANGE, 0},
	/* Overflow is reported before the trailing text is looked at. */
	{"99999999999999999999x", 10, -ERANGE, 0},
	{"0x1f", 0, 0, 31},
	{"0X1F", 0, 0, 31},
	{"010", 0, 0, 8},
	{"08", 0, -EINVAL, 0},
	{"0", 0, 0, 0},
	{"0x", 0, -EINVAL, 0},
	{"0xg", 0, -EINVAL, 0},
	{"0xffffffffffffffff", 0, 0, ULLONG_MAX},
	{"0x10000000000000000", 0, -ERANGE, 0},
	{"01777777777777777777777", 0, 0, ULLONG_MAX},
	{"02000000000000000000000", 0, -ERANGE, 0},
	{"1777777777777777777777", 8, 0, ULLONG_MAX},
	{"1f", 16, 0, 31},
	{"0x1f", 16, 0, 31},
	{"0x", 16, -EINVAL, 0},
	{"0x0x1", 16, -EINVAL, 0},
	{"ffffffffffffffff", 16, 0, ULLONG_MAX},
	{"10000000000000000", 16, -ERANGE, 0},
	{"0x1f", 10, -EINVAL, 0},
	{"777", 8, 0, 511},
	{"8", 8, -EINVAL, 0},
	{"0x7", 8, -EINVAL, 0},
};

struct ll_case {
	const char *s;
	unsigned int base;
	int ret;
	long long val;
};

const ll_case ll_cases[] = {
	{"9223372036854775807", 10, 0, LLONG_MAX},
	{"+9223372036854775807", 10, 0, LLONG_MAX},
	{"9223372036854775808", 10, -ERANGE, 0},
	{"-9223372036854775808", 10, 0, LLONG_MIN},
	{"-9223372036854775809", 10, -ERANGE, 0},
	{"-18446744073709551615", 10, -ERANGE, 0},
	{"-18446744073709551616", 10, -ERANGE, 0},
	{"-0", 10, 0, 0},
	{"-5\n", 10, 0, -5},
	{"-", 10, -EINVAL, 0},
	{"--1", 10, -EINVAL, 0},
	{"-+1", 10, -EINVAL, 0},
	{"+-1", 10, -EINVAL, 0},
	{" -1", 10, -EINVAL, 0},
	{"-0x10", 0, 0, -16},
	{"-010", 0, 0, -8},
	{"0x8000000000000000", 0, -ERANGE, 0},
	{"-0x8000000000000000", 0, 0, LLONG_MIN},
};

/* The narrow parsers through one signature: value widened for comparison. */
struct narrow_case {
	const char *name;
	int (*parse)(const char *s, long long *v);
	const char *s;
	int ret;
	long long val;
};

template <typename T, int (*fn)(const char *, unsigned int, T *)>
int widen(const char *s, long long *v)
{
	T t = (T)0x5a;
	int ret = fn(s, 0, &t);
	*v = (long long)t;
	return ret;
}

#define N(fn, T) #fn, widen<T, fn>
const narrow_case narrow_cases[] = {
	{N(kstrtou8, u8), "255", 0, 255},
	{N(kstrtou8, u8), "0xff", 0, 255},
	{N(kstrtou8, u8), "256", -ERANGE, 0x5a},
	{N(kstrtou8, u8), "-1", -EINVAL, 0x5a},
	{N(kstrtos8, s8), "127", 0, 127},
	{N(kstrtos8, s8), "128", -ERANGE, 0x5a},
	{N(kstrtos8, s8), "-128", 0, -128},
	{N(kstrtos8, s8), "-129", -ERANGE, 0x5a},
	{N(kstrtou16, u16), "65535", 0, 65535},
	{N(kstrtou16, u16), "65536", -ERANGE, 0x5a},
	{N(kstrtos16, s16), "32767", 0, 32767},
	{N(kstrtos16, s16), "32768", -ERANGE, 0x5a},
	{N(kstrtos16, s16), "-32768", 0, -32768},
	{N(kstrtos16, s16), "-32769", -ERANGE, 0x5a},
	{N(kstrtouint, unsigned int), "4294967295", 0, 4294967295LL},
	{N(kstrtouint, unsigned int), "4294967296", -ERANGE, 0x5a},
	{N(kstrtouint, unsigned int), "+7\n", 0, 7},
	{N(kstrtoint, int), "2147483647", 0, 2147483647LL},
	{N(kstrtoint, int), "2147483648", -ERANGE, 0x5a},
	{N(kstrtoint, int), "-2147483648", 0, -2147483648LL},
	{N(kstrtoint, int), "-2147483649", -ERANGE, 0x5a},
	/* A value that only fits once truncated is still out of range. */
	{N(kstrtoint, int), "4294967295", -ERANGE, 0x5a},
	{N(_kstrtoul, unsigned long), "18446744073709551615", 0, -1LL},
	{N(_kstrtol, long), "-9223372036854775808", 0, LLONG_MIN},
	{N(_kstrtol, long), "9223372036854775808", -ERANGE, 0x5a},
};
#undef N

} // namespace

VTEST(kstrtox_strict, unsigned_64)
{
	for (const auto &c : ull_cases) {
		unsigned long long v = SENTINEL;
		VEXPECT_EQ(c.ret, kstrtoull(c.s, c.base, &v)) << "\"" << c.s << "\" base " << c.base;
		/* The result is stored only on success. */
		VEXPECT_EQ(c.ret ? SENTINEL : c.val, v) << "\"" << c.s << "\" base " << c.base;
	}
}

VTEST(kstrtox_strict, signed_64)
{
	for (const auto &c : ll_cases) {
		long long v = (long long)SENTINEL;
		VEXPECT_EQ(c.ret, kstrtoll(c.s, c.base, &v)) << "\"" << c.s << "\" base " << c.base;
		VEXPECT_EQ(c.ret ? (long long)SENTINEL : c.val, v) << "\"" << c.s << "\"";
	}
	/* The unsigned table holds for the signed parser wherever the value fits. */
	for (const auto &c : ull_cases) {
		if (c.ret || c.val > (unsigned long long)LLONG_MAX)
			continue;
		long long v;
		VEXPECT_EQ(0, kstrtoll(c.s, c.base, &v)) << "\"" << c.s << "\"";
		VEXPECT_EQ((long long)c.val, v) << "\"" << c.s << "\"";
	}
}

VTEST(kstrtox_strict, narrow_types_at_their_limits)
{
	for (const auto &c : narrow_cases) {
		long long v;
		VEXPECT_EQ(c.ret, c.parse(c.s, &v)) << c.name << " \"" << c.s << "\"";
		VEXPECT_EQ(c.val, v) << c.name << " \"" << c.s << "\"";
	}
}

VTEST(kstrtox_strict, boolean_words)
{
	static const struct {
		const char *s;
		int ret;
		bool val;
	} cases[] = {
		{"y", 0, true},   {"Y", 0, true},      {"1", 0, true},     {"yes please", 0, true},
		{"1\n", 0, true}, {"n", 0, false},     {"N", 0, false},    {"0", 0, false},
		{"no", 0, false}, {"nonsense", 0, false}, {"on", 0, true}, {"ON", 0, true},
		{"oN", 0, true},  {"off", 0, false},   {"Of", 0, false},   {"o", -EINVAL, false},
		{"ox", -EINVAL, false}, {"", -EINVAL, false}, {"x", -EINVAL, false},
		{" y", -EINVAL, false}, {"true", -EINVAL, false},
	};
	for (const auto &c : cases) {
		bool v = !c.val;
		VEXPECT_EQ(c.ret, kstrtobool(c.s, &v)) << "\"" << c.s << "\"";
		/* Untouched on failure. */
		VEXPECT_EQ(c.ret ? !c.val : c.val, v) << "\"" << c.s << "\"";
	}
	bool v = true;
	VEXPECT_EQ(-EINVAL, kstrtobool(nullptr, &v));
	VEXPECT_TRUE(v);
}

VTEST(kstrtox_lenient, unsigned_value_and_end)
{
	static const struct {
		const char *s;
		unsigned int base;
		unsigned long long val;
		int end;
	} cases[] = {
		{"12abc", 10, 12, 2},
		{"12abc", 16, 0x12abc, 5},
		{"abc", 10, 0, 0},
		{" 5", 10, 0, 0},
		{"+5", 10, 0, 0},
		{"-5", 10, 0, 0},
		/* "0x" without a hex digit is octal 0 followed by "x". */
		{"0x", 0, 0, 1},
		{"0xg", 0, 0, 1},
		{"0x1fz", 0, 31, 4},
		{"017", 0, 15, 3},
		{"09", 0, 0, 1},
		{"0", 0, 0, 1},
		/* Base 16 skips "0x" even with no digit after it. */
		{"0x", 16, 0, 2},
		{"0xg", 16, 0, 2},
		{"0X10", 16, 16, 4},
		{"18446744073709551615", 10, ULLONG_MAX, 20},
		/* Overflow wraps silently. */
		{"18446744073709551616", 10, 0, 20},
		{"18446744073709551617", 10, 1, 20},
		{"", 10, 0, 0},
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		VEXPECT_EQ(c.val, simple_strtoull(c.s, &end, c.base)) << "\"" << c.s << "\" base " << c.base;
		VEXPECT_EQ(c.end, end - c.s) << "\"" << c.s << "\" base " << c.base;
		VEXPECT_EQ((unsigned long)c.val, simple_strtoul(c.s, nullptr, c.base)) << "\"" << c.s << "\"";
	}
}

VTEST(kstrtox_lenient, signed_value_and_end)
{
	static const struct {
		const char *s;
		unsigned int base;
		long long val;
		int end;
	} cases[] = {
		{"-5", 10, -5, 2},
		{"-5x", 10, -5, 2},
		{"5", 10, 5, 1},
		{"-", 10, 0, 1},
		{"--5", 10, 0, 1},
		{"+5", 10, 0, 0},
		{"-0x10", 0, -16, 5},
		{"-ff", 16, -255, 3},
		{"-9223372036854775808", 10, LLONG_MIN, 20},
		{"9223372036854775808", 10, LLONG_MIN, 19},
		{"-18446744073709551615", 10, 1, 21},
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		VEXPECT_EQ(c.val, simple_strtoll(c.s, &end, c.base)) << "\"" << c.s << "\"";
		VEXPECT_EQ(c.end, end - c.s) << "\"" << c.s << "\"";
		VEXPECT_EQ((long)c.val, simple_strtol(c.s, &end, c.base)) << "\"" << c.s << "\"";
	}
}

VTEST(kstrtox_lenient, digit_parser_reports_overflow)
{
	unsigned long long v;
	/* The largest 16-digit hex value fits; one more digit does not. */
	VEXPECT_EQ(16u, _parse_integer("ffffffffffffffffz", 16, &v));
	VEXPECT_EQ(ULLONG_MAX, v);
	VEXPECT_EQ(17u | KSTRTOX_OVERFLOW, _parse_integer("10000000000000000", 16, &v));
	VEXPECT_EQ(0ULL, v);
	VEXPECT_EQ(20u, _parse_integer("18446744073709551615", 10, &v));
	VEXPECT_EQ(20u | KSTRTOX_OVERFLOW, _parse_integer("18446744073709551616", 10, &v));
	/* Digits at or above the base stop the parse; letters count in either case. */
	VEXPECT_EQ(2u, _parse_integer("7789", 8, &v));
	VEXPECT_EQ(3u, _parse_integer("aBcG", 16, &v));
	VEXPECT_EQ(0xabcULL, v);
	VEXPECT_EQ(2u, _parse_integer_limit("12345", 10, &v, 2));
	VEXPECT_EQ(12ULL, v);

	unsigned int base = 0;
	const char *s = "0x1f";
	VEXPECT_EQ(s + 2, _parse_integer_fixup_radix(s, &base));
	VEXPECT_EQ(16u, base);
	base = 0;
	const char *zero = "0x";
	VEXPECT_EQ(zero, _parse_integer_fixup_radix(zero, &base));
	VEXPECT_EQ(8u, base);
	base = 0;
	_parse_integer_fixup_radix("9", &base);
	VEXPECT_EQ(10u, base);
}
