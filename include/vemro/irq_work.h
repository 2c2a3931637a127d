/*
 * Work run in hard-interrupt context on a chosen CPU, queued from any
 * context (the run-queue lock held included). A work item is queued at
 * most once at a time; queueing a pending item again changes nothing.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/llist.h>

struct irq_work;
typedef void (*irq_work_func_t)(struct irq_work *work);

#define IRQ_WORK_PENDING 0x1UL
#define IRQ_WORK_BUSY    0x2UL
#define IRQ_WORK_LAZY    0x4UL	/* may wait for the next tick; set by the owner */
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)

struct irq_work {
	unsigned long flags;
	struct llist_node llnode;
	irq_work_func_t func;
};

#define IRQ_WORK_INIT(_func) {0, {nullptr}, (_func)}

static inline void init_irq_work(struct irq_work *work, irq_work_func_t func)
{
	work->flags = 0;
	work->llnode.next = nullptr;
	work->func = func;
}

__BEGIN_DECLS
/* Takes ownership of queueing: false if it is already queued (it will run). */
bool irq_work_claim(struct irq_work *work);
/* Queues @work on this CPU; any context, NMI included. False if it was already pending. */
bool irq_work_queue(struct irq_work *work);
/* Queues @work to run on @cpu; false if it was already pending. */
bool irq_work_queue_on(struct irq_work *work, int cpu);
/* Runs this CPU's queued work; interrupts disabled. */
void irq_work_run(void);
/* From every tick: lazy work, and all work without a local APIC. */
void irq_work_tick(void);
/* Whether the tick may not stop on this CPU for queued work. */
bool irq_work_needs_cpu(void);
/* Waits until @work is neither queued nor running; interrupts enabled. */
void irq_work_sync(struct irq_work *work);
__END_DECLS
