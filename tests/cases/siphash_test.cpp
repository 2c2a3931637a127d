/* SipHash-2-4 against its published vectors; the 1-3 form against a reference. */
#include <vtest.h>
#include <vemro/siphash.h>

namespace {

/*
 * The published SipHash-2-4 vectors: key 00 01 .. 0f, message 00 01 .. of
 * each length, the result read as a little-endian word.
 */
const struct {
	size_t len;
	u64 hash;
} sip24_vectors[] = {
	{0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
	{3, 0x85676696d7fb7e2dULL},  {4, 0xcf2794e0277187b7ULL},  {5, 0x18765564cd99a68dULL},
	{6, 0xcbc9466e58fee3ceULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
	{9, 0x9e0082df0ba9e4b0ULL},  {10, 0x7a5dbbc594ddb9f3ULL}, {11, 0xf4b32f46226bada7ULL},
	{12, 0x751e8fbc860ee5fbULL}, {13, 0x14ea5627c0843d90ULL}, {14, 0xf723ca908e7af2eeULL},
	{15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
};

const siphash_key_t test_key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
const hsiphash_key_t test_hkey = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};

alignas(8) u8 message[64];

void fill_message(void)
{
	for (int i = 0; i < 64; i++)
		message[i] = (u8)i;
}

/* SipHash-c-d written out from its definition, byte by byte. */
u64 rotl(u64 x, int b)
{
	return (x << b) | (x >> (64 - b));
}

u64 reference_sip(int c, int d, const u8 *m, size_t len, u64 k0, u64 k1)
{
	u64 v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
		    k1 ^ 0x7465646279746573ULL};
	auto sipround = [&v]() {
		v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
		v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
		v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
		v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
	};
	/* Message padded with zeros to a multiple of 8, the length byte last. */
	size_t words = len / 8 + 1;
	for (size_t w = 0; w < words; w++) {
		u64 mw = 0;
		for (int i = 0; i < 8; i++) {
			size_t pos = w * 8 + i;
			u64 byte = pos < len ? m[pos] : 0;
			if (w == words - 1 && i == 7)
				byte = len & 0xff;
			mw |= byte << (8 * i);
		}
		v[3] ^= mw;
		for (int r = 0; r < c; r++)
			sipround();
		v[0] ^= mw;
	}
	v[2] ^= 0xff;
	for (int r = 0; r < d; r++)
		sipround();
	return v[0] ^ v[1] ^ v[2] ^ v[3];
}

u64 le_word(const u8 *p, int n)
{
	u64 w = 0;
	for (int i = 0; i < n; i++)
		w |= (u64)p[i] << (8 * i);
	return w;
}

} // namespace

VTEST(siphash24, published_vectors)
{
	fill_message();
	for (const auto &v : sip24_vectors) {
		VEXPECT_EQ(v.hash, __siphash_aligned(message, v.len, &test_key)) << "length " << v.len;
		VEXPECT_EQ(v.hash, reference_sip(2, 4, message, v.len, test_key.key[0], test_key.key[1]))
			<< "reference, length " << v.len;
	}
}

VTEST(siphash24, fixed_width_forms_equal_the_buffer_form)
{
	fill_message();
	const u8 *m = message;
	u64 w0 = le_word(m, 8), w1 = le_word(m + 8, 8), w2 = le_word(m + 16, 8), w3 = le_word(m + 24, 8);
	u32 h0 = (u32)le_word(m, 4), h1 = (u32)le_word(m + 4, 4), h2 = (u32)le_word(m + 8, 4);

	/* Published values where the lengths meet them. */
	VEXPECT_EQ(0x93f5f5799a932462ULL, siphash_1u64(w0, &test_key));
	VEXPECT_EQ(0xcf2794e0277187b7ULL, siphash_1u32(h0, &test_key));
	VEXPECT_EQ(0x751e8fbc860ee5fbULL, siphash_3u32(h0, h1, h2, &test_key));
	VEXPECT_EQ(__siphash_aligned(m, 16, &test_key), siphash_2u64(w0, w1, &test_key));
	VEXPECT_EQ(__siphash_aligned(m, 24, &test_key), siphash_3u64(w0, w1, w2, &test_key));
	VEXPECT_EQ(__siphash_aligned(m, 32, &test_key), siphash_4u64(w0, w1, w2, w3, &test_key));

	/* Another key and words whose halves differ, so a swapped half shows. */
	const siphash_key_t k = {{0x0123456789abcdefULL, 0xfedcba9876543210ULL}};
	alignas(8) u8 buf[32];
	const u64 w[4] = {0x1122334455667788ULL, 0x99aabbccddeeff00ULL, 0x0f1e2d3c4b5a6978ULL, 0x8796a5b4c3d2e1f0ULL};
	for (int i = 0; i < 32; i++)
		buf[i] = (u8)(w[i / 8] >> (8 * (i % 8)));
	VEXPECT_EQ(__siphash_aligned(buf, 8, &k), siphash_1u64(w[0], &k));
	VEXPECT_EQ(__siphash_aligned(buf, 32, &k), siphash_4u64(w[0], w[1], w[2], w[3], &k));
	VEXPECT_EQ(__siphash_aligned(buf, 4, &k), siphash_1u32((u32)w[0], &k));
	VEXPECT_EQ(__siphash_aligned(buf, 12, &k), siphash_3u32((u32)w[0], (u32)(w[0] >> 32), (u32)w[1], &k));
	VEXPECT_NE(siphash_1u64(w[0], &k), siphash_1u64(w[0], &test_key));
}

VTEST(hsiphash, buffer_form_matches_the_reference)
{
	/* SipHash-1-3 over 64-bit words, cut to 32 bits: no published vectors exist. */
	fill_message();
	for (size_t len = 0; len <= 64; len++)
		VEXPECT_EQ((u32)reference_sip(1, 3, message, len, test_hkey.key[0], test_hkey.key[1]),
			   __hsiphash_aligned(message, len, &test_hkey))
			<< "length " << len;
	/* And the 2-4 buffer form over every length, beyond the published ones. */
	for (size_t len = 0; len <= 64; len++)
		VEXPECT_EQ(reference_sip(2, 4, message, len, test_key.key[0], test_key.key[1]),
			   __siphash_aligned(message, len, &test_key))
			<< "length " << len;
}

VTEST(hsiphash, fixed_width_forms_equal_the_buffer_form)
{
	const hsiphash_key_t k = {{0x243f6a8885a308d3UL, 0x13198a2e03707344UL}};
	const u32 w[4] = {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00};
	alignas(8) u8 buf[16];
	for (int i = 0; i < 16; i++)
		buf[i] = (u8)(w[i / 4] >> (8 * (i % 4)));

	VEXPECT_EQ(__hsiphash_aligned(buf, 4, &k), hsiphash_1u32(w[0], &k));
	VEXPECT_EQ(__hsiphash_aligned(buf, 8, &k), hsiphash_2u32(w[0], w[1], &k));
	VEXPECT_EQ(__hsiphash_aligned(buf, 12, &k), hsiphash_3u32(w[0], w[1], w[2], &k));
	VEXPECT_EQ(__hsiphash_aligned(buf, 16, &k), hsiphash_4u32(w[0], w[1], w[2], w[3], &k));
	VEXPECT_EQ((u32)reference_sip(1, 3, buf, 8, k.key[0], k.key[1]), hsiphash_2u32(w[0], w[1], &k));
	/* The word order matters. */
	VEXPECT_NE(hsiphash_2u32(w[0], w[1], &k), hsiphash_2u32(w[1], w[0], &k));
}
