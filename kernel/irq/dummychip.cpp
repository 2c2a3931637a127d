/*
 * The two placeholder chips: "none" for lines nobody set up (its
 * acknowledgement reports the interrupt as bad) and "dummy" for lines that
 * need no controller work at all.
 */
#include "internals.h"

static void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	irq_print_desc(desc);
	ack_bad_irq(data->irq);
}

static void noop(struct irq_data *) {}

static unsigned int noop_ret(struct irq_data *)
{
	return 0;
}

struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};
