/* The scheduler's per-CPU nanosecond clock, and the raw clock under it. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Nanoseconds since the clock started, from the cycle counter; any context. */
u64 sched_clock(void);
/* Added to the raw clock in stable mode. */
extern s64 __sched_clock_offset;

/* Nanoseconds on cpu's clock, never going backwards there; any context. */
u64 sched_clock_cpu(int cpu);
/* This CPU's scheduler clock: the time stamps of the log, tracing and the lock-up detector. */
u64 local_clock(void);
u64 running_clock(void);
/* Whether the clock is the raw clock plus a fixed offset. */
int sched_clock_stable(void);

/* Start-up: the filtered mode begins here; the late start-up function may make it stable. */
void sched_clock_init(void);
int sched_clock_init_late(void);
/* From the scheduler tick, interrupts off: re-stamps this CPU's filter. */
void sched_clock_tick(void);
/* From the clock-source watchdog while the raw clock still looks stable. */
void sched_clock_tick_stable(void);
/* Around idle periods without a tick. */
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(void);
/* The raw clock was found unstable: switch to the filtered mode for good. Any context. */
void clear_sched_clock_stable(void);
__END_DECLS
