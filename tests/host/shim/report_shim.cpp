/*
 * The observation hooks of tests/host/host_hooks.h, over the host build of
 * the kernel log (printk_shim.h) and the warning recorder (warn_hook.h).
 */
#include <string>
#include "host_names.h"
#include "host_hooks.h"
#include "printk_shim.h"
#include "warn_hook.h"

namespace {
size_t warn_base;
std::string plain_log;
} // namespace

extern "C" {

int vemro_host_warn_count(void)
{
	return (int)(host_warn_count() - warn_base);
}

const char *vemro_host_last_warning(void)
{
	size_t n = host_warn_count();
	return n > warn_base ? host_warn_get(n - 1).message : "";
}

/* The log text with the level markers taken out. */
const char *vemro_host_log(void)
{
	const char *s = vemro_host_printk_log();
	plain_log.clear();
	for (; *s; s++) {
		if (s[0] == '\001' && s[1]) {
			s++;
			continue;
		}
		plain_log += *s;
	}
	return plain_log.c_str();
}

/* The host build of the log has no console, so there is nothing to silence. */
void vemro_host_set_quiet(int quiet)
{
}

void vemro_host_reset_reports(void)
{
	warn_base = host_warn_count();
	vemro_host_printk_clear();
}

}
