/*
 * Host stand-in for printk: messages are kept in memory for the tests.
 * The definitions are weak so that the kernel's own printk wins once it
 * is built for the host.
 */
#include <cstdarg>
#include <cstdio>
#include <string>
#include "printk_shim.h"

static std::string &host_log()
{
	static std::string log;
	return log;
}

extern "C" {

__attribute__((weak)) int vemro_vprintk(const char *fmt, va_list args)
{
	char buf[2048];
	int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
	host_log() += buf;
	return n;
}

__attribute__((weak)) int vemro_printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vemro_vprintk(fmt, args);
	va_end(args);
	return n;
}

const char *vemro_host_printk_log(void)
{
	return host_log().c_str();
}

void vemro_host_printk_clear(void)
{
	host_log().clear();
	vemro_host_warn_count = 0;
	vemro_host_taint_mask = 0;
}

}
