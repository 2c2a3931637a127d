/*
 * The glue over the built-in libraries: zlib with caller workspaces against
 * python3's zlib, xxHash against xxhsum, and the XZ, LZMA and bzip2 decoders
 * fed in pieces and run inside exactly sized workspaces.
 */
#include "tool_streams.h"
#include <vtest.h>
#include <vemro/bzip2.h>
#include <vemro/xxhash.h>
#include <vemro/xz.h>
#include <vemro/zlib.h>

using tool::bytes;

namespace {

/* Deflate with a workspace of exactly the announced size. */
bytes deflate_all(const bytes &in, int level, int wbits, int mem_level)
{
	bytes ws(zlib_deflate_workspacesize(wbits, mem_level));
	z_stream s = {};
	s.workspace = ws.data();
	EXPECT_EQ(Z_OK, zlib_deflateInit2(&s, level, Z_DEFLATED, wbits, mem_level, Z_DEFAULT_STRATEGY));
	bytes out(in.size() + in.size() / 100 + 1024);
	s.next_in = in.data();
	s.avail_in = (unsigned)in.size();
	s.next_out = out.data();
	s.avail_out = (unsigned)out.size();
	EXPECT_EQ(Z_STREAM_END, zlib_deflate(&s, Z_FINISH));
	out.resize(s.total_out);
	EXPECT_EQ(Z_OK, zlib_deflateEnd(&s));
	return out;
}

/* Inflate, handing the input over `piece` bytes at a time. */
bytes inflate_all(const bytes &in, int wbits, size_t piece, size_t expect)
{
	bytes ws(zlib_inflate_workspacesize());
	z_stream s = {};
	s.workspace = ws.data();
	EXPECT_EQ(Z_OK, zlib_inflateInit2(&s, wbits));
	bytes out(expect + 1);
	s.next_out = out.data();
	s.avail_out = (unsigned)out.size();
	int rc = Z_OK;
	size_t at = 0;
	while (rc == Z_OK) {
		size_t n = std::min(piece, in.size() - at);
		s.next_in = in.data() + at;
		s.avail_in = (unsigned)n;
		rc = zlib_inflate(&s, Z_NO_FLUSH);
		at += n - s.avail_in;
		if (rc == Z_BUF_ERROR && at < in.size())
			rc = Z_OK;
	}
	EXPECT_EQ(Z_STREAM_END, rc);
	out.resize(s.total_out);
	zlib_inflateEnd(&s);
	return out;
}

} // namespace

TEST(zlib_glue, deflate_output_inflates_with_python)
{
	bytes data = tool::text(400000);
	struct {
		int level, wbits, mem;
		const char *py;
	} cases[] = {{6, 15, 8, "zlib.decompress(d)"},
		     {9, -15, 9, "zlib.decompress(d, -15)"},
		     {1, 31, 8, "zlib.decompress(d, 31)"},
		     {6, 9, 1, "zlib.decompress(d)"}};
	for (auto &c : cases) {
		bytes z = deflate_all(data, c.level, c.wbits, c.mem);
		std::string cmd = std::string("python3 -c 'import sys, zlib; d = sys.stdin.buffer.read(); "
					      "sys.stdout.buffer.write(") + c.py + ")'";
		int st = -1;
		EXPECT_TRUE(tool::run(cmd, z, &st) == data) << c.py;
		EXPECT_EQ(0, st);
		/* And back through our inflate, in pieces that force a window. */
		EXPECT_TRUE(inflate_all(z, c.wbits, 777, data.size()) == data) << c.py;
	}
}

TEST(zlib_glue, inflates_gzip_and_resets)
{
	bytes data = tool::binary(150000);
	bytes gz = tool::run("gzip -c -9", data);
	EXPECT_TRUE(inflate_all(gz, 16 + MAX_WBITS, 1 << 20, data.size()) == data);

	bytes ws(zlib_inflate_workspacesize());
	z_stream s = {};
	s.workspace = ws.data();
	ASSERT_EQ(Z_OK, zlib_inflateInit2(&s, 16 + MAX_WBITS));
	bytes out(data.size());
	for (int round = 0; round < 3; round++) {
		s.next_in = gz.data();
		s.avail_in = (unsigned)gz.size();
		s.next_out = out.data();
		s.avail_out = (unsigned)out.size();
		EXPECT_EQ(Z_STREAM_END, zlib_inflate(&s, Z_FINISH)) << round;
		EXPECT_TRUE(out == data);
		EXPECT_EQ(Z_OK, zlib_inflateReset(&s));
	}
	/* Corrupt data reports an error and a message. */
	bytes bad = gz;
	bad[20] ^= 0x55;
	bad[21] ^= 0x55;
	s.next_in = bad.data();
	s.avail_in = (unsigned)bad.size();
	s.next_out = out.data();
	s.avail_out = (unsigned)out.size();
	int rc = zlib_inflate(&s, Z_FINISH);
	EXPECT_TRUE(rc == Z_DATA_ERROR || rc == Z_BUF_ERROR) << rc;
	zlib_inflateEnd(&s);
	z_stream none = {};
	EXPECT_EQ(Z_STREAM_ERROR, zlib_inflateInit2(&none, 15));
}

TEST(xxhash_glue, matches_xxhsum)
{
	for (size_t n : {0, 1, 3, 4, 15, 16, 31, 32, 33, 1000, 100003}) {
		bytes d = tool::noise(n, (unsigned)n);
		bytes h32 = tool::run("xxhsum -H0", d), h64 = tool::run("xxhsum -H1", d);
		ASSERT_GE(h64.size(), 16u);
		EXPECT_EQ(std::stoul(std::string(h32.begin(), h32.begin() + 8), nullptr, 16),
			  xxh32(d.data(), n, 0)) << n;
		EXPECT_EQ(std::stoull(std::string(h64.begin(), h64.begin() + 16), nullptr, 16),
			  xxh64(d.data(), n, 0)) << n;
	}
	EXPECT_EQ(0x02cc5d05u, xxh32("", 0, 0));
	EXPECT_NE(xxh64("abc", 3, 0), xxh64("abc", 3, 1));
}

namespace {

/* Runs a decoder over `s` in pieces of in_piece input and out_piece output. */
template <typename Dec, typename Buf, typename Run>
int feed(Dec *d, Run run, const bytes &s, bytes &out, size_t in_piece, size_t out_piece, int ok)
{
	Buf b = {};
	b.in = s.data();
	b.out = out.data();
	int rc;
	do {
		b.in_size = std::min(s.size(), b.in_pos + in_piece);
		b.out_size = std::min(out.size(), b.out_pos + out_piece);
		rc = run(d, &b);
	} while (rc == ok);
	out.resize(b.out_pos);
	return rc;
}

} // namespace

TEST(xz_glue, pieces_workspaces_and_single_calls)
{
	bytes data = tool::text(200000, 21);
	bytes xz = tool::run("xz --format=xz --x86 --lzma2=dict=64KiB -c", data);
	bytes lz = tool::run("xz --format=lzma --lzma1=dict=64KiB -c", data);
	for (size_t in_piece : {1, 13, 4096}) {
		bytes out(data.size());
		struct xz_dec *d = xz_dec_init(XZ_DYNALLOC, (u32)-1);
		EXPECT_EQ(XZ_STREAM_END, (feed<xz_dec, xz_buf>(d, xz_dec_run, xz, out, in_piece, 1000, XZ_OK)));
		EXPECT_TRUE(out == data) << in_piece;
		xz_dec_reset(d);
		out.assign(data.size(), 0);
		EXPECT_EQ(XZ_STREAM_END, (feed<xz_dec, xz_buf>(d, xz_dec_run, xz, out, 1 << 30, 1 << 30, XZ_OK)));
		EXPECT_TRUE(out == data);
		xz_dec_end(d);
	}
	/* Inside a workspace of a fixed size, reset several times without growing. */
	bytes ws(400 * 1024);
	for (auto [c, s] : {std::pair{XZ_CONTAINER_XZ, xz}, std::pair{XZ_CONTAINER_LZMA, lz}}) {
		struct xz_dec *d = xz_dec_init_workspace(c, XZ_DYNALLOC, (u32)-1, ws.data(), ws.size());
		ASSERT_NE(nullptr, d);
		for (int round = 0; round < 3; round++) {
			bytes out(data.size());
			EXPECT_EQ(XZ_STREAM_END, (feed<xz_dec, xz_buf>(d, xz_dec_run, s, out, 999, 4096, XZ_OK)));
			EXPECT_TRUE(out == data);
			xz_dec_reset(d);
		}
		xz_dec_end(d);
		/* Too small a workspace runs out, cleanly. */
		bytes tiny(20 * 1024);
		d = xz_dec_init_workspace(c, XZ_DYNALLOC, (u32)-1, tiny.data(), tiny.size());
		bytes out(data.size());
		EXPECT_EQ(XZ_MEM_ERROR, (feed<xz_dec, xz_buf>(d, xz_dec_run, s, out, 4096, 4096, XZ_OK)));
		xz_dec_end(d);
	}
	/* A dictionary above the limit. */
	struct xz_dec *d = xz_dec_init(XZ_DYNALLOC, 16 * 1024);
	bytes big = tool::run("xz --format=xz --lzma2=dict=8MiB -c", data), out(data.size());
	EXPECT_EQ(XZ_MEMLIMIT_ERROR, (feed<xz_dec, xz_buf>(d, xz_dec_run, big, out, 4096, 4096, XZ_OK)));
	xz_dec_end(d);
	/* Single call: all or an error. */
	d = xz_dec_init(XZ_SINGLE, 0);
	out.assign(data.size() - 1, 0);
	xz_buf b = {xz.data(), 0, xz.size(), out.data(), 0, out.size()};
	EXPECT_EQ(XZ_BUF_ERROR, xz_dec_run(d, &b));
	xz_dec_end(d);
}

TEST(bzip2_glue, pieces_and_workspaces)
{
	bytes data = tool::text(300000, 22);
	bytes bz = tool::run("bzip2 -c -1", data);
	for (bool small : {false, true}) {
		bytes out(data.size());
		struct bz2_dec *d = bz2_dec_init(small);
		EXPECT_EQ(BZ2_DEC_STREAM_END,
			  (feed<bz2_dec, bz2_buf>(d, bz2_dec_run, bz, out, 7, 3000, BZ2_DEC_OK)));
		EXPECT_TRUE(out == data);
		bz2_dec_end(d);
	}
	/* Small mode for 100k blocks fits in 400 KiB. */
	bytes ws(400 * 1024), out(data.size());
	struct bz2_dec *d = bz2_dec_init_workspace(true, ws.data(), ws.size());
	EXPECT_EQ(BZ2_DEC_STREAM_END, (feed<bz2_dec, bz2_buf>(d, bz2_dec_run, bz, out, 4096, 4096, BZ2_DEC_OK)));
	EXPECT_TRUE(out == data);
	bz2_dec_end(d);
	d = bz2_dec_init_workspace(false, ws.data(), ws.size());
	out.assign(data.size(), 0);
	EXPECT_EQ(BZ2_DEC_MEM_ERROR, (feed<bz2_dec, bz2_buf>(d, bz2_dec_run, bz, out, 4096, 4096, BZ2_DEC_OK)));
	bz2_dec_end(d);
	bytes not_bz = data;
	d = bz2_dec_init(false);
	out.assign(data.size(), 0);
	EXPECT_EQ(BZ2_DEC_FORMAT_ERROR, (feed<bz2_dec, bz2_buf>(d, bz2_dec_run, not_bz, out, 4096, 4096, BZ2_DEC_OK)));
	bz2_dec_end(d);
}
