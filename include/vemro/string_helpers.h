/* Text helpers: sizes for people, escaping and unescaping, copies through the allocator. */
#pragma once

#include <vemro/types.h>

enum string_size_units {
	STRING_UNITS_10,	/* powers of 1000: kB, MB, ... */
	STRING_UNITS_2,		/* powers of 1024: KiB, MiB, ... */
};

/* Classes of string_unescape(). */
#define UNESCAPE_SPACE   0x01
#define UNESCAPE_OCTAL   0x02
#define UNESCAPE_HEX     0x04
#define UNESCAPE_SPECIAL 0x08
#define UNESCAPE_ANY     (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)

/* Classes of string_escape_mem(), tried in this order. */
#define ESCAPE_SPACE   0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL    0x04
#define ESCAPE_OCTAL   0x08
#define ESCAPE_ANY     (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP      0x10	/* escape only what is not printable */
#define ESCAPE_ANY_NP  (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX     0x20

__BEGIN_DECLS

/*
 * size blocks of blk_size bytes as text with three significant digits,
 * e.g. "1.50 KiB", bounded by len (9 bytes hold every result).
 */
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);

/*
 * Unescapes src into dst, size bytes counting the NUL (0: no limit, for
 * unescaping in place with dst == src). Returns the length written.
 */
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

/*
 * Escapes isz bytes of src by the ESCAPE_* classes; with a non-empty only,
 * just the characters in it are escaped. Stores what fits in osz bytes
 * (no NUL) and returns the length of the whole output.
 */
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);
/* Non-printable, non-ASCII bytes, the double quote and the backslash become "\xNN". */
int string_escape_mem_ascii(const char *src, size_t isz, char *dst, size_t osz);

/*
 * A new copy of src with the control characters, the backslash and the
 * double quote hex-escaped; null for a null src or out of memory.
 */
char *kstrdup_quotable(const char *src, gfp_t gfp);

__END_DECLS
