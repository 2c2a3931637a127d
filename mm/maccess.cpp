/*
 * Reads of kernel memory that may fault: each access has an exception-table
 * entry, so a missing page or a non-canonical address gives an error
 * instead of an oops.
 */
#include <vemro/uaccess.h>
#include <vemro/errno.h>
#include <asm/extable.h>

/* 0, or the trap number of the fault. */
static int read_byte_nofault(const u8 *src, u8 *dst)
{
	unsigned long v = 0;
	int trap;

	asm volatile("1: movzbl (%2), %k1\n"
		     "   xorl %%eax, %%eax\n"
		     "2:\n" _ASM_EXTABLE_FAULT(1b, 2b)
		     : "=a"(trap), "+r"(v)
		     : "r"(src)
		     : "memory");
	*dst = (u8)v;
	return trap;
}

long __probe_kernel_read(void *dst, const void *src, size_t size)
{
	for (size_t i = 0; i < size; i++)
		if (read_byte_nofault((const u8 *)src + i, (u8 *)dst + i))
			return -EFAULT;
	return 0;
}

long probe_kernel_read(void *dst, const void *src, size_t size)
{
	return __probe_kernel_read(dst, src, size);
}
