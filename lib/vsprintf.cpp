/*
 * The formatted-print engine: format strings into bounded buffers, and the
 * two-stage binary form that records arguments now and formats them later.
 *
 * Nothing here allocates (except the kasprintf family) or locks; the only
 * shared writable state is the warn-once flags. Every writer stores a byte
 * only below the end of the buffer and always advances its position, so
 * the result is the length the whole output would have had.
 */
#include <vemro/kernel.h>
#include <vemro/printf_spec.h>
#include <vemro/kallsyms.h>
#include <vemro/string.h>
#include <vemro/slab.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bitops.h>

namespace {

constexpr char hex_asc_upper[] = "0123456789ABCDEF";

/* Pair n is the digit of n % 10 then that of n / 10: digits come out least significant first. */
struct decpair_table {
	char d[100][2];
	constexpr decpair_table() : d{}
	{
		for (int n = 0; n < 100; n++) {
			d[n][0] = (char)('0' + n % 10);
			d[n][1] = (char)('0' + n / 10);
		}
	}
};
constexpr decpair_table decpair;

/* Addresses below this are the unmapped first page: never a valid object. */
constexpr unsigned long first_page_end = 4096;

/* Base for zero-sized outputs: no byte is ever stored, and positions stay off null. */
char empty_output;

inline bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

/* Letters and digits of the Latin-1 character classes: what a "%p" extension is made of. */
inline bool printf_ext_char(char c)
{
	unsigned char u = (unsigned char)c;
	if (u >= 0xc0)
		return u != 0xd7 && u != 0xf7;
	return is_digit(c) || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

/* @n copies of @c; nothing for n <= 0. */
char *put_repeat(char *buf, char *end, char c, long n)
{
	if (n <= 0)
		return buf;
	if (buf < end)
		memset(buf, c, (size_t)min<long>(n, end - buf));
	return buf + n;
}

/* @n bytes of @s, as many as fit. */
char *put_run(char *buf, char *end, const char *s, size_t n)
{
	if (buf < end)
		memcpy(buf, s, min<size_t>(n, (size_t)(end - buf)));
	return buf + n;
}

inline void put_pair(char *buf, unsigned int n)
{
	memcpy(buf, decpair.d[n], 2);
}

/* q = r / 100 by multiply and shift: exact for r < 10^8 (64-bit product). */
inline unsigned int div100(unsigned int r)
{
	return (unsigned int)(((unsigned long long)r * 0x28f5c29) >> 32);
}

/* The same for r <= 43698, in 32 bits. */
inline unsigned int div100_small(unsigned int r)
{
	return (r * 0x147b) >> 19;
}

/* Exactly 8 digits of r < 10^8, least significant first. */
char *put_dec_full8(char *buf, unsigned int r)
{
	unsigned int q = div100(r);
	put_pair(buf, r - 100 * q);
	r = q;
	q = div100(r);
	put_pair(buf + 2, r - 100 * q);
	r = q;
	q = div100_small(r);
	put_pair(buf + 4, r - 100 * q);
	put_pair(buf + 6, q);
	return buf + 8;
}

/* The digits of r < 10^8 without leading zeros ("0" for 0), least significant first. */
char *put_dec_trunc8(char *buf, unsigned int r)
{
	unsigned int q;

	for (int step = 0; step < 3 && r >= 100; step++) {
		q = step < 2 ? div100(r) : div100_small(r);
		put_pair(buf, r - 100 * q);
		buf += 2;
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

/* Decimal digits of @n, least significant first; writes up to 18 bytes. */
char *put_dec(char *buf, unsigned long long n)
{
	for (int round = 0; round < 2 && n >= 100000000; round++) {
		unsigned long long q = n / 100000000;
		buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000));
		n = q;
	}
	return put_dec_trunc8(buf, (unsigned int)n);
}

} // namespace

const struct printf_spec default_str_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = -1, .flags = 0, .base = 0, .precision = -1};
const struct printf_spec default_flag_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 0, .flags = SPEC_ALT | SPEC_LOWER, .base = 16,
	.precision = -1};
const struct printf_spec default_dec_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 0, .flags = 0, .base = 10, .precision = -1};
const struct printf_spec default_dec02_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 2, .flags = SPEC_ZEROPAD, .base = 10,
	.precision = -1};
const struct printf_spec default_dec04_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 4, .flags = SPEC_ZEROPAD, .base = 10,
	.precision = -1};

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	const char locase = (char)(spec.flags & SPEC_LOWER);
	const bool need_pfx = (spec.flags & SPEC_ALT) && spec.base != 10;
	const bool is_zero = num == 0;
	int width = spec.field_width;
	int precision = spec.precision;
	char sign = 0;
	int digits = 0;

	if (spec.flags & SPEC_LEFT)
		spec.flags &= ~SPEC_ZEROPAD;
	if (spec.flags & SPEC_SIGNED) {
		if ((long long)num < 0) {
			sign = '-';
			num = 0 - num;
		} else if (spec.flags & SPEC_PLUS) {
			sign = '+';
		} else if (spec.flags & SPEC_SPACE) {
			sign = ' ';
		}
		if (sign)
			width--;
	}
	if (need_pfx) {
		if (spec.base == 16)
			width -= 2;
		else if (!is_zero)
			width--;
	}

	if (spec.base == 10) {
		digits = (int)(put_dec(tmp, num) - tmp);
	} else {
		const int shift = spec.base == 16 ? 4 : 3;
		const unsigned int mask = (1u << shift) - 1;
		do {
			tmp[digits++] = (char)(hex_asc_upper[num & mask] | locase);
			num >>= shift;
		} while (num);
	}

	if (digits > precision)
		precision = digits;
	width -= precision;
	if (!(spec.flags & (SPEC_ZEROPAD | SPEC_LEFT))) {
		buf = put_repeat(buf, end, ' ', width);
		width = 0;
	}
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, (char)('X' | locase));
	}
	if (!(spec.flags & SPEC_LEFT)) {
		buf = put_repeat(buf, end, (char)(' ' + (spec.flags & SPEC_ZEROPAD)), width);
		width = 0;
	}
	buf = put_repeat(buf, end, '0', precision - digits);
	while (digits > 0)
		buf = put_char(buf, end, tmp[--digits]);
	return put_repeat(buf, end, ' ', width);
}

char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec = {
		.type = FORMAT_TYPE_NONE, .field_width = 2 + 2 * size,
		.flags = SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD, .base = 16, .precision = -1};
	return number(buf, end, num, spec);
}

/*
 * Moves the @len bytes at @buf right by @spaces and fills the gap, all
 * within [buf, end): text pushed past the end is cut.
 */
static void move_right(char *buf, char *end, size_t len, size_t spaces)
{
	if (buf >= end)
		return;
	size_t room = (size_t)(end - buf);
	if (room <= spaces) {
		memset(buf, ' ', room);
		return;
	}
	if (len) {
		len = min(len, room - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	if (likely(n >= spec.field_width))
		return buf;
	size_t spaces = (size_t)(spec.field_width - n);
	if (spec.flags & SPEC_LEFT)
		return put_repeat(buf, end, ' ', (long)spaces);
	move_right(buf - n, end, (size_t)n, spaces);
	return buf + spaces;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	/* A precision of -1 sets no limit. */
	size_t lim = spec.precision < 0 ? SIZE_MAX : (size_t)spec.precision;
	int len = 0;

	for (; lim && *s; lim--, len++)
		buf = put_char(buf, end, *s++);
	return widen_string(buf, len, end, spec);
}

char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

/* The text printed in place of an unreadable pointer, or null when it may be read. */
static const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < first_page_end || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *msg = check_pointer_msg(ptr);
	if (!msg)
		return 0;
	*buf = error_string(*buf, end, msg, spec);
	return -EFAULT;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

/*
 * Pointer formats. Only the forms needed so far live here; every other
 * extension prints as the hashed identifier.
 */

/* "%px": the raw value in lower-case hex, 16 digits zero-filled when no width is given. */
static char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SPEC_LOWER;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= SPEC_ZEROPAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

/*
 * "%p": a keyed hash that hides the address. The hashing key needs the
 * random pool, which is never ready yet, so this is always the placeholder.
 */
static char *hashed_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.field_width = 2 * sizeof(ptr);
	return error_string(buf, end, "(____ptrval____)", spec);
}

/* "%pS", "%ps", "%pB": the symbol text of a code address (an optional "R" changes nothing). */
static char *symbol_string(char *buf, char *end, const void *ptr, struct printf_spec spec,
			   const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long value = (unsigned long)ptr;

	if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 's')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

/* "%*pb": 32-bit hex chunks from the most significant; the width is the bit count. */
static char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec)
{
	int nr_bits = max(spec.field_width, 0);
	int chunksz = nr_bits % 32 ? nr_bits % 32 : 32;
	bool first = true;

	spec = {.type = FORMAT_TYPE_NONE, .field_width = 0, .flags = SPEC_LOWER | SPEC_ZEROPAD, .base = 16,
		.precision = -1};
	for (int i = ALIGN(nr_bits, 32) - 32; i >= 0; i -= 32) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, spec);
		chunksz = 32;
	}
	return buf;
}

/* "%*pbl": runs of set bits as "a" or "a-b", joined by ",". */
static char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec)
{
	const unsigned long nr_bits = (unsigned long)max(spec.field_width, 0);
	bool first = true;
	unsigned long rbot, cur;

	rbot = cur = find_first_bit(bitmap, nr_bits);
	while (cur < nr_bits) {
		unsigned long rtop = cur;

		cur = find_next_bit(bitmap, nr_bits, cur + 1);
		if (cur < nr_bits && cur <= rtop + 1)
			continue;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rbot < rtop) {
			buf = put_char(buf, end, '-');
			buf = number(buf, end, rtop, default_dec_spec);
		}
		rbot = cur;
	}
	return buf;
}

/*
 * Extensions that dereference their pointer refuse null and error
 * pointers before anything else.
 */
static bool extension_reads_pointer(const char *fmt, struct printf_spec spec)
{
	switch (fmt[0]) {
	case 'R': case 'r': case 'b': case 'M': case 'm': case 'I': case 'i':
	case 'U': case 'V': case 'N': case 'a': case 'd': case 'D': case 'g':
	case 'G': case 'C':
		return true;
	case 'h': case 'E':	/* a width of 0 prints nothing */
		return spec.field_width != 0;
	case 't':
		return fmt[1] == 'R';
	case 'f':
		return fmt[1] == 'w';
	default:
		return false;
	}
}

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'K':	/* at restriction level 0, the boot default: the hashed form */
	default:
		break;
	}
	if (extension_reads_pointer(fmt, spec) && check_pointer(&buf, end, ptr, spec))
		return buf;
	if (*fmt == 'b')
		return fmt[1] == 'l' ? bitmap_list_string(buf, end, (const unsigned long *)ptr, spec)
				     : bitmap_string(buf, end, (const unsigned long *)ptr, spec);
	return hashed_pointer(buf, end, ptr, spec);
}

/* Digits accumulate in unsigned arithmetic: long runs wrap instead of overflowing. */
static int skip_atoi(const char **s)
{
	unsigned int i = 0;

	while (is_digit(**s))
		i = i * 10 + (unsigned int)(*((*s)++) - '0');
	return (int)i;
}

int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		/* resuming after a "*" width the caller has stored */
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= SPEC_LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		fmt++;
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		unsigned int flag;
		switch (*++fmt) {
		case '-': flag = SPEC_LEFT; break;
		case '+': flag = SPEC_PLUS; break;
		case ' ': flag = SPEC_SPACE; break;
		case '#': flag = SPEC_ALT; break;
		case '0': flag = SPEC_ZEROPAD; break;
		default: flag = 0; break;
		}
		if (!flag)
			break;
		spec->flags |= flag;
	}

	spec->field_width = -1;
	if (is_digit(*fmt)) {
		/* stored without a check: the 24-bit field keeps what it can */
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (is_digit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
		/* a "." alone leaves the precision unlimited */
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == 'h' && *fmt == 'h') {
			qualifier = 'H';	/* byte */
			++fmt;
		} else if (qualifier == 'l' && *fmt == 'l') {
			qualifier = 'L';
			++fmt;
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
	case 's':
	case 'p':
	case '%':
		spec->type = *fmt == 'c' ? FORMAT_TYPE_CHAR
			   : *fmt == 's' ? FORMAT_TYPE_STR
			   : *fmt == 'p' ? FORMAT_TYPE_PTR
					 : FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SPEC_LOWER;
		spec->base = 16;
		break;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SPEC_SIGNED;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	const unsigned int s = spec->flags & SPEC_SIGNED;
	switch (qualifier) {
	case 'L': spec->type = FORMAT_TYPE_LONG_LONG; break;
	case 'l': spec->type = FORMAT_TYPE_ULONG + s; break;
	case 'z': spec->type = FORMAT_TYPE_SIZE_T; break;
	case 't': spec->type = FORMAT_TYPE_PTRDIFF; break;
	case 'H': spec->type = FORMAT_TYPE_UBYTE + s; break;
	case 'h': spec->type = FORMAT_TYPE_USHORT + s; break;
	default: spec->type = FORMAT_TYPE_UINT + s; break;
	}
	return (int)(++fmt - start);
}

void set_field_width(struct printf_spec *spec, int width)
{
	if (WARN_ONCE(width > SPEC_WIDTH_MAX || width < -SPEC_WIDTH_MAX,
		      "field width %d too large", width))
		width = clamp(width, -SPEC_WIDTH_MAX, SPEC_WIDTH_MAX);
	spec->field_width = width;
}

void set_precision(struct printf_spec *spec, int prec)
{
	/* -1 and other small negatives fit: decoding turns them into 0 */
	if (WARN_ONCE(prec > SPEC_PRECISION_MAX || prec < -SPEC_PRECISION_MAX - 1,
		      "precision %d too large", prec))
		prec = clamp(prec, 0, SPEC_PRECISION_MAX);
	spec->precision = prec;
}

namespace {

/* Bytes an integer conversion takes in a binary record. */
size_t int_arg_size(unsigned int type)
{
	switch (type) {
	case FORMAT_TYPE_UBYTE:
	case FORMAT_TYPE_BYTE:
		return 1;
	case FORMAT_TYPE_USHORT:
	case FORMAT_TYPE_SHORT:
		return 2;
	case FORMAT_TYPE_UINT:
	case FORMAT_TYPE_INT:
		return 4;
	default:
		return 8;
	}
}

/* An integer argument as 64 bits: the short types zero- or sign-extend their low bits. */
unsigned long long extend_int(unsigned int type, unsigned long long raw)
{
	switch (type) {
	case FORMAT_TYPE_UBYTE: return (unsigned char)raw;
	case FORMAT_TYPE_BYTE: return (unsigned long long)(signed char)raw;
	case FORMAT_TYPE_USHORT: return (unsigned short)raw;
	case FORMAT_TYPE_SHORT: return (unsigned long long)(short)raw;
	case FORMAT_TYPE_UINT: return (unsigned int)raw;
	case FORMAT_TYPE_INT: return (unsigned long long)(int)raw;
	default: return raw;
	}
}

/* A "%p" whose value is recorded, to be formatted when the record is printed. */
bool pointer_is_deferred(char ext)
{
	switch (ext) {
	case 'S': case 's': case 'x': case 'K': case 'e':
		return true;
	default:
		return !printf_ext_char(ext);
	}
}

/* Arguments of a va_list. */
struct va_args {
	va_list ap;

	int next_int() { return va_arg(ap, int); }
	int next_char() { return va_arg(ap, int); }
	void *next_ptr() { return va_arg(ap, void *); }

	unsigned long long next_integer(unsigned int type)
	{
		switch (type) {
		case FORMAT_TYPE_LONG_LONG: return (unsigned long long)va_arg(ap, long long);
		case FORMAT_TYPE_ULONG: return va_arg(ap, unsigned long);
		case FORMAT_TYPE_LONG: return (unsigned long long)va_arg(ap, long);
		case FORMAT_TYPE_SIZE_T: return va_arg(ap, size_t);
		case FORMAT_TYPE_PTRDIFF: return (unsigned long long)va_arg(ap, ptrdiff_t);
		case FORMAT_TYPE_UINT: return va_arg(ap, unsigned int);
		default: return extend_int(type, (unsigned long long)va_arg(ap, int));
		}
	}

	char *put_string(char *buf, char *end, struct printf_spec spec)
	{
		return string(buf, end, (const char *)next_ptr(), spec);
	}

	char *put_pointer(const char *fmt, char *buf, char *end, struct printf_spec spec)
	{
		return pointer(fmt, buf, end, next_ptr(), spec);
	}
};

/* Arguments recorded by vbin_printf(), read back in the same order and alignment. */
struct bin_args {
	const char *base;
	size_t pos;

	unsigned long long take(size_t n)
	{
		pos = ALIGN(pos, min<size_t>(n, 4));
		const unsigned char *p = (const unsigned char *)base + pos;
		unsigned long long v = 0;
		for (size_t i = 0; i < n; i++)	/* little-endian: low word first */
			v |= (unsigned long long)p[i] << (8 * i);
		pos += n;
		return v;
	}

	/* A NUL-terminated text, stepped over with its NUL. */
	const char *take_text(size_t *len)
	{
		const char *s = base + pos;
		*len = strlen(s);
		pos += *len + 1;
		return s;
	}

	int next_int() { return (int)take(4); }
	int next_char() { return (int)take(1); }
	void *next_ptr() { return (void *)(uintptr_t)take(8); }

	unsigned long long next_integer(unsigned int type)
	{
		return extend_int(type, take(int_arg_size(type)));
	}

	char *put_string(char *buf, char *end, struct printf_spec spec)
	{
		size_t len;
		return string(buf, end, take_text(&len), spec);
	}

	char *put_pointer(const char *fmt, char *buf, char *end, struct printf_spec spec)
	{
		if (pointer_is_deferred(*fmt))
			return pointer(fmt, buf, end, next_ptr(), spec);
		/* formatted at recording time: copied whole, counted whether or not it fits */
		size_t len;
		const char *s = take_text(&len);
		return put_run(buf, end, s, len);
	}
};

/* The formatting loop shared by vsnprintf() and bstr_printf(); size <= INT_MAX. */
template <typename Args>
int format_to(char *buf, size_t size, const char *fmt, Args &args)
{
	struct printf_spec spec = {};

	if (!size)
		buf = &empty_output;
	char *str = buf;
	/* A buffer reaching past the top of the address space ends at the top. */
	uintptr_t limit = (uintptr_t)buf + size;
	if (limit < (uintptr_t)buf)
		limit = UINTPTR_MAX;
	char *end = (char *)limit;

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);
		int width;

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			str = put_run(str, end, old_fmt, (size_t)read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, args.next_int());
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, args.next_int());
			break;
		case FORMAT_TYPE_CHAR:
			width = spec.field_width;
			if (!(spec.flags & SPEC_LEFT))
				str = put_repeat(str, end, ' ', width - 1);
			str = put_char(str, end, (char)(unsigned char)args.next_char());
			if (spec.flags & SPEC_LEFT)
				str = put_repeat(str, end, ' ', width - 1);
			break;
		case FORMAT_TYPE_STR:
			str = args.put_string(str, end, spec);
			break;
		case FORMAT_TYPE_PTR:
			str = args.put_pointer(fmt, str, end, spec);
			while (printf_ext_char(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default:
			str = number(str, end, args.next_integer(spec.type), spec);
			break;
		}
	}
out:
	if (size) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return (int)(str - buf);
}

} // namespace

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;
	va_args src;
	va_copy(src.ap, args);
	int ret = format_to(buf, size, fmt, src);
	va_end(src.ap);
	return ret;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return ret;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int ret = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)ret < size))
		return ret;
	return size ? (int)(size - 1) : 0;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return ret;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return ret;
}

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	int first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	char *p = (char *)kmalloc_track_caller((size_t)first + 1, gfp);
	if (!p)
		return nullptr;
	int second = vsnprintf(p, (size_t)first + 1, fmt, ap);
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     (unsigned int)first, (unsigned int)second, fmt);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

namespace {

/* A binary record being written: values are stored only where they fit whole. */
struct bin_record {
	char *base;
	size_t cap;
	size_t pos;

	bool fits(size_t n) const { return pos <= cap && cap - pos >= n; }

	/* The low @n bytes of @v, little-endian, at an alignment of min(n, 4). */
	void put(unsigned long long v, size_t n)
	{
		pos = ALIGN(pos, min<size_t>(n, 4));
		if (fits(n))
			for (size_t i = 0; i < n; i++)
				base[pos + i] = (char)(v >> (8 * i));
		pos += n;
	}

	void put_text(const char *s, size_t len)
	{
		if (fits(len + 1)) {
			memcpy(base + pos, s, len);
			base[pos + len] = '\0';
		}
		pos += len + 1;
	}

	/* Formats a pointer now, through the bounded writers, and ends the text with a NUL. */
	void put_pointer_text(const char *fmt, void *ptr, struct printf_spec spec)
	{
		char *start = base + pos;
		pos += (size_t)(pointer(fmt, start, base + cap, ptr, spec) - start);
		/* The NUL always takes its byte, so a cut text never looks complete. */
		if (pos < cap)
			base[pos] = '\0';
		else if (cap)
			base[cap - 1] = '\0';
		pos++;
	}
};

} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	bin_record rec = {(char *)bin_buf, size * sizeof(u32), 0};
	va_args src;

	if (!rec.cap)
		rec.base = &empty_output;
	va_copy(src.ap, args);
	while (*fmt) {
		fmt += format_decode(fmt, &spec);

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int value = src.next_int();
			rec.put((unsigned int)value, 4);
			/*
			 * Kept in the spec so that a string's precision and a
			 * pointer formatted now see it.
			 */
			if (spec.type == FORMAT_TYPE_WIDTH)
				set_field_width(&spec, value);
			else
				set_precision(&spec, value);
			break;
		}
		case FORMAT_TYPE_CHAR:
			rec.put((unsigned char)src.next_char(), 1);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = (const char *)src.next_ptr();
			const char *msg = check_pointer_msg(s);
			size_t len;
			if (msg)
				s = msg;
			/* A precision bounds the read: the text need not be NUL-terminated. */
			if (!msg && spec.precision >= 0)
				len = strnlen(s, (size_t)spec.precision);
			else
				len = strlen(s);
			rec.put_text(s, len);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (pointer_is_deferred(*fmt))
				rec.put((uintptr_t)src.next_ptr(), 8);
			else
				rec.put_pointer_text(fmt, src.next_ptr(), spec);
			while (printf_ext_char(*fmt))
				fmt++;
			break;
		default:
			rec.put(src.next_integer(spec.type), int_arg_size(spec.type));
			break;
		}
	}
out:
	va_end(src.ap);
	return (int)(ALIGN(rec.pos, sizeof(u32)) / sizeof(u32));
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;
	bin_args src = {(const char *)bin_buf, 0};
	return format_to(buf, size, fmt, src);
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[3 * sizeof(num)];
	int len = (int)(put_dec(tmp, num) - tmp);

	if (len > size || (long)width > (long)size)
		return 0;
	int spaces = (int)width > len ? (int)width - len : 0;
	for (int i = 0; i < spaces; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[spaces + i] = tmp[len - 1 - i];
	return len + spaces;
}
