/* Hexadecimal digit conversion. */
#include <vemro/ctype.h>
#include <vemro/errno.h>

int hex_to_bin(unsigned char ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	/* Only 'A'-'F' and 'a'-'f' land in 'a'-'f' once bit 5 is set. */
	ch |= 0x20;
	if (ch >= 'a' && ch <= 'f')
		return ch - 'a' + 10;
	return -1;
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		/* The second digit is read only after the first proved not to be the NUL. */
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}
