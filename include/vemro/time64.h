/* Seconds and nanoseconds, 64-bit seconds on every architecture. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct timespec64 {
	s64 tv_sec;
	long tv_nsec;
};

static inline bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* Negative, 0 or positive as a is before, equal to or after b. */
static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	if (a->tv_nsec != b->tv_nsec)
		return a->tv_nsec < b->tv_nsec ? -1 : 1;
	return 0;
}

__BEGIN_DECLS
/* The real-time clock as of the last tick. Any context. */
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
__END_DECLS
