/*
 * XZ decoding (LZMA2 and the x86 branch filter; CRC32, CRC64 and SHA-256
 * checks) and decoding of the older LZMA format, over liblzma.
 *
 * Single-call mode (XZ_SINGLE) decodes a whole stream from one input
 * buffer into one output buffer in one xz_dec_run. The other modes take
 * the stream in pieces: each call uses what input and output room it is
 * given and returns XZ_OK until the end (XZ_STREAM_END); two calls in a row
 * that can make no progress give XZ_BUF_ERROR. `dict_max` limits the
 * dictionary in XZ_PREALLOC and XZ_DYNALLOC mode (liblzma allocates it as
 * the stream's headers require, so both behave alike); (u32)-1 is no limit.
 *
 * Memory comes from the kernel allocator, or all of it from a caller's
 * workspace (xz_dec_init_workspace). Decoders may sleep in allocation; one
 * decoder is used by one thread at a time.
 */
#pragma once

#include <vemro/types.h>

enum xz_mode { XZ_SINGLE, XZ_PREALLOC, XZ_DYNALLOC };

enum xz_ret {
	XZ_OK,
	XZ_STREAM_END,
	XZ_UNSUPPORTED_CHECK,
	XZ_MEM_ERROR,
	XZ_MEMLIMIT_ERROR,
	XZ_FORMAT_ERROR,
	XZ_OPTIONS_ERROR,
	XZ_DATA_ERROR,
	XZ_BUF_ERROR,
};

/* The containers a decoder reads: XZ, or the older LZMA format (".lzma"). */
enum xz_container { XZ_CONTAINER_XZ, XZ_CONTAINER_LZMA };

struct xz_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

__BEGIN_DECLS
/* An XZ decoder; null when out of memory. */
struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max);
/* A decoder of the older LZMA format; null when out of memory. */
struct xz_dec *xz_dec_lzma_init(enum xz_mode mode, u32 dict_max);
/*
 * A decoder whose state and every buffer are carved from `ws` (size
 * bytes, which must stay valid until xz_dec_end); no kernel allocation.
 * When the workspace runs out, xz_dec_run returns XZ_MEM_ERROR.
 */
struct xz_dec *xz_dec_init_workspace(enum xz_container container, enum xz_mode mode, u32 dict_max,
				     void *ws, size_t size);
enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b);
/* Starts over for a new stream with the same settings. */
void xz_dec_reset(struct xz_dec *s);
void xz_dec_end(struct xz_dec *s);
__END_DECLS
