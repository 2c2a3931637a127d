/*
 * LZ4 legacy frames: the magic, then chunks of at most 8 MiB of output,
 * each a 32-bit little-endian compressed length and an LZ4 block. A second
 * magic starts another frame of the same stream.
 */
#include <vemro/decompress/generic.h>
#include <vemro/init.h>
#include <vemro/lz4.h>
#include <vemro/vmalloc.h>

#define LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE (8 << 20)
/* The worst-case compressed size of a chunk. */
#define LZ4_CHUNK_BOUND (LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE + LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE / 255 + 16)
#define ARCHIVE_MAGICNUMBER 0x184C2102

static_assert(LZ4_CHUNK_BOUND == 8421520);

static u32 le32(const u8 *p)
{
	return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* The 8 MiB buffers are virtually contiguous memory. */
static void *__init large_malloc(size_t size)
{
	return vmalloc(size);
}

int __init unlz4(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
		 long (*flush)(void *, unsigned long), unsigned char *output, long out_len,
		 long *posp, void (*error)(const char *x))
{
	int ret = -1;
	u32 chunksize;
	u8 *inp, *inp_start, *outp;
	long size = in_len;
	long out_left = out_len > 0 ? out_len : 0;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = (u8 *)large_malloc(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE);
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = (u8 *)large_malloc(LZ4_CHUNK_BOUND);
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;
	if (fill)
		size = fill(inp, 4);
	if (size < 4) {
		error("data corrupted");
		goto exit_2;
	}
	if (le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		goto exit_2;
	}
	if (!fill) {
		inp += 4;
		size -= 4;
	}
	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size == 0) {
			break;
		} else if (size < 4) {
			/* The stream must end exactly at the end of the input. */
			error("data corrupted");
			goto exit_2;
		}
		chunksize = le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}
		if (!fill) {
			inp += 4;
			size -= 4;
		}
		if (posp)
			*posp += 4;

		if (fill) {
			if (chunksize > LZ4_CHUNK_BOUND) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill(inp, chunksize);
			if (size < (long)chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (chunksize > (unsigned long)size) {
			error("data corrupted");
			goto exit_2;
		}

		/* A chunk must fit what is left of the caller's buffer. */
		long room = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;
		if (output && out_left < room)
			room = out_left;
		int dest_len = chunksize > (u32)S32_MAX ? -1
			: LZ4_decompress_safe((const char *)inp, (char *)outp, (int)chunksize, (int)room);
		if (dest_len < 0) {
			error("Decoding failed");
			goto exit_2;
		}
		if (flush) {
			if (flush(outp, dest_len) != dest_len)
				goto exit_2;
		} else {
			outp += dest_len;
			out_left -= dest_len;
		}
		if (posp)
			*posp += chunksize;
		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}
	ret = 0;
exit_2:
	if (!input)
		vfree(inp_start);
exit_1:
	if (!output)
		vfree(outp);
exit_0:
	return ret;
}
