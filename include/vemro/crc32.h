/*
 * CRC-32 in its three published forms. Every routine takes and returns the
 * raw register: no pre- or post-inversion, so the usual CRC-32 of a buffer
 * is ~crc32_le(~0U, buf, len). All of them are pure and safe in any context.
 */
#pragma once

#include <vemro/types.h>

#define CRC32_POLY_LE  0xedb88320U /* 0x04C11DB7 bit-reflected */
#define CRC32C_POLY_LE 0x82f63b78U /* Castagnoli, bit-reflected */
#define CRC32_POLY_BE  0x04c11db7U

__BEGIN_DECLS

/* Reflected CRC-32 (least significant bit first) continued over the buffer. */
u32 crc32_le_base(u32 crc, const void *p, size_t len);
u32 crc32_le(u32 crc, const void *p, size_t len);
/* Reflected CRC-32C (Castagnoli) continued over the buffer. */
u32 __crc32c_le_base(u32 crc, const void *p, size_t len);
u32 __crc32c_le(u32 crc, const void *p, size_t len);
/* CRC-32 most significant bit first continued over the buffer. */
u32 crc32_be(u32 crc, const void *p, size_t len);

/*
 * The CRC advanced over len zero bytes, in time logarithmic in len. With
 * CRCs started at 0: crc(A.B) = crc32_le_shift(crc(A), len(B)) ^ crc(B).
 */
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);

__END_DECLS
