/*
 * Build configuration of the XZ/LZMA decoder inside the kernel: decoders
 * only (LZMA1, LZMA2, the x86 branch filter), the integrity checks of the
 * container, no threads, no CPU-specific code paths (no vector CRCs).
 */
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define SIZEOF_SIZE_T 8
#define HAVE___BUILTIN_BSWAPXX 1
#define HAVE___BUILTIN_ASSUME_ALIGNED 1
#define TUKLIB_FAST_UNALIGNED_ACCESS 1
#define HAVE_DECODER_LZMA1 1
#define HAVE_DECODER_LZMA2 1
#define HAVE_DECODER_X86 1
#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_CHECK_SHA256 1
#define HAVE_INTERNAL_SHA256 1
#define PACKAGE_NAME "XZ Utils"
#define PACKAGE_URL ""
