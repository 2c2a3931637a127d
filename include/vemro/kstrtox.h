/* Number parsing: the strict kstrto* family and the lenient simple_strto* family. */
#pragma once

#include <vemro/types.h>

/* Set in the digit count of _parse_integer when the value did not fit. */
#define KSTRTOX_OVERFLOW (1U << 31)

__BEGIN_DECLS
/*
 * With base 0 the text decides: "0x" and a hex digit means 16, another
 * leading 0 means 8, else 10. With base 16 a leading "0x" is skipped.
 * Returns the position after the skipped prefix.
 */
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
/* Digits of the base from s; the count used, with KSTRTOX_OVERFLOW if it wrapped. */
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);
/* The same, reading at most max_chars characters. */
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars);

/*
 * Strict parsers: the whole text must be the number, with one optional
 * "+" (or "-" for signed types) and one optional trailing line feed.
 * 0, or -EINVAL / -ERANGE; *res is written only on success.
 */
__must_check int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
__must_check int _kstrtol(const char *s, unsigned int base, long *res);
__must_check int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
__must_check int kstrtoll(const char *s, unsigned int base, long long *res);
__must_check int kstrtouint(const char *s, unsigned int base, unsigned int *res);
__must_check int kstrtoint(const char *s, unsigned int base, int *res);
__must_check int kstrtou16(const char *s, unsigned int base, u16 *res);
__must_check int kstrtos16(const char *s, unsigned int base, s16 *res);
__must_check int kstrtou8(const char *s, unsigned int base, u8 *res);
__must_check int kstrtos8(const char *s, unsigned int base, s8 *res);
/* "y", "Y", "1", "on" are true; "n", "N", "0", "off" false; the rest of the text is ignored. */
__must_check int kstrtobool(const char *s, bool *res);

/*
 * The same on a text in user memory: at most 1 + 8 * sizeof(type) + 1
 * bytes (sign, base-2 digits, line feed; 3 for the boolean) are copied and
 * NUL-terminated, so text beyond that is not seen. -EFAULT if the copy
 * faults. May sleep.
 */
__must_check int kstrtoull_from_user(const char *s, size_t count, unsigned int base, unsigned long long *res);
__must_check int kstrtoll_from_user(const char *s, size_t count, unsigned int base, long long *res);
__must_check int kstrtoul_from_user(const char *s, size_t count, unsigned int base, unsigned long *res);
__must_check int kstrtol_from_user(const char *s, size_t count, unsigned int base, long *res);
__must_check int kstrtouint_from_user(const char *s, size_t count, unsigned int base, unsigned int *res);
__must_check int kstrtoint_from_user(const char *s, size_t count, unsigned int base, int *res);
__must_check int kstrtou16_from_user(const char *s, size_t count, unsigned int base, u16 *res);
__must_check int kstrtos16_from_user(const char *s, size_t count, unsigned int base, s16 *res);
__must_check int kstrtou8_from_user(const char *s, size_t count, unsigned int base, u8 *res);
__must_check int kstrtos8_from_user(const char *s, size_t count, unsigned int base, s8 *res);
__must_check int kstrtobool_from_user(const char *s, size_t count, bool *res);

/* Lenient parsers: stop at the first non-digit and wrap silently. */
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

/* Number of conversions assigned. */
int vsscanf(const char *buf, const char *fmt, va_list args) __scanf(2, 0);
int sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);

/*
 * Boot-command-line helpers.
 * get_option: 0 no number, 1 last number, 2 a "," followed (consumed),
 * 3 a "-" follows (a range; not consumed).
 */
int get_option(char **str, int *pint);
/* ints[0] receives the count of values stored in ints[1..nints-1]; nints >= 1. */
char *get_options(const char *str, int nints, int *ints);
/* A number with an optional K, M, G, T, P or E suffix (powers of 1024). */
unsigned long long memparse(const char *ptr, char **retptr);
/* Splits one param[=value] word off args in place; returns the next word. */
char *next_arg(char *args, char **param, char **val);
bool parse_option_str(const char *str, const char *option);
__END_DECLS

__must_check static inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}
__must_check static inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}
__must_check static inline int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}
__must_check static inline int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}
__must_check static inline int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, res);
}
__must_check static inline int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, res);
}
