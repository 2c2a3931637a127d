/*
 * Interrupt domains: activation of an interrupt's levels. A line without
 * a domain has nothing to activate.
 */
#include "internals.h"

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	if (!irqd_is_activated(irq_data))
		irqd_set(irq_data, IRQD_ACTIVATED);
	return 0;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data))
		irqd_clear(irq_data, IRQD_ACTIVATED);
}
