/*
 * Copies between kernel and user memory. Each returns the number of bytes
 * it could not copy (0 on success); a fault part way leaves the bytes
 * before it copied.
 *
 * The image's routines arrive with the user-copy primitives of the entry
 * work; until then only the host build has them (a stand-in that can make
 * a chosen byte fault) and defines VEMRO_HAVE_USER_COPY, which code with
 * user-copy paths tests so that the image links without them.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#ifdef VEMRO_HOST
#define VEMRO_HAVE_USER_COPY 1
#endif

__BEGIN_DECLS
/*
 * Reads kernel memory that may not be mapped (an instruction pointer from
 * a fault, a pointer of unknown origin): 0, or -EFAULT when any byte
 * faulted. Any context.
 */
long probe_kernel_read(void *dst, const void *src, size_t size);
long __probe_kernel_read(void *dst, const void *src, size_t size);
__must_check unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
__must_check unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
__END_DECLS

__must_check static inline unsigned long copy_from_user(void *to, const void __user *from,
							unsigned long n)
{
	return _copy_from_user(to, from, n);
}

__must_check static inline unsigned long copy_to_user(void __user *to, const void *from,
						      unsigned long n)
{
	return _copy_to_user(to, from, n);
}
