/*
 * Host stand-in for the warning reports: each __warn_printk message and the
 * __warn that follows it are recorded for the tests (tests/host/warn_hook.h)
 * instead of being printed.
 */
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>
#include "host_names.h"
#include <vemro/bug.h>
#include <vemro/printk.h>
#include "warn_hook.h"

namespace {
struct record {
	std::string file;
	int line;
	std::string message;
};
std::vector<record> &records()
{
	static std::vector<record> r;
	return r;
}
std::string pending;
} // namespace

void __warn_printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	/* the host's own formatter: the kernel's is what is under test */
	__builtin_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	pending += buf;
	/* and into the kernel log, as the image's report does */
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

/* Plain counters for tests that only ask whether a warning happened. */
extern "C" int vemro_host_warnings, vemro_host_warn_total;
int vemro_host_warnings;

void __warn(const char *file, int line, void *caller, unsigned taint, void *regs, void *args)
{
	records().push_back({file ? file : "", line, pending});
	pending.clear();
	vemro_host_warnings++;
	vemro_host_warn_total++;
}

size_t host_warn_count(void)
{
	return records().size();
}

host_warning host_warn_get(size_t i)
{
	const record &r = records().at(i);
	return {r.file.c_str(), r.line, r.message.c_str()};
}

size_t host_warn_count_prefix(const char *prefix)
{
	size_t n = 0, len = __builtin_strlen(prefix);
	for (const record &r : records())
		n += r.message.compare(0, len, prefix) == 0;
	return n;
}
