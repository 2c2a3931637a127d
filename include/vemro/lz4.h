/*
 * LZ4 block decompression (the lz4 library's own functions). Each returns
 * the number of bytes written, or a negative value for a malformed block
 * or a block that does not fit `maxDecompressedSize`; it never reads past
 * `compressedSize` bytes of input or writes past the output bound. They
 * take no memory and may be called from any context.
 */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
int LZ4_decompress_safe(const char *source, char *dest, int compressedSize, int maxDecompressedSize);
/* Stops once `targetOutputSize` bytes are out (or the block ends). */
int LZ4_decompress_safe_partial(const char *source, char *dest, int compressedSize,
				int targetOutputSize, int maxDecompressedSize);
__END_DECLS
