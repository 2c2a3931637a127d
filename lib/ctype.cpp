/* The class table behind <vemro/ctype.h>: one byte of class bits per Latin-1 code. */
#include <vemro/ctype.h>

#define C  _CT_C
#define CS (_CT_C | _CT_S)
#define SP (_CT_S | _CT_SP)
#define P  _CT_P
#define D  _CT_D
#define UX (_CT_U | _CT_X)
#define LX (_CT_L | _CT_X)
#define U  _CT_U
#define L  _CT_L

const unsigned char _ctype[256] = {
	C, C, C, C, C, C, C, C,                 /* 0-7 */
	C, CS, CS, CS, CS, CS, C, C,            /* 8-15 */
	C, C, C, C, C, C, C, C,                 /* 16-23 */
	C, C, C, C, C, C, C, C,                 /* 24-31 */
	SP, P, P, P, P, P, P, P,                /* 32-39 */
	P, P, P, P, P, P, P, P,                 /* 40-47 */
	D, D, D, D, D, D, D, D,                 /* 48-55 */
	D, D, P, P, P, P, P, P,                 /* 56-63 */
	P, UX, UX, UX, UX, UX, UX, U,           /* 64-71 */
	U, U, U, U, U, U, U, U,                 /* 72-79 */
	U, U, U, U, U, U, U, U,                 /* 80-87 */
	U, U, U, P, P, P, P, P,                 /* 88-95 */
	P, LX, LX, LX, LX, LX, LX, L,           /* 96-103 */
	L, L, L, L, L, L, L, L,                 /* 104-111 */
	L, L, L, L, L, L, L, L,                 /* 112-119 */
	L, L, L, P, P, P, P, C,                 /* 120-127 */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 128-143 */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 144-159 */
	SP, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, /* 160-175 */
	P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, /* 176-191 */
	U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, /* 192-207 */
	U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L, /* 208-223 */
	L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, /* 224-239 */
	L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L, /* 240-255 */
};
