/*
 * Interrupt polling on the IRQ_POLL softirq. Each CPU's poll list is
 * touched only by that CPU with interrupts disabled (and by the CPU that
 * takes over a dead CPU's list); the scheduled bit gives each instance one
 * owner at a time.
 */
#include <vemro/irq_poll.h>
#include <vemro/interrupt.h>
#include <vemro/cpuhotplug.h>
#include <vemro/cpumask.h>
#include <vemro/percpu-defs.h>
#include <vemro/irqflags.h>
#include <vemro/bitops.h>
#include <vemro/barrier.h>
#include <vemro/delay.h>
#include <vemro/ratelimit.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/bug.h>

static unsigned int irq_poll_budget __read_mostly = 256;

static DEFINE_PER_CPU(struct list_head, blk_cpu_iopoll);

static struct list_head *this_cpu_iopoll(void)
{
	return &per_cpu(blk_cpu_iopoll, smp_processor_id());
}

void irq_poll_sched(struct irq_poll *iop)
{
	unsigned long flags;

	if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
		return;
	if (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		return;

	local_irq_save(flags);
	list_add_tail(&iop->list, this_cpu_iopoll());
	raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_restore(flags);
}

void __irq_poll_complete(struct irq_poll *iop)
{
	list_del(&iop->list);
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

void irq_poll_complete(struct irq_poll *iop)
{
	unsigned long flags;

	local_irq_save(flags);
	__irq_poll_complete(iop);
	local_irq_restore(flags);
}

/*
 * Interrupts are on while a poll function runs and off around the list
 * work; "on" is the state the softirq was entered with.
 */
static void irq_poll_softirq(struct softirq_action *h)
{
	struct list_head *list = this_cpu_iopoll();
	int rearm = 0, budget = (int)irq_poll_budget;
	unsigned long start_time = jiffies;
	unsigned long flags;

	local_irq_save(flags);

	while (!list_empty(list)) {
		struct irq_poll *iop;
		int work, weight;

		/* A budget for this run, and one tick at most. */
		if (budget <= 0 || jiffies != start_time) {
			rearm = 1;
			break;
		}

		local_irq_restore(flags);

		/* Interrupt handlers only append: the head stays put. */
		iop = list_entry(list->next, struct irq_poll, list);

		weight = iop->weight;
		work = 0;
		if (test_bit(IRQ_POLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);

		budget -= work;

		local_irq_disable();

		/*
		 * A poll that used its whole weight has not completed, so the
		 * instance is still ours: end it if a disable is waiting, else
		 * give the others their turn first.
		 */
		if (work >= weight) {
			if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
				__irq_poll_complete(iop);
			else
				list_move_tail(&iop->list, list);
		}
	}

	if (rearm)
		__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);

	local_irq_restore(flags);
}

void irq_poll_disable(struct irq_poll *iop)
{
	set_bit(IRQ_POLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		msleep(1);
	/* Ours now, and marked scheduled: nothing can schedule it. */
	clear_bit(IRQ_POLL_F_DISABLE, &iop->state);
}

void irq_poll_enable(struct irq_poll *iop)
{
	BUG_ON(!test_bit(IRQ_POLL_F_SCHED, &iop->state));
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn)
{
	memset(iop, 0, sizeof(*iop));
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
}

/* On a surviving CPU: the dead CPU's scheduled instances are polled here. */
static int irq_poll_cpu_dead(unsigned int cpu)
{
	unsigned long flags;

	local_irq_save(flags);
	list_splice_init(&per_cpu(blk_cpu_iopoll, cpu), this_cpu_iopoll());
	__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_restore(flags);
	return 0;
}

int __init irq_poll_setup(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		INIT_LIST_HEAD(&per_cpu(blk_cpu_iopoll, cpu));

	open_softirq(IRQ_POLL_SOFTIRQ, irq_poll_softirq);
	cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "irq_poll:dead", nullptr, irq_poll_cpu_dead);
	return 0;
}
subsys_initcall(irq_poll_setup);
