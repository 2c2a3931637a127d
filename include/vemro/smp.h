/* The current CPU. */
#pragma once

#include <vemro/types.h>

#ifdef VEMRO_HOST
/* Host tests: each thread says which CPU it plays (0 unless set). */
__BEGIN_DECLS
int vemro_host_cpu_id(void);
__END_DECLS
static inline int raw_smp_processor_id(void) { return vemro_host_cpu_id(); }
#else
/* One CPU runs until the per-CPU areas and the other CPUs are brought up. */
static inline int raw_smp_processor_id(void) { return 0; }
#endif
#define smp_processor_id() raw_smp_processor_id()
#define NR_CPUS 512
