/* Asking user space to load a module by name. */
#pragma once

#include <vemro/compiler.h>

__BEGIN_DECLS
/*
 * Runs the module loader for the name printf-formatted from fmt and waits
 * for it; 0 when it ran (the module may still be missing), else a negative
 * error. May sleep.
 */
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);
#define request_module(...) __request_module(true, __VA_ARGS__)
__END_DECLS
