/*
 * The table routine of CRC-T10DIF: one 256-entry table of the polynomial
 * 0x8BB7 taken most significant bit first, computed by the compiler.
 */
#include <vemro/crc-t10dif.h>

namespace {

struct t10dif_table {
	u16 t[256];
};

consteval t10dif_table make_t10dif_table()
{
	t10dif_table s{};
	for (unsigned i = 0; i < 256; i++) {
		u16 c = (u16)(i << 8);
		for (int b = 0; b < 8; b++)
			c = (u16)((c << 1) ^ ((c & 0x8000) ? CRC_T10DIF_POLY : 0));
		s.t[i] = c;
	}
	return s;
}

constexpr t10dif_table t10dif_crc_table = make_t10dif_table();

} // namespace

u16 crc_t10dif_generic(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = (const u8 *)buffer;

	while (len--)
		crc = (u16)((crc << 8) ^ t10dif_crc_table.t[((crc >> 8) ^ *p++) & 0xff]);
	return crc;
}
