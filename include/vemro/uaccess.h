/*
 * Copies between kernel and user memory. Each returns the number of bytes
 * it could not copy (0 on success); a fault part way leaves the bytes
 * before it copied. A range is acceptable when it does not wrap and ends
 * at or below the task's address limit; set_fs(KERNEL_DS) widens the limit
 * to all memory, so that code written for user buffers can be handed
 * kernel ones (restore it with set_fs(old) before returning).
 *
 * The host build has a stand-in that can make a chosen byte fault.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

#define VEMRO_HAVE_USER_COPY 1

typedef struct {
	unsigned long seg;
} mm_segment_t;

#define KERNEL_DS ((mm_segment_t){~0UL})
#define USER_DS_SEG ((mm_segment_t){0x7ffffffff000UL})

__BEGIN_DECLS
/*
 * Reads kernel memory that may not be mapped (an instruction pointer from
 * a fault, a pointer of unknown origin): 0, or -EFAULT when any byte
 * faulted. Any context.
 */
long probe_kernel_read(void *dst, const void *src, size_t size);
long __probe_kernel_read(void *dst, const void *src, size_t size);
/* A failed copy from user memory zeroes the bytes it did not copy. May sleep (a fault). */
__must_check unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
__must_check unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
/* Bytes not cleared; the whole length, and nothing written, for an unacceptable range. */
unsigned long clear_user(void __user *to, unsigned long n);
unsigned long __clear_user(void __user *to, unsigned long n);
/*
 * Copies a string of at most @count bytes: its length without the NUL,
 * @count when no NUL came within it, or -EFAULT. May sleep.
 */
long strncpy_from_user(char *dst, const char __user *src, long count);
/* From NMI or interrupt context: never sleeps, refuses a borrowed address space. */
unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n);

struct uaccess_result {
	long err;
	unsigned long val;
};
/* 0 and the value zero-extended, or -EFAULT and 0. */
struct uaccess_result __get_user_1(const void __user *addr);
struct uaccess_result __get_user_2(const void __user *addr);
struct uaccess_result __get_user_4(const void __user *addr);
struct uaccess_result __get_user_8(const void __user *addr);
/* 0 or -EFAULT. */
long __put_user_1(void __user *addr, unsigned long val);
long __put_user_2(void __user *addr, unsigned long val);
long __put_user_4(void __user *addr, unsigned long val);
long __put_user_8(void __user *addr, unsigned long val);

mm_segment_t get_fs(void);
void set_fs(mm_segment_t fs);
/* Whether [addr, addr + size) lies below the current limit. */
bool access_ok(const void __user *addr, unsigned long size);
void pagefault_disable(void);
void pagefault_enable(void);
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

#ifndef VEMRO_HOST
#define __get_user_sized(ptr)                                                                         \
	(sizeof(*(ptr)) == 1   ? __get_user_1(ptr)                                                   \
	 : sizeof(*(ptr)) == 2 ? __get_user_2(ptr)                                                   \
	 : sizeof(*(ptr)) == 4 ? __get_user_4(ptr)                                                   \
			       : __get_user_8(ptr))
/* Reads *ptr into x: 0 or -EFAULT (x is then 0). */
#define get_user(x, ptr)                                                                              \
	({                                                                                            \
		static_assert(sizeof(*(ptr)) == 1 || sizeof(*(ptr)) == 2 || sizeof(*(ptr)) == 4 ||    \
			      sizeof(*(ptr)) == 8);                                                   \
		struct uaccess_result __r = __get_user_sized(ptr);                                    \
		(x) = (__typeof__(*(ptr)))(__r.val);                                                  \
		(int)__r.err;                                                                         \
	})
#define put_user(x, ptr)                                                                              \
	({                                                                                            \
		static_assert(sizeof(*(ptr)) == 1 || sizeof(*(ptr)) == 2 || sizeof(*(ptr)) == 4 ||    \
			      sizeof(*(ptr)) == 8);                                                   \
		__typeof__(*(ptr)) __v = (x);                                                         \
		unsigned long __u = 0;                                                                \
		__builtin_memcpy(&__u, &__v, sizeof(__v));                                            \
		(int)(sizeof(*(ptr)) == 1   ? __put_user_1((ptr), __u)                                \
		      : sizeof(*(ptr)) == 2 ? __put_user_2((ptr), __u)                                \
		      : sizeof(*(ptr)) == 4 ? __put_user_4((ptr), __u)                                \
					    : __put_user_8((ptr), __u));                              \
	})
#endif
