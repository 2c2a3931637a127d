/*
 * The descriptor table: a radix tree from interrupt numbers to
 * descriptors with lock-free lookups, the bitmap of allocated numbers,
 * range allocation and freeing, and the interrupt counters.
 */
#include "internals.h"
#include <vemro/radix-tree.h>
#include <vemro/rcupdate.h>
#include <vemro/slab.h>
#include <vemro/percpu.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/smp.h>
#include <vemro/string.h>

unsigned int nr_irqs = NR_IRQS;
struct cpumask irq_default_affinity;
DEFINE_PER_CPU(struct kernel_stat, kstat);

static DEFINE_MUTEX(sparse_irq_lock);
static RADIX_TREE(irq_desc_tree, GFP_KERNEL);
/* Changed under sparse_irq_lock; the iterator reads it without. */
static DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS);

/* "irqaffinity=": the listed CPUs and always the boot CPU. */
static int __init irq_affinity_setup(char *str)
{
	struct cpumask mask;

	if (cpulist_parse(str, &mask))
		return 1;
	cpumask_copy(&irq_default_affinity, &mask);
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

static void init_irq_default_affinity(void)
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);
}

static void desc_smp_init(struct irq_desc *desc, int node, const struct cpumask *affinity)
{
	if (!affinity)
		affinity = &irq_default_affinity;
	cpumask_copy(&desc->irq_common_data.affinity, affinity);
	desc->irq_common_data.node = node < 0 ? 0 : (unsigned int)node;
}

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node,
			      const struct cpumask *affinity, struct module *owner)
{
	raw_spin_guard g(&desc->lock);

	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status_use_accessors &= ~_IRQF_MODIFY_MASK;
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	cpumask_clear(&desc->pending_mask);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	desc_smp_init(desc, node, affinity);
}

static struct irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags,
				   const struct cpumask *affinity, struct module *owner)
{
	struct irq_desc *desc = (struct irq_desc *)kzalloc_node(sizeof(*desc), GFP_KERNEL, node);

	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	desc_set_defaults(irq, desc, node, affinity, owner);
	irqd_set(&desc->irq_data, flags);
	return desc;
}

static void free_desc_rcu(struct callback_head *rhp)
{
	struct irq_desc *desc = container_of(rhp, struct irq_desc, rcu);

	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

static void free_desc(unsigned int irq) __requires(sparse_irq_lock)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return;
	radix_tree_delete(&irq_desc_tree, irq);
	/* Flow handlers and readers that found it may still be using it. */
	call_rcu(&desc->rcu, free_desc_rcu);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node,
		       const struct irq_affinity_desc *affinity, struct module *owner)
	__requires(sparse_irq_lock)
{
	for (unsigned int i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;

		if (affinity) {
			if (affinity[i].is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			mask = &affinity[i].mask;
			node = 0;
		}
		struct irq_desc *desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc || radix_tree_insert(&irq_desc_tree, start + i, desc)) {
			if (desc) {
				free_percpu(desc->kstat_irqs);
				kfree(desc);
			}
			while (i--) {
				struct irq_desc *d = irq_to_desc(start + i);
				radix_tree_delete(&irq_desc_tree, start + i);
				free_percpu(d->kstat_irqs);
				kfree(d);
			}
			return -ENOMEM;
		}
	}
	__bitmap_set(allocated_irqs, start, (int)cnt);
	return (int)start;
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return (struct irq_desc *)radix_tree_lookup(&irq_desc_tree, irq);
}

int generic_handle_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;
	generic_handle_irq_desc(desc);
	return 0;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_guard g(&sparse_irq_lock);
	unsigned int start = (unsigned int)bitmap_find_next_zero_area_off(allocated_irqs, IRQ_BITMAP_BITS,
									  from, cnt, 0, 0);
	if (irq >= 0 && start != (unsigned int)irq)
		return -EEXIST;
	if (start + cnt > nr_irqs) {
		if (start + cnt > IRQ_BITMAP_BITS)
			return -ENOMEM;
		nr_irqs = start + cnt;
	}
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}
	return alloc_descs(start, cnt, node, affinity, owner);
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= nr_irqs || from + cnt > nr_irqs)
		return;

	mutex_guard g(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	__bitmap_clear(allocated_irqs, from, (int)cnt);
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	/* An iterator's snapshot: read without the lock. */
	return (unsigned int)find_next_bit(allocated_irqs, nr_irqs, offset);
}

void irq_lock_sparse(void) __acquires(sparse_irq_lock)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void) __releases(sparse_irq_lock)
{
	mutex_unlock(&sparse_irq_lock);
}

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
	__no_thread_safety
{
	struct irq_desc *desc = irq_desc_lookup(irq, check);

	if (!desc)
		return nullptr;
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus) __no_thread_safety
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? READ_ONCE(*per_cpu_ptr(desc->kstat_irqs, cpu)) : 0;
}

unsigned int kstat_irqs(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned int sum = 0;
	int cpu;

	if (!desc || !desc->kstat_irqs)
		return 0;
	if (!irq_settings_test(desc, IRQ_PER_CPU | IRQ_PER_CPU_DEVID) && !irqs_test(desc, IRQS_NMI))
		return READ_ONCE(desc->tot_count);
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(desc->kstat_irqs, cpu));
	return sum;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	return kstat_irqs(irq);
}

int __init early_irq_init(void)
{
	int count, i, node = 0;

	init_irq_default_affinity();
	count = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, count);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(count > IRQ_BITMAP_BITS))
		count = IRQ_BITMAP_BITS;
	if (count > (int)nr_irqs)
		nr_irqs = (unsigned int)count;

	{
		mutex_guard g(&sparse_irq_lock);
		for (i = 0; i < count; i++) {
			struct irq_desc *desc = alloc_desc((unsigned int)i, node, 0, nullptr, nullptr);
			BUG_ON(!desc);
			BUG_ON(radix_tree_insert(&irq_desc_tree, (unsigned long)i, desc));
			__set_bit(i, allocated_irqs);
		}
	}
	return arch_early_irq_init();
}
