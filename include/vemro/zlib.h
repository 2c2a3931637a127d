/*
 * Deflate compression and inflate decompression with a caller-provided
 * workspace: the caller allocates zlib_inflate_workspacesize() or
 * zlib_deflate_workspacesize() bytes, puts them in `workspace`, and no
 * other memory is ever taken. The stream record follows zlib's: the caller
 * sets next_in/avail_in and next_out/avail_out, each call moves them on
 * and adds to total_in/total_out; `msg` names an error. None of these
 * functions sleeps; one stream is used by one thread at a time.
 */
#pragma once

#include <vemro/types.h>

/* Flush values and results, with zlib's values. */
#define Z_NO_FLUSH      0
#define Z_PARTIAL_FLUSH 1
#define Z_SYNC_FLUSH    2
#define Z_FULL_FLUSH    3
#define Z_FINISH        4
#define Z_BLOCK         5
#define Z_TREES         6

#define Z_OK            0
#define Z_STREAM_END    1
#define Z_NEED_DICT     2
#define Z_ERRNO        (-1)
#define Z_STREAM_ERROR (-2)
#define Z_DATA_ERROR   (-3)
#define Z_MEM_ERROR    (-4)
#define Z_BUF_ERROR    (-5)
#define Z_VERSION_ERROR (-6)

#define Z_NO_COMPRESSION         0
#define Z_BEST_SPEED             1
#define Z_BEST_COMPRESSION       9
#define Z_DEFAULT_COMPRESSION  (-1)

#define Z_FILTERED            1
#define Z_HUFFMAN_ONLY        2
#define Z_RLE                 3
#define Z_FIXED               4
#define Z_DEFAULT_STRATEGY    0

#define Z_DEFLATED   8

/* Window bits: 8-15 for a zlib stream, -8..-15 raw deflate, +16 gzip. */
#define MAX_WBITS 15
#define MAX_MEM_LEVEL 9
#define DEF_MEM_LEVEL 8

struct z_stream_s {
	const u8 *next_in;
	unsigned int avail_in;
	unsigned long total_in;
	u8 *next_out;
	unsigned int avail_out;
	unsigned long total_out;
	const char *msg;
	void *state;     /* set by the init functions */
	void *workspace; /* set by the caller before init */
	int data_type;
	unsigned long adler;
};
typedef struct z_stream_s z_stream;
typedef z_stream *z_streamp;

__BEGIN_DECLS
/* Bytes of workspace for inflate with any window size (state and window). */
int zlib_inflate_workspacesize(void);
int zlib_inflateInit2(z_streamp strm, int windowBits);
int zlib_inflate(z_streamp strm, int flush);
int zlib_inflateEnd(z_streamp strm);
int zlib_inflateReset(z_streamp strm);

/* Bytes of workspace for deflate with these parameters. */
int zlib_deflate_workspacesize(int windowBits, int memLevel);
int zlib_deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel,
		      int strategy);
int zlib_deflate(z_streamp strm, int flush);
int zlib_deflateEnd(z_streamp strm);
int zlib_deflateReset(z_streamp strm);
__END_DECLS

#define zlib_inflateInit(strm) zlib_inflateInit2((strm), MAX_WBITS)
#define zlib_deflateInit(strm, level) \
	zlib_deflateInit2((strm), (level), Z_DEFLATED, MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY)
