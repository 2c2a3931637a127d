/*
 * Jenkins' lookup3 hashes: a byte hash and a hash of 32-bit words.
 *
 * Both mix the input twelve bytes (three words) at a time into three
 * 32-bit registers and finish with a final avalanche; the word hash of n
 * words equals the byte hash of the same 4n bytes in little-endian order.
 * Pure functions: any context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/bitops.h>

#define JHASH_INITVAL 0xdeadbeefu

/* Reversible mixing of one block into the three registers. */
static inline void __jhash_mix(u32 &a, u32 &b, u32 &c)
{
	a -= c; a ^= rol32(c, 4);  c += b;
	b -= a; b ^= rol32(a, 6);  a += c;
	c -= b; c ^= rol32(b, 8);  b += a;
	a -= c; a ^= rol32(c, 16); c += b;
	b -= a; b ^= rol32(a, 19); a += c;
	c -= b; c ^= rol32(b, 4);  b += a;
}

/* The last block's avalanche; the result is c. */
static inline void __jhash_final(u32 &a, u32 &b, u32 &c)
{
	c ^= b; c -= rol32(b, 14);
	a ^= c; a -= rol32(c, 11);
	b ^= a; b -= rol32(a, 25);
	c ^= b; c -= rol32(b, 16);
	a ^= c; a -= rol32(c, 4);
	b ^= a; b -= rol32(a, 14);
	c ^= b; c -= rol32(b, 24);
}

/* Little-endian word at any alignment. */
static inline u32 __jhash_load32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Hash of length bytes at key; initval seeds it. */
static inline u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = (const u8 *)key;
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + length + initval;
	while (length > 12) {
		a += __jhash_load32(k);
		b += __jhash_load32(k + 4);
		c += __jhash_load32(k + 8);
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}
	/* The last 1 to 12 bytes; nothing is left only for an empty key. */
	switch (length) {
	case 12: c += (u32)k[11] << 24; [[fallthrough]];
	case 11: c += (u32)k[10] << 16; [[fallthrough]];
	case 10: c += (u32)k[9] << 8;   [[fallthrough]];
	case 9:  c += k[8];             [[fallthrough]];
	case 8:  b += (u32)k[7] << 24;  [[fallthrough]];
	case 7:  b += (u32)k[6] << 16;  [[fallthrough]];
	case 6:  b += (u32)k[5] << 8;   [[fallthrough]];
	case 5:  b += k[4];             [[fallthrough]];
	case 4:  a += (u32)k[3] << 24;  [[fallthrough]];
	case 3:  a += (u32)k[2] << 16;  [[fallthrough]];
	case 2:  a += (u32)k[1] << 8;   [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	case 0:
		break;
	}
	return c;
}

/* Hash of length 32-bit words at key (aligned); initval seeds it. */
static inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + (length << 2) + initval;
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	case 0:
		break;
	}
	return c;
}
