/* The current CPU. */
#pragma once

#include <vemro/types.h>

/* One CPU runs until the per-CPU areas and the other CPUs are brought up. */
static inline int raw_smp_processor_id(void) { return 0; }
#define smp_processor_id() raw_smp_processor_id()
#define NR_CPUS 512
