/*
 * XZ streams and the older LZMA format through the liblzma-based decoder.
 * Without callbacks the whole stream is decoded in one call; otherwise it
 * is fed and drained in 4 KiB pieces.
 */
#include <vemro/decompress/generic.h>
#include <vemro/xz.h>
#include "decompress_stream.h"

namespace {

struct xz_messages {
	const char *mem, *format, *options, *corrupt;
};

constexpr xz_messages xz_text = {
	"XZ decompressor ran out of memory",
	"Input is not in the XZ format (wrong magic bytes)",
	"Input was encoded with settings that are not supported by this XZ decoder",
	"XZ-compressed data is corrupt",
};

constexpr xz_messages lzma_text = {
	"LZMA decompressor ran out of memory",
	"Input is not in the LZMA format",
	"Input was encoded with settings that are not supported by this LZMA decoder",
	"LZMA-compressed data is corrupt",
};

int __init run(enum xz_container container, const xz_messages &text, unsigned char *in,
	       long in_size, long (*fill)(void *, unsigned long), long (*flush)(void *, unsigned long),
	       unsigned char *out, long out_size, long *in_used, void (*error)(const char *x))
{
	if (in_used)
		*in_used = 0;
	if (!flush && !out) {
		error("NULL output pointer and no flush function provided");
		return -1;
	}
	/* Without callbacks, the whole stream in one call. */
	enum xz_mode mode = !fill && !flush ? XZ_SINGLE : XZ_DYNALLOC;
	struct xz_dec *s = container == XZ_CONTAINER_LZMA ? xz_dec_lzma_init(mode, (u32)-1)
							  : xz_dec_init(mode, (u32)-1);
	enum xz_ret ret = XZ_MEM_ERROR;
	if (s)
		ret = decompress_stream(s, xz_dec_run, XZ_OK, XZ_BUF_ERROR, XZ_MEM_ERROR, in, in_size,
					fill, flush, out, out_size, in_used);
	xz_dec_end(s);

	switch (ret) {
	case XZ_STREAM_END:
		return 0;
	case XZ_MEM_ERROR:
		error(text.mem);
		break;
	case XZ_FORMAT_ERROR:
		error(text.format);
		break;
	case XZ_OPTIONS_ERROR:
		error(text.options);
		break;
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		error(text.corrupt);
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
	return -1;
}

} // namespace

int __init unxz(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
		long (*flush)(void *, unsigned long), unsigned char *out, long out_size,
		long *in_used, void (*error)(const char *x))
{
	return run(XZ_CONTAINER_XZ, xz_text, in, in_size, fill, flush, out, out_size, in_used, error);
}

int __init unlzma(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
		  long (*flush)(void *, unsigned long), unsigned char *out, long out_size,
		  long *in_used, void (*error)(const char *x))
{
	return run(XZ_CONTAINER_LZMA, lzma_text, in, in_size, fill, flush, out, out_size, in_used,
		   error);
}
