/*
 * Host stand-ins for the warning report and the taint mask: they count
 * and record, so tests can see that a warning or a taint happened.
 * Weak, so that the kernel's own versions win once built for the host.
 */
#include <cstdarg>
#include "printk_shim.h"

extern "C" {

int vemro_host_warn_count;
unsigned long vemro_host_taint_mask;

int vemro_vprintk(const char *fmt, va_list args);

__attribute__((weak)) void __warn_printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vemro_vprintk(fmt, args);
	va_end(args);
}

__attribute__((weak)) void __warn(const char *file, int line, void *caller, unsigned taint,
				  void *regs, void *args)
{
	vemro_host_warn_count++;
}

__attribute__((weak)) void add_taint(unsigned flag, int lockdep_ok)
{
	vemro_host_taint_mask |= 1UL << flag;
}

}
