/* Sleeping for a while. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Delay-loop calibration given on the command line ("lpj="); 0 when none. */
extern unsigned long preset_lpj;

/*
 * Sleeps for at least msecs milliseconds; process context. Until tasks
 * sleep and the tick runs, it only runs this CPU's pending softirqs, the
 * work a sleeping task would let run, and returns.
 */
void msleep(unsigned int msecs);
/* Busy-waits at least ms milliseconds; any context. */
void mdelay(unsigned long ms);
__END_DECLS
