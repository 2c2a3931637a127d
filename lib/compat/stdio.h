/* An opaque FILE for prototypes that mention one; there are no streams. */
#ifndef VEMRO_COMPAT_STDIO_H
#define VEMRO_COMPAT_STDIO_H
#include <stddef.h>
#include <stdarg.h>
typedef struct vemro_compat_file FILE;
#endif
