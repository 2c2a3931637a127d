/*
 * Work in interrupt context, until interrupts and the self and remote
 * interrupts it is sent with exist: work for this CPU runs at once, in
 * the caller's context (which keeps interrupts off where it matters, as
 * the run-queue lock does). No other CPU runs yet, so nothing can be sent
 * to one.
 */
#include <vemro/irq_work.h>
#include <vemro/irqflags.h>
#include <vemro/smp.h>
#include <vemro/bug.h>

__stub bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	if (cpu != smp_processor_id()) {
		WARN_ONCE(1, "irq_work: no interrupt reaches CPU %d yet\n", cpu);
		return false;
	}
	if (__atomic_fetch_or(&work->flags, IRQ_WORK_PENDING, __ATOMIC_ACQ_REL) & IRQ_WORK_PENDING)
		return false;

	unsigned long flags;
	local_irq_save(flags);
	/* Cleared before the call, so that the function may queue its own work again. */
	__atomic_store_n(&work->flags, IRQ_WORK_BUSY, __ATOMIC_RELEASE);
	work->func(work);
	__atomic_fetch_and(&work->flags, ~IRQ_WORK_BUSY, __ATOMIC_RELEASE);
	local_irq_restore(flags);
	return true;
}

/* Work runs when it is queued, so the tick finds none. */
__stub void irq_work_tick(void)
{
}
