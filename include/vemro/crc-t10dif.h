/*
 * CRC-T10DIF, the 16-bit guard of the block integrity format: polynomial
 * 0x8BB7, most significant bit first, no inversion.
 */
#pragma once

#include <vemro/types.h>

#define CRC_T10DIF_POLY 0x8bb7

struct kernel_param;

__BEGIN_DECLS

/* The table routine every implementation must agree with. Pure. */
u16 crc_t10dif_generic(u16 crc, const void *buffer, size_t len);

/* CRC-T10DIF continued over the buffer by the best implementation at hand. */
u16 crc_t10dif_update(u16 crc, const void *buffer, size_t len);
/* crc_t10dif_update from 0. */
u16 crc_t10dif(const void *buffer, size_t len);

/* Read handler of the parameter "crc_t10dif.transform": the implementation in use. */
int crc_t10dif_transform_show(char *buffer, const struct kernel_param *kp);

/* Device-level start-up call: picks the implementation. */
int crc_t10dif_mod_init(void);

__END_DECLS
