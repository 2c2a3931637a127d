/*
 * Work run in hard-interrupt context on a chosen CPU: claimed with one
 * atomic OR, queued on a lock-free per-CPU list, run from the irq-work
 * self-interrupt, the cross-CPU call, or the tick (lazy work, and all
 * work on machines without a local APIC).
 */
#include <vemro/irq_work.h>
#include <vemro/irqflags.h>
#include <vemro/percpu-defs.h>
#include <vemro/smp.h>
#include <vemro/bug.h>
#include <vemro/preempt.h>
#include <asm/processor.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/apic.h>

/* The tick never stops yet: lazy work always finds the next one. */
static bool tick_nohz_tick_stopped(void)
{
	return false;
}

static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);

static unsigned long work_flags(struct irq_work *work)
{
	return __atomic_load_n(&work->flags, __ATOMIC_RELAXED);
}

bool irq_work_claim(struct irq_work *work)
{
	unsigned long oflags = __atomic_fetch_or(&work->flags, IRQ_WORK_CLAIMED, __ATOMIC_SEQ_CST);

	/* Already queued: it runs and sees what the caller wrote. */
	return !(oflags & IRQ_WORK_PENDING);
}

static void __irq_work_queue_local(struct irq_work *work)
{
	if (work_flags(work) & IRQ_WORK_LAZY) {
		if (llist_add(&work->llnode, &this_cpu_var(lazy_list)) && tick_nohz_tick_stopped())
			arch_irq_work_raise();
	} else {
		if (llist_add(&work->llnode, &this_cpu_var(raised_list)))
			arch_irq_work_raise();
	}
}

bool irq_work_queue(struct irq_work *work)
{
	unsigned long flags;

	if (!irq_work_claim(work))
		return false;
	local_irq_save(flags);
	__irq_work_queue_local(work);
	local_irq_restore(flags);
	return true;
}

bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	static bool warned_offline, warned_nmi;

	if (!cpu_online(cpu) && !warned_offline) {
		warned_offline = true;
		WARN(1, "irq_work queued on offline CPU %d\n", cpu);
	}
	if (!irq_work_claim(work))
		return false;
	if (cpu == (int)smp_processor_id()) {
		unsigned long flags;
		local_irq_save(flags);
		__irq_work_queue_local(work);
		local_irq_restore(flags);
		return true;
	}
	if (in_nmi() && !warned_nmi) {
		warned_nmi = true;
		WARN(1, "irq_work to another CPU from NMI context\n");
	}
	if (llist_add(&work->llnode, &per_cpu(raised_list, cpu)))
		apic->send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
	return true;
}

static bool lapic_present(void)
{
	return boot_cpu_has(X86_FEATURE_APIC);
}

bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = &this_cpu_var(raised_list);
	struct llist_head *lazy = &this_cpu_var(lazy_list);

	if (llist_empty(lazy) && (llist_empty(raised) || lapic_present()))
		return false;
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

static void irq_work_run_list(struct llist_head *list)
{
	struct llist_node *llnode;

	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	llnode = llist_del_all(list);
	/* Newest first: the list is pushed at its head. */
	while (llnode) {
		struct irq_work *work = container_of(llnode, struct irq_work, llnode);
		unsigned long flags;

		llnode = llnode->next;
		/* From here it may be queued again, even on another CPU, while it runs. */
		flags = __atomic_fetch_and(&work->flags, ~IRQ_WORK_PENDING, __ATOMIC_SEQ_CST) & ~IRQ_WORK_PENDING;
		work->func(work);
		/* Busy clears only if nobody claimed it meanwhile. */
		unsigned long expected = flags;
		__atomic_compare_exchange_n(&work->flags, &expected, flags & ~IRQ_WORK_BUSY, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	}
}

void irq_work_run(void)
{
	irq_work_run_list(&this_cpu_var(raised_list));
	irq_work_run_list(&this_cpu_var(lazy_list));
}

void irq_work_tick(void)
{
	struct llist_head *raised = &this_cpu_var(raised_list);

	if (!llist_empty(raised) && !lapic_present())
		irq_work_run_list(raised);
	irq_work_run_list(&this_cpu_var(lazy_list));
}

void irq_work_sync(struct irq_work *work)
{
	while (work_flags(work) & IRQ_WORK_BUSY)
		cpu_relax();
}
