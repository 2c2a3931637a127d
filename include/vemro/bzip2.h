/*
 * bzip2 decompression over libbz2, in the manner of the XZ decoder
 * (<vemro/xz.h>): each bz2_dec_run uses the input and output room it is
 * given, returns BZ2_DEC_OK until the end of the stream (BZ2_DEC_STREAM_END),
 * and BZ2_DEC_BUF_ERROR when it could make no progress. A stream of 900k
 * blocks takes about 3.7 MB, or 2.3 MB in the slower small mode.
 * Memory comes from the kernel allocator, or all of it from a caller's
 * workspace. One decoder is used by one thread at a time.
 */
#pragma once

#include <vemro/types.h>

enum bz2_ret {
	BZ2_DEC_OK,
	BZ2_DEC_STREAM_END,
	BZ2_DEC_MEM_ERROR,
	BZ2_DEC_FORMAT_ERROR, /* no bzip2 magic */
	BZ2_DEC_DATA_ERROR,
	BZ2_DEC_BUF_ERROR,
};

struct bz2_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct bz2_dec;

__BEGIN_DECLS
struct bz2_dec *bz2_dec_init(bool small);
/* All memory from `ws` (size bytes, valid until bz2_dec_end); no kernel allocation. */
struct bz2_dec *bz2_dec_init_workspace(bool small, void *ws, size_t size);
enum bz2_ret bz2_dec_run(struct bz2_dec *s, struct bz2_buf *b);
void bz2_dec_end(struct bz2_dec *s);
__END_DECLS
