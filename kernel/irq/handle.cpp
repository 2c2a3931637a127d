/*
 * Running the actions of an interrupt, and the flow handlers that wrap
 * the controller protocol of a line around them.
 */
#include "internals.h"
#include <vemro/bug.h>
#include <vemro/printk.h>
#include <vemro/random.h>
#include <vemro/ratelimit.h>
#include <vemro/irqflags.h>
#include <vemro/sched.h>
#include <vemro/kallsyms.h>

irqreturn_t no_action(int cpl, void *dev_id)
{
	return IRQ_NONE;
}

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
	       irq, action->name);
}

void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	if (action->thread->flags & PF_EXITING)
		return;
	/* Not yet picked up: one run covers both requests. */
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	/*
	 * Only hard-interrupt context sets bits here; the thread clears its
	 * bit under the descriptor lock once IRQD_IRQ_INPROGRESS is clear.
	 */
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;

	for (struct irqaction *action = desc->action; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();

		switch (res) {
		case IRQ_WAKE_THREAD:
			if (unlikely(!action->thread_fn)) {
				warn_no_thread(irq, action);
				break;
			}
			__irq_wake_thread(desc, action);
			[[fallthrough]];
		case IRQ_HANDLED:
			*flags |= action->flags;
			break;
		default:
			break;
		}
		retval = (irqreturn_t)(retval | res);
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	unsigned int flags = 0;
	irqreturn_t retval = __handle_irq_event_percpu(desc, &flags);

	add_interrupt_randomness((int)desc->irq_data.irq, (int)flags);
	if (!noirqdebug)
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	irqs_clear(desc, IRQS_PENDING);
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

bool irq_may_run(struct irq_desc *desc)
{
	if (!irqd_test(&desc->irq_data, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	if (irq_pm_check_wakeup(desc))
		return false;
	/* The spurious poller runs the handlers on another CPU. */
	return irq_wait_for_poll(desc);
}

/* Nothing may run now: no action, or the line is disabled. */
static bool irq_cannot_run(struct irq_desc *desc)
{
	return !desc->action || irqd_irq_disabled(&desc->irq_data);
}

static void cond_unmask_irq(struct irq_desc *desc)
{
	/* A one-shot thread still owes completion: it unmasks. */
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->threads_oneshot)
		unmask_irq(desc);
}

void handle_level_irq(struct irq_desc *desc)
{
	raw_spin_guard g(&desc->lock);

	mask_ack_irq(desc);
	if (!irq_may_run(desc))
		return;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (irq_cannot_run(desc)) {
		irqs_set(desc, IRQS_PENDING);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
}

void handle_edge_irq(struct irq_desc *desc)
{
	raw_spin_guard g(&desc->lock);

	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || irq_cannot_run(desc)) {
		irqs_set(desc, IRQS_PENDING);
		mask_ack_irq(desc);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);

	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			return;
		}
		/* A second edge came while the first was handled and masked the line. */
		if (unlikely(irqs_test(desc, IRQS_PENDING)) && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while (irqs_test(desc, IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data));
}

static void cond_unmask_eoi_irq(struct irq_desc *desc, struct irq_chip *chip)
{
	if (!irqs_test(desc, IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->threads_oneshot) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

void handle_fasteoi_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	raw_spin_guard g(&desc->lock);

	if (!irq_may_run(desc))
		goto out;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (irq_cannot_run(desc)) {
		irqs_set(desc, IRQS_PENDING);
		mask_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (irqs_test(desc, IRQS_ONESHOT))
		mask_irq(desc);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	return;
out:
	if (!(chip->flags & IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data);
}

/* The start of the simple flows: false when the interrupt is left pending or ignored. */
static bool simple_flow_starts(struct irq_desc *desc) __requires(&desc->lock)
{
	if (!irq_may_run(desc))
		return false;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (irq_cannot_run(desc)) {
		irqs_set(desc, IRQS_PENDING);
		return false;
	}
	return true;
}

void handle_simple_irq(struct irq_desc *desc)
{
	raw_spin_guard g(&desc->lock);

	if (!simple_flow_starts(desc))
		return;
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
}

void handle_untracked_irq(struct irq_desc *desc)
{
	raw_spin_guard g(&desc->lock);

	if (!simple_flow_starts(desc))
		return;
	irqs_clear(desc, IRQS_PENDING);
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	unsigned int flags = 0;
	__handle_irq_event_percpu(desc, &flags);
	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	irqreturn_t ret = IRQ_NONE;

	cond_resched();
	{
		raw_spin_irq_guard g(&desc->lock);

		irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
		if (irq_cannot_run(desc)) {
			irqs_set(desc, IRQS_PENDING);
			return;
		}
		kstat_incr_irqs_this_cpu(desc);
		irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	}
	for (struct irqaction *action = desc->action; action; action = action->next)
		ret = (irqreturn_t)(ret | action->thread_fn((int)action->irq, action->dev_id));
	if (!noirqdebug)
		note_interrupt(desc, ret);

	raw_spin_irq_guard g(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
}

void handle_percpu_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;
	unsigned int irq = desc->irq_data.irq;

	__kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		action->handler((int)irq, this_cpu_ptr((char *)action->percpu_dev_id));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu((int)cpu, desc->percpu_enabled);

		if (enabled)
			irq_percpu_disable(desc, cpu);
		static bool reported;
		if (!reported) {
			reported = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;

	__kstat_incr_irqs_this_cpu(desc);
	action->handler((int)desc->irq_data.irq, action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc)
{
	struct irq_chip *chip = desc->irq_data.chip;
	struct irqaction *action = desc->action;

	__kstat_incr_irqs_this_cpu(desc);
	action->handler((int)desc->irq_data.irq, this_cpu_ptr((char *)action->percpu_dev_id));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void irq_print_desc(struct irq_desc *desc)
{
	static const struct {
		unsigned int bit;
		bool core;
		const char *name;
	} bits[] = {
		{IRQ_LEVEL, false, "IRQ_LEVEL"},
		{IRQ_PER_CPU, false, "IRQ_PER_CPU"},
		{IRQ_NOPROBE, false, "IRQ_NOPROBE"},
		{IRQ_NOREQUEST, false, "IRQ_NOREQUEST"},
		{IRQ_NOTHREAD, false, "IRQ_NOTHREAD"},
		{IRQ_NOAUTOEN, false, "IRQ_NOAUTOEN"},
		{IRQS_AUTODETECT, true, "IRQS_AUTODETECT"},
		{IRQS_REPLAY, true, "IRQS_REPLAY"},
		{IRQS_WAITING, true, "IRQS_WAITING"},
		{IRQS_PENDING, true, "IRQS_PENDING"},
	};

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", desc->irq_data.irq, desc,
	       desc->depth, desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);
	for (const auto &b : bits)
		if (b.core ? irqs_test(desc, b.bit) : irq_settings_test(desc, b.bit))
			printk("%14s set\n", b.name);
}

static DEFINE_RATELIMIT_STATE(bad_irq_rs, 5 * HZ, 5);

void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	if (__ratelimit(&bad_irq_rs))
		irq_print_desc(desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}
