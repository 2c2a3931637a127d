/* Sleeping for a while, and busy-waiting a short time. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

__BEGIN_DECLS
/* Delay loops in one tick; set by calibrate_delay. */
extern unsigned long loops_per_jiffy;
/* Delay-loop calibration given on the command line ("lpj="); 0 when none. */
extern unsigned long preset_lpj;
/* Computed from a known timer rate by the time code; 0 when none. */
extern unsigned long lpj_fine;

void calibrate_delay(void);
void calibration_delay_done(void);
void __delay(unsigned long loops);
/* xloops is a time in units of 2^-32 s. */
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
void use_tsc_delay(void);
void use_mwaitx_delay(void);
int read_current_timer(unsigned long *timer_val);

/* Sleeps at least msecs milliseconds, uninterruptibly; process context. */
void msleep(unsigned int msecs);
/* The same, returning early on a signal with the milliseconds left. */
unsigned long msleep_interruptible(unsigned int msecs);
/* Sleeps between min and about max microseconds; process context. */
void usleep_range(unsigned long min, unsigned long max);
__END_DECLS

static inline void udelay(unsigned long usecs) { __udelay(usecs); }
static inline void ndelay(unsigned long nsecs) { __ndelay(nsecs); }
/* Busy-waits at least ms milliseconds; any context. */
static inline void mdelay(unsigned long ms)
{
	while (ms--)
		__const_udelay(1000 * 0x10c7UL);
}
