/* bzip2 streams through the libbz2-based decoder. */
#include <vemro/bzip2.h>
#include <vemro/decompress/generic.h>
#include "decompress_stream.h"

int __init bunzip2(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
		   long (*flush)(void *, unsigned long), unsigned char *out, long out_size,
		   long *in_used, void (*error)(const char *x))
{
	if (in_used)
		*in_used = 0;
	if (!flush && !out) {
		error("NULL output pointer and no flush function provided");
		return -1;
	}
	struct bz2_dec *s = bz2_dec_init(false);
	enum bz2_ret ret = BZ2_DEC_MEM_ERROR;
	if (s)
		ret = decompress_stream(s, bz2_dec_run, BZ2_DEC_OK, BZ2_DEC_BUF_ERROR, BZ2_DEC_MEM_ERROR, in,
					in_size, fill, flush, out, out_size, in_used);
	bz2_dec_end(s);

	switch (ret) {
	case BZ2_DEC_STREAM_END:
		return 0;
	case BZ2_DEC_MEM_ERROR:
		error("bzip2 decompressor ran out of memory");
		break;
	case BZ2_DEC_FORMAT_ERROR:
		error("Input is not in the bzip2 format");
		break;
	default:
		/* Corrupt or truncated input, or output beyond the capacity. */
		error("bzip2-compressed data is corrupt");
		break;
	}
	return -1;
}
