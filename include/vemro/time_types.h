/*
 * Seconds-and-nanoseconds values alone, for headers that store them
 * without needing the calendar and conversion helpers beside them.
 */
#pragma once

#include <vemro/types.h>

typedef s64 time64_t;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};
