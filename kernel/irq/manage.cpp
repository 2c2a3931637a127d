/*
 * Interrupt management, the least of it: there are no interrupt
 * descriptors yet, so every interrupt number is absent.
 */
#include <vemro/interrupt.h>
#include <vemro/errno.h>

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	return -EINVAL;
}
