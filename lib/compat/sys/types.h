/* The POSIX size and id types, with the kernel's widths. */
#ifndef VEMRO_COMPAT_SYS_TYPES_H
#define VEMRO_COMPAT_SYS_TYPES_H
#include <stddef.h>
typedef long ssize_t;
typedef long off_t;
typedef int pid_t;
#endif
