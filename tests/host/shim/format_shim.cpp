/*
 * Host stand-ins for the kernel's formatted printing, through the host
 * library, for kernel code whose output uses only the common conversions.
 * Weak: the kernel's own formatter replaces them once built for the host.
 */
#include <cstdarg>
#include <cstdio>
#include <cstddef>

extern "C" {

__attribute__((weak)) int vemro_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	return std::vsnprintf(buf, size, fmt, args);
}

__attribute__((weak)) int vemro_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vemro_vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

__attribute__((weak)) int vemro_sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vemro_vsnprintf(buf, 0x7fffffff, fmt, args);
	va_end(args);
	return n;
}

/* Characters actually written, not counting the NUL. */
__attribute__((weak)) int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (size == 0)
		return 0;
	int n = vemro_vsnprintf(buf, size, fmt, args);
	if (n < 0)
		return 0;
	return (size_t)n < size ? n : (int)(size - 1);
}

__attribute__((weak)) int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

}
