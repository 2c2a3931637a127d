/*
 * LZO1X compression (the fast "1" level) and its bounds-checked
 * decompressor, with the LZO-RLE variant (zero runs and a two-byte version
 * header). Stateless apart from the caller's work memory; any context.
 */
#pragma once

#include <vemro/types.h>

/* Work memory of the compressors: the dictionary, 8192 16-bit positions. */
#define LZO1X_1_MEM_COMPRESS (8192 * sizeof(unsigned short))
#define LZO1X_MEM_COMPRESS LZO1X_1_MEM_COMPRESS

/*
 * Output room the compressors need for x input bytes in the worst case,
 * including the LZO-RLE header and their block-copy overshoot.
 */
#define lzo1x_worst_compress(x) ((x) + ((x) / 16) + 64 + 3 + 2)

#define LZO_E_OK                  0
#define LZO_E_ERROR              (-1)
#define LZO_E_INPUT_OVERRUN      (-4)
#define LZO_E_OUTPUT_OVERRUN     (-5)
#define LZO_E_LOOKBEHIND_OVERRUN (-6)
#define LZO_E_INPUT_NOT_CONSUMED (-8)

__BEGIN_DECLS
/* Always 0; *dst_len receives the compressed length. No output bound is checked. */
int lzo1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst, size_t *dst_len,
		     void *wrkmem);
int lzorle1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
			size_t *dst_len, void *wrkmem);
/*
 * *dst_len holds the output capacity and receives the bytes produced, on
 * success and on every error. Never reads outside the input, writes
 * outside the capacity or copies from before the output.
 */
int lzo1x_decompress_safe(const unsigned char *src, size_t src_len, unsigned char *dst,
			  size_t *dst_len);
__END_DECLS
