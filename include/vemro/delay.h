/* Sleeping for a while. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/*
 * Sleeps for at least msecs milliseconds; process context. Until tasks
 * sleep and the tick runs, it only runs this CPU's pending softirqs, the
 * work a sleeping task would let run, and returns.
 */
void msleep(unsigned int msecs);
/* Busy-waits at least @msecs milliseconds; any context. */
void mdelay(unsigned long msecs);
__END_DECLS
