/*
 * CRC-32, CRC-32C and MSB-first CRC-32, sliced by 8: eight 256-entry tables
 * per polynomial, computed by the compiler, so a step eats 8 bytes with 8
 * table reads. Raw registers in and out; see <vemro/crc32.h>.
 */
#include <vemro/crc32.h>

namespace {

/* Table 0 is the byte table; table k is table k-1 advanced by one zero byte. */
struct crc32_slices {
	u32 t[8][256];
};

consteval crc32_slices make_reflected_slices(u32 poly)
{
	crc32_slices s{};
	for (u32 i = 0; i < 256; i++) {
		u32 c = i;
		for (int b = 0; b < 8; b++)
			c = (c >> 1) ^ ((c & 1) ? poly : 0);
		s.t[0][i] = c;
	}
	for (int k = 1; k < 8; k++)
		for (int i = 0; i < 256; i++) {
			u32 c = s.t[k - 1][i];
			s.t[k][i] = (c >> 8) ^ s.t[0][c & 0xff];
		}
	return s;
}

constexpr u32 swab32_const(u32 x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

/*
 * The MSB-first tables hold every entry byte-swapped: the register is kept
 * byte-swapped too, and then the reflected slicing loop serves unchanged.
 */
consteval crc32_slices make_msb_first_slices(u32 poly)
{
	crc32_slices s{};
	for (u32 i = 0; i < 256; i++) {
		u32 c = i << 24;
		for (int b = 0; b < 8; b++)
			c = (c << 1) ^ ((c & 0x80000000U) ? poly : 0);
		s.t[0][i] = c;
	}
	for (int k = 1; k < 8; k++)
		for (int i = 0; i < 256; i++) {
			u32 c = s.t[k - 1][i];
			s.t[k][i] = (c << 8) ^ s.t[0][c >> 24];
		}
	for (int k = 0; k < 8; k++)
		for (int i = 0; i < 256; i++)
			s.t[k][i] = swab32_const(s.t[k][i]);
	return s;
}

constexpr crc32_slices crc32table_le = make_reflected_slices(CRC32_POLY_LE);
constexpr crc32_slices crc32ctable_le = make_reflected_slices(CRC32C_POLY_LE);
constexpr crc32_slices crc32table_be = make_msb_first_slices(CRC32_POLY_BE);

/* A 32-bit word in machine order from any address (a plain load here). */
inline u32 load_word(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

inline u32 crc32_body(u32 crc, const u8 *p, size_t len, const crc32_slices &s)
{
	const u32(*t)[256] = s.t;

	for (; len && ((unsigned long)p & 3); len--)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = load_word(p) ^ crc;
		u32 r = load_word(p + 4);
		crc = t[7][q & 0xff] ^ t[6][(q >> 8) & 0xff] ^ t[5][(q >> 16) & 0xff] ^ t[4][q >> 24] ^
		      t[3][r & 0xff] ^ t[2][(r >> 8) & 0xff] ^ t[1][(r >> 16) & 0xff] ^ t[0][r >> 24];
	}
	for (; len; len--)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	return crc;
}

/* x * y in GF(2)[x] modulo the polynomial, both bit-reflected. */
u32 gf2_multiply(u32 x, u32 y, u32 poly)
{
	u32 product = 0;

	/* Horner's rule from the highest power of x, which is bit 0 here. */
	for (int i = 0; i < 32; i++) {
		product = (product >> 1) ^ ((product & 1) ? poly : 0);
		if (x & 1)
			product ^= y;
		x >>= 1;
	}
	return product;
}

u32 crc32_generic_shift(u32 crc, size_t len, u32 poly)
{
	/* x^32 mod P: the reflected polynomial without its top term. */
	u32 power = poly;

	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	/* Now whole 32-bit words: multiply by x^(32 * 2^i) for each bit i set. */
	for (len >>= 2; len; len >>= 1) {
		if (len & 1)
			crc = gf2_multiply(crc, power, poly);
		if (len > 1)
			power = gf2_multiply(power, power, poly);
	}
	return crc;
}

} // namespace

u32 crc32_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, (const u8 *)p, len, crc32table_le);
}

u32 __crc32c_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, (const u8 *)p, len, crc32ctable_le);
}

/* No faster routine exists on this architecture: the names are the table routines. */
u32 crc32_le(u32 crc, const void *p, size_t len) __attribute__((alias("crc32_le_base")));
u32 __crc32c_le(u32 crc, const void *p, size_t len) __attribute__((alias("__crc32c_le_base")));

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	return __builtin_bswap32(crc32_body(__builtin_bswap32(crc), (const u8 *)p, len, crc32table_be));
}

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
