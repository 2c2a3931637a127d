/*
 * Out-of-line bitmap operations, region allocation, remapping, and the
 * two text forms (hexadecimal mask and decimal list). Everything works a
 * word at a time; the bits above nbits in the last word are masked off
 * wherever they could leak into a result.
 */
#include <vemro/bitmap.h>
#include <vemro/ctype.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/kernel.h>
#include <vemro/kstrtox.h>
#include <vemro/slab.h>

bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (a[k] != b[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
		       unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if ((a[k] | b[k]) != c[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((a[k] | b[k]) ^ c[k]) & BITMAP_LAST_WORD_MASK(bits));
}

bool __bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (a[k] & b[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((a[k] & b[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (a[k] & ~b[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((a[k] & ~b[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

int __bitmap_weight(const unsigned long *a, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	int w = 0;

	for (k = 0; k < lim; k++)
		w += (int)hweight_long(a[k]);
	if (bits % BITS_PER_LONG)
		w += (int)hweight_long(a[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); ++k)
		dst[k] = ~src[k];
}

bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & b[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = a[k] & b[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = a[k] ^ b[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & ~b[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *newb,
		      const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (newb[k] & mask[k]);
}

/* Sets or clears len bits from start: a partial first word, whole words, a partial last word. */
template <bool set>
static void bitmap_change_range(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + (unsigned int)len;
	int bits_in_word = BITS_PER_LONG - (int)(start % BITS_PER_LONG);
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_in_word >= 0) {
		*p = set ? *p | mask : *p & ~mask;
		len -= bits_in_word;
		bits_in_word = BITS_PER_LONG;
		mask = ~0UL;
		p++;
	}
	if (len > 0) {
		mask &= BITMAP_LAST_WORD_MASK(size);
		*p = set ? *p | mask : *p & ~mask;
	}
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	bitmap_change_range<true>(map, start, len);
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	bitmap_change_range<false>(map, start, len);
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	const unsigned int lim = BITS_TO_LONGS(nbits);
	/* a shift past the end leaves nothing: the word offset stops at the map's size */
	const unsigned int off = min(shift / BITS_PER_LONG, lim), rem = shift % BITS_PER_LONG;
	const unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	for (unsigned int k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		/* the source's top word counts only up to nbits */
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	const unsigned int lim = BITS_TO_LONGS(nbits);
	const unsigned int off = min(shift / BITS_PER_LONG, lim), rem = shift % BITS_PER_LONG;

	/* from the top down, so dst may be src */
	for (int k = (int)(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
	if (lim && nbits % BITS_PER_LONG)
		dst[lim - 1] &= BITMAP_LAST_WORD_MASK(nbits);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc(BITS_TO_LONGS(nbits) * sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	const unsigned int halfwords = DIV_ROUND_UP(nbits, 32);

	for (unsigned int i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}
	if (nbits % BITS_PER_LONG)
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	const unsigned int halfwords = DIV_ROUND_UP(nbits, 32);

	for (unsigned int i = 0; i < halfwords; i++) {
		buf[i] = (u32)(bitmap[i / 2] & UINT_MAX);
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}
	if (nbits % 32)
		buf[halfwords - 1] &= (u32)(UINT_MAX >> ((-nbits) & 31));
}

/*
 * A region of 2^order bits at pos, tested, set or cleared on whole words:
 * the mask is the region's width (at most one word) shifted to pos.
 */
static int __reg_op(unsigned long *bitmap, unsigned int pos, int order, int reg_op)
{
	const unsigned int nbits_reg = 1U << order;
	const unsigned int index = pos / BITS_PER_LONG;
	const unsigned int offset = pos % BITS_PER_LONG;
	const unsigned int nlongs_reg = BITS_TO_LONGS(nbits_reg);
	const unsigned int nbitsinlong = min<unsigned int>(nbits_reg, BITS_PER_LONG);
	/* built in two steps so that a whole-word region never shifts by 64 */
	unsigned long mask = 1UL << (nbitsinlong - 1);
	mask += mask - 1;
	mask <<= offset;

	switch (reg_op) {
	case REG_OP_ISFREE:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case REG_OP_ALLOC:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			bitmap[index + i] |= mask;
		break;
	case REG_OP_RELEASE:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	/* a region wider than any map cannot fit (and 1 << order would overflow) */
	if (order < 0 || order >= 32)
		return -ENOMEM;
	for (unsigned long pos = 0, end; (end = pos + (1UL << order)) <= bits; pos = end) {
		if (!__reg_op(bitmap, (unsigned int)pos, order, REG_OP_ISFREE))
			continue;
		__reg_op(bitmap, (unsigned int)pos, order, REG_OP_ALLOC);
		return (int)pos;
	}
	return -ENOMEM;
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
		return -EBUSY;
	return __reg_op(bitmap, pos, order, REG_OP_ALLOC);
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	__reg_op(bitmap, pos, order, REG_OP_RELEASE);
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr,
					     unsigned long align_mask, unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);

		index = __ALIGN_MASK(index + align_offset, align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return __bitmap_weight(buf, pos);
}

unsigned int bitmap_ord_to_pos(const unsigned long *buf, unsigned int ord, unsigned int nbits)
{
	unsigned int pos;

	for (pos = (unsigned int)find_first_bit(buf, nbits); pos < nbits && ord;
	     pos = (unsigned int)find_next_bit(buf, nbits, pos + 1))
		ord--;
	return pos;
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *newb, unsigned int nbits)
{
	unsigned int oldbit;

	if (dst == src)
		return;
	bitmap_zero(dst, nbits);
	const int w = bitmap_weight(newb, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			__set_bit(oldbit, dst);
		else
			__set_bit(bitmap_ord_to_pos(newb, (unsigned int)(n % w), nbits), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *newb, int bits)
{
	int w = bitmap_weight(newb, (unsigned int)bits);
	int n = bitmap_pos_to_ord(old, (unsigned int)oldbit, (unsigned int)bits);

	if (n < 0 || w == 0)
		return oldbit;
	return (int)bitmap_ord_to_pos(newb, (unsigned int)(n % w), (unsigned int)bits);
}

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap,
		 unsigned int bits)
{
	unsigned int n, m = 0;

	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	/* the m-th set bit of relmap carries bit m of orig */
	for_each_set_bit(n, relmap, bits) {
		if (test_bit(m, orig))
			__set_bit(n, dst);
		m++;
	}
}

void bitmap_fold(unsigned long *dst, const unsigned long *orig, unsigned int sz, unsigned int nbits)
{
	unsigned int oldbit;

	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	/* folding onto no bits at all yields the empty map (and no division by 0) */
	if (!sz)
		return;
	for_each_set_bit(oldbit, orig, nbits)
		__set_bit(oldbit % sz, dst);
}

/* The mask form: 32-bit chunks. */
#define CHUNKSZ 32

namespace {

/* Characters of a mask text in kernel memory. */
struct kernel_text {
	const char *p;
	int next(int *c)
	{
		*c = (unsigned char)*p++;
		return 0;
	}
};

} // namespace

/*
 * Characters of a mask text in user memory, one fault-checked byte at a
 * time. Without user copies (the image, for now) no user text can be read.
 */
#include <vemro/uaccess.h>
#ifdef VEMRO_HAVE_USER_COPY
namespace {
struct user_text {
	const char *p;
	int next(int *c)
	{
		unsigned char ch;
		if (copy_from_user(&ch, (const char __user *)p, 1))
			return -EFAULT;
		p++;
		*c = ch;
		return 0;
	}
};
} // namespace
#else
namespace {
struct user_text {
	const char *p;
	int next(int *c) { return -EFAULT; }
};
} // namespace
#endif

template <typename Text>
static int parse_mask(Text text, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	int c = 0, old_c, totaldigits = 0, ndigits, nchunks = 0, nbits = 0;
	u32 chunk;

	bitmap_zero(maskp, (unsigned int)nmaskbits);
	do {
		chunk = 0;
		ndigits = totaldigits;
		while (buflen) {
			old_c = c;
			if (text.next(&c))
				return -EFAULT;
			buflen--;
			if (isspace(c))
				continue;
			/* a blank followed by more text once digits were seen: embedded blank */
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			if (!isxdigit(c))
				return -EINVAL;
			/* a fifth hex digit over a full chunk would push bits out */
			if (chunk & ~((1UL << (CHUNKSZ - 4)) - 1))
				return -EOVERFLOW;
			chunk = (chunk << 4) | (u32)hex_to_bin((unsigned char)c);
			totaldigits++;
		}
		if (ndigits == totaldigits)
			return -EINVAL;
		/* leading zero chunks say nothing */
		if (nchunks == 0 && chunk == 0)
			continue;

		__bitmap_shift_left(maskp, maskp, CHUNKSZ, (unsigned int)nmaskbits);
		*maskp |= chunk;
		nchunks++;
		nbits += (nchunks == 1) ? fls(chunk) : CHUNKSZ;
		if (nbits > nmaskbits)
			return -EOVERFLOW;
	} while (buflen && c == ',');
	return 0;
}

int __bitmap_parse(const char *buf, unsigned int buflen, int is_user, unsigned long *maskp,
		   int nmaskbits)
{
	if (is_user)
		return parse_mask(user_text{buf}, buflen, maskp, nmaskbits);
	return parse_mask(kernel_text{buf}, buflen, maskp, nmaskbits);
}

namespace {

/* One region of the list form: bits start..end, off of every group_len set. */
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
};

int bitmap_set_region(const struct region *r, unsigned long *bitmap, int nbits)
{
	if (r->end >= (unsigned int)nbits)
		return -ERANGE;
	/* end < nbits <= INT_MAX, so the step never wraps */
	for (unsigned int start = r->start; start <= r->end; start += r->group_len)
		bitmap_set(bitmap, start, min(r->end - start + 1, r->off));
	return 0;
}

int bitmap_check_region(const struct region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	return 0;
}

const char *bitmap_getnum(const char *str, unsigned int *num)
{
	unsigned long long n;
	unsigned int len = _parse_integer(str, 10, &n);

	if (!len)
		return (const char *)ERR_PTR(-EINVAL);
	if (len & KSTRTOX_OVERFLOW || n != (unsigned int)n)
		return (const char *)ERR_PTR(-EOVERFLOW);
	*num = (unsigned int)n;
	return str + len;
}

inline bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

inline bool __end_of_region(char c)
{
	return isspace(c) || c == ',';
}

inline bool end_of_region(char c)
{
	return __end_of_region(c) || end_of_str(c);
}

/* The start of the next region, or null at the end of the text. */
const char *bitmap_find_region(const char *str)
{
	while (__end_of_region(*str))
		str++;
	return end_of_str(*str) ? nullptr : str;
}

/* Parses one region; returns where to go on, null at the end, or an error pointer. */
const char *bitmap_parse_region(const char *str, struct region *r)
{
	str = bitmap_getnum(str, &r->start);
	if (IS_ERR(str))
		return str;
	if (end_of_region(*str))
		goto no_end;
	if (*str != '-')
		return (const char *)ERR_PTR(-EINVAL);

	str = bitmap_getnum(str + 1, &r->end);
	if (IS_ERR(str))
		return str;
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':')
		return (const char *)ERR_PTR(-EINVAL);

	str = bitmap_getnum(str + 1, &r->off);
	if (IS_ERR(str))
		return str;
	if (*str != '/')
		return (const char *)ERR_PTR(-EINVAL);
	return bitmap_getnum(str + 1, &r->group_len);

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return end_of_str(*str) ? nullptr : str;
}

} // namespace

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct region r;
	long ret;

	bitmap_zero(maskp, (unsigned int)nmaskbits);
	while (buf) {
		buf = bitmap_find_region(buf);
		if (!buf)
			return 0;
		buf = bitmap_parse_region(buf, &r);
		if (IS_ERR(buf))
			return (int)PTR_ERR(buf);
		ret = bitmap_check_region(&r);
		if (ret)
			return (int)ret;
		ret = bitmap_set_region(&r, maskp, nmaskbits);
		if (ret)
			return (int)ret;
	}
	return 0;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = 4096 - ((unsigned long)buf & 4095);

	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp)
		    : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}
