/*
 * The LZ4 entry points are the library's own functions; including both
 * headers here makes the compiler check that the kernel's declarations
 * match the library's.
 */
#include <vemro/lz4.h>

extern "C" {
#include "lz4.h"
}

