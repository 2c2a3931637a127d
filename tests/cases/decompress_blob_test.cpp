/*
 * Small blobs made by the real tools at build time, unpacked by the
 * built-in decoders. Everything runs from caller-given buffers and
 * workspaces, as the boot-time callers do; the allocating wrappers run too.
 */
#include <vtest.h>
#include <vemro/bzip2.h>
#include <vemro/decompress/generic.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/xz.h>
#include <vemro/zlib.h>
#include <generated/decompress_blobs.h>

namespace {

u8 out[sizeof(blob_original) + 64];
/* Enough for a 64 KiB LZMA dictionary, or bzip2's small mode at 100k blocks. */
vtest_buffer<u8, 448 * 1024> ws;
const char *blob_error;

void note_error(const char *msg)
{
	blob_error = msg;
}

bool same(size_t len)
{
	return len == sizeof(blob_original) && !memcmp(out, blob_original, len);
}

void clear()
{
	memset(out, 0x5a, sizeof(out));
	blob_error = nullptr;
}

} // namespace

VTEST(decompress_blobs, inflate_in_a_static_workspace)
{
	VASSERT_LE((size_t)zlib_inflate_workspacesize(), ws.size());
	clear();
	z_stream s = {};
	s.workspace = ws;
	VASSERT_EQ(Z_OK, zlib_inflateInit2(&s, 16 + MAX_WBITS));
	s.next_in = blob_gzip;
	s.avail_in = sizeof(blob_gzip);
	s.next_out = out;
	s.avail_out = sizeof(out);
	VEXPECT_EQ(Z_STREAM_END, zlib_inflate(&s, Z_FINISH));
	VEXPECT_TRUE(same(s.total_out));
	VEXPECT_EQ(Z_OK, zlib_inflateEnd(&s));
}

VTEST(decompress_blobs, xz_and_lzma_in_a_static_workspace)
{
	struct {
		const u8 *blob;
		size_t size;
		enum xz_container c;
	} cases[] = {{blob_xz, sizeof(blob_xz), XZ_CONTAINER_XZ},
		     {blob_xz_x86, sizeof(blob_xz_x86), XZ_CONTAINER_XZ},
		     {blob_lzma, sizeof(blob_lzma), XZ_CONTAINER_LZMA}};
	for (auto &c : cases) {
		clear();
		struct xz_dec *d = xz_dec_init_workspace(c.c, XZ_SINGLE, 0, ws, ws.size());
		VASSERT_TRUE(d != nullptr);
		struct xz_buf b = {c.blob, 0, c.size, out, 0, sizeof(out)};
		VEXPECT_EQ(XZ_STREAM_END, xz_dec_run(d, &b)) << "container " << (int)c.c;
		VEXPECT_EQ(c.size, b.in_pos);
		VEXPECT_TRUE(same(b.out_pos));
		xz_dec_end(d);
	}
}

VTEST(decompress_blobs, bzip2_in_a_static_workspace)
{
	clear();
	struct bz2_dec *d = bz2_dec_init_workspace(true, ws, ws.size());
	VASSERT_TRUE(d != nullptr);
	struct bz2_buf b = {blob_bzip2, 0, sizeof(blob_bzip2), out, 0, sizeof(out)};
	enum bz2_ret rc;
	do
		rc = bz2_dec_run(d, &b);
	while (rc == BZ2_DEC_OK);
	VEXPECT_EQ(BZ2_DEC_STREAM_END, rc);
	VEXPECT_TRUE(same(b.out_pos));
	bz2_dec_end(d);
}

VTEST(decompress_blobs, lzo_and_lz4_wrappers_into_a_buffer)
{
	struct {
		decompress_fn fn;
		const u8 *blob;
		size_t size;
		const char *name;
	} cases[] = {{unlzo, blob_lzo, sizeof(blob_lzo), "lzo"}, {unlz4, blob_lz4, sizeof(blob_lz4), "lz4"}};
	for (auto &c : cases) {
		clear();
		const char *name = nullptr;
		VEXPECT_TRUE(decompress_method(c.blob, (long)c.size, &name) == c.fn);
		VEXPECT_STREQ(c.name, name);
		long pos = -1;
		int rc = c.fn((u8 *)c.blob, (long)c.size, nullptr, nullptr, out, sizeof(blob_original), &pos,
			      note_error);
		VEXPECT_EQ(0, rc) << c.name << ": " << (blob_error ? blob_error : "");
		VEXPECT_EQ((long)c.size, pos);
		VEXPECT_TRUE(same(sizeof(blob_original))) << c.name;
		/* One byte less room is an error, not an overrun. */
		out[sizeof(blob_original) - 1] = 0x5a;
		rc = c.fn((u8 *)c.blob, (long)c.size, nullptr, nullptr, out, sizeof(blob_original) - 1, &pos,
			  note_error);
		VEXPECT_EQ(-1, rc) << c.name;
		VEXPECT_EQ(0x5a, out[sizeof(blob_original) - 1]) << c.name;
	}
}

VTEST(decompress_blobs, allocating_wrappers)
{
	if (!slab_is_available())
		VSKIP("no allocator yet");
	struct {
		decompress_fn fn;
		const u8 *blob;
		size_t size;
	} cases[] = {{gunzip, blob_gzip, sizeof(blob_gzip)},
		     {bunzip2, blob_bzip2, sizeof(blob_bzip2)},
		     {unxz, blob_xz_x86, sizeof(blob_xz_x86)},
		     {unlzma, blob_lzma, sizeof(blob_lzma)}};
	for (auto &c : cases) {
		clear();
		VEXPECT_TRUE(decompress_method(c.blob, (long)c.size, nullptr) == c.fn);
		long pos = -1;
		int rc = c.fn((u8 *)c.blob, (long)c.size, nullptr, nullptr, out, sizeof(blob_original), &pos,
			      note_error);
		VEXPECT_EQ(0, rc) << (blob_error ? blob_error : "");
		VEXPECT_EQ((long)c.size, pos);
		VEXPECT_TRUE(same(sizeof(blob_original)));
	}
}
