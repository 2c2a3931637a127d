/*
 * The LZO1X codec against the real lzop: our compressor's blocks in lzop
 * framing unpack with `lzop -d`, and the blocks of files lzop makes (at
 * every level, including its slower compressors) unpack with our decoder.
 */
#include "tool_streams.h"
#include <vtest.h>
#include <vemro/lzo.h>

using tool::bytes;

namespace {

uint32_t adler32(const unsigned char *p, size_t n)
{
	uint32_t a = 1, b = 0;
	for (size_t i = 0; i < n; i++) {
		a = (a + p[i]) % 65521;
		b = (b + a) % 65521;
	}
	return b << 16 | a;
}

void be16(bytes &b, unsigned v)
{
	b.push_back((unsigned char)(v >> 8));
	b.push_back((unsigned char)v);
}

void be32(bytes &b, uint32_t v)
{
	be16(b, v >> 16);
	be16(b, v & 0xffff);
}

uint32_t get_be32(const bytes &b, size_t at)
{
	return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

constexpr size_t block = 256 * 1024;

/* An lzop file of our compressor's blocks, with the checksums lzop verifies. */
bytes lzop_file(const bytes &data)
{
	static unsigned char wrk[LZO1X_1_MEM_COMPRESS];
	const unsigned char magic[] = {0x89, 'L', 'Z', 'O', 0, 0x0d, 0x0a, 0x1a, 0x0a};
	bytes f(magic, magic + 9), h;
	be16(h, 0x1040);       /* version */
	be16(h, 0x20a0);       /* library version */
	be16(h, 0x0940);       /* version needed */
	h.push_back(1);        /* method: LZO1X-1 */
	h.push_back(5);        /* level */
	be32(h, 0x03000001);   /* flags: Unix, Adler-32 of the data */
	be32(h, 0100644);      /* mode */
	be32(h, 0);            /* modification time, low and high */
	be32(h, 0);
	h.push_back(0);        /* no name */
	be32(h, adler32(h.data(), h.size()));
	f.insert(f.end(), h.begin(), h.end());
	bytes comp(lzo1x_worst_compress(block));
	for (size_t at = 0; at < data.size(); at += block) {
		size_t n = std::min(block, data.size() - at), len = 0;
		EXPECT_EQ(LZO_E_OK, lzo1x_1_compress(data.data() + at, n, comp.data(), &len, wrk));
		be32(f, (uint32_t)n);
		bool stored = len >= n;
		be32(f, (uint32_t)(stored ? n : len));
		be32(f, adler32(data.data() + at, n));
		const unsigned char *p = stored ? data.data() + at : comp.data();
		f.insert(f.end(), p, p + (stored ? n : len));
	}
	be32(f, 0);
	return f;
}

} // namespace

TEST(lzo_lzop, our_blocks_unpack_with_lzop)
{
	for (const bytes &data : {tool::text(700000), tool::binary(300000), tool::noise(300000),
				  bytes(600000, 0), tool::text(100)}) {
		int st = -1;
		bytes back = tool::run("lzop -d -c", lzop_file(data), &st);
		EXPECT_EQ(0, st);
		EXPECT_TRUE(back == data) << "size " << data.size();
	}
}

TEST(lzo_lzop, lzop_blocks_unpack_with_our_decoder)
{
	for (const char *level : {"-1", "-3", "-7", "-9"}) {
		for (const bytes &data : {tool::text(600000), tool::binary(300000), tool::noise(100000)}) {
			bytes f = tool::run(std::string("lzop -c ") + level, data);
			ASSERT_GT(f.size(), 50u);
			/* Header: lzop writes a version of 0x0940 or later, no filter, no name. */
			uint32_t flags = get_be32(f, 9 + 7 + 1);
			ASSERT_EQ(0u, flags & 0x800);
			size_t p = 9 + 7 + 1 + 4 + 8 + 4;
			p += 1 + f[p] + 4;
			bool data_crc = flags & (1 | 0x100), comp_crc = flags & (2 | 0x200);
			bytes out;
			for (;;) {
				uint32_t dst = get_be32(f, p);
				p += 4;
				if (!dst)
					break;
				uint32_t src = get_be32(f, p);
				p += 4 + (data_crc ? 4 : 0);
				if (src < dst && comp_crc)
					p += 4;
				ASSERT_LE(p + src, f.size());
				size_t before = out.size();
				out.resize(before + dst);
				if (src == dst) {
					std::copy(f.begin() + (long)p, f.begin() + (long)(p + src), out.begin() + (long)before);
				} else {
					size_t len = dst;
					EXPECT_EQ(LZO_E_OK, lzo1x_decompress_safe(f.data() + p, src, out.data() + before, &len))
						<< level;
					EXPECT_EQ(dst, len);
				}
				p += src;
			}
			EXPECT_EQ(f.size(), p);
			EXPECT_TRUE(out == data) << level << " size " << data.size();
		}
	}
}
