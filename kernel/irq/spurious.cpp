/*
 * Stuck and misrouted lines: unhandled interrupts are counted in windows
 * of 100000, a line that nobody claims is reported and disabled and then
 * polled every 25 ticks; with "irqfixup"/"irqpoll" other shared lines are
 * searched for the handler of a misrouted interrupt. Also the resend of an
 * edge that arrived while its line was disabled.
 */
#define MODULE_PARAM_PREFIX "spurious."

#include "internals.h"
#include <vemro/hrtimer.h>
#include <vemro/jiffies.h>
#include <vemro/printk.h>
#include <vemro/moduleparam.h>
#include <vemro/init.h>
#include <vemro/smp.h>
#include <vemro/bug.h>
#include <vemro/irqflags.h>

#define POLL_SPURIOUS_IRQ_INTERVAL 25	/* ticks */
#define SPURIOUS_WINDOW 100000
#define SPURIOUS_LIMIT 99900

bool noirqdebug __read_mostly;
static int irqfixup __read_mostly;
static atomic_t irq_poll_active;
static int irq_poll_cpu;
static struct hrtimer poll_spurious_irq_timer;
static bool poll_timer_ready;
static int bogus_reports = 100;

bool irq_wait_for_poll(struct irq_desc *desc)
{
	if (irq_poll_cpu == (int)smp_processor_id()) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(1, "irq poll in progress on cpu %d for irq %d\n", smp_processor_id(),
			     desc->irq_data.irq);
		}
		return false;
	}
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data));
	return !irqd_irq_disabled(&desc->irq_data) && desc->action;
}

/* Runs one line's handlers for the poller; interrupts are disabled by the caller. */
static int try_one_irq(struct irq_desc *desc, bool force)
{
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_guard g(&desc->lock);

	if (irq_settings_test(desc, IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_IS_POLLED))
		return 0;
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		return 0;
	/* All sharers agree on sharing: the first decides. */
	action = desc->action;
	if (!action || !(action->flags & IRQR_SHARED) || (action->flags & IRQR_TIMER_BIT))
		return 0;
	if (irqd_irq_inprogress(&desc->irq_data)) {
		/* The CPU running them picks this up. */
		irqs_set(desc, IRQS_PENDING);
		return 0;
	}
	irqs_set(desc, IRQS_POLL_INPROGRESS);
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
		action = desc->action;
	} while (irqs_test(desc, IRQS_PENDING) && action);
	irqs_clear(desc, IRQS_POLL_INPROGRESS);
	return ret == IRQ_HANDLED;
}

static int misrouted_irq(unsigned int irq)
{
	int ok = 0;
	unsigned int i;

	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = (int)smp_processor_id();
	for (i = 1; i < nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!desc || i == irq)
			continue;
		if (try_one_irq(desc, false))
			ok = 1;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

static enum hrtimer_restart poll_spurious_irqs(struct hrtimer *timer)
{
	if (atomic_inc_return(&irq_poll_active) == 1) {
		irq_poll_cpu = (int)smp_processor_id();
		for (unsigned int i = 1; i < nr_irqs; i++) {
			struct irq_desc *desc = irq_to_desc(i);
			unsigned long flags;

			if (!desc || !irqs_test(desc, IRQS_SPURIOUS_DISABLED))
				continue;
			local_irq_save(flags);
			try_one_irq(desc, true);
			local_irq_restore(flags);
		}
	}
	atomic_dec(&irq_poll_active);
	hrtimer_forward(timer, hrtimer_cb_get_time(timer),
			(ktime_t)POLL_SPURIOUS_IRQ_INTERVAL * (NSEC_PER_SEC / HZ));
	return HRTIMER_RESTART;
}

static void arm_poll_timer(void)
{
	if (!poll_timer_ready) {
		hrtimer_init(&poll_spurious_irq_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		poll_spurious_irq_timer.function = poll_spurious_irqs;
		poll_timer_ready = true;
	}
	hrtimer_start(&poll_spurious_irq_timer, (ktime_t)POLL_SPURIOUS_IRQ_INTERVAL * (NSEC_PER_SEC / HZ),
		      HRTIMER_MODE_REL);
}

static void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = desc->irq_data.irq;

	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, action_ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");

	raw_spin_irqsave_guard g(&desc->lock);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>] %ps", (void *)action->handler, (void *)action->handler);
		if (action->thread_fn)
			printk(KERN_CONT " threaded [<%p>] %ps", (void *)action->thread_fn, (void *)action->thread_fn);
		printk(KERN_CONT "\n");
	}
}

static bool try_misrouted_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	struct irqaction *action;

	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	action = READ_ONCE(desc->action);
	return action && (action->flags & IRQR_IRQPOLL);
}

#define SPURIOUS_DEFERRED ((int)0x80000000U)

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq;

	if (irqs_test(desc, IRQS_POLL_INPROGRESS) || irq_settings_test(desc, IRQ_IS_POLLED))
		return;

	if (action_ret & ~(IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		if (bogus_reports > 0) {
			bogus_reports--;
			__report_bad_irq(desc, action_ret);
		}
		return;
	}

	/* Threaded results are judged one interrupt later, by what the threads did meanwhile. */
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			int handled;

			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			handled = atomic_read(&desc->threads_handled);
			handled |= SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		if (time_after(jiffies, desc->last_unhandled + POLL_SPURIOUS_IRQ_INTERVAL))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	irq = desc->irq_data.irq;
	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);
		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= ok;
	}

	if (likely(++desc->irq_count < SPURIOUS_WINDOW))
		return;

	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > SPURIOUS_LIMIT)) {
		__report_bad_irq(desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		/*
		 * depth and the disabled state change under the descriptor lock
		 * everywhere else (disable_irq, enable_irq on other CPUs): so here.
		 */
		{
			raw_spin_guard g(&desc->lock);
			irqs_set(desc, IRQS_SPURIOUS_DISABLED);
			desc->depth++;
			irq_disable(desc);
		}
		arm_poll_timer();
	}
	desc->irqs_unhandled = 0;
}

void check_irq_resend(struct irq_desc *desc)
{
	/* Level lines fire again by themselves. */
	if (irq_settings_test(desc, IRQ_LEVEL)) {
		irqs_clear(desc, IRQS_PENDING);
		return;
	}
	if (irqs_test(desc, IRQS_REPLAY))
		return;
	if (irqs_test(desc, IRQS_PENDING)) {
		irqs_clear(desc, IRQS_PENDING);
		irqs_set(desc, IRQS_REPLAY);
		if (desc->irq_data.chip->irq_retrigger)
			desc->irq_data.chip->irq_retrigger(&desc->irq_data);
	}
}

int __init noirqdebug_setup(char *str)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

static int __init irqfixup_setup(char *str)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *str)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

module_param_named(noirqdebug, noirqdebug, bool, 0644);
module_param(irqfixup, int, 0644);
