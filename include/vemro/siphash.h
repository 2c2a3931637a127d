/*
 * SipHash: keyed hashes for tables and identifiers that outsiders must not
 * predict. siphash_* are SipHash-2-4 with a 64-bit result; hsiphash_* are
 * the faster SipHash-1-3 over the same 64-bit words, cut to 32 bits, for
 * hash tables only. The fixed-width forms hash the little-endian bytes of
 * their words in order (first word first), so they equal the buffer forms
 * over those bytes. All are pure and safe in any context.
 */
#pragma once

#include <vemro/types.h>

/* 128-bit key: k0 = key[0], k1 = key[1]. Users fill it from the random pool. */
typedef struct {
	u64 key[2];
} siphash_key_t;

/* Two machine words. */
typedef struct {
	unsigned long key[2];
} hsiphash_key_t;

__BEGIN_DECLS

/* SipHash-2-4 of len bytes; data should be 8-byte aligned for speed. */
u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key);
u64 siphash_1u64(u64 a, const siphash_key_t *key);
u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key);
u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key);
u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key);
u64 siphash_1u32(u32 a, const siphash_key_t *key);
u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key);

/* SipHash-1-3 of len bytes, low 32 bits of the result. */
u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key);
u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key);
u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key);
u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key);

__END_DECLS
