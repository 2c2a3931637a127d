/*
 * Character sets for file-system names, and conversion between UTF-8,
 * UTF-16 and UTF-32. Code points above 0x10FFFF and surrogates are never
 * produced or accepted.
 */
#pragma once

#include <vemro/types.h>

typedef u32 unicode_t;
struct module;

/* A character set, looked up by name; in the registry while next is set. */
struct nls_table {
	const char *charset;
	const char *alias;
	/* One UTF-16 unit into at most boundlen bytes: the count written or -errno. */
	int (*uni2char)(u16 uni, unsigned char *out, int boundlen);
	/* Bytes (at most boundlen) into one UTF-16 unit: the bytes used or -errno. */
	int (*char2uni)(const unsigned char *rawstring, int boundlen, u16 *uni);
	const unsigned char *charset2lower;
	const unsigned char *charset2upper;
	struct module *owner;
	struct nls_table *next;
};

enum utf16_endian {
	UTF16_HOST_ENDIAN = 0,
	UTF16_LITTLE_ENDIAN = 1,
	UTF16_BIG_ENDIAN = 2,
};

__BEGIN_DECLS

/* Registry: these take nls_lock, a spin lock; tables are then used without it. */
int __register_nls(struct nls_table *nls, struct module *owner);
int unregister_nls(struct nls_table *nls);
/* The table named (charset or alias) with a reference on its owner, or null. */
struct nls_table *load_nls(const char *charset);
/* "utf8" if that can be loaded, else the built-in "default" table; never null. */
struct nls_table *load_nls_default(void);
void unload_nls(struct nls_table *nls);

/* One sequence of at most len bytes: its length, or -1 if invalid or cut short. */
int utf8_to_utf32(const u8 *s, int len, unicode_t *pu);
/* Encodes into at most maxlen bytes: the count, -1 if invalid or no room, 0 for a null s. */
int utf32_to_utf8(unicode_t u, u8 *s, int maxlen);
/*
 * Converts up to len bytes (stopping at a NUL) into at most maxlen units:
 * the units written, or -EINVAL on an invalid sequence.
 */
int utf8s_to_utf16s(const u8 *s, int len, enum utf16_endian endian, u16 *pwcs, int maxlen);
/*
 * Converts up to len units (stopping at a 0 unit) into at most maxlen bytes,
 * skipping what is unpaired, invalid or does not fit: the bytes written.
 */
int utf16s_to_utf8s(const u16 *pwcs, int len, enum utf16_endian endian, u8 *s, int maxlen);

__END_DECLS
