/* Host stand-in: the command-line search the CPU code uses (arch/x86/lib/cmdline.cpp). */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
int cmdline_find_option_bool(const char *cmdline, const char *option);
int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize);
__END_DECLS
