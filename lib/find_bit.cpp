/*
 * Bit searches, a word at a time. Results are capped at size, so the
 * meaningless bits above size in the last word are never reported.
 */
#include <vemro/bitops.h>
#include <vemro/kernel.h>

/*
 * The next set bit of (addr1 [& addr2]) ^ invert at or after start: the
 * first word has the bits below start cleared, then whole words follow.
 */
static unsigned long _find_next_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long nbits, unsigned long start, unsigned long invert)
{
	if (unlikely(start >= nbits))
		return nbits;

	unsigned long tmp = addr1[start / BITS_PER_LONG];
	if (addr2)
		tmp &= addr2[start / BITS_PER_LONG];
	tmp ^= invert;
	tmp &= ~0UL << (start % BITS_PER_LONG);
	start = round_down(start, BITS_PER_LONG);

	while (!tmp) {
		start += BITS_PER_LONG;
		if (start >= nbits)
			return nbits;
		tmp = addr1[start / BITS_PER_LONG];
		if (addr2)
			tmp &= addr2[start / BITS_PER_LONG];
		tmp ^= invert;
	}
	return min(start + __ffs(tmp), nbits);
}

unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr, nullptr, size, offset, 0UL);
}

unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr, nullptr, size, offset, ~0UL);
}

unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr1, addr2, size, offset, 0UL);
}

unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_bit(addr, size, 0);
}

unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_zero_bit(addr, size, 0);
}

unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = size % BITS_PER_LONG ? ~0UL >> (BITS_PER_LONG - size % BITS_PER_LONG)
							 : ~0UL;
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset = round_down(offset, 8);
	/* a group of 8 never straddles a word: 64 is a multiple of 8 */
	*clump = (addr[BIT_WORD(offset)] >> (offset % BITS_PER_LONG)) & 0xff;
	return offset;
}
