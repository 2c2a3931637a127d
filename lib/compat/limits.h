/*
 * The compiler's limits.h. Freestanding, it must not go on to a C
 * library's (there is none); a hosted build of the glue keeps the host's.
 */
#ifndef VEMRO_COMPAT_LIMITS_H
#define VEMRO_COMPAT_LIMITS_H
#if !__STDC_HOSTED__
#define _LIBC_LIMITS_H_ 1
#endif
#include_next <limits.h>
#endif
