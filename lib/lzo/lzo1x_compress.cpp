/*
 * LZO1X-1 compression, plain and LZO-RLE. One pass over each block of at
 * most 49152 bytes (49151 for LZO-RLE, whose longest distance is one
 * shorter), a 13-bit hash of every probed 4-byte word into the caller's
 * dictionary, and a probe step that grows through incompressible input.
 */
#include <vemro/lzo.h>
#include "lzodefs.h"

using namespace lzo;

namespace {

/* Writes the 255-run extension of a length: a zero per full 255, then the rest. */
inline u8 *put_run(u8 *op, size_t n)
{
	while (n > 255) {
		n -= 255;
		*op++ = 0;
	}
	*op++ = (u8)n;
	return op;
}

inline void clear_dict(u16 *d)
{
	for (size_t i = 0; i < D_SIZE; i++)
		d[i] = 0;
}

/* Zero bytes from p up to limit, a word at a time. */
inline const u8 *skip_zeros(const u8 *p, const u8 *limit)
{
	while (p + 32 <= limit && !(load64(p) | load64(p + 8) | load64(p + 16) | load64(p + 24)))
		p += 32;
	while (p + 8 <= limit) {
		u64 v = load64(p);
		if (v)
			return p + __builtin_ctzll(v) / 8;
		p += 8;
	}
	while (p < limit && !*p)
		p++;
	return p;
}

/*
 * One block of n bytes at `in`; `carry` literals before it are still
 * unwritten. Returns the literals left unwritten at the block's end.
 */
template <bool rle>
size_t do_compress(const u8 *in, size_t n, u8 *out, size_t *out_len, size_t carry, u16 *dict,
		   signed char *state_offset_p)
{
	signed char state_offset = *state_offset_p;
	const u8 *const in_end = in + n;
	const u8 *const ip_end = in_end - LZO_TAIL;
	const u8 *ii = in - carry;
	const u8 *ip = in + (carry < 4 ? 4 - carry : 0);
	u8 *op = out;

	for (;;) {
		const u8 *m_pos = nullptr;
		size_t run = 0;

		ip += 1 + (size_t)(ip - ii) / 32;
	next:
		if (unlikely(ip >= ip_end))
			break;
		u32 dv = load32(ip);
		if (rle && unlikely(dv == 0)) {
			const u8 *limit = ip + MAX_ZERO_RUN_LENGTH + 1;
			if (limit > ip_end)
				limit = ip_end;
			run = skip_zeros(ip + 4, limit) - ip;
			if (run > MAX_ZERO_RUN_LENGTH)
				run = MAX_ZERO_RUN_LENGTH;
		} else {
			u32 h = (dv * 0x1824429du) >> (32 - D_BITS);
			m_pos = in + dict[h];
			dict[h] = (u16)(ip - in);
			if (likely(dv != load32(m_pos)))
				continue;
		}

		/* The literals since the last instruction. */
		size_t t = ip - ii;
		if (t != 0) {
			if (t <= 3) {
				op[state_offset] |= (u8)t;
				copy4(op, ii);
				op += t;
			} else if (t <= 16) {
				*op++ = (u8)(t - 3);
				copy16(op, ii);
				op += t;
			} else {
				if (t <= 18)
					*op++ = (u8)(t - 3);
				else {
					*op++ = 0;
					op = put_run(op, t - 18);
				}
				do {
					copy16(op, ii);
					op += 16;
					ii += 16;
					t -= 16;
				} while (t >= 16);
				while (t--)
					*op++ = *ii++;
			}
		}

		if (run) {
			ip += run;
			run -= MIN_ZERO_RUN_LENGTH;
			u32 word = (u32)(run << 21) | 0xfffc18u | (u32)(run & 7);
			__builtin_memcpy(op, &word, 4);
			op += 4;
			run = 0;
			state_offset = -3;
			ii = ip;
			goto next;
		}

		size_t m_len = 4;
		{
			u64 v = load64(ip + m_len) ^ load64(m_pos + m_len);
			if (unlikely(v == 0)) {
				do {
					m_len += 8;
					v = load64(ip + m_len) ^ load64(m_pos + m_len);
					if (unlikely(ip + m_len >= ip_end))
						goto m_len_done;
				} while (v == 0);
			}
			m_len += __builtin_ctzll(v) / 8;
		}
	m_len_done:;
		size_t m_off = ip - m_pos;
		ip += m_len;
		if (m_len <= M2_MAX_LEN && m_off <= M2_MAX_OFFSET) {
			m_off -= 1;
			*op++ = (u8)(((m_len - 1) << 5) | ((m_off & 7) << 2));
			*op++ = (u8)(m_off >> 3);
		} else if (m_off <= M3_MAX_OFFSET) {
			m_off -= 1;
			if (m_len <= M3_MAX_LEN)
				*op++ = (u8)(M3_MARKER | (m_len - 2));
			else {
				*op++ = M3_MARKER;
				op = put_run(op, m_len - M3_MAX_LEN);
			}
			*op++ = (u8)(m_off << 2);
			*op++ = (u8)(m_off >> 6);
		} else {
			m_off -= 0x4000;
			if (m_len <= M4_MAX_LEN)
				*op++ = (u8)(M4_MARKER | ((m_off >> 11) & 8) | (m_len - 2));
			else {
				*op++ = (u8)(M4_MARKER | ((m_off >> 11) & 8));
				op = put_run(op, m_len - M4_MAX_LEN);
			}
			*op++ = (u8)(m_off << 2);
			*op++ = (u8)(m_off >> 6);
		}
		state_offset = -2;
		ii = ip;
		goto next;
	}
	*out_len = op - out;
	*state_offset_p = state_offset;
	return in_end - ii;
}

int lzogeneric1x_1_compress(const u8 *in, size_t in_len, u8 *out, size_t *out_len, void *wrkmem,
			    u8 version)
{
	const u8 *ip = in;
	u8 *op = out;
	size_t l = in_len, t = 0;
	signed char state_offset = -2;
	size_t max_offset = M4_MAX_OFFSET_V0;

	/* A plain stream starts with 17 only when empty, so 17 can mark a version. */
	if (version) {
		*op++ = 17;
		*op++ = version;
		max_offset = M4_MAX_OFFSET_V1;
	}
	u8 *const data_start = op;

	while (l > LZO_TAIL) {
		size_t ll = l < max_offset + 1 ? l : max_offset + 1;
		uintptr_t ll_end = (uintptr_t)ip + ll;
		if (ll_end + ((t + ll) >> 5) <= ll_end)
			break;
		clear_dict((u16 *)wrkmem);
		if (version)
			t = do_compress<true>(ip, ll, op, out_len, t, (u16 *)wrkmem, &state_offset);
		else
			t = do_compress<false>(ip, ll, op, out_len, t, (u16 *)wrkmem, &state_offset);
		ip += ll;
		op += *out_len;
		l -= ll;
	}
	t += l;

	if (t > 0) {
		const u8 *ii = in + in_len - t;
		if (op == data_start && t <= 238)
			*op++ = (u8)(17 + t);
		else if (t <= 3)
			op[state_offset] |= (u8)t;
		else if (t <= 18)
			*op++ = (u8)(t - 3);
		else {
			*op++ = 0;
			op = put_run(op, t - 18);
		}
		for (; t >= 16; t -= 16, op += 16, ii += 16)
			copy16(op, ii);
		while (t--)
			*op++ = *ii++;
	}
	*op++ = M4_MARKER | 1;
	*op++ = 0;
	*op++ = 0;
	*out_len = op - out;
	return LZO_E_OK;
}

} // namespace

static_assert(D_SIZE * sizeof(u16) <= LZO1X_1_MEM_COMPRESS);

int lzo1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst, size_t *dst_len,
		     void *wrkmem)
{
	return lzogeneric1x_1_compress(src, src_len, dst, dst_len, wrkmem, 0);
}

int lzorle1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
			size_t *dst_len, void *wrkmem)
{
	return lzogeneric1x_1_compress(src, src_len, dst, dst_len, wrkmem, LZO_RLE_VERSION);
}
