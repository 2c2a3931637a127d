/* The random devices' ioctls and the getrandom flags, as user space sees them. */
#pragma once

#include <vemro/types.h>

/*
 * Ioctls of group 'R', encoded as direction (bits 30-31: 2 read, 1
 * write), argument size (bits 16-29), group (8-15) and number (0-7).
 */
#define RNDGETENTCNT   0x80045200	/* int out: the input pool's entropy bits */
#define RNDADDTOENTCNT 0x40045201	/* int in: bits to credit */
#define RNDADDENTROPY  0x40085203	/* struct rand_pool_info in */
#define RNDZAPENTCNT   0x5204		/* the entropy counts to 0 */
#define RNDCLEARPOOL   0x5206		/* the same */
#define RNDRESEEDCRNG  0x5207		/* reseed the generator now */

/* The argument of RNDADDENTROPY: buf_size bytes of data follow the two counts. */
struct rand_pool_info {
	int entropy_count;	/* bits to credit */
	int buf_size;		/* bytes */
	u32 buf[];
};
static_assert(__builtin_offsetof(struct rand_pool_info, buf) == 8, "rand_pool_info layout");

/* getrandom flags. */
#define GRND_NONBLOCK 0x0001	/* fail with EAGAIN rather than wait */
#define GRND_RANDOM   0x0002	/* draw from the blocking pool */
