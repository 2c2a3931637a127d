/* Kernel time values: signed 64-bit nanoseconds. */
#pragma once

#include <vemro/types.h>

typedef s64 ktime_t;
