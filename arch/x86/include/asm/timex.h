/* The time-stamp counter: its rate, the scheduler clock and its clock sources. */
#pragma once

#include <asm/special_insns.h>

static inline u64 get_cycles(void)
{
	return rdtsc();
}

/* An ordered read: earlier loads complete first. */
static __always_inline u64 rdtsc_ordered(void)
{
	asm volatile("lfence" ::: "memory");
	return rdtsc();
}

#define PIT_TICK_RATE 1193182UL
#define CLOCK_TICK_RATE PIT_TICK_RATE

__BEGIN_DECLS
extern unsigned int cpu_khz;
extern unsigned int tsc_khz;

void tsc_early_init(void);
void tsc_init(void);
unsigned long native_calibrate_cpu_early(void);
unsigned long native_calibrate_cpu(void);
unsigned long native_calibrate_tsc(void);
u64 native_sched_clock(void);
void mark_tsc_unstable(const char *reason);
int check_tsc_unstable(void);
int unsynchronized_tsc(void);
unsigned long calibrate_delay_is_known(void);
void tsc_save_sched_clock_state(void);
void tsc_restore_sched_clock_state(void);
__END_DECLS
