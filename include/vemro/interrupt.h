/*
 * Driver-facing interrupt interface: installing and removing handlers,
 * disabling, synchronising and steering lines; softirqs, ten fixed kinds
 * of deferred interrupt work per CPU, run on the way out of an interrupt,
 * when bottom halves are enabled again, or by the CPU's "ksoftirqd/%u"
 * thread when the load is too high; tasklets, the driver work items two of
 * the vectors carry; and interrupt affinity notifiers.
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
#include <vemro/irqreturn.h>

struct task_struct;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* One installed handler of an interrupt. */
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	void *dir;
};

/* Request flags; the low four bits carry an IRQ_TYPE_* trigger. */
#define IRQR_TRIGGER_MASK  0x0000000f
#define IRQR_SHARED        0x00000080
#define IRQR_PROBE_SHARED  0x00000100
#define IRQR_TIMER_BIT     0x00000200
#define IRQR_PERCPU        0x00000400
#define IRQR_NOBALANCING   0x00000800
#define IRQR_IRQPOLL       0x00001000
#define IRQR_ONESHOT       0x00002000
#define IRQR_NO_SUSPEND    0x00004000
#define IRQR_FORCE_RESUME  0x00008000
#define IRQR_NO_THREAD     0x00010000
#define IRQR_EARLY_RESUME  0x00020000
#define IRQR_COND_SUSPEND  0x00040000
#define IRQR_TIMER         (IRQR_TIMER_BIT | IRQR_NO_SUSPEND | IRQR_NO_THREAD)
static_assert(IRQR_TIMER == 0x14200);

/* A device interrupt that is not wired anywhere: every request of it fails. */
#define IRQ_NOTCONNECTED (1U << 31)

enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED,
};

/* Thread flag bits of an action. */
enum {
	IRQTF_RUNTHREAD,
	IRQTF_WARNED,
	IRQTF_AFFINITY,
	IRQTF_FORCED_THREAD,
};

__BEGIN_DECLS
/*
 * Installs a handler, and a thread running thread_fn when given. Process
 * context (it may sleep); 0 or a negative error.
 */
[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long flags, const char *name, void *dev);
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
/* Installs a caller-owned action (early timer and cascade set-up). */
int setup_irq(unsigned int irq, struct irqaction *act);
/*
 * Removes the action of dev_id once no handler or thread of it runs; the
 * freed action's name, or null. Process context.
 */
const void *free_irq(unsigned int irq, void *dev_id);
void remove_irq(unsigned int irq, struct irqaction *act);
int can_request_irq(unsigned int irq, unsigned long irqflags);

/* Nested disable and enable; disable_irq waits for handlers and threads (may sleep). */
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void irq_wake_thread(unsigned int irq, void *dev_id);
irqreturn_t no_action(int cpl, void *dev_id);

bool irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force);
int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
int irq_get_irqchip_state(unsigned int irq, int which, bool *state);
int irq_set_irqchip_state(unsigned int irq, int which, bool val);

/* Forced threading of handlers ("threadirqs"). */
extern bool force_irqthreads;
__END_DECLS

static inline int __must_check request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					   const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
static inline int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}
static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }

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
