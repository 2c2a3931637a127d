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
/* Queues @work to run on @cpu; false if it was already pending (or cannot be sent). */
bool irq_work_queue_on(struct irq_work *work, int cpu);
/* From the tick: runs this CPU's lazy work. */
void irq_work_tick(void);
__END_DECLS
