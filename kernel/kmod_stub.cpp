/* The module loader's entry, until modules can be loaded: no loader runs. */
#include <vemro/kmod.h>
#include <vemro/errno.h>

__stub int __request_module(bool wait, const char *fmt, ...)
{
	(void)wait;
	(void)fmt;
	return -ENOENT;
}
