/*
 * The calling convention shared by the decompressors of compressed
 * initial RAM disk segments, and the choice of decompressor by magic.
 *
 *   inbuf, len    the compressed input, or null with a fill callback
 *   fill          (or null) fills a buffer: returns the bytes it put there,
 *                 0 at the end, negative on error
 *   flush         (or null) takes a piece of output: returns the length
 *                 it accepted
 *   outbuf, outlen  (or null) the output buffer and its capacity; output
 *                 beyond the capacity fails like corrupt input
 *   posp          (or null) receives the input bytes consumed
 *   error         is called with a message before a failure is returned
 *
 * A caller gives an input buffer or a fill callback, and an output buffer
 * or a flush callback. The result is 0, or -1 after the error callback.
 * Start-up code: the decompressors are freed after boot.
 */
#pragma once

#include <vemro/types.h>

typedef int (*decompress_fn)(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *outbuf,
			     long outlen, long *posp, void (*error)(const char *x));

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;
};

__BEGIN_DECLS
/*
 * The decompressor for the data at inbuf by its first two bytes (null if
 * none); *name (if given) receives the format's name, or null.
 */
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);

int gunzip(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	   void (*error)(const char *x));
int bunzip2(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	    long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	    void (*error)(const char *x));
int unlzma(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	   void (*error)(const char *x));
int unxz(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	 long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	 void (*error)(const char *x));
int unlzo(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	  void (*error)(const char *x));
int unlz4(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *outbuf, long outlen, long *posp,
	  void (*error)(const char *x));
__END_DECLS
