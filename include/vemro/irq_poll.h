/*
 * Interrupt polling: an interrupt handler schedules an instance, and the
 * IRQ_POLL softirq calls its poll function with the instance's weight,
 * within a budget of 256 per softirq run, until the poll function does
 * less than its weight and calls irq_poll_complete.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>

struct irq_poll;
typedef int(irq_poll_fn)(struct irq_poll *, int);

struct irq_poll {
	struct list_head list; /* on a CPU's poll list while scheduled */
	unsigned long state;
	int weight;
	irq_poll_fn *poll;
};

enum {
	IRQ_POLL_F_SCHED = 0,	/* scheduled: owned by the poll machinery */
	IRQ_POLL_F_DISABLE = 1, /* a disable is waiting */
};

__BEGIN_DECLS
void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn);
/* Schedules a poll on this CPU unless disabled or already scheduled. Any context. */
void irq_poll_sched(struct irq_poll *iop);
/* Ends a poll: the poll function calls it when it did less than its weight. */
void irq_poll_complete(struct irq_poll *iop);
/* The same with interrupts already disabled. */
void __irq_poll_complete(struct irq_poll *iop);
/* Waits until the instance is idle and keeps it from being scheduled. May sleep. */
void irq_poll_disable(struct irq_poll *iop);
/* Makes a disabled instance schedulable again. */
void irq_poll_enable(struct irq_poll *iop);
int irq_poll_setup(void);
__END_DECLS
