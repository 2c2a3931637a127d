/* Matching option strings against a table of patterns. */
#include <vemro/ctype.h>
#include <vemro/errno.h>
#include <vemro/kstrtox.h>
#include <vemro/parser.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/string_helpers.h>

/*
 * The end of the number at s as the lenient parsers would read it, or s
 * itself when no digit is there: a lone "-" or a "0x" without digits is
 * no number.
 */
static char *match_number_end(char *s, unsigned int base, bool is_signed)
{
	char *p = s;
	unsigned long long v;

	if (is_signed && *p == '-')
		p++;
	const char *digits = _parse_integer_fixup_radix(p, &base);
	unsigned int n = _parse_integer(digits, base, &v) & ~KSTRTOX_OVERFLOW;
	return n ? (char *)digits + n : s;
}

static bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		const char *meta = strchr(p, '%');
		size_t len = SIZE_MAX;

		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, (size_t)(meta - p)))
			return false;
		s += meta - p;
		p = meta + 1;

		if (isdigit(*p)) {
			len = simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s != '%')
				return false;
			s++;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;

		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);

			if (str_len == 0)
				return false;
			args[argc].to = s + (len < str_len ? len : str_len);
			break;
		}
		case 'd':
			args[argc].to = match_number_end(s, 0, true);
			goto num;
		case 'u':
			args[argc].to = match_number_end(s, 0, false);
			goto num;
		case 'o':
			args[argc].to = match_number_end(s, 8, false);
			goto num;
		case 'x':
			args[argc].to = match_number_end(s, 16, false);
		num:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

int match_token(char *s, const struct match_token table[], substring_t args[])
{
	const struct match_token *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

/*
 * An int from the substring: a "-" and digits of the base, trailing text
 * ignored. A value that overflowed while parsing is out of range too.
 */
static int match_number(substring_t *s, int *result, unsigned int base)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;

	const char *p = buf;
	bool negative = *p == '-';
	if (negative)
		p++;
	p = _parse_integer_fixup_radix(p, &base);

	unsigned long long v;
	unsigned int rv = _parse_integer(p, base, &v);
	int ret = 0;
	if (rv == 0)
		ret = -EINVAL;
	else if ((rv & KSTRTOX_OVERFLOW) || v > (negative ? -(unsigned long long)INT_MIN : INT_MAX))
		ret = -ERANGE;
	else
		*result = negative ? (int)(0ULL - v) : (int)v;
	kfree(buf);
	return ret;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;

	int ret = kstrtoull(buf, 0, result);
	kfree(buf);
	return ret;
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			/* Only the last star is a backtrack point. */
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = (size_t)(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	return kmemdup_nul(s->from, (size_t)(s->to - s->from), GFP_KERNEL);
}
