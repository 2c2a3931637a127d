/*
 * The interrupt core for the host tests: no interrupt descriptors exist
 * on the host, so every number is absent.
 */
#include "host_names.h"
#include <vemro/interrupt.h>
#include <vemro/errno.h>
#include <asm/hardirq.h>

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	return -EINVAL;
}

DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
