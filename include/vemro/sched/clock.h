/* The scheduler's per-CPU nanosecond clock, and the raw clock under it. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Nanoseconds since the clock started, from the cycle counter; any context. */
u64 sched_clock(void);
/* Nanoseconds on cpu's clock, never going backwards there; any context. */
u64 sched_clock_cpu(int cpu);
u64 local_clock(void);
void sched_clock_init(void);
void sched_clock_tick(void);
void sched_clock_tick_stable(void);
void clear_sched_clock_stable(void);
int sched_clock_stable(void);
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(void);
__END_DECLS
