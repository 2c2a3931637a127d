/* Hexadecimal text of binary data: digit pairs and log dumps. */
#pragma once

#include <vemro/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,	/* the row's address, as a hashed pointer */
	DUMP_PREFIX_OFFSET,	/* the row's offset, 8 hex digits */
};

__BEGIN_DECLS

extern const char hex_asc[];	/* "0123456789abcdef" */
#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]

/* 2 * count lower-case digits of src at dst (no NUL); returns the position after them. */
char *bin2hex(char *dst, const void *src, size_t count);

/*
 * One row (16 or 32 bytes) of buf as groups of groupsize bytes (1, 2, 4 or
 * 8, read as little-endian integers), optionally followed by the ASCII
 * column, NUL-terminated in linebuf. Returns the line's length, or the
 * length it would have had when linebuflen is too small.
 */
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);

/* Prints buf as hex dump lines, one log line per row, each preceded by level and prefix_str. */
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);

__END_DECLS
