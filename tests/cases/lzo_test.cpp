/* LZO1X and LZO-RLE: the exact streams of small inputs, round trips, and every decoder error. */
#include <vtest.h>
#include <vemro/lzo.h>
#include <vemro/string.h>

namespace {

constexpr size_t max_in = 150000;
u8 wrk[LZO1X_1_MEM_COMPRESS];
vtest_buffer<u8, max_in> src;
vtest_buffer<u8, lzo1x_worst_compress(max_in)> comp;
vtest_buffer<u8, max_in + 16> back;

size_t compress(bool rle, const u8 *in, size_t n, u8 *out)
{
	size_t len = 0;
	int rc = rle ? lzorle1x_1_compress(in, n, out, &len, wrk) : lzo1x_1_compress(in, n, out, &len, wrk);
	VEXPECT_EQ(LZO_E_OK, rc);
	return len;
}

int decompress(const u8 *in, size_t n, u8 *out, size_t cap, size_t *len)
{
	*len = cap;
	return lzo1x_decompress_safe(in, n, out, len);
}

void fill_text(u8 *p, size_t n, unsigned seed)
{
	static const char words[] = "alpha beta gamma delta epsilon zeta eta theta iota kappa ";
	unsigned long long s = seed * 2654435761u + 1;
	for (size_t i = 0; i < n;) {
		s = s * 6364136223846793005ULL + 1442695040888963407ULL;
		size_t at = (s >> 33) % (sizeof(words) - 8), len = 3 + (s >> 40) % 6;
		for (size_t k = 0; k < len && i < n; k++)
			p[i++] = words[at + k];
		if ((s >> 50) % 7 == 0 && i < n)
			p[i++] = (u8)(s >> 20);
	}
}

void fill_noise(u8 *p, size_t n, unsigned seed)
{
	unsigned long long s = seed + 99;
	for (size_t i = 0; i < n; i++) {
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		p[i] = (u8)s;
	}
}

} // namespace

VTEST(lzo, small_inputs_give_the_exact_streams)
{
	size_t len = compress(false, src, 0, comp);
	const u8 empty[] = {0x11, 0x00, 0x00};
	VASSERT_EQ(sizeof(empty), len);
	VEXPECT_EQ(0, memcmp(empty, comp, len));
	len = compress(true, src, 0, comp);
	const u8 empty_rle[] = {0x11, 0x01, 0x11, 0x00, 0x00};
	VASSERT_EQ(sizeof(empty_rle), len);
	VEXPECT_EQ(0, memcmp(empty_rle, comp, len));
	size_t out_len;
	VEXPECT_EQ(LZO_E_OK, decompress(empty, 3, back, 0, &out_len));
	VEXPECT_EQ(0u, out_len);
	VEXPECT_EQ(LZO_E_OK, decompress(empty_rle, 5, back, 0, &out_len));
	VEXPECT_EQ(0u, out_len);

	/* Ten bytes are never searched: one literal run. */
	memcpy(src, "0123456789", 10);
	len = compress(false, src, 10, comp);
	VASSERT_EQ(14u, len);
	VEXPECT_EQ(27, comp[0]);
	VEXPECT_EQ(0, memcmp(comp + 1, "0123456789", 10));
	VEXPECT_EQ(0x11, comp[11]);
	VEXPECT_EQ(0, comp[12] | comp[13]);
}

VTEST(lzo, zero_pages_become_zero_runs)
{
	memset(src, 0, 4096);
	size_t len = compress(true, src, 4096, comp);
	/* Header, literals 0-4, runs of 2051 and 2020 zeros, the 20-byte tail, the end. */
	const u8 want[] = {0x11, 0x01, 0x02, 0, 0, 0, 0, 0,
			   0x18 | (2047 & 7), 0xfc, 0xff, 2047 >> 3,
			   0x18 | (2016 & 7), 0xfc, 0xff, 2016 >> 3,
			   0x00, 0x02};
	VASSERT_EQ(sizeof(want) + 20 + 3, len);
	VEXPECT_EQ(0, memcmp(want, comp, sizeof(want)));
	for (size_t i = 0; i < 20; i++)
		VEXPECT_EQ(0, comp[sizeof(want) + i]) << "tail byte " << i;
	VEXPECT_EQ(0, memcmp(comp + len - 3, "\x11\x00\x00", 3));
	size_t out_len;
	memset(back, 0xaa, 4096);
	VEXPECT_EQ(LZO_E_OK, decompress(comp, len, back, 4096, &out_len));
	VEXPECT_EQ(4096u, out_len);
	VEXPECT_EQ(0, memcmp(src, back, 4096));

	/* The plain compressor has no zero runs but packs the page as well. */
	size_t plain = compress(false, src, 4096, comp);
	VEXPECT_LT(plain, 64u);
	VEXPECT_EQ(LZO_E_OK, decompress(comp, plain, back, 4096, &out_len));
	VEXPECT_EQ(4096u, out_len);
}

VTEST(lzo, round_trips_across_blocks)
{
	struct {
		const char *kind;
		size_t n;
	} cases[] = {{"text", max_in}, {"text", 49152}, {"text", 49153}, {"text", 21},
		     {"noise", max_in}, {"zeros", max_in}, {"mixed", max_in}, {"text", 4}};
	for (auto &c : cases) {
		for (int rle = 0; rle < 2; rle++) {
			if (!strcmp(c.kind, "text"))
				fill_text(src, c.n, (unsigned)c.n);
			else if (!strcmp(c.kind, "noise"))
				fill_noise(src, c.n, 5);
			else if (!strcmp(c.kind, "zeros"))
				memset(src, 0, c.n);
			else {
				fill_text(src, c.n, 7);
				for (size_t i = 0; i < c.n; i += 9000)
					memset(src + i, 0, i % 2 ? 3000 : 30);
			}
			size_t len = compress(rle, src, c.n, comp);
			VEXPECT_LE(len, lzo1x_worst_compress(c.n));
			VEXPECT_EQ(rle ? 0x11 : 0, rle ? comp[0] : 0);
			size_t out_len;
			int rc = decompress(comp, len, back, c.n, &out_len);
			VEXPECT_EQ(LZO_E_OK, rc) << c.kind << " " << c.n << " rle " << rle;
			VEXPECT_EQ(c.n, out_len) << c.kind << " " << c.n << " rle " << rle;
			VEXPECT_EQ(0, memcmp(src, back, c.n)) << c.kind << " " << c.n << " rle " << rle;
		}
	}
}

VTEST(lzo, decoder_errors_keep_the_partial_length)
{
	fill_text(src, 30000, 3);
	size_t len = compress(false, src, 30000, comp), out_len;

	/* Cut inside the end instruction, and one byte after a whole stream. */
	VEXPECT_EQ(LZO_E_INPUT_OVERRUN, decompress(comp, len - 2, back, 30000, &out_len));
	VEXPECT_EQ(LZO_E_INPUT_OVERRUN, decompress(comp, len - 1, back, 30000, &out_len));
	comp[len] = 0;
	VEXPECT_EQ(LZO_E_INPUT_NOT_CONSUMED, decompress(comp, len + 1, back, 30000, &out_len));
	VEXPECT_EQ(30000u, out_len);
	VEXPECT_EQ(0, memcmp(src, back, 30000));

	/* One byte too little room: what fits is reported. */
	VEXPECT_EQ(LZO_E_OUTPUT_OVERRUN, decompress(comp, len, back, 29999, &out_len));
	VEXPECT_LE(out_len, 29999u);
	VEXPECT_GT(out_len, 29000u);
	VEXPECT_EQ(0, memcmp(src, back, out_len));

	/* Every shorter input fails without reading past it. */
	for (size_t cut = 0; cut < len; cut += 97) {
		int rc = decompress(comp, cut, back, 30000, &out_len);
		VEXPECT_TRUE(rc == LZO_E_INPUT_OVERRUN || rc == LZO_E_ERROR ||
			     rc == LZO_E_LOOKBEHIND_OVERRUN) << "cut " << cut << " rc " << rc;
		VEXPECT_LE(out_len, 30000u);
	}

	/* A match reaching before the output: 4 literals, then an M2 at distance 8. */
	const u8 behind[] = {21, 'a', 'b', 'c', 'd', 0x5c, 0x00, 0x11, 0x00, 0x00};
	VEXPECT_EQ(LZO_E_LOOKBEHIND_OVERRUN, decompress(behind, sizeof(behind), back, 100, &out_len));
	VEXPECT_EQ(4u, out_len);
	const u8 near[] = {21, 'a', 'b', 'c', 'd', 0x4c, 0x00, 0x11, 0x00, 0x00};
	VEXPECT_EQ(LZO_E_OK, decompress(near, sizeof(near), back, 100, &out_len));
	VEXPECT_EQ(7u, out_len);
	VEXPECT_EQ(0, memcmp(back, "abcdabc", 7));

	u8 two[] = {0x11, 0x00};
	VEXPECT_EQ(LZO_E_INPUT_OVERRUN, decompress(two, 2, back, 100, &out_len));
	/* An end instruction of the wrong length. */
	const u8 long_end[] = {0x12, 'x', 0x12, 0x00, 0x00};
	VEXPECT_EQ(LZO_E_ERROR, decompress(long_end, sizeof(long_end), back, 100, &out_len));
}

VTEST(lzo, zero_run_instruction_only_with_a_version)
{
	/* 0x19 0xfc 0xff 0x00: an M4 of 3 bytes at distance 49151 in a plain stream... */
	u8 plain[] = {0x15, 'a', 'b', 'c', 'd', 0x19, 0xfc, 0xff, 0x00, 0x11, 0x00, 0x00};
	size_t out_len;
	VEXPECT_EQ(LZO_E_LOOKBEHIND_OVERRUN, decompress(plain, sizeof(plain), back, 100, &out_len));
	/* ...and five zeros after an LZO-RLE header. */
	u8 rle[] = {0x11, 0x01, 0x15, 'a', 'b', 'c', 'd', 0x19, 0xfc, 0xff, 0x00, 0x11, 0x00, 0x00};
	VEXPECT_EQ(LZO_E_OK, decompress(rle, sizeof(rle), back, 100, &out_len));
	VASSERT_EQ(9u, out_len);
	VEXPECT_EQ(0, memcmp(back, "abcd\0\0\0\0\0", 9));
	VEXPECT_EQ(LZO_E_OUTPUT_OVERRUN, decompress(rle, sizeof(rle), back, 8, &out_len));
	VEXPECT_EQ(4u, out_len);
}
