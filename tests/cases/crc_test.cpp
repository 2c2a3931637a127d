/* CRC-32 (three forms), the zero-run shift, and CRC-T10DIF. */
#include <vtest.h>
#include <vemro/crc32.h>
#include <vemro/crc-t10dif.h>
#include <vemro/string.h>

namespace {

const char check_text[] = "123456789";

/* Bit-at-a-time definitions, the reference the sliced routines must match. */
u32 bitwise_reflected(u32 crc, const u8 *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 bitwise_msb_first(u32 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000U) ? CRC32_POLY_BE : 0);
	}
	return crc;
}

u16 bitwise_t10dif(u16 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= (u16)(*p++ << 8);
		for (int i = 0; i < 8; i++)
			crc = (u16)((crc << 1) ^ ((crc & 0x8000) ? CRC_T10DIF_POLY : 0));
	}
	return crc;
}

/* Fixed pseudo-random bytes (a plain LCG, so the test depends on nothing else). */
void fill_pattern(u8 *p, size_t len, u32 seed)
{
	for (size_t i = 0; i < len; i++) {
		seed = seed * 1103515245U + 12345U;
		p[i] = (u8)(seed >> 23);
	}
}

u8 pattern[4096 + 8];
u8 zeros[4096];

} // namespace

VTEST(crc32_check, catalogue_check_values)
{
	/* The catalogues' "123456789" values, from raw starting values and inversions. */
	struct {
		const char *name;
		u32 got, want;
	} const cases[] = {
		{"CRC-32", ~crc32_le(~0U, check_text, 9), 0xCBF43926},
		{"CRC-32/JAMCRC", crc32_le(~0U, check_text, 9), 0x340BC6D9},
		{"CRC-32C", ~__crc32c_le(~0U, check_text, 9), 0xE3069283},
		{"CRC-32/BZIP2", ~crc32_be(~0U, check_text, 9), 0xFC891918},
		{"CRC-32/MPEG-2", crc32_be(~0U, check_text, 9), 0x0376E6E7},
		{"CRC-32/CKSUM", ~crc32_be(0, check_text, 9), 0x765E7680},
		{"CRC-16/T10-DIF", crc_t10dif(check_text, 9), 0xD0DB},
		{"CRC-16/T10-DIF table", crc_t10dif_generic(0, check_text, 9), 0xD0DB},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.want, c.got) << c.name;
}

VTEST(crc32_check, empty_buffer_keeps_the_start_value)
{
	const u32 starts[] = {0, 1, 0x12345678, 0xffffffff};
	for (u32 s : starts) {
		VEXPECT_EQ(s, crc32_le(s, pattern, 0));
		VEXPECT_EQ(s, __crc32c_le(s, pattern, 0));
		VEXPECT_EQ(s, crc32_be(s, pattern, 0));
		VEXPECT_EQ((u16)s, crc_t10dif_update((u16)s, pattern, 0));
		VEXPECT_EQ(s, crc32_le_shift(s, 0));
		VEXPECT_EQ(s, __crc32c_le_shift(s, 0));
	}
}

VTEST(crc32_check, every_alignment_and_length_matches_the_bitwise_form)
{
	/* Offsets 0-7 put the head, the 8-byte groups and the tail at every position. */
	fill_pattern(pattern, sizeof(pattern), 1);
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len <= 80; len++) {
			const u8 *p = pattern + off;
			u32 start = 0x9abcdef0U ^ (u32)(off * 131 + len);

			VASSERT_EQ(bitwise_reflected(start, p, len, CRC32_POLY_LE), crc32_le(start, p, len))
				<< "offset " << off << " length " << len;
			VASSERT_EQ(bitwise_reflected(start, p, len, CRC32C_POLY_LE), __crc32c_le(start, p, len))
				<< "offset " << off << " length " << len;
			VASSERT_EQ(bitwise_msb_first(start, p, len), crc32_be(start, p, len))
				<< "offset " << off << " length " << len;
			VASSERT_EQ(bitwise_t10dif((u16)start, p, len), crc_t10dif_update((u16)start, p, len))
				<< "offset " << off << " length " << len;
		}
	}
	/* One long buffer through the whole table set. */
	VEXPECT_EQ(bitwise_reflected(~0U, pattern + 3, 4096, CRC32_POLY_LE), crc32_le(~0U, pattern + 3, 4096));
	VEXPECT_EQ(bitwise_msb_first(~0U, pattern + 5, 4096), crc32_be(~0U, pattern + 5, 4096));
	/* The base names are the same routines. */
	VEXPECT_EQ(crc32_le(7, pattern, 100), crc32_le_base(7, pattern, 100));
	VEXPECT_EQ(__crc32c_le(7, pattern, 100), __crc32c_le_base(7, pattern, 100));
}

VTEST(crc32_check, pieces_continue_like_one_buffer)
{
	fill_pattern(pattern, sizeof(pattern), 2);
	const size_t len = 300;
	const size_t cuts[] = {0, 1, 3, 7, 8, 9, 150, 299, 300};
	for (size_t cut : cuts) {
		VEXPECT_EQ(crc32_le(~0U, pattern, len), crc32_le(crc32_le(~0U, pattern, cut), pattern + cut, len - cut))
			<< "cut " << cut;
		VEXPECT_EQ(__crc32c_le(~0U, pattern, len),
			   __crc32c_le(__crc32c_le(~0U, pattern, cut), pattern + cut, len - cut))
			<< "cut " << cut;
		VEXPECT_EQ(crc32_be(~0U, pattern, len), crc32_be(crc32_be(~0U, pattern, cut), pattern + cut, len - cut))
			<< "cut " << cut;
		VEXPECT_EQ(crc_t10dif(pattern, len), crc_t10dif_update(crc_t10dif(pattern, cut), pattern + cut, len - cut))
			<< "cut " << cut;
	}
}

VTEST(crc32_shift, equals_running_over_zero_bytes)
{
	/* Lengths around every residue mod 4 and several bits of len / 4. */
	const size_t lens[] = {1, 2, 3, 4, 5, 7, 8, 12, 13, 31, 64, 255, 1000, 1023, 4095, 4096};
	const u32 starts[] = {1, 0x80000000U, 0xdeadbeef, 0xffffffff};
	for (size_t len : lens)
		for (u32 s : starts) {
			VEXPECT_EQ(crc32_le(s, zeros, len), crc32_le_shift(s, len)) << "length " << len;
			VEXPECT_EQ(__crc32c_le(s, zeros, len), __crc32c_le_shift(s, len)) << "length " << len;
		}
}

VTEST(crc32_shift, combines_adjacent_pieces)
{
	fill_pattern(pattern, sizeof(pattern), 3);
	const size_t splits[][2] = {{0, 10}, {10, 0}, {1, 1}, {5, 3}, {17, 250}, {1000, 3000}, {4000, 96}};
	for (const auto &sp : splits) {
		size_t a = sp[0], b = sp[1];
		const u8 *pa = pattern, *pb = pattern + a;

		VEXPECT_EQ(crc32_le(0, pattern, a + b), crc32_le_shift(crc32_le(0, pa, a), b) ^ crc32_le(0, pb, b))
			<< a << "+" << b;
		VEXPECT_EQ(__crc32c_le(0, pattern, a + b),
			   __crc32c_le_shift(__crc32c_le(0, pa, a), b) ^ __crc32c_le(0, pb, b))
			<< a << "+" << b;
	}
}

VTEST(crc32_shift, huge_lengths_compose)
{
	/* Shifting by a then b is shifting by a + b, also far beyond any buffer. */
	const size_t pairs[][2] = {{(size_t)1 << 40, 12345}, {((size_t)1 << 62) + 3, (size_t)1 << 62},
				   {0xfffffffffffULL, 1}, {4096, (size_t)1 << 33}};
	for (const auto &p : pairs) {
		VEXPECT_EQ(crc32_le_shift(0x1234567U, p[0] + p[1]), crc32_le_shift(crc32_le_shift(0x1234567U, p[0]), p[1]));
		VEXPECT_EQ(__crc32c_le_shift(0x89abcdefU, p[0] + p[1]),
			   __crc32c_le_shift(__crc32c_le_shift(0x89abcdefU, p[0]), p[1]));
	}
	/* Shifting 0 stays 0, whatever the length. */
	VEXPECT_EQ(0U, crc32_le_shift(0, (size_t)1 << 50));
}

VTEST(crc_t10dif_param, reports_the_fallback)
{
	char buf[32];
	int n = crc_t10dif_transform_show(buf, nullptr);
	VEXPECT_EQ(9, n);
	VEXPECT_STREQ("fallback\n", buf);
}
