/*
 * What the files of the interrupt core share among themselves: the line
 * state operations, the thread wake-up, the spurious detector's entry
 * points and the suspend accounting hooks.
 */
#pragma once

#include <vemro/irqdesc.h>
#include <vemro/irqdomain.h>
#include <vemro/interrupt.h>
#include <vemro/kernel_stat.h>
#include <vemro/percpu.h>

/* Results of deciding how to start a line. */
enum {
	IRQ_STARTUP_NORMAL,
	IRQ_STARTUP_MANAGED,
	IRQ_STARTUP_ABORT,
};

extern struct irqaction chained_action;
extern bool noirqdebug;

static inline bool irq_desc_is_chained(struct irq_desc *desc)
{
	return desc->action && desc->action == &chained_action;
}

/* Line state, all with the descriptor lock held. */
int irq_startup(struct irq_desc *desc, bool resend, bool force) __requires(&desc->lock);
int irq_activate(struct irq_desc *desc) __requires(&desc->lock);
int irq_activate_and_startup(struct irq_desc *desc, bool resend) __requires(&desc->lock);
void irq_shutdown(struct irq_desc *desc) __requires(&desc->lock);
void irq_shutdown_and_deactivate(struct irq_desc *desc) __requires(&desc->lock);
void irq_enable(struct irq_desc *desc) __requires(&desc->lock);
void irq_disable(struct irq_desc *desc) __requires(&desc->lock);
void __irq_disable(struct irq_desc *desc, bool mask) __requires(&desc->lock);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
void mask_ack_irq(struct irq_desc *desc);
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags) __requires(&desc->lock);
void __disable_irq(struct irq_desc *desc) __requires(&desc->lock);
void __enable_irq(struct irq_desc *desc) __requires(&desc->lock);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
bool irq_may_run(struct irq_desc *desc) __requires(&desc->lock);

/* Affinity, with the descriptor lock held. */
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
/* The caller holds the descriptor lock of data's interrupt. */
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
int irq_setup_affinity(struct irq_desc *desc) __requires(&desc->lock);
void irq_set_thread_affinity(struct irq_desc *desc);
bool irq_fixup_move_pending(struct irq_desc *desc, bool force_clear);

/* Running the actions; the descriptor lock is dropped around them. */
irqreturn_t handle_irq_event(struct irq_desc *desc) __requires(&desc->lock);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags);

/* Spurious-interrupt detection and resend. */
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(struct irq_desc *desc) __requires(&desc->lock);
void check_irq_resend(struct irq_desc *desc) __requires(&desc->lock);

/* Suspend accounting. */
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action) __requires(&desc->lock);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action) __requires(&desc->lock);
bool irq_pm_check_wakeup(struct irq_desc *desc) __requires(&desc->lock);


void irq_print_desc(struct irq_desc *desc);

/* Counts an interrupt on this CPU: its own counter and the CPU's total. */
static inline void __kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	(*this_cpu_ptr(desc->kstat_irqs))++;
	this_cpu_var(kstat).irqs_sum++;
}
/* The same and the descriptor's total, under the descriptor lock. */
static inline void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__kstat_incr_irqs_this_cpu(desc);
	desc->tot_count++;
}

static inline void irq_state_set_disabled(struct irq_desc *desc) { irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED); }
static inline void irq_state_set_masked(struct irq_desc *desc) { irqd_set(&desc->irq_data, IRQD_IRQ_MASKED); }

/* The chip's bus lock around a setter, for slow (I2C, SPI) controllers. */
static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

/* The descriptor of irq when it is of the kind check asks for, else null; no lock taken. */
static inline struct irq_desc *irq_desc_lookup(unsigned int irq, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && (check & IRQ_GET_DESC_CHECK_GLOBAL)) {
		bool percpu = irq_settings_test(desc, IRQ_PER_CPU_DEVID);
		if (percpu != ((check & IRQ_GET_DESC_CHECK_PERCPU) == IRQ_GET_DESC_CHECK_PERCPU))
			return nullptr;
	}
	return desc;
}

/*
 * A slow chip's bus lock for one scope: declared before the descriptor
 * lock's guard, so that the collected register writes go out after the
 * spin lock is dropped.
 */
class irq_bus_guard {
public:
	irq_bus_guard(struct irq_desc *desc, bool bus) : desc_(bus ? desc : nullptr)
	{
		if (desc_)
			chip_bus_lock(desc_);
	}
	~irq_bus_guard()
	{
		if (desc_)
			chip_bus_sync_unlock(desc_);
	}
	irq_bus_guard(const irq_bus_guard &) = delete;
	irq_bus_guard &operator=(const irq_bus_guard &) = delete;

private:
	struct irq_desc *desc_;
};
