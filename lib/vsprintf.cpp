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
#include <vemro/printf_format.h>
#include <vemro/kallsyms.h>
#include <vemro/string.h>
#include <vemro/slab.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bitops.h>
#include <vemro/ctype.h>
#include <vemro/dcache.h>
#include <vemro/errname.h>
#include <vemro/fs.h>
#include <vemro/genhd.h>
#include <vemro/hexdump.h>
#include <vemro/init.h>
#include <vemro/ioport.h>
#include <vemro/mmdebug.h>
#include <vemro/netdev_features.h>
#include <vemro/preempt.h>
#include <vemro/printk.h>
#include <vemro/random.h>
#include <vemro/rtc.h>
#include <vemro/siphash.h>
#include <vemro/string_helpers.h>
#include <vemro/uuid.h>
#include <uapi/vemro/in.h>
#include <uapi/vemro/in6.h>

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
 * Pointer formats: what a "%p" conversion's pointer designates, chosen by
 * the letters after the "p". The caller skips those letters afterwards.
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

/* The key of the hashed identifiers, filled once from random bytes. */
siphash_key_t ptr_key __read_mostly;
/* True until ptr_key holds random bytes; a boolean in place of a static key. */
bool not_filled_random_ptr_key = true;
int debug_boot_weak_hash __ro_after_init;
int kptr_restrict __read_mostly;

static int __init debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

static void enable_ptr_key_workfn(void)
{
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	/* readers see the key before the switch that lets them use it */
	__atomic_store_n(&not_filled_random_ptr_key, false, __ATOMIC_RELEASE);
}

/*
 * Runs when the pool is first seeded. The key should be filled from the
 * unbound system workqueue; until workqueues exist it is filled here.
 */
static void fill_random_ptr_key(struct random_ready_callback *unused)
{
	enable_ptr_key_workfn();
}

static struct random_ready_callback random_ready = {{nullptr, nullptr}, fill_random_ptr_key};

int __init initialize_ptr_random(void)
{
	const int key_size = (int)sizeof(ptr_key);

	/* the processor's random-number instruction, where it has one */
	if (get_random_bytes_arch(&ptr_key, key_size) == key_size) {
		__atomic_store_n(&not_filled_random_ptr_key, false, __ATOMIC_RELEASE);
		return 0;
	}
	int ret = add_random_ready_callback(&random_ready);
	if (!ret)
		return 0;
	if (ret == -EALREADY) {
		enable_ptr_key_workfn();
		return 0;
	}
	return ret;
}
early_initcall(initialize_ptr_random);

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (unlikely(__atomic_load_n(&not_filled_random_ptr_key, __ATOMIC_ACQUIRE)))
		return -EAGAIN;
	*hashval_out = (unsigned long)siphash_1u64((u64)(unsigned long)ptr, &ptr_key) & 0xffffffffUL;
	return 0;
}

/* The hashed identifier: a keyed hash that hides the address, or the placeholder. */
static char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	unsigned long hashval;

	if (unlikely(debug_boot_weak_hash)) {
		hashval = (unsigned long)(((u64)(unsigned long)ptr * 0x61c8864680b583ebULL) >> 32);
		return pointer_string(buf, end, (const void *)hashval, spec);
	}
	if (ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

/* "%pK": by the administrator's kptr_restrict. */
static char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return ptr_to_id(buf, end, ptr, spec);
	case 1:
		/* outside task context the current task is not the reader */
		if (in_irq() || (preempt_count() & (1 << SOFTIRQ_SHIFT)) || in_nmi()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		/*
		 * The real value is for a reader holding CAP_SYSLOG with
		 * matching real and effective ids. Until tasks and credentials
		 * exist nobody can be shown to hold it: print the null value.
		 */
		ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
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

static const struct printf_spec io_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 6, .flags = SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD,
	.base = 16, .precision = -1};
static const struct printf_spec mem_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 10, .flags = SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD,
	.base = 16, .precision = -1};
static const struct printf_spec bus_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = 2, .flags = SPEC_LOWER | SPEC_ZEROPAD, .base = 16,
	.precision = -1};
static const struct printf_spec str_spec = {
	.type = FORMAT_TYPE_NONE, .field_width = -1, .flags = SPEC_LEFT, .base = 10, .precision = 10};

/* "%pR" (flags decoded), "%pr" (flags raw): "[type range flags]". */
static char *resource_string(char *buf, char *end, const struct resource *res, struct printf_spec spec,
			     const char *fmt)
{
	char sym[75];
	char *p = sym, *pend = sym + sizeof(sym) - 1;
	bool decode = fmt[0] == 'R';
	const struct printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;
	p = put_char(p, pend, '[');
	if (res->flags & IORESOURCE_IO) {
		p = string_nocheck(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string_nocheck(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string_nocheck(p, pend, "irq ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string_nocheck(p, pend, "dma ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string_nocheck(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && res->flags & IORESOURCE_UNSET) {
		p = string_nocheck(p, pend, "size ", str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			p = put_char(p, pend, '-');
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	p = put_char(p, pend, ']');
	*min(p, pend) = '\0';
	return string_nocheck(buf, end, sym, spec);
}

inline char *hex_byte_pack(char *p, u8 byte)
{
	*p++ = hex_asc_hi(byte);
	*p++ = hex_asc_lo(byte);
	return p;
}

inline char *hex_byte_pack_upper(char *p, u8 byte)
{
	*p++ = hex_asc_upper[(byte >> 4) & 15];
	*p++ = hex_asc_upper[byte & 15];
	return p;
}

/* "%ph": the field width is the byte count (none: 1; at most 64). */
static char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	int len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min(spec.field_width, 64);
	for (int i = 0; i < len; ++i) {
		buf = put_char(buf, end, hex_asc_hi(addr[i]));
		buf = put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

/* "%pM", "%pm": six bytes, with ":" ("F": "-") between them for "M"; "R" reversed. */
static char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
				const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] == 'F' && fmt[0] == 'M')
		separator = '-';
	else if (fmt[1] == 'R')
		reversed = true;
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

/* Dotted IPv4 at p; fmt[0] 'i' zero-fills to 3 digits, fmt[2] 'h' or 'l' prints byte 3 first. */
static char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	const bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	if (fmt[2] == 'h' || fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4];
		int digits = (int)(put_dec_trunc8(temp, addr[index]) - temp);

		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

/* 8 groups of 4 hex digits, joined by ":" when fmt[0] is 'I'. */
static char *ip6_string(char *p, const u8 *addr, char kind)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (kind == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

static u16 be16_at(const u8 *p)
{
	return (u16)(p[0] << 8 | p[1]);
}

/*
 * The compressed form: the longest run (first on a tie) of two or more
 * zero groups becomes "::"; IPv4-mapped and ISATAP addresses end in
 * dotted IPv4.
 */
static char *ip6_compressed_string(char *p, const u8 *addr)
{
	u8 zerolength[8] = {};
	int longest = 1, colonpos = -1;
	bool needcolon = false;
	static const u8 zero10[10] = {};
	const bool v4mapped = !memcmp(addr, zero10, 10) && addr[10] == 0xff && addr[11] == 0xff;
	const bool isatap = (addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
	const bool use_ipv4 = v4mapped || isatap;
	const int range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++)
		for (int j = i; j < range && !be16_at(addr + 2 * j); j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon) {
			*p++ = ':';
			needcolon = false;
		}
		/* hex without leading zeros */
		u8 hi = addr[2 * i], lo = addr[2 * i + 1];
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

static char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt[0]);
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

/*
 * The numbers of a socket address take the conversion's width, so they
 * are written bounded by the local buffer like any other output.
 */
static char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6 *sa,
				struct printf_spec spec, const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr) - 1;
	const char kind = fmt[0];

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}
	const bool bracket = have_p || have_s || have_f;
	if (bracket)
		*p++ = '[';
	if (kind == 'I' && have_c)
		p = ip6_compressed_string(p, sa->sin6_addr.s6_addr);
	else
		p = ip6_string(p, sa->sin6_addr.s6_addr, kind);
	if (bracket)
		*p++ = ']';
	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_at((const u8 *)&sa->sin6_port), spec);
	}
	if (have_f) {
		p = put_char(p, pend, '/');
		p = number(p, pend, __builtin_bswap32(sa->sin6_flowinfo) & IPV6_FLOWINFO_MASK_HOST, spec);
	}
	if (have_s) {
		p = put_char(p, pend, '%');
		p = number(p, pend, sa->sin6_scope_id, spec);
	}
	*min(p, pend) = '\0';
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in *sa,
				struct printf_spec spec, const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *p, *pend = ip4_addr + sizeof(ip4_addr) - 1;
	char fmt4[3] = {fmt[0], '4', 0};

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}
	p = ip4_string(ip4_addr, (const u8 *)&sa->sin_addr.s_addr, fmt4);
	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_at((const u8 *)&sa->sin_port), spec);
	}
	*min(p, pend) = '\0';
	return string_nocheck(buf, end, ip4_addr, spec);
}

/* "%pI", "%pi": "4", "6" or "S" (a socket address, by its family). */
static char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		unsigned short family;
		memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in *)ptr, spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6 *)ptr, spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

/* "%pE": the width is the byte count (none: 1); the letters choose the escape classes. */
static char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	unsigned int flags = 0;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	for (int count = 1;; count++) {
		unsigned int f;
		switch (fmt[count]) {
		case 'a': f = ESCAPE_ANY; break;
		case 'c': f = ESCAPE_SPECIAL; break;
		case 'h': f = ESCAPE_HEX; break;
		case 'n': f = ESCAPE_NULL; break;
		case 'o': f = ESCAPE_OCTAL; break;
		case 'p': f = ESCAPE_NP; break;
		case 's': f = ESCAPE_SPACE; break;
		default: f = 0; break;
		}
		if (!f)
			break;
		flags |= f;
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;
	size_t len = spec.field_width < 0 ? 1 : (size_t)spec.field_width;
	return buf + string_escape_mem((const char *)addr, len, buf, buf < end ? (size_t)(end - buf) : 0,
				       flags, nullptr);
}

/* "%pU": "b"/none lower case, "B" upper case; "l"/"L" the same in GUID byte order. */
static char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char uuid[UUID_STRING_LEN + 1];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

/* "%pNF": a feature word as "0x" and 16 hex digits. */
static char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);
	netdev_features_t num;
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

/* "%pa", "%pap": a physical address; "%pad": a DMA address. Both are 64 bits. */
static char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] == 'd') {
		dma_addr_t num;
		memcpy(&num, addr, sizeof(num));
		return special_hex_number(buf, end, num, sizeof(num));
	}
	phys_addr_t num;
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

/*
 * "%pd", "%pd2".."%pd4": up to that many names from the dentry towards the
 * root, joined by "/". A root reached after the first dentry adds an
 * empty name, so the path then starts with "/".
 */
static char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec,
			 const char *fmt)
{
	const char *array[4], *s;
	const struct dentry *p;
	int depth, i, n;

	switch (fmt[1]) {
	case '2': case '3': case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}
	/* the links are read once each: they may change under the walk (an RCU read side) */
	for (i = 0; i < depth; i++, d = p) {
		if (check_pointer(&buf, end, d, spec))
			return buf;
		p = READ_ONCE(d->d_parent);
		array[i] = (const char *)READ_ONCE(d->d_name.name);
		if (p == d) {
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	return widen_string(buf, n, end, spec);
}

/* "%pD": the name of an open file's dentry. */
static char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec,
			      const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

/* "%pg": the disk name, then "p" after a final digit, then the partition number. */
static char *bdev_name(char *buf, char *end, const struct block_device *bdev, struct printf_spec spec,
		       const char *fmt)
{
	if (check_pointer(&buf, end, bdev, spec))
		return buf;
	const struct gendisk *hd = bdev->bd_disk;
	const size_t len = strnlen(hd->disk_name, sizeof(hd->disk_name));
	/* the name is read within its array, terminated or not */
	struct printf_spec name_spec = spec;
	if (name_spec.precision < 0 || (size_t)name_spec.precision > len)
		name_spec.precision = (int)len;
	buf = string_nocheck(buf, end, hd->disk_name, name_spec);
	if (bdev->bd_part->partno) {
		if (len && isdigit(hd->disk_name[len - 1]))
			buf = put_char(buf, end, 'p');
		buf = number(buf, end, (unsigned int)bdev->bd_part->partno, spec);
	}
	return buf;
}

/* Names of the bits of a flag word, joined by "|"; bits without a name in hex at the end. */
static char *format_flags(char *buf, char *end, unsigned long flags, const struct trace_print_flags *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string_nocheck(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

/* "%pGp" page flags, "%pGv" memory-area flags, "%pGg" allocation flags. */
static char *flags_string(char *buf, char *end, const void *flags_ptr, struct printf_spec spec,
			  const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;
	switch (fmt[1]) {
	case 'p':
		memcpy(&flags, flags_ptr, sizeof(flags));
		flags &= (1UL << NR_PAGEFLAGS) - 1;
		names = pageflag_names;
		break;
	case 'v':
		memcpy(&flags, flags_ptr, sizeof(flags));
		names = vmaflag_names;
		break;
	case 'g': {
		gfp_t gfp;
		memcpy(&gfp, flags_ptr, sizeof(gfp));
		flags = gfp;
		names = gfpflag_names;
		break;
	}
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	return format_flags(buf, end, flags, names);
}

/* "%ptR": ISO 8601 date and time; "d" date only, "t" time only, "r" the stored year and month. */
static char *time_and_date(char *buf, char *end, const struct rtc_time *tm, struct printf_spec spec,
			   const char *fmt)
{
	bool have_t = true, have_d = true;
	int count = 2;

	if (fmt[1] != 'R')
		return error_string(buf, end, "(%ptR?)", spec);
	if (check_pointer(&buf, end, tm, spec))
		return buf;
	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	const bool raw = fmt[count] == 'r';
	if (have_d) {
		buf = number(buf, end, (unsigned int)(tm->tm_year + (raw ? 0 : 1900)), default_dec04_spec);
		buf = put_char(buf, end, '-');
		buf = number(buf, end, (unsigned int)(tm->tm_mon + (raw ? 0 : 1)), default_dec02_spec);
		buf = put_char(buf, end, '-');
		buf = number(buf, end, (unsigned int)tm->tm_mday, default_dec02_spec);
	}
	if (have_d && have_t)
		buf = put_char(buf, end, 'T');
	if (have_t) {
		buf = number(buf, end, (unsigned int)tm->tm_hour, default_dec02_spec);
		buf = put_char(buf, end, ':');
		buf = number(buf, end, (unsigned int)tm->tm_min, default_dec02_spec);
		buf = put_char(buf, end, ':');
		buf = number(buf, end, (unsigned int)tm->tm_sec, default_dec02_spec);
	}
	return buf;
}

/* "%pe": the name of an encoded error, else its number; other pointers are hashed. */
static char *err_ptr(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= SPEC_SIGNED;
	spec.base = 10;
	return number(buf, end, (unsigned long long)(long long)err, spec);
}

/* "%pV": a nested format with its own arguments, into the rest of the buffer. */
static char *va_format_string(char *buf, char *end, const struct va_format *vaf, struct printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, vaf, spec))
		return buf;
	va_copy(va, *vaf->va);
	buf += vsnprintf(buf, end > buf ? (size_t)(end - buf) : 0, vaf->fmt, va);
	va_end(va);
	return buf;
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

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (const struct resource *)ptr, spec, fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		if (check_pointer(&buf, end, ptr, spec))
			return buf;
		return fmt[1] == 'l' ? bitmap_list_string(buf, end, (const unsigned long *)ptr, spec)
				     : bitmap_string(buf, end, (const unsigned long *)ptr, spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V':
		return va_format_string(buf, end, (const struct va_format *)ptr, spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, (const struct dentry *)ptr, spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, (const struct file *)ptr, spec, fmt);
	case 'g':
		return bdev_name(buf, end, (const struct block_device *)ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 't':
		return time_and_date(buf, end, (const struct rtc_time *)ptr, spec, fmt);
	case 'C':
		/* the clock's name needs the clock framework: until then, the hashed identifier */
		if (check_pointer(&buf, end, ptr, spec))
			return buf;
		break;
	case 'O':
		/* no device-tree nodes in this system */
		return error_string(buf, end, fmt[1] == 'F' ? "(%pOF?)" : "(%pO?)", spec);
	case 'f':
		/* firmware-node names need the device model's node operations */
		if (fmt[1] == 'w' && check_pointer(&buf, end, ptr, spec))
			return buf;
		return error_string(buf, end, "(%pf?)", spec);
	case 'e':
		if (!IS_ERR(ptr))
			break;
		return err_ptr(buf, end, ptr, spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	}
	return ptr_to_id(buf, end, ptr, spec);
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
			 * Kept in the conversion's format so that a string's precision and a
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
