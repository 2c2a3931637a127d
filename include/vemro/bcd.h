/* Binary-coded decimal bytes. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
unsigned _bcd2bin(unsigned char val) __attribute__((const));
/* val is 0 to 99. */
unsigned char _bin2bcd(unsigned val) __attribute__((const));
__END_DECLS

#define bcd2bin(x) _bcd2bin(x)
#define bin2bcd(x) _bin2bcd(x)
