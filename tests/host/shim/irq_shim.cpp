/*
 * The interrupt core for the host tests: descriptors, chips, flow handlers
 * and domains are the kernel's own; no architecture stands behind them
 * (no legacy lines are preallocated), no thread or request path exists,
 * and the affinity hooks only record what the chip accepts.
 */
#include "host_names.h"
#include <vemro/interrupt.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <asm/hardirq.h>
#include "../../../kernel/irq/internals.h"

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	return -EINVAL;
}

DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);

int arch_probe_nr_irqs(void)
{
	return 0;
}

int arch_early_irq_init(void)
{
	return 0;
}

unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

void ack_bad_irq(unsigned int irq)
{
}

/* Handlers run on the calling thread: none is still running elsewhere. */
void synchronize_irq(unsigned int irq)
{
}

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = data->chip;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	ret = chip->irq_set_affinity(data, mask, force);
	if (ret == IRQ_SET_MASK_OK || ret == IRQ_SET_MASK_OK_DONE) {
		cpumask_copy(&irq_data_to_desc(data)->irq_common_data.affinity, mask);
		ret = 0;
	}
	return ret;
}

int irq_setup_affinity(struct irq_desc *desc)
{
	return 0;
}

/* The spurious-interrupt report's trace: no kernel stack to walk here. */
void dump_stack(void)
{
}
