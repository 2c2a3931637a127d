/*
 * Option-table matching, as used for mount options: a table of patterns
 * with up to three conversions each ("%s", "%d", "%u", "%o", "%x", "%%").
 */
#pragma once

#include <vemro/types.h>

struct match_token {
	int token;
	const char *pattern;
};

/* A table ends with an entry whose pattern is null; its token means "no match". */
typedef struct match_token match_table_t[];

enum { MAX_OPT_ARGS = 3 };

/* A piece of the parsed string: from up to, not including, to. */
struct substring_t {
	char *from;
	char *to;
};

__BEGIN_DECLS
/* The token of the first pattern matching the whole of s; args receives the conversions. */
int match_token(char *s, const struct match_token table[], substring_t args[]);
/* 0 and the value, -ENOMEM, -EINVAL (no digits) or -ERANGE (outside the type). */
int match_int(substring_t *s, int *result);
int match_octal(substring_t *s, int *result);
int match_hex(substring_t *s, int *result);
/* Strict: the whole substring must be the number. */
int match_u64(substring_t *s, u64 *result);
bool match_wildcard(const char *pattern, const char *str);
/* The substring's length; at most size - 1 bytes and a NUL are copied. */
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
/* A new NUL-terminated copy (ordinary kernel allocation), or null. */
char *match_strdup(const substring_t *s);
__END_DECLS
