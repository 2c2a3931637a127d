/*
 * Temporary host stand-in for the kernel's formatted printing, over the
 * host C library, until the kernel's own engine is built for the host.
 * Delete this file when lib/vsprintf.cpp joins the host kernel sources.
 */
#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern "C" {

int vemro_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	return std::vsnprintf(buf, size, fmt, args);
}

int vemro_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = std::vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vemro_vsprintf(char *buf, const char *fmt, va_list args)
{
	return std::vsprintf(buf, fmt, args);
}

int vemro_sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = std::vsprintf(buf, fmt, args);
	va_end(args);
	return n;
}

/* The number of characters stored, never more than size - 1. */
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (size == 0)
		return 0;
	int n = std::vsnprintf(buf, size, fmt, args);
	if (n < 0)
		return 0;
	return (size_t)n < size ? n : (int)(size - 1);
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

}
