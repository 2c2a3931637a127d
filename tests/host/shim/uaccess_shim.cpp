/*
 * Host stand-in for the user-copy routines: "user" memory is host memory,
 * and one chosen byte can be made to fault, so that callers' partial-copy
 * paths can be tested. A copy stops at the faulting byte and reports the
 * bytes from there on as not copied.
 */
#include <cstdint>
#include <cstring>
#include "host_hooks.h"
#include <vemro/uaccess.h>

namespace {
const unsigned char *fault_byte;
/* The address limit: the host has one address space, so only the flag matters. */
unsigned long fs_limit = 0x7ffffffff000UL;

unsigned long copy_checked(void *to, const void *from, unsigned long n, const void *user)
{
	unsigned long ok = n;
	uintptr_t u = (uintptr_t)user, f = (uintptr_t)fault_byte;
	if (fault_byte && f >= u && f - u < n)
		ok = f - u;
	memcpy(to, from, ok);
	return n - ok;
}
} // namespace

extern "C" {

void vemro_host_user_fault_at(const void *addr)
{
	fault_byte = (const unsigned char *)addr;
}

unsigned long _copy_from_user(void *to, const void *from, unsigned long n)
{
	return copy_checked(to, from, n, from);
}

unsigned long _copy_to_user(void *to, const void *from, unsigned long n)
{
	return copy_checked(to, from, n, to);
}

mm_segment_t get_fs(void)
{
	return (mm_segment_t){fs_limit};
}

void set_fs(mm_segment_t fs)
{
	fs_limit = fs.seg;
}

void pagefault_disable(void) {}
void pagefault_enable(void) {}
}
