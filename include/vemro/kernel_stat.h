/* Per-CPU time statistics: nanoseconds charged to each kind of CPU use. */
#pragma once

#include <vemro/types.h>
#include <vemro/percpu-defs.h>

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

/* Per-CPU event counts. */
struct kernel_stat {
	unsigned long irqs_sum;	/* interrupts of every number taken on this CPU */
};

__BEGIN_DECLS
DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
DECLARE_PER_CPU(struct kernel_stat, kstat);
__END_DECLS

#define kcpustat_this_cpu (&this_cpu_var(kernel_cpustat))
#define kcpustat_cpu(cpu) per_cpu(kernel_cpustat, cpu)
