/* The host's interrupt statistics: only the pending softirqs are kept. */
#pragma once

#include <vemro/types.h>
#include <vemro/percpu-defs.h>

struct irq_cpustat_t {
	u16 __softirq_pending;
};

__BEGIN_DECLS
DECLARE_PER_CPU(struct irq_cpustat_t, irq_stat);
__END_DECLS
