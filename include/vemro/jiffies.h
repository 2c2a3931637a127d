/* The tick counter, and conversions between its unit and others. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/* Ticks a second. */
#define HZ 250
/* One tick in nanoseconds. */
#define TICK_NSEC 4000000ULL
/* The counter starts 300 s before its low 32 bits wrap, so wrap bugs show early. */
#define INITIAL_JIFFIES ((unsigned long)0xFFFEDB08UL)
/* The largest timeout in jiffies: half the range, so that comparisons still work. */
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
/* Tick a comes after tick b, across the counter's wrap. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)

struct timespec64;
struct seqlock_t;

__BEGIN_DECLS
/* Counts ticks from INITIAL_JIFFIES; jiffies_64 is the same word. */
extern volatile unsigned long jiffies;
extern volatile u64 jiffies_64;
/* Written with the tick: jiffies and the time of the next periodic tick. */
extern struct seqlock_t jiffies_lock;
u64 get_jiffies_64(void);

unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
u64 jiffies64_to_msecs(u64 j);
u64 jiffies64_to_nsecs(u64 j);
/* Milliseconds to jiffies, rounded up; MAX_JIFFY_OFFSET when m is negative as an int. */
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
unsigned long nsecs_to_jiffies(u64 n);
u64 nsecs_to_jiffies64(u64 n);
unsigned long timespec64_to_jiffies(const struct timespec64 *value);
void jiffies_to_timespec64(unsigned long jiffies, struct timespec64 *value);
unsigned long jiffies_to_clock_t(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
unsigned long clock_t_to_jiffies(unsigned long x);

/* Whole-second rounding for timers that need not be exact (see kernel/time/timer.cpp). */
unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
__END_DECLS

static inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }
static inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }

/* Clock ticks as user space counts them (times, wait4 records, SIGCHLD). */
#define USER_HZ 100
static inline u64 nsec_to_clock_t(u64 x) { return x / (1000000000ULL / USER_HZ); }
