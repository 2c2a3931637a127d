/*
 * The bounds-checked LZO1X decompressor (plain and LZO-RLE streams). Every
 * read is checked against the input, every write against the capacity and
 * every match against the start of the output; the fast paths copy 16
 * bytes at a time only where the checks leave that much room.
 */
#include <vemro/lzo.h>
#include "lzodefs.h"

using namespace lzo;

#define HAVE_IP(x) ((size_t)(ip_end - ip) >= (size_t)(x))
#define HAVE_OP(x) ((size_t)(op_end - op) >= (size_t)(x))
#define NEED_IP(x)                       \
	do {                             \
		if (!HAVE_IP(x))         \
			goto input_overrun; \
	} while (0)
#define NEED_OP(x)                        \
	do {                              \
		if (!HAVE_OP(x))          \
			goto output_overrun; \
	} while (0)
/* A match `dist` bytes back must start inside the output. */
#define TEST_LB(dist)                             \
	do {                                      \
		if ((size_t)(op - out) < (dist))  \
			goto lookbehind_overrun; \
	} while (0)

/* The extension of a length field: zeros (255 each) then a non-zero byte. */
#define READ_255_RUN(t, base)                          \
	do {                                           \
		const u8 *ip_last = ip;                \
		while (*ip == 0) {                     \
			ip++;                          \
			NEED_IP(1);                    \
		}                                      \
		size_t zeros = ip - ip_last;           \
		if (zeros > MAX_255_COUNT)             \
			return LZO_E_ERROR;            \
		(t) += zeros * 255 + (base) + *ip++;   \
	} while (0)

int lzo1x_decompress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
			  size_t *out_len)
{
	const u8 *ip = in;
	u8 *op = out;
	const u8 *const ip_end = in + in_len;
	u8 *const op_end = out + *out_len;
	size_t t, next, state = 0, dist = 0;
	u8 version = 0;

	if (in_len < 3)
		goto input_overrun;
	if (in_len >= 5 && *ip == 17) {
		version = ip[1];
		ip += 2;
	}
	if (*ip > 17) {
		t = *ip++ - 17;
		if (t < 4) {
			next = t;
			goto match_next;
		}
		goto copy_literal_run;
	}

	for (;;) {
		/* At least three input bytes remain here. */
		t = *ip++;
		if (t < 16) {
			if (state == 0) {
				if (t == 0)
					READ_255_RUN(t, 15);
				t += 3;
			copy_literal_run:
				if (t >= 256 && HAVE_IP(t + 3) && HAVE_OP(t)) {
					/* Long runs (incompressible data): one block copy. */
					__builtin_memcpy(op, ip, t);
					op += t;
					ip += t;
				} else if (HAVE_IP(t + 15) && HAVE_OP(t + 15)) {
					const u8 *ie = ip + t;
					u8 *oe = op + t;
					do {
						copy16(op, ip);
						op += 16;
						ip += 16;
					} while (ip < ie);
					ip = ie;
					op = oe;
				} else {
					NEED_OP(t);
					NEED_IP(t + 3);
					do
						*op++ = *ip++;
					while (--t > 0);
				}
				state = 4;
				continue;
			} else if (state != 4) {
				next = t & 3;
				dist = 1 + (t >> 2) + ((size_t)*ip++ << 2);
				TEST_LB(dist);
				NEED_OP(2);
				op[0] = op[-dist];
				op[1] = op[1 - dist];
				op += 2;
				goto match_next;
			} else {
				next = t & 3;
				dist = 1 + M2_MAX_OFFSET + (t >> 2) + ((size_t)*ip++ << 2);
				t = 3;
			}
		} else if (t >= 64) {
			next = t & 3;
			dist = 1 + ((t >> 2) & 7) + ((size_t)*ip++ << 3);
			t = (t >> 5) + 1;
		} else if (t >= 32) {
			t = (t & 31) + 2;
			if (t == 2) {
				READ_255_RUN(t, 31);
				NEED_IP(2);
			}
			next = le16(ip);
			ip += 2;
			dist = 1 + (next >> 2);
			next &= 3;
		} else {
			NEED_IP(2);
			next = le16(ip);
			if ((next & 0xfffc) == 0xfffc && (t & 0xf8) == 0x18 && version) {
				/* A run of zeros. */
				NEED_IP(3);
				t = ((t & 7) | ((size_t)ip[2] << 3)) + MIN_ZERO_RUN_LENGTH;
				NEED_OP(t);
				__builtin_memset(op, 0, t);
				op += t;
				next &= 3;
				ip += 3;
				goto match_next;
			}
			dist = (t & 8) << 11;
			t = (t & 7) + 2;
			if (t == 2) {
				READ_255_RUN(t, 7);
				NEED_IP(2);
				next = le16(ip);
			}
			ip += 2;
			dist += next >> 2;
			next &= 3;
			if (dist == 0)
				goto eof_found;
			dist += 0x4000;
		}

		TEST_LB(dist);
		{
			const u8 *m_pos = op - dist;
			u8 *oe = op + t;
			if (dist >= 8) {
				if (HAVE_OP(t + 15)) {
					do {
						copy8(op, m_pos);
						copy8(op + 8, m_pos + 8);
						op += 16;
						m_pos += 16;
					} while (op < oe);
					op = oe;
					if (HAVE_IP(6)) {
						state = next;
						copy4(op, ip);
						op += next;
						ip += next;
						continue;
					}
				} else {
					NEED_OP(t);
					do
						*op++ = *m_pos++;
					while (op < oe);
				}
			} else {
				/* Overlapping: byte by byte, so the pattern repeats. */
				NEED_OP(t);
				do
					*op++ = *m_pos++;
				while (op < oe);
			}
		}
	match_next:
		state = next;
		t = next;
		if (HAVE_IP(6) && HAVE_OP(4)) {
			copy4(op, ip);
			op += t;
			ip += t;
		} else {
			NEED_IP(t + 3);
			NEED_OP(t);
			while (t > 0) {
				*op++ = *ip++;
				t--;
			}
		}
	}

eof_found:
	*out_len = op - out;
	if (t != 3)
		return LZO_E_ERROR;
	if (ip == ip_end)
		return LZO_E_OK;
	return ip < ip_end ? LZO_E_INPUT_NOT_CONSUMED : LZO_E_INPUT_OVERRUN;

input_overrun:
	*out_len = op - out;
	return LZO_E_INPUT_OVERRUN;
output_overrun:
	*out_len = op - out;
	return LZO_E_OUTPUT_OVERRUN;
lookbehind_overrun:
	*out_len = op - out;
	return LZO_E_LOOKBEHIND_OVERRUN;
}
