/*
 * Softirqs, the least of them: the vector table, each CPU's pending mask
 * and the run loop, reached from local_bh_enable and do_softirq.
 *
 * There are no per-CPU softirq threads yet, so nothing is woken when a
 * vector is raised: what the run loop leaves pending waits for the next
 * softirq point. Interrupts are not enabled around the handlers either:
 * they run in the interrupt state of the code that reached the softirq
 * point, since the start routine keeps interrupts off until an interrupt
 * controller is set up.
 */
#include <vemro/hardirq.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>
#include <vemro/irqflags.h>
#include <vemro/percpu-defs.h>
#include <vemro/ratelimit.h>
#include <vemro/bug.h>

#define MAX_SOFTIRQ_RESTART 10

struct irq_cpustat_t {
	u16 __softirq_pending;
};

static DEFINE_PER_CPU(struct irq_cpustat_t, irq_stat);
static struct softirq_action softirq_vec[NR_SOFTIRQS] __read_mostly;

unsigned int local_softirq_pending(void)
{
	return READ_ONCE(this_cpu_var(irq_stat).__softirq_pending);
}

static void set_softirq_pending(unsigned int pending)
{
	WRITE_ONCE(this_cpu_var(irq_stat).__softirq_pending, (u16)pending);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	set_softirq_pending(local_softirq_pending() | (1U << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	/* Outside interrupt context the softirq thread would be woken here. */
	__raise_softirq_irqoff(nr);
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

/*
 * The run loop: entered with interrupts disabled; the handlers run with
 * the interrupt state flags. At most MAX_SOFTIRQ_RESTART passes, within
 * one tick.
 */
static void softirq_run(unsigned long flags)
{
	unsigned long end = jiffies + 1;
	int restarts = MAX_SOFTIRQ_RESTART;
	unsigned int pending;

	__preempt_count_add(SOFTIRQ_OFFSET);
	do {
		pending = local_softirq_pending();
		set_softirq_pending(0);
		local_irq_restore(flags);

		for (unsigned int nr = 0; pending; nr++, pending >>= 1) {
			struct softirq_action *h = &softirq_vec[nr];

			if ((pending & 1) && h->action)
				h->action(h);
		}

		local_irq_disable();
		pending = local_softirq_pending();
	} while (pending && (long)(jiffies - end) < 0 && --restarts);
	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
}

/* do_softirq without its context test. */
static void run_pending_softirqs(void)
{
	unsigned long flags;

	local_irq_save(flags);
	if (local_softirq_pending())
		softirq_run(flags);
	local_irq_restore(flags);
}

void do_softirq(void)
{
	if (!in_interrupt())
		run_pending_softirqs();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	WARN_ON_ONCE(in_irq());
	/* One unit of preemption stays disabled while the softirqs run. */
	__preempt_count_sub(cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		run_pending_softirqs();
	__preempt_count_sub(1);
	barrier();
}

void irq_enter(void)
{
	__preempt_count_add(HARDIRQ_OFFSET);
}

void irq_exit(void)
{
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		run_pending_softirqs();
}
