/* The scheduler's per-CPU nanosecond clock. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Nanoseconds on cpu's clock, never going backwards there; any context. */
u64 sched_clock_cpu(int cpu);
__END_DECLS
