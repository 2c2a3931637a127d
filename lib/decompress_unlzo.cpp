/*
 * lzop files: a header, then blocks of at most 256 KiB of output, each
 * stored or LZO1X-compressed. One checksum per block is passed over
 * unchecked.
 */
#include <vemro/decompress/generic.h>
#include <vemro/init.h>
#include <vemro/lzo.h>
#include <vemro/slab.h>
#include <vemro/string.h>

static const unsigned char lzop_magic[] = {0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a};

#define LZO_BLOCK_SIZE (256 * 1024L)
#define HEADER_HAS_FILTER 0x00000800L
#define HEADER_SIZE_MIN (9 + 7 + 4 + 8 + 1 + 4)
#define HEADER_SIZE_MAX (9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4)

static u32 be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

/* The header's length in *skip, or false when it is not a valid lzop header. */
static bool __init parse_header(const u8 *input, long *skip, long in_len)
{
	const u8 *parse = input;
	const u8 *end = input + in_len;

	if (in_len < HEADER_SIZE_MIN)
		return false;
	for (int l = 0; l < 9; l++)
		if (*parse++ != lzop_magic[l])
			return false;
	/* Version, then library version, version needed and method, passed over. */
	unsigned version = (unsigned)parse[0] << 8 | parse[1];
	parse += 7;
	if (version >= 0x0940)
		parse++; /* level */
	if (be32(parse) & HEADER_HAS_FILTER)
		parse += 8; /* flags and filter */
	else
		parse += 4; /* flags */
	if (end - parse < 8 + 1 + 4)
		return false;
	parse += 8; /* mode and low modification time */
	if (version >= 0x0940)
		parse += 4; /* high modification time */
	int l = *parse++;
	/* The name, then the header checksum. */
	if (end - parse < l + 4)
		return false;
	parse += l + 4;
	*skip = parse - input;
	return true;
}

/* Tops up the input to `want` bytes through fill (if any); the bytes now held. */
static long __init top_up(long (*fill)(void *, unsigned long), u8 *in_buf, long in_len, long want)
{
	if (fill && in_len < want) {
		long got = fill(in_buf + in_len, want - in_len);
		if (got > 0)
			in_len += got;
	}
	return in_len;
}

int __init unlzo(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
		 long (*flush)(void *, unsigned long), unsigned char *output, long out_len,
		 long *posp, void (*error)(const char *x))
{
	long skip = 0;
	u32 src_len, dst_len;
	size_t tmp;
	u8 *in_buf, *in_buf_save, *out_buf;
	long out_left = out_len > 0 ? out_len : 0;
	int ret = -1;

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit;
	} else {
		out_buf = (u8 *)kmalloc(LZO_BLOCK_SIZE, GFP_KERNEL);
		if (!out_buf) {
			error("Could not allocate output buffer");
			goto exit;
		}
		out_left = LZO_BLOCK_SIZE;
	}

	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		goto exit_1;
	} else if (input) {
		in_buf = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		in_buf = (u8 *)kmalloc(lzo1x_worst_compress(LZO_BLOCK_SIZE), GFP_KERNEL);
		if (!in_buf) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	in_buf_save = in_buf;

	if (posp)
		*posp = 0;
	if (fill) {
		in_len = fill(in_buf, HEADER_SIZE_MAX);
		if (in_len < 0)
			in_len = 0;
	}
	if (!parse_header(in_buf, &skip, in_len)) {
		error("invalid header");
		goto exit_2;
	}
	in_buf += skip;
	in_len -= skip;
	if (fill) {
		memmove(in_buf_save, in_buf, in_len);
		in_buf = in_buf_save;
	}
	if (posp)
		*posp = skip;

	for (;;) {
		in_len = top_up(fill, in_buf, in_len, 4);
		if (in_len < 4) {
			error("file corrupted");
			goto exit_2;
		}
		dst_len = be32(in_buf);
		in_buf += 4;
		in_len -= 4;
		if (dst_len == 0) {
			if (posp)
				*posp += 4;
			break;
		}
		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			goto exit_2;
		}

		/* The compressed length, then one checksum passed over. */
		in_len = top_up(fill, in_buf, in_len, 8);
		if (in_len < 8) {
			error("file corrupted");
			goto exit_2;
		}
		src_len = be32(in_buf);
		in_buf += 8;
		in_len -= 8;
		if (src_len == 0 || src_len > dst_len) {
			error("file corrupted");
			goto exit_2;
		}
		in_len = top_up(fill, in_buf, in_len, src_len);
		if (in_len < (long)src_len) {
			error("file corrupted");
			goto exit_2;
		}
		/* A block must fit what is left of the output. */
		if ((long)dst_len > out_left) {
			error("Compressed data violation");
			goto exit_2;
		}

		/* A stored block is not a valid LZO1X stream: copy it. */
		if (dst_len == src_len) {
			memcpy(out_buf, in_buf, src_len);
		} else {
			tmp = dst_len;
			int r = lzo1x_decompress_safe(in_buf, src_len, out_buf, &tmp);
			if (r != LZO_E_OK || dst_len != tmp) {
				error("Compressed data violation");
				goto exit_2;
			}
		}

		if (flush) {
			if (flush(out_buf, dst_len) != (long)dst_len)
				goto exit_2;
		} else {
			out_buf += dst_len;
			out_left -= dst_len;
		}
		if (posp)
			*posp += src_len + 12;
		in_buf += src_len;
		in_len -= src_len;
		if (fill) {
			memmove(in_buf_save, in_buf, in_len);
			in_buf = in_buf_save;
		}
	}
	ret = 0;
exit_2:
	if (!input)
		kfree(in_buf_save);
exit_1:
	if (!output)
		kfree(out_buf);
exit:
	return ret;
}
