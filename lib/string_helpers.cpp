/*
 * Text helpers beyond the standard set: sizes for people, escaping and
 * unescaping, and copies through the allocator. None of them locks.
 */
#include <vemro/ctype.h>
#include <vemro/kernel.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/string_helpers.h>
#include <vemro/bug.h>

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return (char *)str;
}

void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	const unsigned int div = divisor[units];
	unsigned int i = 0, j = 0;
	u32 remainder = 0;
	char tmp[8];

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	/* Each factor below 2^32 keeps the product in 64 bits. */
	while (blk_size >> 32) {
		blk_size /= div;
		i++;
	}
	while (size >> 32) {
		size /= div;
		i++;
	}
	size *= blk_size;
	while (size >= div) {
		remainder = (u32)(size % div);
		size /= div;
		i++;
	}

	/* digits after the point: three significant ones in all */
	j = size >= 100 ? 0 : size >= 10 ? 1 : 2;
	if (units == STRING_UNITS_2) {
		remainder *= 1000;
		remainder >>= 10;
	}
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}
out:
	snprintf(buf, (size_t)len, "%u%s %s", (u32)size, tmp,
		 i >= ARRAY_SIZE(units_2) ? "UNK" : units_str[units][i]);
}

namespace {

inline bool isodigit(char c)
{
	return c >= '0' && c <= '7';
}

bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case 'n': *p = '\n'; break;
	case 'r': *p = '\r'; break;
	case 't': *p = '\t'; break;
	case 'v': *p = '\v'; break;
	case 'f': *p = '\f'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;
	num = (u8)(*q++ & 7);
	/* up to three digits, a further one only while the value is below 32 */
	while (num < 32 && isodigit(*q) && q - *src < 3) {
		num = (u8)(num << 3);
		num = (u8)(num + (*q++ & 7));
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;
	digit = hex_to_bin((unsigned char)*q);
	if (digit < 0)
		return false;
	num = (u8)digit;
	q++;
	digit = hex_to_bin((unsigned char)*q);
	if (digit >= 0) {
		q++;
		num = (u8)((num << 4) | digit);
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case '\"': *p = '\"'; break;
	case '\\': *p = '\\'; break;
	case 'a': *p = '\a'; break;
	case 'e': *p = '\e'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

} // namespace

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	/* a size of 0 wraps to no limit */
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if (flags & UNESCAPE_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & UNESCAPE_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & UNESCAPE_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & UNESCAPE_SPECIAL && unescape_special(&src, &out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

/* Output of the escapers: bytes are stored only below the size, all are counted. */
struct escape_out {
	char *dst;
	size_t osz;
	size_t pos;

	void put(char c)
	{
		if (pos < osz)
			dst[pos] = c;
		pos++;
	}
	void put2(char a, char b)
	{
		put(a);
		put(b);
	}
	void put_hex(unsigned char c)
	{
		put2('\\', 'x');
		put2(hex_digits[c >> 4], hex_digits[c & 15]);
	}
};

bool escape_space(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	o.put2('\\', to);
	return true;
}

bool escape_special(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case '\e': to = 'e'; break;
	default: return false;
	}
	o.put2('\\', to);
	return true;
}

bool escape_null(unsigned char c, escape_out &o)
{
	if (c)
		return false;
	o.put2('\\', '0');
	return true;
}

void escape_octal(unsigned char c, escape_out &o)
{
	o.put2('\\', (char)('0' + ((c >> 6) & 07)));
	o.put2((char)('0' + ((c >> 3) & 07)), (char)('0' + (c & 07)));
}

} // namespace

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	escape_out o = {dst, osz, 0};
	const size_t only_len = only ? strlen(only) : 0;

	while (isz--) {
		unsigned char c = (unsigned char)*src++;

		/* the set names characters: a NUL byte is never in it */
		if (!((flags & ESCAPE_NP) && isprint(c)) &&
		    !(only_len && !memchr(only, c, only_len))) {
			if (flags & ESCAPE_SPACE && escape_space(c, o))
				continue;
			if (flags & ESCAPE_SPECIAL && escape_special(c, o))
				continue;
			if (flags & ESCAPE_NULL && escape_null(c, o))
				continue;
			if (flags & ESCAPE_OCTAL) {
				escape_octal(c, o);
				continue;
			}
			if (flags & ESCAPE_HEX) {
				o.put_hex(c);
				continue;
			}
		}
		o.put((char)c);
	}
	return (int)o.pos;
}

int string_escape_mem_ascii(const char *src, size_t isz, char *dst, size_t osz)
{
	escape_out o = {dst, osz, 0};

	while (isz--) {
		unsigned char c = (unsigned char)*src++;

		if (!isprint(c) || !isascii(c) || c == '"' || c == '\\')
			o.put_hex(c);
		else
			o.put((char)c);
	}
	return (int)o.pos;
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";
	const unsigned int flags = ESCAPE_HEX;

	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	size_t dlen = (size_t)string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;
	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}
