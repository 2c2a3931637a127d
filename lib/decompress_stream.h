/*
 * The buffering shared by the wrappers of the stream decoders (XZ, LZMA,
 * bzip2): input from the caller's buffer or 4 KiB fills, output to the
 * caller's buffer or 4 KiB flushes. Start-up code.
 */
#pragma once

#include <vemro/init.h>
#include <vemro/slab.h>

#define DECOMPRESS_IOBUF_SIZE 4096

/*
 * Runs decoder `s` until it stops saying `ok`. Returns its last result;
 * `buf_error` for a failed fill or a short flush, `nomem` when a buffer
 * cannot be had. *in_used (if given) grows by the input consumed.
 */
template <typename Dec, typename Buf, typename Ret>
Ret __init decompress_stream(Dec *s, Ret (*run)(Dec *, Buf *), Ret ok, Ret buf_error, Ret nomem,
			     unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *out, long out_size,
			     long *in_used)
{
	Buf b;
	Ret ret;
	bool must_free_in = !in;

	if (flush) {
		b.out_size = DECOMPRESS_IOBUF_SIZE;
		b.out = (unsigned char *)kmalloc(DECOMPRESS_IOBUF_SIZE, GFP_KERNEL);
		if (!b.out)
			return nomem;
	} else {
		b.out = out;
		b.out_size = out_size > 0 ? out_size : 0;
	}
	if (must_free_in) {
		in = (unsigned char *)kmalloc(DECOMPRESS_IOBUF_SIZE, GFP_KERNEL);
		if (!in) {
			if (flush)
				kfree(b.out);
			return nomem;
		}
		in_size = 0;
	}
	b.in = in;
	b.in_pos = 0;
	b.in_size = in_size > 0 ? in_size : 0;
	b.out_pos = 0;

	do {
		if (b.in_pos == b.in_size && fill) {
			if (in_used)
				*in_used += b.in_pos;
			b.in_pos = 0;
			in_size = fill(in, DECOMPRESS_IOBUF_SIZE);
			if (in_size < 0) {
				/* Not a fitting code, but not worth one of its own. */
				ret = buf_error;
				break;
			}
			b.in_size = in_size;
		}
		ret = run(s, &b);
		if (flush && (b.out_pos == b.out_size || (ret != ok && b.out_pos > 0))) {
			if (flush(b.out, b.out_pos) != (long)b.out_pos)
				ret = buf_error;
			b.out_pos = 0;
		}
	} while (ret == ok);

	if (must_free_in)
		kfree(in);
	if (flush)
		kfree(b.out);
	if (in_used)
		*in_used += b.in_pos;
	return ret;
}
