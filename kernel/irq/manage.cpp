/*
 * Managing installed lines: requesting and freeing handlers, interrupt
 * threads, nested disable and enable, synchronisation with running
 * handlers and threads, affinity (direct, deferred, initial, hints and
 * notifiers), wake-up sources and hardware line state.
 */
#include "internals.h"
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/sched.h>
#include <vemro/kthread.h>
#include <vemro/slab.h>
#include <vemro/task_work.h>
#include <vemro/workqueue.h>
#include <vemro/irqflags.h>
#include <vemro/bottom_half.h>
#include <vemro/init.h>
#include <vemro/preempt.h>

bool force_irqthreads;

static int __init setup_forced_irqthreads(char *arg)
{
	force_irqthreads = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

/* Synchronising. */

static void __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = &desc->irq_data;
	bool inprogress;

	do {
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		raw_spin_irqsave_guard g(&desc->lock);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		/* Delivered to a CPU but not yet serviced counts as running. */
		if (!inprogress && sync_chip) {
			for (struct irq_data *d = irqd; d; d = d->parent_data) {
				if (d->chip && d->chip->irq_get_irqchip_state) {
					d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &inprogress);
					break;
				}
			}
		}
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, true);
		wait_event(desc->wait_for_threads, !atomic_read(&desc->threads_active));
	}
}

/* Affinity. */

static bool __irq_can_set_affinity(struct irq_desc *desc)
{
	return desc && irqd_can_balance(&desc->irq_data) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

bool irq_can_set_affinity(unsigned int irq)
{
	return __irq_can_set_affinity(irq_to_desc(irq));
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (action->secondary && action->secondary->thread)
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
	}
}

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = data->chip;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	ret = chip->irq_set_affinity(data, mask, force);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY: {
		static bool warned;
		if (cpumask_empty(&desc->irq_common_data.effective_affinity) && !warned) {
			warned = true;
			pr_warn("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
				data->irq);
		}
		irq_set_thread_affinity(desc);
		ret = 0;
		break;
	}
	default:
		break;
	}
	return ret;
}

static void irq_affinity_notify_work(struct work_struct *work);

int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = data->chip;
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	lockdep_assert_held(&desc->lock);
	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	if (irqd_can_move_in_process_context(data) && !irqd_is_setaffinity_pending(data)) {
		ret = irq_do_set_affinity(data, mask, force);
		if (ret == -EBUSY && !force) {
			ret = 0;
			goto defer;
		}
	} else {
defer:
		irqd_set(data, IRQD_SETAFFINITY_PENDING);
		cpumask_copy(&desc->pending_mask, mask);
		ret = 0;
	}

	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		if (!schedule_work(&desc->affinity_notify->work))
			kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;
	raw_spin_irqsave_guard g(&desc->lock);
	return irq_set_affinity_locked(&desc->irq_data, mask, force);
}

/* Guards the scratch mask of the initial affinity choice. */
static DEFINE_RAW_SPINLOCK(affinity_scratch_lock);
static struct cpumask affinity_scratch __guarded_by(affinity_scratch_lock);

int irq_setup_affinity(struct irq_desc *desc)
{
	struct cpumask *set = &irq_default_affinity;
	struct irq_data *d = &desc->irq_data;

	if (!__irq_can_set_affinity(desc))
		return 0;

	raw_spin_guard g(&affinity_scratch_lock);
	if (irqd_affinity_is_managed(d) || irqd_test(d, IRQD_AFFINITY_SET)) {
		if (cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask))
			set = &desc->irq_common_data.affinity;
		else
			irqd_clear(d, IRQD_AFFINITY_SET);
	}
	cpumask_and(&affinity_scratch, cpu_online_mask, set);
	if (cpumask_empty(&affinity_scratch))
		cpumask_copy(&affinity_scratch, cpu_online_mask);
	/* One node, the whole machine: no node restriction to apply. */
	return irq_do_set_affinity(d, &affinity_scratch, false);
}

int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	{
		struct irq_desc *desc = irq_desc_lookup(irq, IRQ_GET_DESC_CHECK_GLOBAL);

		if (!desc)
			return -EINVAL;
		irq_bus_guard b(desc, false);
		raw_spin_irqsave_guard g(&desc->lock);
		lockdep_assert_held(&desc->lock);
		desc->affinity_hint = m;
	}
	if (m)
		__irq_set_affinity(irq, m, false);
	return 0;
}

static void irq_affinity_notify_work(struct work_struct *work)
{
	struct irq_affinity_notify *notify = container_of(work, struct irq_affinity_notify, work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	struct cpumask mask;

	if (desc) {
		{
			raw_spin_irqsave_guard g(&desc->lock);
			if (irqd_is_setaffinity_pending(&desc->irq_data))
				cpumask_copy(&mask, &desc->pending_mask);
			else
				cpumask_copy(&mask, &desc->irq_common_data.affinity);
		}
		notify->notify(notify, &mask);
	}
	kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irq_affinity_notify *old;

	if (!desc || irqs_test(desc, IRQS_NMI))
		return -EINVAL;
	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify_work);
	}
	{
		raw_spin_irqsave_guard g(&desc->lock);
		old = desc->affinity_notify;
		desc->affinity_notify = notify;
	}
	if (old) {
		if (cancel_work_sync(&old->work))
			kref_put(&old->kref, old->release);
		kref_put(&old->kref, old->release);
	}
	return 0;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	struct irq_desc *desc = irq_desc_lookup(irq, 0);

	if (!desc)
		return -EINVAL;
	irq_bus_guard b(desc, false);
	raw_spin_irqsave_guard g(&desc->lock);
	for (struct irq_data *d = &desc->irq_data; d; d = d->parent_data)
		if (d->chip && d->chip->irq_set_vcpu_affinity)
			return d->chip->irq_set_vcpu_affinity(d, vcpu_info);
	return -ENOSYS;
}

/* Disable and enable. */

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

static int __disable_irq_nosync(unsigned int irq)
{
	struct irq_desc *desc = irq_desc_lookup(irq, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	irq_bus_guard b(desc, true);
	raw_spin_irqsave_guard g(&desc->lock);
	lockdep_assert_held(&desc->lock);
	__disable_irq(desc);
	return 0;
}

void disable_irq_nosync(unsigned int irq)
{
	__disable_irq_nosync(irq);
}

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
err_out:
		pr_warn("Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (irqs_test(desc, IRQS_SUSPENDED))
			goto err_out;
		desc->status_use_accessors |= IRQ_NOPROBE;
		/* Starts a line never started (IRQ_NOAUTOEN), else enables it; resends a pending edge. */
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_desc_lookup(irq, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	irq_bus_guard b(desc, true);
	raw_spin_irqsave_guard g(&desc->lock);
	lockdep_assert_held(&desc->lock);
	if (!desc->irq_data.chip) {
		pr_err("enable_irq before setup/request_irq: irq %u\n", irq);
		return;
	}
	__enable_irq(desc);
}

/* Wake-up sources. */

static int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	struct irq_desc *desc = irq_desc_lookup(irq, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc || irqs_test(desc, IRQS_NMI))
		return -EINVAL;
	irq_bus_guard b(desc, true);
	raw_spin_irqsave_guard g(&desc->lock);
	lockdep_assert_held(&desc->lock);
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	}
	return ret;
}

/* The first chip up the hierarchy that has the accessor answers for the line. */
template <typename Op, typename Call>
static int irqchip_state_call(unsigned int irq, Op irq_chip::*op, Call call)
{
	struct irq_desc *desc = irq_desc_lookup(irq, 0);

	if (!desc)
		return -EINVAL;
	irq_bus_guard b(desc, true);
	raw_spin_irqsave_guard g(&desc->lock);
	for (struct irq_data *d = &desc->irq_data; d; d = d->parent_data)
		if (d->chip && d->chip->*op)
			return call(d);
	return -EINVAL;
}

int irq_get_irqchip_state(unsigned int irq, int which, bool *state)
{
	return irqchip_state_call(irq, &irq_chip::irq_get_irqchip_state, [&](struct irq_data *d) {
		return d->chip->irq_get_irqchip_state(d, (enum irqchip_irq_state)which, state);
	});
}

int irq_set_irqchip_state(unsigned int irq, int which, bool val)
{
	return irqchip_state_call(irq, &irq_chip::irq_set_irqchip_state, [&](struct irq_data *d) {
		return d->chip->irq_set_irqchip_state(d, (enum irqchip_irq_state)which, val);
	});
}

/* Interrupt threads. */

static irqreturn_t irq_default_primary_handler(int irq, void *dev_id)
{
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

static irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

static int irq_wait_for_interrupt(struct irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			/* A request still pending runs once more. */
			if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
				__set_current_state(TASK_RUNNING);
				return 0;
			}
			__set_current_state(TASK_RUNNING);
			return -1;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return 0;
		}
		schedule();
	}
}

static void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!irqs_test(desc, IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);
	/* The hard handlers may still set our bit on another CPU: wait for them. */
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}
	/* Woken again meanwhile: the bit stays for the next run. */
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

static void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	struct cpumask mask;

	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	{
		raw_spin_irq_guard g(&desc->lock);
		cpumask_copy(&mask, &desc->irq_common_data.effective_affinity);
	}
	if (!cpumask_empty(&mask))
		set_cpus_allowed_ptr(current, &mask);
}

static irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);

	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

static irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	local_bh_disable();
	irqreturn_t ret = irq_thread_fn(desc, action);
	local_bh_enable();
	return ret;
}

static void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up_all(&desc->wait_for_threads);
}

static struct irq_desc *thread_desc(struct irqaction *action)
{
	return irq_to_desc(action->irq);
}

static void irq_thread_dtor(struct callback_head *unused)
{
	struct task_struct *tsk = current;
	struct irqaction *action = (struct irqaction *)kthread_data(tsk);

	if (WARN_ON_ONCE(!(tsk->flags & PF_EXITING)))
		return;
	struct irq_desc *desc = thread_desc(action);
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       action->irq);
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	/* Keep the line from staying masked. */
	irq_finalize_oneshot(desc, action);
}

static void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_irq_guard g(&desc->lock);
	__irq_wake_thread(desc, secondary);
}

static int irq_thread(void *data)
{
	struct callback_head on_exit_work;
	struct irqaction *action = (struct irqaction *)data;
	struct irq_desc *desc = thread_desc(action);
	irqreturn_t (*handler_fn)(struct irq_desc *, struct irqaction *);

	if (force_irqthreads && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;

	init_task_work(&on_exit_work, irq_thread_dtor);
	task_work_add(current, &on_exit_work, false);
	irq_thread_check_affinity(desc, action);

	while (!irq_wait_for_interrupt(action)) {
		irq_thread_check_affinity(desc, action);
		if (handler_fn(desc, action) == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
	}
	task_work_cancel(current, irq_thread_dtor);
	return 0;
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_test(desc, IRQ_PER_CPU_DEVID)))
		return;
	raw_spin_irqsave_guard g(&desc->lock);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
}

static int setup_irq_thread(struct irqaction *action, unsigned int irq, bool secondary)
{
	struct sched_param param = {.sched_priority = secondary ? 49 : 50};
	struct task_struct *t;

	if (secondary)
		t = kthread_create(irq_thread, action, "irq/%d-s-%s", irq, action->name);
	else
		t = kthread_create(irq_thread, action, "irq/%d-%s", irq, action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	sched_setscheduler_nocheck(t, SCHED_FIFO, &param);
	get_task_struct(t);
	action->thread = t;
	set_bit(IRQTF_AFFINITY, &action->thread_flags);
	return 0;
}

static int irq_setup_forced_threading(struct irqaction *action)
{
	if (!force_irqthreads)
		return 0;
	if (action->flags & (IRQR_NO_THREAD | IRQR_PERCPU | IRQR_ONESHOT))
		return 0;
	if (action->handler == irq_default_primary_handler)
		return 0;

	action->flags |= IRQR_ONESHOT;
	if (action->handler != irq_default_primary_handler && action->thread_fn) {
		action->secondary = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
		if (!action->secondary)
			return -ENOMEM;
		action->secondary->handler = irq_forced_secondary_handler;
		action->secondary->thread_fn = action->thread_fn;
		action->secondary->dev_id = action->dev_id;
		action->secondary->irq = action->irq;
		action->secondary->name = action->name;
	}
	set_bit(IRQTF_FORCED_THREAD, &action->thread_flags);
	action->thread_fn = action->handler;
	action->handler = irq_default_primary_handler;
	return 0;
}

/* Request and free serialise the chip's resources on the descriptor's request mutex. */
static void irq_release_resources(struct irq_desc *desc) __requires(&desc->request_mutex)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

static int irq_request_resources(struct irq_desc *desc) __requires(&desc->request_mutex)
{
	struct irq_chip *c = desc->irq_data.chip;

	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

static void stop_action_threads(struct irqaction *action)
{
	struct task_struct *t = action->thread;

	if (t) {
		action->thread = nullptr;
		kthread_stop(t);
		put_task_struct(t);
	}
	if (action->secondary && action->secondary->thread) {
		t = action->secondary->thread;
		action->secondary->thread = nullptr;
		kthread_stop(t);
		put_task_struct(t);
	}
}

/* The installation of one action; the caller owns new on failure. */
static int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *newa)
{
	struct irqaction *old, **old_ptr;
	unsigned long thread_mask = 0;
	bool shared = false;
	bool nested;
	int ret;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;

	newa->irq = irq;
	if (!(newa->flags & IRQR_TRIGGER_MASK))
		newa->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_test(desc, IRQ_NESTED_THREAD);
	if (nested) {
		if (!newa->thread_fn)
			return -EINVAL;
		newa->handler = irq_nested_primary_handler;
	} else if (!irq_settings_test(desc, IRQ_NOTHREAD)) {
		ret = irq_setup_forced_threading(newa);
		if (ret)
			return ret;
	}

	if (newa->thread_fn && !nested) {
		ret = setup_irq_thread(newa, irq, false);
		if (ret)
			return ret;
		if (newa->secondary) {
			ret = setup_irq_thread(newa->secondary, irq, true);
			if (ret) {
				stop_action_threads(newa);
				return ret;
			}
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		newa->flags &= ~IRQR_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", newa->name,
			       irq, desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	{
		raw_spin_irqsave_guard g(&desc->lock);

		old_ptr = &desc->action;
		old = *old_ptr;
		if (old) {
			unsigned int oldtype;

			if (irqs_test(desc, IRQS_NMI)) {
				pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
				       newa->name, irq, desc->irq_data.chip->name);
				ret = -EINVAL;
				goto out_unlock;
			}
			if (irqd_test(&desc->irq_data, IRQD_DEFAULT_TRIGGER_SET)) {
				oldtype = irqd_get_trigger_type(&desc->irq_data);
			} else {
				oldtype = newa->flags & IRQR_TRIGGER_MASK;
				irqd_set_trigger_type(&desc->irq_data, oldtype);
			}
			if (!((old->flags & newa->flags) & IRQR_SHARED) ||
			    (oldtype != (newa->flags & IRQR_TRIGGER_MASK)) ||
			    ((old->flags ^ newa->flags) & IRQR_ONESHOT) ||
			    ((old->flags ^ newa->flags) & IRQR_PERCPU)) {
				if (!(newa->flags & IRQR_PROBE_SHARED))
					pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
					       newa->flags, newa->name, old->flags, old->name);
				ret = -EBUSY;
				goto out_unlock;
			}
			do {
				thread_mask |= old->thread_mask;
				old_ptr = &old->next;
				old = *old_ptr;
			} while (old);
			shared = true;
		}

		if (newa->flags & IRQR_ONESHOT) {
			if (thread_mask == ~0UL) {
				ret = -EBUSY;
				goto out_unlock;
			}
			newa->thread_mask = 1UL << ffz(thread_mask);
		} else if (newa->handler == irq_default_primary_handler &&
			   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
			/* A level line would fire again at once with nobody to mask it. */
			pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq %d\n", irq);
			ret = -EINVAL;
			goto out_unlock;
		}

		if (!shared) {
			init_waitqueue_head(&desc->wait_for_threads);
			if (newa->flags & IRQR_TRIGGER_MASK) {
				ret = __irq_set_trigger(desc, newa->flags & IRQR_TRIGGER_MASK);
				if (ret)
					goto out_unlock;
			}
			ret = irq_activate(desc);
			if (ret)
				goto out_unlock;

			irqs_clear(desc, IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
			irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
			if (newa->flags & IRQR_PERCPU) {
				irqd_set(&desc->irq_data, IRQD_PER_CPU);
				desc->status_use_accessors |= IRQ_PER_CPU;
			}
			if (newa->flags & IRQR_ONESHOT)
				irqs_set(desc, IRQS_ONESHOT);
			if (newa->flags & IRQR_NOBALANCING) {
				desc->status_use_accessors |= IRQ_NO_BALANCING;
				irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
			}
			if (!irq_settings_test(desc, IRQ_NOAUTOEN)) {
				irq_startup(desc, true, false);
			} else {
				WARN_ON_ONCE(newa->flags & IRQR_SHARED);
				desc->depth = 1;
			}
		} else if (newa->flags & IRQR_TRIGGER_MASK) {
			unsigned int nmsk = newa->flags & IRQR_TRIGGER_MASK;
			unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

			if (nmsk != omsk)
				pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
		}

		*old_ptr = newa;
		irq_pm_install_action(desc, newa);
		desc->irq_count = 0;
		desc->irqs_unhandled = 0;

		if (shared && irqs_test(desc, IRQS_SPURIOUS_DISABLED)) {
			irqs_clear(desc, IRQS_SPURIOUS_DISABLED);
			__enable_irq(desc);
		}
	}
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	/* Into their wait loop. */
	if (newa->thread)
		wake_up_process(newa->thread);
	if (newa->secondary && newa->secondary->thread)
		wake_up_process(newa->secondary->thread);
	return 0;

out_unlock:
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	stop_action_threads(newa);
	return ret;
}

static struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = desc->irq_data.irq;
	struct irqaction *action, **action_ptr;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	{
		raw_spin_irqsave_guard g(&desc->lock);

		action_ptr = &desc->action;
		for (;;) {
			action = *action_ptr;
			if (!action) {
				WARN(1, "Trying to free already-free IRQ %d\n", irq);
				break;
			}
			if (action->dev_id == dev_id)
				break;
			action_ptr = &action->next;
		}
		if (action) {
			*action_ptr = action->next;
			irq_pm_remove_action(desc, action);
			if (!desc->action) {
				desc->status_use_accessors &= ~IRQ_DISABLE_UNLAZY;
				/* Deactivated after the handlers are synchronised, below. */
				irq_shutdown(desc);
			}
			if (desc->affinity_hint) {
				static bool warned;
				if (!warned) {
					warned = true;
					WARN(1, "affinity hint of irq %u still set at free\n", irq);
				}
				desc->affinity_hint = nullptr;
			}
		}
	}
	chip_bus_sync_unlock(desc);
	if (!action) {
		mutex_unlock(&desc->request_mutex);
		return nullptr;
	}

	__synchronize_hardirq(desc, true);
	stop_action_threads(action);

	if (!desc->action) {
		chip_bus_lock(desc);
		{
			raw_spin_irqsave_guard g(&desc->lock);
			irq_domain_deactivate_irq(&desc->irq_data);
		}
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	action->secondary = nullptr;
	return action;
}

const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;

	if (!desc || WARN_ON(irq_settings_test(desc, IRQ_PER_CPU_DEVID)))
		return nullptr;
	{
		raw_spin_irqsave_guard g(&desc->lock);
		if (WARN_ON(desc->affinity_notify))
			desc->affinity_notify = nullptr;
	}
	action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	const char *name = action->name;
	kfree(action);
	return name;
}

void remove_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc && !WARN_ON(irq_settings_test(desc, IRQ_PER_CPU_DEVID)))
		__free_irq(desc, act->dev_id);
}

int setup_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	int ret;

	if (!desc || WARN_ON(irq_settings_test(desc, IRQ_PER_CPU_DEVID)))
		return -EINVAL;
	ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		irq_chip_pm_put(&desc->irq_data);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long irqflags, const char *devname, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((irqflags & IRQR_SHARED) && !dev_id) ||
	    (!(irqflags & IRQR_SHARED) && (irqflags & IRQR_COND_SUSPEND)) ||
	    ((irqflags & IRQR_NO_SUSPEND) && (irqflags & IRQR_COND_SUSPEND)))
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_test(desc, IRQ_NOREQUEST) || WARN_ON(irq_settings_test(desc, IRQ_PER_CPU_DEVID)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_test(desc, IRQ_NESTED_THREAD)) {
		ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	struct irq_desc *desc = irq_desc_lookup(irq, 0);

	if (!desc || irq_settings_test(desc, IRQ_NOREQUEST))
		return 0;
	irq_bus_guard b(desc, false);
	raw_spin_irqsave_guard g(&desc->lock);
	if (!desc->action)
		return 1;
	return (irqflags & desc->action->flags & IRQR_SHARED) ? 1 : 0;
}

/* Deferred affinity moves, applied from the interrupt's own path. */

void irq_move_masked_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	struct irq_chip *chip = data->chip;

	lockdep_assert_held(&desc->lock);
	if (likely(!irqd_is_setaffinity_pending(data)))
		return;
	irqd_clear(data, IRQD_SETAFFINITY_PENDING);
	if (irqd_is_per_cpu(data)) {
		WARN_ONCE(1, "irq %u is per CPU and cannot be moved\n", data->irq);
		return;
	}
	if (unlikely(cpumask_empty(&desc->pending_mask)))
		return;
	if (!chip->irq_set_affinity)
		return;
	if (cpumask_intersects(&desc->pending_mask, cpu_online_mask)) {
		int ret = irq_do_set_affinity(data, &desc->pending_mask, false);
		/* Try again from the next interrupt. */
		if (ret == -EBUSY) {
			irqd_set(data, IRQD_SETAFFINITY_PENDING);
			return;
		}
	}
	cpumask_clear(&desc->pending_mask);
}

void __irq_move_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	bool masked;

	if (irqd_irq_disabled(data))
		return;
	masked = irqd_irq_masked(data);
	if (!masked)
		data->chip->irq_mask(data);
	irq_move_masked_irq(data);
	if (!masked)
		data->chip->irq_unmask(data);
}

bool irq_fixup_move_pending(struct irq_desc *desc, bool force_clear)
{
	struct irq_data *data = &desc->irq_data;

	lockdep_assert_held(&desc->lock);
	if (!irqd_is_setaffinity_pending(data))
		return false;
	if (!cpumask_intersects(&desc->pending_mask, cpu_online_mask)) {
		irqd_clear(data, IRQD_SETAFFINITY_PENDING);
		return false;
	}
	if (force_clear)
		irqd_clear(data, IRQD_SETAFFINITY_PENDING);
	return true;
}
