/*
 * The ChaCha block function, one quarter round at a time on a copy of
 * the state; the output is the permuted copy plus the input, in
 * little-endian words.
 */
#include <vemro/chacha.h>
#include <vemro/bitops.h>
#include <vemro/string.h>
#include <vemro/bug.h>

static inline void quarter_round(u32 *x, int a, int b, int c, int d)
{
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 16);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 12);
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 8);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 7);
}

static void chacha_permute(u32 *x, int nrounds)
{
	WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		/* a column round, then a diagonal round */
		quarter_round(x, 0, 4, 8, 12);
		quarter_round(x, 1, 5, 9, 13);
		quarter_round(x, 2, 6, 10, 14);
		quarter_round(x, 3, 7, 11, 15);

		quarter_round(x, 0, 5, 10, 15);
		quarter_round(x, 1, 6, 11, 12);
		quarter_round(x, 2, 7, 8, 13);
		quarter_round(x, 3, 4, 9, 14);
	}
}

void chacha_block_generic(u32 *state, u8 *stream, int nrounds)
{
	u32 x[CHACHA_STATE_WORDS];

	memcpy(x, state, sizeof(x));
	chacha_permute(x, nrounds);
	for (unsigned int i = 0; i < CHACHA_STATE_WORDS; i++) {
		/* x86 stores little-endian: the word's bytes are the stream's */
		u32 v = x[i] + state[i];
		memcpy(stream + 4 * i, &v, sizeof(v));
	}
	state[12]++;
	memzero_explicit(x, sizeof(x));
}
