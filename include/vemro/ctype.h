/*
 * Character classes of the Latin-1 set, read from one 256-entry table.
 * White space is tab, line feed, vertical tab, form feed, carriage return,
 * space and the no-break space 0xA0.
 */
#pragma once

#include <vemro/types.h>

#define _CT_U  0x01 /* upper case */
#define _CT_L  0x02 /* lower case */
#define _CT_D  0x04 /* digit */
#define _CT_C  0x08 /* control */
#define _CT_P  0x10 /* punctuation */
#define _CT_S  0x20 /* white space */
#define _CT_X  0x40 /* hexadecimal digit */
#define _CT_SP 0x80 /* hard space: 0x20 and 0xA0 */

__BEGIN_DECLS
extern const unsigned char _ctype[256];

/* First position of str that is not white space. */
char *skip_spaces(const char *str);

/* Value 0-15 of a hexadecimal digit in either case, or -1. */
int hex_to_bin(unsigned char ch);
/* Converts count digit pairs of src into dst; -EINVAL at the first bad digit. */
__must_check int hex2bin(u8 *dst, const char *src, size_t count);
__END_DECLS

static inline unsigned char __ctype_class(int c)
{
	return _ctype[(unsigned char)c];
}

static inline int isalnum(int c) { return __ctype_class(c) & (_CT_U | _CT_L | _CT_D); }
static inline int isalpha(int c) { return __ctype_class(c) & (_CT_U | _CT_L); }
static inline int iscntrl(int c) { return __ctype_class(c) & _CT_C; }
static inline int isdigit(int c) { return __ctype_class(c) & _CT_D; }
static inline int isgraph(int c) { return __ctype_class(c) & (_CT_P | _CT_U | _CT_L | _CT_D); }
static inline int islower(int c) { return __ctype_class(c) & _CT_L; }
static inline int isprint(int c) { return __ctype_class(c) & (_CT_P | _CT_U | _CT_L | _CT_D | _CT_SP); }
static inline int ispunct(int c) { return __ctype_class(c) & _CT_P; }
static inline int isspace(int c) { return __ctype_class(c) & _CT_S; }
static inline int isupper(int c) { return __ctype_class(c) & _CT_U; }
static inline int isxdigit(int c) { return __ctype_class(c) & (_CT_D | _CT_X); }
static inline int isascii(int c) { return (unsigned char)c <= 0x7f; }

/*
 * Case pairs are 32 codes apart. The lower-case letters 0xDF and 0xFF have
 * no upper-case partner in Latin-1, so toupper leaves them alone.
 */
static inline unsigned char tolower(int c)
{
	unsigned char ch = (unsigned char)c;
	return isupper(ch) ? ch + 0x20 : ch;
}
static inline unsigned char toupper(int c)
{
	unsigned char ch = (unsigned char)c;
	return islower(ch) && isupper(ch - 0x20) ? ch - 0x20 : ch;
}

/* Lower case of an ASCII letter, cheaper than tolower: only for letters and digits. */
static inline char _tolower(const char c)
{
	return c | 0x20;
}
