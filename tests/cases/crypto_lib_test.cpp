/* The ChaCha block function and the SHA-1 compression against published vectors. */
#include <vtest.h>
#include <vemro/chacha.h>
#include <vemro/sha1.h>
#include <vemro/string.h>

namespace {

/* The block-function vector: key 00 01 .. 1f, counter 1, nonce 00:00:00:09 00:00:00:4a 00:00:00:00. */
const u8 chacha20_vector_out[64] = {
	0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4,
	0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22, 0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e,
	0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa, 0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2,
	0xb5, 0x12, 0x9c, 0xd1, 0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e,
};

void chacha20_vector_state(u32 *state)
{
	chacha_init_consts(state);
	for (int i = 0; i < 8; i++)
		state[4 + i] = (u32)(4 * i) | (u32)(4 * i + 1) << 8 | (u32)(4 * i + 2) << 16 | (u32)(4 * i + 3) << 24;
	state[12] = 1;
	state[13] = 0x09000000;
	state[14] = 0x4a000000;
	state[15] = 0;
}

} // namespace

VTEST(chacha_block, published_vector)
{
	u32 state[CHACHA_STATE_WORDS];
	u8 out[CHACHA_BLOCK_SIZE + 1];

	chacha20_vector_state(state);
	out[CHACHA_BLOCK_SIZE] = 0x5a;
	chacha20_block(state, out);
	for (int i = 0; i < CHACHA_BLOCK_SIZE; i++)
		VEXPECT_EQ(chacha20_vector_out[i], out[i]) << "byte " << i;
	VEXPECT_EQ(0x5a, out[CHACHA_BLOCK_SIZE]) << "written past the block";
	/* Only the low counter word moves, and nothing else of the state. */
	VEXPECT_EQ(2u, state[12]);
	u32 want[CHACHA_STATE_WORDS];
	chacha20_vector_state(want);
	want[12] = 2;
	VEXPECT_EQ(0, memcmp(want, state, sizeof(want)));
}

VTEST(chacha_block, counter_selects_the_block)
{
	u32 a[CHACHA_STATE_WORDS], b[CHACHA_STATE_WORDS];
	u8 first[CHACHA_BLOCK_SIZE], second[CHACHA_BLOCK_SIZE], again[CHACHA_BLOCK_SIZE];

	chacha20_vector_state(a);
	chacha20_block(a, first);
	chacha20_block(a, second);
	VEXPECT_NE(0, memcmp(first, second, sizeof(first)));
	/* Starting at counter 2 gives the second block: the counter is the only position. */
	chacha20_vector_state(b);
	b[12] = 2;
	chacha20_block(b, again);
	VEXPECT_EQ(0, memcmp(second, again, sizeof(again)));
	/* The low word wraps without touching the high one: carrying is the caller's. */
	b[12] = 0xffffffff;
	chacha20_block(b, again);
	VEXPECT_EQ(0u, b[12]);
	VEXPECT_EQ(0x09000000u, b[13]);
}

VTEST(sha1_transform, published_digests)
{
	/* "abc" in one padded block, and the 448-bit message that needs two. */
	static const struct {
		const char *msg;
		u32 digest[SHA_DIGEST_WORDS];
	} cases[] = {
		{"abc", {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d}},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 {0x84983e44, 0x1c3bd26e, 0xbaae4aa1, 0xf95129e5, 0xe54670f1}},
	};

	for (const auto &c : cases) {
		char blocks[2 * SHA_BLOCK_SIZE] = {};
		size_t len = strlen(c.msg);
		size_t nblocks = len + 9 <= SHA_BLOCK_SIZE ? 1 : 2;
		u64 bits = (u64)len * 8;
		u32 digest[SHA_DIGEST_WORDS], workspace[SHA_WORKSPACE_WORDS];

		memcpy(blocks, c.msg, len);
		blocks[len] = (char)0x80;
		for (int i = 0; i < 8; i++)
			blocks[nblocks * SHA_BLOCK_SIZE - 1 - i] = (char)(bits >> (8 * i));
		sha_init(digest);
		for (size_t b = 0; b < nblocks; b++)
			sha_transform(digest, blocks + b * SHA_BLOCK_SIZE, workspace);
		for (int i = 0; i < SHA_DIGEST_WORDS; i++)
			VEXPECT_EQ(c.digest[i], digest[i]) << c.msg << " word " << i;
	}
}
