/*
 * Host stand-ins for the kernel's log and warning reports: they print to
 * stderr and keep what they printed for the tests. A fatal assertion ends
 * the process, which is what a death test looks for. The definitions are
 * weak so that a host build of the real log code takes their place.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "host_hooks.h"

namespace {
std::string log_text;
std::string last_warning;
int warn_count;
bool quiet;

void log_append(const char *fmt, va_list args)
{
	char buf[1024];
	if (quiet)
		return;
	vsnprintf(buf, sizeof(buf), fmt, args);
	const char *s = buf;
	/* drop the level marker: SOH and one character */
	while (s[0] == '\001' && s[1])
		s += 2;
	log_text += s;
	fputs(s, stderr);
}
} // namespace

extern "C" {

__attribute__((weak)) int vemro_vprintk(const char *fmt, va_list args)
{
	log_append(fmt, args);
	return 0;
}

__attribute__((weak)) int vemro_printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vemro_vprintk(fmt, args);
	va_end(args);
	return 0;
}

__attribute__((weak)) void __warn_printk(const char *fmt, ...)
{
	char buf[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	warn_count++;
	if (quiet)
		return;
	last_warning = buf;
	fprintf(stderr, "------------[ cut here ]------------\n%s", buf);
}

__attribute__((weak)) void __warn(const char *file, int line, void *caller, unsigned taint,
				  void *regs, void *args)
{
	if (!quiet)
		fprintf(stderr, "WARNING: at %s:%d\n", file ? file : "?", line);
}

__attribute__((weak, noreturn)) void __bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

int vemro_host_warn_count(void)
{
	return warn_count;
}

const char *vemro_host_last_warning(void)
{
	return last_warning.c_str();
}

const char *vemro_host_log(void)
{
	return log_text.c_str();
}

void vemro_host_set_quiet(int q)
{
	quiet = q;
}

void vemro_host_reset_reports(void)
{
	log_text.clear();
	last_warning.clear();
	warn_count = 0;
}
}
