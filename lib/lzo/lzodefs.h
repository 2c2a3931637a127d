/* Constants and unaligned helpers of the LZO1X stream format. */
#pragma once

#include <vemro/types.h>

#define M1_MAX_OFFSET 0x0400
#define M2_MAX_OFFSET 0x0800
#define M3_MAX_OFFSET 0x4000
#define M4_MAX_OFFSET_V0 0xbfff
#define M4_MAX_OFFSET_V1 0xbffe
#define M2_MAX_LEN 8
#define M3_MAX_LEN 33
#define M4_MAX_LEN 9
#define M3_MARKER 32
#define M4_MARKER 16
#define MIN_ZERO_RUN_LENGTH 4
#define MAX_ZERO_RUN_LENGTH (2047 + MIN_ZERO_RUN_LENGTH)
#define LZO_RLE_VERSION 1
/* The last bytes of a block that are never searched for matches. */
#define LZO_TAIL 20
/* Longest 255-run whose length sum cannot overflow. */
#define MAX_255_COUNT ((~(size_t)0 / 255) - 2)

#define D_BITS 13
#define D_SIZE (1U << D_BITS)
#define D_MASK (D_SIZE - 1)

namespace lzo {

static inline u32 load32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

static inline u64 load64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, 8);
	return v;
}

static inline void copy4(u8 *d, const u8 *s)
{
	__builtin_memcpy(d, s, 4);
}

static inline void copy8(u8 *d, const u8 *s)
{
	__builtin_memcpy(d, s, 8);
}

static inline void copy16(u8 *d, const u8 *s)
{
	u64 a = load64(s), b = load64(s + 8);
	__builtin_memcpy(d, &a, 8);
	__builtin_memcpy(d + 8, &b, 8);
}

static inline unsigned le16(const u8 *p)
{
	return p[0] | (unsigned)p[1] << 8;
}

} // namespace lzo
