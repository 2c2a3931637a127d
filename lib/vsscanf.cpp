/*
 * Formatted scanning. Only what the kernel needs: "%c", "%s", "%[",
 * "%n", "%%" and the integer conversions, with widths and the h, hh, l,
 * ll, L and z qualifiers. Scanning ends at the first mismatch.
 */
#include <vemro/ctype.h>
#include <vemro/kstrtox.h>

/* A field width: digits, wrapping rather than overflowing, then cut to 16 bits. */
static s16 scan_width(const char **s)
{
	unsigned int i = 0;

	while (isdigit(**s))
		i = i * 10 + (unsigned int)(*((*s)++) - '0');
	return (s16)i;
}

/*
 * The lenient unsigned parser reading at most max_chars characters, the
 * base prefix included, so that a width never has to undo a wrapped value.
 */
static unsigned long long scan_strntoull(const char *start, char **endp, unsigned int base,
					 size_t max_chars)
{
	unsigned long long result = 0;
	const char *cp = _parse_integer_fixup_radix(start, &base);
	size_t prefix = (size_t)(cp - start);

	if (prefix < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix);
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		/* The width ends inside the prefix: the digits before it count as 0. */
		cp = start + max_chars;
	}
	*endp = (char *)cp;
	return result;
}

/* A byte set for "%[": bit c of the 256. */
struct scan_set {
	u64 w[4];
	void add(unsigned char c) { w[c / 64] |= 1ULL << (c % 64); }
	bool has(unsigned char c) const { return w[c / 64] >> (c % 64) & 1; }
};

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		/* White space in the format matches any amount, none included. */
		if (isspace(*fmt)) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}

		/* Anything that is not a conversion must match exactly. */
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		/* Skipped conversion: both texts advance to their next white space. */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				/* "%*[" is not supported. */
				if (*fmt == '[')
					return num;
				fmt++;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		s16 field_width = -1;
		if (isdigit(*fmt)) {
			field_width = scan_width(&fmt);
			if (field_width <= 0)
				break;
		}

		/* 'H' stands for "hh", 'L' for "ll" and "L". */
		int qualifier = -1;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}

		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = S16_MAX;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			scan_set set = {};
			unsigned int len = 0;
			bool negate = (*fmt == '^');

			/* The width is required: nothing else bounds the copy. */
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set.add((unsigned char)*fmt);
			/* A missing "]" or an empty set ends scanning. */
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (u64 &w : set.w)
					w = ~w;
				set.w[0] &= ~1ULL; /* never the NUL */
			}
			if (!set.has((unsigned char)*str))
				return num;
			while (set.has((unsigned char)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			/* An unknown conversion ends scanning. */
			return num;
		}

		/* An integer conversion: skip white space, then require a digit. */
		str = skip_spaces(str);

		const char *digits = str;
		bool negative = false;
		if (is_sign && *digits == '-') {
			/* A width of 1 holds only the sign: no number fits. */
			if (field_width == 1)
				break;
			negative = true;
			digits++;
		}
		char digit = *digits;
		if (!digit || (base == 16 && !isxdigit(digit)) ||
		    ((base == 10 || base == 0) && !isdigit(digit)) ||
		    (base == 8 && (!isdigit(digit) || digit > '7')))
			break;

		size_t max_chars = SIZE_MAX;
		if (field_width > 0)
			max_chars = (size_t)field_width - (negative ? 1 : 0);
		char *next;
		unsigned long long uval = scan_strntoull(digits, &next, base, max_chars);
		if (negative)
			uval = 0ULL - uval;

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)uval;
			else
				*va_arg(args, unsigned char *) = (unsigned char)uval;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)uval;
			else
				*va_arg(args, unsigned short *) = (unsigned short)uval;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)uval;
			else
				*va_arg(args, unsigned long *) = (unsigned long)uval;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = (long long)uval;
			else
				*va_arg(args, unsigned long long *) = uval;
			break;
		case 'z':
			*va_arg(args, size_t *) = (size_t)uval;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)uval;
			else
				*va_arg(args, unsigned int *) = (unsigned int)uval;
			break;
		}
		num++;
		str = next;
	}
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
