/*
 * Softirqs: ten fixed kinds of deferred interrupt work per CPU, run after
 * an interrupt or when bottom halves are enabled again; and interrupt
 * affinity notifiers.
 *
 * Until interrupts and per-CPU threads exist, a raised vector only sets a
 * bit of this CPU's pending mask; the vectors run at the next softirq
 * point: local_bh_enable (or a _bh unlock) that re-enables bottom halves
 * outside interrupt context, or an explicit do_softirq.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/kref.h>
#include <vemro/workqueue.h>
#include <vemro/cpumask.h>

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

struct softirq_action {
	void (*action)(struct softirq_action *);
};

__BEGIN_DECLS
/* Installs the handler of vector nr. Start-up only. */
void open_softirq(int nr, void (*action)(struct softirq_action *));
/* Marks nr pending on this CPU; the caller has interrupts disabled. */
void __raise_softirq_irqoff(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
/* The same from any context: interrupts are saved and restored around it. */
void raise_softirq(unsigned int nr);
/* Runs this CPU's pending vectors unless in interrupt context. */
void do_softirq(void);
/* This CPU's pending vectors, bit n for vector n. */
unsigned int local_softirq_pending(void);
__END_DECLS

/*
 * An interrupt's affinity notifier: notify runs from a work item after
 * each affinity change, release when the last reference is dropped.
 */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

__BEGIN_DECLS
/*
 * Installs notify (or, with null, removes the current notifier) on an
 * interrupt: 0 or -EINVAL for an absent interrupt. May sleep.
 */
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);
__END_DECLS
