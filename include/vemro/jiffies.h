/* The tick counter, and conversions between its unit and others. */
#pragma once

#include <vemro/types.h>

/* Ticks a second. */
#define HZ 250
/* The largest timeout in jiffies: half the range, so that comparisons still work. */
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
/* True when tick a comes after tick b, across the counter's wrap. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)

__BEGIN_DECLS
/* Counts ticks; it stays still until the tick runs. */
extern volatile unsigned long jiffies;
/* Milliseconds to jiffies, rounded up; MAX_JIFFY_OFFSET when m is negative as an int. */
unsigned long __msecs_to_jiffies(unsigned int m);
__END_DECLS

/* Clock ticks as user space counts them (times, wait4 records, SIGCHLD). */
#define USER_HZ 100
static inline u64 nsec_to_clock_t(u64 x) { return x / (1000000000ULL / USER_HZ); }
