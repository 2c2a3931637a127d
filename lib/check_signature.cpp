/* Comparing I/O memory (a ROM, say) against a known signature. */
#include <vemro/mem_helpers.h>

int check_signature(const volatile void *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 *io = (const volatile u8 *)io_addr;

	/* One byte-wide read per byte: device memory may not take wider ones. */
	while (length--) {
		if (*io != *signature)
			return 0;
		io++;
		signature++;
	}
	return 1;
}
