/*
 * SipHash-c-d over 64-bit little-endian words. The last word carries the
 * message length (mod 256) in its top byte and the 0-7 remaining bytes
 * below it. The fixed-width forms build those same words directly.
 */
#include <vemro/siphash.h>
#include <vemro/bitops.h>

namespace {

template <int C, int D> struct sipstate {
	u64 v0, v1, v2, v3;

	sipstate(u64 k0, u64 k1)
		: v0(0x736f6d6570736575ULL ^ k0), v1(0x646f72616e646f6dULL ^ k1),
		  v2(0x6c7967656e657261ULL ^ k0), v3(0x7465646279746573ULL ^ k1)
	{
	}

	__always_inline void round()
	{
		v0 += v1;
		v1 = rol64(v1, 13);
		v1 ^= v0;
		v0 = rol64(v0, 32);
		v2 += v3;
		v3 = rol64(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rol64(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rol64(v1, 17);
		v1 ^= v2;
		v2 = rol64(v2, 32);
	}

	__always_inline void absorb(u64 m)
	{
		v3 ^= m;
		for (int i = 0; i < C; i++)
			round();
		v0 ^= m;
	}

	/* Absorbs the closing word and returns the 64-bit result. */
	__always_inline u64 finish(u64 last)
	{
		absorb(last);
		v2 ^= 0xff;
		for (int i = 0; i < D; i++)
			round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

inline u64 load_le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

/* The closing word: length in the top byte, the tail bytes below. */
inline u64 tail_word(const u8 *p, size_t len)
{
	u64 b = (u64)len << 56;

	for (size_t i = 0; i < (len & 7); i++)
		b |= (u64)p[i] << (8 * i);
	return b;
}

template <int C, int D> u64 sip_bytes(const void *data, size_t len, u64 k0, u64 k1)
{
	const u8 *p = (const u8 *)data;
	const u8 *end = p + (len - (len & 7));
	sipstate<C, D> s(k0, k1);

	for (; p != end; p += 8)
		s.absorb(load_le64(p));
	return s.finish(tail_word(p, len));
}

/* Two 32-bit words as one 64-bit word: the first one's bytes come first. */
inline u64 pair(u32 lo, u32 hi)
{
	return ((u64)hi << 32) | lo;
}

using sip24 = sipstate<2, 4>;
using sip13 = sipstate<1, 3>;

} // namespace

u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<2, 4>(data, len, key->key[0], key->key[1]);
}

u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	s.absorb(a);
	return s.finish(8ULL << 56);
}

u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	s.absorb(a);
	s.absorb(b);
	return s.finish(16ULL << 56);
}

u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	s.absorb(a);
	s.absorb(b);
	s.absorb(c);
	return s.finish(24ULL << 56);
}

u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	s.absorb(a);
	s.absorb(b);
	s.absorb(c);
	s.absorb(d);
	return s.finish(32ULL << 56);
}

u64 siphash_1u32(u32 a, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	return s.finish((4ULL << 56) | a);
}

u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key)
{
	sip24 s(key->key[0], key->key[1]);
	s.absorb(pair(a, b));
	return s.finish((12ULL << 56) | c);
}

u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)sip_bytes<1, 3>(data, len, key->key[0], key->key[1]);
}

u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1]);
	return (u32)s.finish((4ULL << 56) | a);
}

u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1]);
	s.absorb(pair(a, b));
	return (u32)s.finish(8ULL << 56);
}

u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1]);
	s.absorb(pair(a, b));
	return (u32)s.finish((12ULL << 56) | c);
}

u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key)
{
	sip13 s(key->key[0], key->key[1]);
	s.absorb(pair(a, b));
	s.absorb(pair(c, d));
	return (u32)s.finish(16ULL << 56);
}
