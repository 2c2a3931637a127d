/*
 * The ChaCha block function: a 512-bit state of sixteen 32-bit words
 * (four constant words, a 256-bit key, a 64-bit block counter in words
 * 12-13 and a 64-bit nonce) turned into 64 bytes of key stream.
 * Pure computation: any context.
 */
#pragma once

#include <vemro/types.h>

#define CHACHA_KEY_SIZE    32
#define CHACHA_BLOCK_SIZE  64
#define CHACHA_STATE_WORDS (CHACHA_BLOCK_SIZE / sizeof(u32))

__BEGIN_DECLS
/*
 * Writes one block of key stream for state (nrounds: 20 or 12; an even
 * count) and advances the block counter's low word, state[12]; the caller
 * carries into state[13] if it needs more than 2^32 blocks.
 */
void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
__END_DECLS

static inline void chacha20_block(u32 *state, u8 *stream)
{
	chacha_block_generic(state, stream, 20);
}

/* The constant words of a 256-bit key: "expand 32-byte k" in little-endian words. */
#define CHACHA_CONSTANTS 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574

static inline void chacha_init_consts(u32 *state)
{
	static constexpr u32 consts[4] = {CHACHA_CONSTANTS};

	for (int i = 0; i < 4; i++)
		state[i] = consts[i];
}
