/*
 * Softirqs: ten fixed kinds of deferred interrupt work per CPU, run on the
 * way out of an interrupt, when bottom halves are enabled again, or by the
 * CPU's "ksoftirqd/%u" thread when the load is too high; tasklets, the
 * driver work items two of the vectors carry; and interrupt affinity
 * notifiers.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/kref.h>
#include <vemro/workqueue.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>
#include <vemro/atomic.h>
#include <vemro/bitops.h>
#include <vemro/barrier.h>
#include <asm/processor.h>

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
/* Times vector nr's handler was called on cpu. */
unsigned int kstat_softirqs_cpu(unsigned int nr, unsigned int cpu);
/* Sets up the tasklet lists and vectors; once, before interrupts are enabled. */
void softirq_init(void);
__END_DECLS

extern const char *const softirq_to_name[NR_SOFTIRQS];

struct task_struct;
/* This CPU's "ksoftirqd/%u" thread; null until it exists. */
DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

/*
 * A tasklet: func(data) run once from the HI or TASKLET vector after each
 * schedule, never on two CPUs at once, and only while count is 0.
 */
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	void (*func)(unsigned long);
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED, /* on a list, or about to be */
	TASKLET_STATE_RUN,   /* its function is running */
};

#define DECLARE_TASKLET(name, fn, d) struct tasklet_struct name = {nullptr, 0, ATOMIC_INIT(0), fn, d}
#define DECLARE_TASKLET_DISABLED(name, fn, d) struct tasklet_struct name = {nullptr, 0, ATOMIC_INIT(1), fn, d}

__BEGIN_DECLS
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
/* Queue t on this CPU; the callers below have already set its SCHED bit. */
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
/*
 * Waits until t is neither scheduled nor running and leaves it
 * unscheduled. May sleep.
 */
void tasklet_kill(struct tasklet_struct *t);
/* Takes t off the list of cpu, which is already offline. */
void tasklet_kill_immediate(struct tasklet_struct *t, unsigned int cpu);
__END_DECLS

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

static inline bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

static inline void tasklet_unlock(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	clear_bit(TASKLET_STATE_RUN, &t->state);
}

static inline void tasklet_unlock_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

/*
 * A disabled tasklet stays scheduled and waits for tasklet_enable; a run
 * already in progress on another CPU is waited for.
 */
static inline void tasklet_disable(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	smp_mb__after_atomic();
	tasklet_unlock_wait(t);
	smp_mb();
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	atomic_dec(&t->count);
}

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
