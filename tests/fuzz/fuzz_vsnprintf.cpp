/*
 * Fuzzes the formatted-print engine with fuzzed formats and arguments.
 *
 * Input: the format up to the first NUL (at most 256 bytes), then the bytes
 * that choose the arguments, whose types come from decoding the format with
 * the engine's own decoder. Checked for every call: nothing is written at
 * or past the end of a buffer allocated to exactly the size, the output is
 * the longest prefix of the full text that fits followed by a NUL, vsnprintf
 * returns the full length and vscnprintf what it stored; a binary record of
 * the arguments, sized by a measuring pass, replays to the same text.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fuzz_check.h"
#include "host_names.h"
#include <vemro/kernel.h>
#include <vemro/printf_format.h>
#include <vemro/kallsyms.h>
#include <vemro/printk.h>
#include <vemro/ioport.h>
#include <vemro/dcache.h>
#include <vemro/fs.h>
#include <vemro/genhd.h>
#include <vemro/rtc.h>
#include <uapi/vemro/in.h>
#include <uapi/vemro/in6.h>

namespace {

constexpr size_t max_args = 32;
constexpr size_t max_fmt = 256;
/* Outputs longer than this are skipped: huge widths only make the run slow. */
constexpr long max_output = 1 << 20;

/* Reads the argument-choosing bytes; zeros once they run out. */
struct byte_source {
	const uint8_t *p;
	size_t n;
	uint8_t byte()
	{
		if (!n)
			return 0;
		n--;
		return *p++;
	}
	uint64_t word()
	{
		uint64_t v = 0;
		for (int i = 0; i < 8; i++)
			v |= (uint64_t)byte() << (8 * i);
		return v;
	}
};

/* Everything one input needs, freed at the end. */
struct inputs {
	char fmt[max_fmt + 1];
	unsigned long args[max_args];
	std::vector<std::vector<char>> buffers;
	/* "%pV": a nested format whose argument list lives for the whole input */
	struct va_format *vaf;
};

/* Plain bytes, sized for the longest record a plain-data extension reads. */
char *bytes_arg(byte_source &src, inputs &in, size_t n)
{
	std::vector<char> b(n < 64 ? 64 : n);
	for (char &c : b)
		c = (char)src.byte();
	in.buffers.push_back(std::move(b));
	return in.buffers.back().data();
}

/* Fresh zeroed storage for one object of type T, kept until the input is done. */
template <typename T> T *object_arg(inputs &in)
{
	in.buffers.emplace_back(sizeof(T) + alignof(T));
	char *p = in.buffers.back().data();
	p += (alignof(T) - (uintptr_t)p % alignof(T)) % alignof(T);
	return (T *)p;
}

/* A readable NUL-terminated name of up to 15 bytes. */
const unsigned char *name_arg(byte_source &src, inputs &in)
{
	std::vector<char> b(1 + src.byte() % 16);
	for (size_t i = 0; i + 1 < b.size(); i++)
		b[i] = (char)(src.byte() | 1);
	b.back() = '\0';
	in.buffers.push_back(std::move(b));
	return (const unsigned char *)in.buffers.back().data();
}

/* A chain of up to 5 dentries ending at a root, or at a pointer the engine refuses. */
struct dentry *dentry_arg(byte_source &src, inputs &in)
{
	uint8_t shape = src.byte();
	int n = 1 + shape % 5;
	struct dentry *first = nullptr, *prev = nullptr;
	for (int i = 0; i < n; i++) {
		struct dentry *d = object_arg<struct dentry>(in);
		d->d_name.name = name_arg(src, in);
		d->d_parent = d;
		if (prev)
			prev->d_parent = d;
		else
			first = d;
		prev = d;
	}
	if (shape & 0x80)
		prev->d_parent = (shape & 0x40) ? nullptr : (struct dentry *)16;
	return first;
}

bool ext_char(char c)
{
	unsigned char u = (unsigned char)c;
	if (u >= 0xc0)
		return u != 0xd7 && u != 0xf7;
	return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

/* A pointer the engine may be handed: readable text or one check_pointer refuses. */
unsigned long string_arg(byte_source &src, inputs &in, const printf_spec &spec)
{
	switch (src.byte() % 5) {
	case 0:
		return 0;
	case 1:
		return 1 + src.byte() * 16u;			/* inside the first page */
	case 2:
		return (unsigned long)-(long)(1 + src.byte());	/* an error number */
	case 3:
		if (spec.precision >= 0) {
			/* exactly the precision's bytes, unterminated */
			std::vector<char> b(spec.precision ? spec.precision : 1);
			for (char &c : b)
				c = (char)src.byte();
			in.buffers.push_back(std::move(b));
			return (unsigned long)in.buffers.back().data();
		}
		[[fallthrough]];
	default: {
		std::vector<char> b(1 + src.byte() % 40);
		for (size_t i = 0; i + 1 < b.size(); i++)
			b[i] = (char)(src.byte() | 1);
		b.back() = '\0';
		in.buffers.push_back(std::move(b));
		return (unsigned long)in.buffers.back().data();
	}
	}
}

/*
 * The argument of a "%p" conversion: for extensions that read through the
 * pointer, a real object of the kind they read (or, sometimes, a pointer
 * the engine must refuse); any value for the others.
 */
unsigned long pointer_arg(byte_source &src, inputs &in, const printf_spec &spec, const char *fmt)
{
	const long width = spec.field_width < 0 ? -(long)spec.field_width : spec.field_width;

	switch (*fmt) {
	case 'S': case 's': case 'B': case 'x': case 'K': case 'e': case 'O':
		return src.word();
	case 'f':
		if (fmt[1] != 'w')
			return src.word();
		break;
	case 't':
		if (fmt[1] != 'R')
			return src.word();
		break;
	case '\0':
		return src.word();
	default:
		if (!ext_char(*fmt))
			return src.word();
		break;
	}
	/* one time in eight, a pointer check_pointer() refuses */
	if ((src.byte() & 7) == 0) {
		uint8_t b = src.byte();
		return (b & 1) ? 0 : (b & 2) ? 1 + b * 16u : (unsigned long)-(long)(1 + b);
	}
	switch (*fmt) {
	case 'b':
		return (unsigned long)bytes_arg(src, in, ((size_t)width + 63) / 64 * 8);
	case 'h':
	case 'E':
		return (unsigned long)bytes_arg(src, in, (size_t)width);
	case 'V':
		return (unsigned long)in.vaf;
	case 'd':
		return (unsigned long)dentry_arg(src, in);
	case 'D': {
		struct file *f = object_arg<struct file>(in);
		f->f_path.dentry = dentry_arg(src, in);
		return (unsigned long)f;
	}
	case 'g': {
		struct block_device *b = object_arg<struct block_device>(in);
		b->bd_disk = (struct gendisk *)bytes_arg(src, in, sizeof(struct gendisk));
		b->bd_part = (struct hd_struct *)bytes_arg(src, in, sizeof(struct hd_struct));
		return (unsigned long)b;
	}
	case 'I':
	case 'i': {
		char *p = bytes_arg(src, in, sizeof(struct sockaddr_in6));
		if (fmt[1] == 'S') {
			/* mostly the two families that are printed */
			unsigned short family = (src.byte() & 3) == 0 ? 1 : (src.byte() & 1) ? AF_INET : AF_INET6;
			__builtin_memcpy(p, &family, sizeof(family));
		}
		return (unsigned long)p;
	}
	default:	/* resources, flag words, times, addresses, UUIDs, MACs, clocks... */
		return (unsigned long)bytes_arg(src, in, 64);
	}
}

/*
 * Walks the format as the engine does, choosing a value of the right kind
 * for each argument. Cuts the format where it would need more than
 * max_args arguments; returns false when the output would be too long.
 */
bool choose_args(byte_source &src, inputs &in)
{
	struct printf_spec spec = {};
	size_t nargs = 0;
	long bound = 0;
	char *fmt = in.fmt;

	while (*fmt) {
		char *item = fmt;
		int read = format_decode(fmt, &spec);
		fmt += read;
		unsigned long v;

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			bound += read;
			continue;
		case FORMAT_TYPE_PERCENT_CHAR:
			bound++;
			continue;
		case FORMAT_TYPE_INVALID:
			/* the engine stops here too */
			return bound <= max_output;
		default:
			break;
		}
		if (nargs == max_args) {
			*item = '\0';
			break;
		}
		const long width = spec.field_width < 0 ? -(long)spec.field_width : spec.field_width;
		switch (spec.type) {
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			uint8_t b = src.byte();
			int value = (b & 0x80) ? (int)(uint32_t)src.word() : (int)(int8_t)(b << 1) / 2;
			v = (unsigned long)(long)value;
			if (spec.type == FORMAT_TYPE_WIDTH)
				set_field_width(&spec, value);
			else
				set_precision(&spec, value);
			break;
		}
		case FORMAT_TYPE_STR:
			v = string_arg(src, in, spec);
			bound += width + (spec.precision >= 0 ? spec.precision : 64);
			break;
		case FORMAT_TYPE_PTR:
			v = pointer_arg(src, in, spec, fmt);
			while (ext_char(*fmt))
				fmt++;
			bound += 4 * width + 256 + KSYM_SYMBOL_LEN;
			break;
		default:	/* characters and integers take any value */
			v = src.word();
			bound += width + (spec.precision > 0 ? spec.precision : 0) + 32;
			break;
		}
		in.args[nargs++] = v;
	}
	return bound <= max_output;
}

#define ARGS(a)                                                                        \
	a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],  \
		a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22],     \
		a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31]

/* Calls one of the engine's va_list forms with the fixed argument array. */
template <typename B>
int call(int (*fn)(B *, size_t, const char *, va_list), B *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = fn(buf, size, fmt, ap);
	va_end(ap);
	return ret;
}

/* One call with a buffer of exactly @size bytes, against the full text. */
void check_size(const inputs &in, const char *full, int len, size_t size)
{
	char *buf = (char *)malloc(size);	/* the sanitizer guards both ends */
	const size_t stored = size ? std::min(size - 1, (size_t)len) : 0;

	CHECK(call(vsnprintf, buf, size, in.fmt, ARGS(in.args)) == len);
	if (size) {
		CHECK(__builtin_memcmp(buf, full, stored) == 0);
		CHECK(buf[stored] == '\0');
	}
	int ret = call(vscnprintf, buf, size, in.fmt, ARGS(in.args));
	CHECK(ret == (int)stored);
	CHECK(size == 0 || (size_t)ret < size);
	if (size) {
		CHECK(__builtin_memcmp(buf, full, stored) == 0);
		CHECK(buf[stored] == '\0');
	}
	free(buf);
}

void check_record(const inputs &in, const char *full, int len)
{
	int words = call<u32>(vbin_printf, nullptr, 0, in.fmt, ARGS(in.args));
	CHECK(words >= 0);
	u32 *rec = (u32 *)malloc((size_t)words * sizeof(u32));
	CHECK(call(vbin_printf, rec, (size_t)words, in.fmt, ARGS(in.args)) == words);

	char *out = (char *)malloc((size_t)len + 1);
	CHECK(bstr_printf(out, (size_t)len + 1, in.fmt, rec) == len);
	CHECK(__builtin_memcmp(out, full, (size_t)len + 1) == 0);
	free(out);
	if (words) {
		/* one word short: reported incomplete, and nothing written past it */
		CHECK(call(vbin_printf, rec, (size_t)words - 1, in.fmt, ARGS(in.args)) > words - 1);
	}
	free(rec);
}

} // namespace

namespace {

int run_input(const uint8_t *data, size_t size, struct va_format *vaf);

/* The nested format of "%pV" gets its argument list from this frame. */
int with_nested_args(const uint8_t *data, size_t size, ...)
{
	va_list ap;
	va_start(ap, size);
	struct va_format vaf = {"<%d|%s>", &ap};
	int ret = run_input(data, size, &vaf);
	va_end(ap);
	return ret;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return with_nested_args(data, size, -17, "nested");
}

namespace {

int run_input(const uint8_t *data, size_t size, struct va_format *vaf)
{
	inputs in = {};
	in.vaf = vaf;
	size_t flen = 0;
	while (flen < size && flen < max_fmt && data[flen])
		flen++;
	__builtin_memcpy(in.fmt, data, flen);
	in.fmt[flen] = '\0';
	byte_source src = {data + flen, size - flen};
	if (src.n)
		src.byte();	/* the format's NUL */

	if (!choose_args(src, in))
		return 0;

	const int len = call<char>(vsnprintf, nullptr, 0, in.fmt, ARGS(in.args));
	CHECK(len >= 0 && len <= max_output);
	char *full = (char *)malloc((size_t)len + 1);
	CHECK(call(vsnprintf, full, (size_t)len + 1, in.fmt, ARGS(in.args)) == len);
	CHECK(full[len] == '\0');

	if (len <= 64) {
		for (size_t s = 0; s <= (size_t)len + 1; s++)
			check_size(in, full, len, s);
	} else {
		const size_t sizes[] = {0, 1, 2, (size_t)len / 2, (size_t)len, (size_t)len + 1,
					1 + src.byte() % (size_t)len};
		for (size_t s : sizes)
			check_size(in, full, len, s);
	}
	/*
	 * A binary record keeps pointer texts up to their NUL: a text with a
	 * NUL byte of its own (escapes passing byte 0 through) replays short.
	 */
	if (__builtin_memchr(full, 0, (size_t)len) == nullptr)
		check_record(in, full, len);
	free(full);
	return 0;
}

} // namespace
