/*
 * Host stand-ins for the warning report and the taint mask: they count
 * and record, so tests can see that a warning or a taint happened.
 * Weak, so that the kernel's own versions win once built for the host.
 */
#include <cstdarg>
#include "printk_shim.h"

extern "C" {

int vemro_host_warn_total;
unsigned long vemro_host_taint_mask;

__attribute__((weak)) void add_taint(unsigned flag, int lockdep_ok)
{
	vemro_host_taint_mask |= 1UL << flag;
}

}

/* Fatal assertions end the test process, so death tests can observe them. */
#include <cstdio>
#include <cstdlib>
extern "C" {
__attribute__((noreturn)) void __bug(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	std::abort();
}

__attribute__((noreturn)) void vemro_panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::fprintf(stderr, "Kernel panic - not syncing: ");
	std::vfprintf(stderr, fmt, args);
	va_end(args);
	std::fputc('\n', stderr);
	std::abort();
}
}
