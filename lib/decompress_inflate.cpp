/*
 * gzip members (RFC 1952) through zlib's raw inflate. Only the name field
 * of the header is skipped; the trailer is passed over unchecked.
 */
#include <vemro/decompress/generic.h>
#include <vemro/init.h>
#include <vemro/slab.h>
#include <vemro/zlib.h>

#define GZIP_IOBUF_SIZE (16 * 1024)
#define GZIP_OUTBUF_SIZE (32 * 1024)
#define GZIP_TRAILER 8

static long __init nofill(void *buffer, unsigned long len)
{
	return -1;
}

int __init gunzip(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
		  long (*flush)(void *, unsigned long), unsigned char *out_buf, long out_len,
		  long *pos, void (*error)(const char *x))
{
	u8 *zbuf;
	struct z_stream_s *strm;
	int rc = -1;
	/* Room left in the caller's buffer that is not yet handed to inflate. */
	unsigned long out_left = 0;

	if (flush) {
		out_len = GZIP_OUTBUF_SIZE;
		out_buf = (u8 *)kmalloc(out_len, GFP_KERNEL);
		if (!out_buf) {
			error("Out of memory while allocating output buffer");
			goto gunzip_nomem1;
		}
	} else if (!out_buf) {
		error("NULL output pointer and no flush function provided");
		goto gunzip_nomem1;
	}
	if (out_len < 0)
		out_len = 0;

	if (buf)
		zbuf = buf;
	else {
		zbuf = (u8 *)kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL);
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		goto gunzip_nomem2;
	}

	strm = (struct z_stream_s *)kmalloc(sizeof(*strm), GFP_KERNEL);
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto gunzip_nomem3;
	}
	/*
	 * zlib takes its window from the workspace only when a stream does not
	 * finish in one call; the full workspace covers both cases.
	 */
	strm->workspace = kmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		error("Out of memory while allocating workspace");
		goto gunzip_nomem4;
	}

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	if (len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto gunzip_5;
	}

	strm->next_in = zbuf + 10;
	strm->avail_in = len - 10;
	if (zbuf[3] & 0x8) {
		/* The file name, up to its terminating zero. */
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto gunzip_5;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = out_len < (long)UINT_MAX ? (unsigned int)out_len : UINT_MAX;
	out_left = out_len - strm->avail_out;
	strm->total_in = strm->total_out = 0;

	rc = zlib_inflateInit2(strm, -MAX_WBITS);
	if (rc != Z_OK) {
		error("uncompression error");
		rc = -1;
		goto gunzip_5;
	}

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = len;
		}
		if (!flush && strm->avail_out == 0 && out_left) {
			strm->avail_out = out_left < UINT_MAX ? (unsigned int)out_left : UINT_MAX;
			out_left -= strm->avail_out;
		}
		rc = zlib_inflate(strm, Z_NO_FLUSH);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;
			if (l != flush(out_buf, l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = GZIP_OUTBUF_SIZE;
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		} else if (rc != Z_OK) {
			/* Corrupt data, or output beyond the caller's capacity. */
			error("uncompression error");
			rc = -1;
		}
	}

	zlib_inflateEnd(strm);
	if (pos) {
		/* The trailer, as far as the input holds it. */
		long used = strm->next_in - zbuf;
		*pos = used + (strm->avail_in < GZIP_TRAILER ? strm->avail_in : GZIP_TRAILER);
	}

gunzip_5:
	kfree(strm->workspace);
gunzip_nomem4:
	kfree(strm);
gunzip_nomem3:
	if (!buf)
		kfree(zbuf);
gunzip_nomem2:
	if (flush)
		kfree(out_buf);
gunzip_nomem1:
	return rc;
}
