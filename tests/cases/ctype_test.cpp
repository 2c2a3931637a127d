/* Latin-1 character classes, case conversion and hex digits. */
#include <vtest.h>
#include <vemro/ctype.h>
#include <vemro/errno.h>
#include <vemro/string.h>

namespace {

/* The class of one code, derived range by range from the class definitions. */
unsigned char expected_class(unsigned c)
{
	auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
	unsigned char k = 0;

	if (in(0, 8) || in(14, 31) || c == 127)
		k |= _CT_C;
	if (in(9, 13))
		k |= _CT_C | _CT_S;
	if (c == 32 || c == 0xA0)
		k |= _CT_S | _CT_SP;
	if (in(33, 47) || in(58, 64) || in(91, 96) || in(123, 126) || in(0xA1, 0xBF) ||
	    c == 0xD7 || c == 0xF7)
		k |= _CT_P;
	if (in('0', '9'))
		k |= _CT_D;
	if (in('A', 'F') || in('a', 'f'))
		k |= _CT_X;
	if (in('A', 'Z') || (in(0xC0, 0xDE) && c != 0xD7))
		k |= _CT_U;
	if (in('a', 'z') || (in(0xDF, 0xFF) && c != 0xF7))
		k |= _CT_L;
	return k;
}

} // namespace

VTEST(ctype_classes, table_matches_every_range)
{
	for (unsigned c = 0; c < 256; c++)
		VEXPECT_EQ(expected_class(c), _ctype[c]) << "code " << c;
}

VTEST(ctype_classes, tests_take_signed_chars)
{
	/* A plain char holding a Latin-1 code is negative; the tests must not index below the table. */
	char nbsp = (char)0xA0, a_grave = (char)0xE0, times = (char)0xD7;
	VEXPECT_TRUE(isspace(nbsp));
	VEXPECT_TRUE(isprint(nbsp));
	VEXPECT_FALSE(isgraph(nbsp));
	VEXPECT_TRUE(islower(a_grave));
	VEXPECT_TRUE(isalpha(a_grave));
	VEXPECT_TRUE(ispunct(times));
	VEXPECT_FALSE(isalnum(times));
	VEXPECT_FALSE(isascii(a_grave));
	VEXPECT_TRUE(isascii(0x7f));
	VEXPECT_TRUE(iscntrl(0x7f));
	VEXPECT_FALSE(isprint(0x7f));
	VEXPECT_FALSE(isprint(0x85)); /* 0x80-0x9F have no class */
	VEXPECT_TRUE(isxdigit('F'));
	VEXPECT_FALSE(isxdigit('g'));
}

VTEST(ctype_classes, case_conversion_pairs)
{
	for (unsigned c = 0; c < 256; c++) {
		unsigned char lo = tolower(c), up = toupper(c);
		if (isupper(c)) {
			VEXPECT_EQ(c + 0x20, lo) << "code " << c;
			VEXPECT_EQ(c, toupper(lo)) << "code " << c;
		} else {
			VEXPECT_EQ(c, lo) << "code " << c;
		}
		/* toupper only ever lands on an upper-case letter or leaves the code alone. */
		VEXPECT_TRUE(up == c || isupper(up)) << "code " << c;
	}
	/* Sharp s and y with diaeresis have no upper case in Latin-1. */
	VEXPECT_EQ(0xDF, toupper(0xDF));
	VEXPECT_EQ(0xFF, toupper(0xFF));
	VEXPECT_EQ(0xC0, toupper(0xE0));
	VEXPECT_EQ(0xD7, tolower(0xD7));
	VEXPECT_EQ('x', _tolower('X'));
}

VTEST(ctype_classes, skip_spaces_stops_at_non_space)
{
	const char s[] = " \t\n\v\f\r\xa0x y";
	VEXPECT_EQ(s + 7, skip_spaces(s));
	VEXPECT_EQ(s + 7, skip_spaces(s + 7));
	VEXPECT_EQ(s + 9, skip_spaces(s + 8));
	const char empty[] = "   ";
	VEXPECT_EQ(empty + 3, skip_spaces(empty));
}

VTEST(hex_digits, hex_to_bin_every_code)
{
	for (unsigned c = 0; c < 256; c++) {
		int want = -1;
		if (c >= '0' && c <= '9')
			want = c - '0';
		else if (c >= 'a' && c <= 'f')
			want = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			want = c - 'A' + 10;
		VEXPECT_EQ(want, hex_to_bin((unsigned char)c)) << "code " << c;
	}
}

VTEST(hex_digits, hex2bin_converts_and_stops)
{
	u8 out[4] = {0xee, 0xee, 0xee, 0xee};
	VEXPECT_EQ(0, hex2bin(out, "01aBfF", 3));
	VEXPECT_EQ(0x01, out[0]);
	VEXPECT_EQ(0xab, out[1]);
	VEXPECT_EQ(0xff, out[2]);
	VEXPECT_EQ(0xee, out[3]);

	/* A bad second digit: the bytes before stay written, the bad one is not. */
	u8 part[3] = {0, 0, 0x55};
	VEXPECT_EQ(-EINVAL, hex2bin(part, "12345g", 3));
	VEXPECT_EQ(0x12, part[0]);
	VEXPECT_EQ(0x34, part[1]);
	VEXPECT_EQ(0x55, part[2]);

	/* A text shorter than the count stops at its NUL without reading past it. */
	char shortbuf[] = {'a', 'b', 'c', '\0'};
	VEXPECT_EQ(-EINVAL, hex2bin(part, shortbuf, 3));
	VEXPECT_EQ(0, hex2bin(part, "", 0));
}
