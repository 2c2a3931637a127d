/*
 * Vector allocation: every CPU's 256 vectors, kept in the vector matrix,
 * with the system vectors taken out and the legacy interrupts on their
 * fixed vectors; and the sizing of the interrupt number space.
 */
#include <vemro/irqdesc.h>
#include <vemro/irqdomain.h>
#include <vemro/slab.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <asm/ptrace.h>
#include <vemro/interrupt.h>
#include <vemro/hardirq.h>
#include <vemro/panic.h>
#include <vemro/init.h>
#include <vemro/smp.h>
#include <vemro/bug.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/apic.h>
#include <asm/desc.h>

static DEFINE_RAW_SPINLOCK(vector_lock);
static struct irq_matrix *vector_matrix __guarded_by(vector_lock);

void lock_vector_lock(void) __acquires(vector_lock)
{
	raw_spin_lock(&vector_lock);
}

void unlock_vector_lock(void) __releases(vector_lock)
{
	raw_spin_unlock(&vector_lock);
}

int __init arch_probe_nr_irqs(void)
{
	unsigned int nr;

	if (nr_irqs > NR_VECTORS * nr_cpu_ids)
		nr_irqs = NR_VECTORS * nr_cpu_ids;
	nr = (gsi_top + NR_IRQS_LEGACY) + 8 * nr_cpu_ids;
	/* Room for the message-signalled interrupts of devices. */
	if (gsi_top <= NR_IRQS_LEGACY)
		nr += 8 * nr_cpu_ids;
	else
		nr += gsi_top * 16;
	if (nr < nr_irqs)
		nr_irqs = nr;
	/* The 8259 probe decides how many legacy descriptors exist from the start. */
	return legacy_pic->probe();
}

void lapic_assign_legacy_vector(unsigned int irq, bool replace)
{
	raw_spin_irqsave_guard g(&vector_lock);

	/* Fixed for good: the 8259 delivers it on this vector. */
	irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(irq), replace);
}

void __init lapic_assign_system_vectors(void)
{
	unsigned int i, vector = 0;

	raw_spin_irqsave_guard g(&vector_lock);
	for_each_set_bit_from(vector, system_vectors, NR_VECTORS)
		irq_matrix_assign_system(vector_matrix, vector, false);
	if (nr_legacy_irqs() > 1)
		irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(PIC_CASCADE_IR), false);
	irq_matrix_online(vector_matrix);
	for (i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			irq_matrix_assign(vector_matrix, ISA_IRQ_VECTOR(i));
	}
}

/* The root domain "VECTOR": a (CPU, vector) pair for each interrupt. */

struct apic_chip_data {
	struct irq_cfg hw_irq_cfg;
	unsigned int vector;
	unsigned int prev_vector;
	unsigned int cpu;
	unsigned int prev_cpu;
	unsigned int irq;
	struct hlist_node clist;
	unsigned int move_in_progress : 1;
	unsigned int is_managed : 1;
	unsigned int can_reserve : 1;
	unsigned int has_reserved : 1;
};

struct irq_domain *x86_vector_domain;
extern struct irq_chip lapic_controller;
static struct cpumask vector_searchmask __guarded_by(vector_lock);
static DEFINE_PER_CPU(struct hlist_head, cleanup_list);

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irqd)
{
	if (!irqd)
		return nullptr;
	while (irqd->parent_data)
		irqd = irqd->parent_data;
	/* The 8259's lines carry other chip data at their only level. */
	if (irqd->domain != x86_vector_domain)
		return nullptr;
	return (struct apic_chip_data *)irqd->chip_data;
}

struct irq_cfg *irqd_cfg(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	return apicd ? &apicd->hw_irq_cfg : nullptr;
}

struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static void apic_update_irq_cfg(struct irq_data *irqd, unsigned int vector, unsigned int cpu)
	__requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	apicd->hw_irq_cfg.vector = vector;
	apicd->hw_irq_cfg.dest_apicid = apic->calc_dest_apicid(cpu);
	irq_data_update_effective_affinity(irqd, cpumask_of(cpu));
}

static void apic_update_vector(struct irq_data *irqd, unsigned int newvec, unsigned int newcpu)
	__requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct irq_desc *desc = irq_data_to_desc(irqd);
	bool managed = irqd_affinity_is_managed(irqd);

	apicd->prev_vector = 0;
	if (apicd->vector && apicd->vector != MANAGED_IRQ_SHUTDOWN_VECTOR) {
		if (cpu_online((int)apicd->cpu)) {
			apicd->move_in_progress = true;
			apicd->prev_vector = apicd->vector;
			apicd->prev_cpu = apicd->cpu;
		} else {
			/* No clean-up interrupt can reach an offline CPU. */
			irq_matrix_free(vector_matrix, apicd->cpu, apicd->vector, managed);
		}
	}
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	BUG_ON(!IS_ERR_OR_NULL(per_cpu(vector_irq, newcpu)[newvec]));
	per_cpu(vector_irq, newcpu)[newvec] = desc;
}

static void vector_assign_managed_shutdown(struct irq_data *irqd) __requires(vector_lock)
{
	unsigned int cpu = cpumask_first(cpu_online_mask);

	apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpu);
}

static int reserve_managed_vector(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	raw_spin_irqsave_guard g(&vector_lock);

	apicd->is_managed = true;
	return irq_matrix_reserve_managed(vector_matrix, affmsk);
}

static void reserve_irq_vector_locked(struct irq_data *irqd) __requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	irq_matrix_reserve(vector_matrix);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	irqd_set(irqd, IRQD_CAN_RESERVE);
	vector_assign_managed_shutdown(irqd);
}

static int reserve_irq_vector(struct irq_data *irqd)
{
	raw_spin_irqsave_guard g(&vector_lock);

	reserve_irq_vector_locked(irqd);
	return 0;
}

static int assign_vector_locked(struct irq_data *irqd, const struct cpumask *dest) __requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool resvd = apicd->has_reserved;
	unsigned int cpu = apicd->cpu;
	int vector = (int)apicd->vector;

	if (vector && cpu_online((int)cpu) && cpumask_test_cpu((int)cpu, dest))
		return 0;
	/* A stale vector or a queued clean-up must be settled first. */
	if (apicd->move_in_progress || !hlist_unhashed(&apicd->clist))
		return -EBUSY;
	vector = irq_matrix_alloc(vector_matrix, dest, resvd, &cpu);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static int assign_irq_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	raw_spin_irqsave_guard g(&vector_lock);

	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	return assign_vector_locked(irqd, &vector_searchmask);
}

static int assign_managed_vector(struct irq_data *irqd, const struct cpumask *dest) __requires(vector_lock)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned int cpu;
	int vector;

	cpumask_and(&vector_searchmask, dest, affmsk);
	if (apicd->vector && cpumask_test_cpu((int)apicd->cpu, &vector_searchmask))
		return 0;
	vector = irq_matrix_alloc_managed(vector_matrix, &vector_searchmask, &cpu);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static void clear_irq_vector(struct irq_data *irqd) __requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool managed = irqd_affinity_is_managed(irqd);
	unsigned int vector = apicd->vector;

	if (!vector)
		return;
	per_cpu(vector_irq, apicd->cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(vector_matrix, apicd->cpu, vector, managed);
	apicd->vector = 0;

	vector = apicd->prev_vector;
	if (!vector)
		return;
	per_cpu(vector_irq, apicd->prev_cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(vector_matrix, apicd->prev_cpu, vector, managed);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
	hlist_del_init(&apicd->clist);
}

static void x86_vector_deactivate(struct irq_domain *dom, struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	if (!apicd->is_managed && !apicd->can_reserve)
		return;
	if (apicd->has_reserved)
		return;
	raw_spin_irqsave_guard g(&vector_lock);
	clear_irq_vector(irqd);
	if (apicd->can_reserve)
		reserve_irq_vector_locked(irqd);
	else
		vector_assign_managed_shutdown(irqd);
}

/* The affinity's online CPUs first, then any online CPU: there is one memory node. */
static int assign_irq_vector_any_locked(struct irq_data *irqd) __requires(vector_lock)
{
	cpumask_and(&vector_searchmask, irq_data_get_affinity_mask(irqd), cpu_online_mask);
	if (!assign_vector_locked(irqd, &vector_searchmask))
		return 0;
	cpumask_copy(&vector_searchmask, cpu_online_mask);
	return assign_vector_locked(irqd, &vector_searchmask);
}

static int activate_reserved(struct irq_data *irqd) __requires(vector_lock)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret;

	ret = assign_irq_vector_any_locked(irqd);
	if (!ret) {
		apicd->has_reserved = false;
		/* The core may have switched reservation off for it meanwhile. */
		if (!irqd_test(irqd, IRQD_CAN_RESERVE))
			apicd->can_reserve = false;
	}
	if (!cpumask_subset(irq_data_get_effective_affinity_mask(irqd), irq_data_get_affinity_mask(irqd)))
		pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", irqd->irq);
	return ret;
}

static int activate_managed(struct irq_data *irqd) __requires(vector_lock)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	int ret;

	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	if (WARN_ON_ONCE(cpumask_empty(&vector_searchmask))) {
		pr_err("Managed startup for irq %u, but no CPU\n", irqd->irq);
		return -EINVAL;
	}
	ret = assign_managed_vector(irqd, &vector_searchmask);
	if (WARN_ON_ONCE(ret < 0))
		pr_err("Managed startup irq %u, no vector available\n", irqd->irq);
	return ret;
}

static int x86_vector_activate(struct irq_domain *dom, struct irq_data *irqd, bool reserve)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret = 0;

	if (!apicd->can_reserve && !apicd->is_managed)
		return 0;
	raw_spin_irqsave_guard g(&vector_lock);
	if (reserve || irqd_test(irqd, IRQD_MANAGED_SHUTDOWN))
		vector_assign_managed_shutdown(irqd);
	else if (apicd->is_managed)
		ret = activate_managed(irqd);
	else if (apicd->has_reserved)
		ret = activate_reserved(irqd);
	return ret;
}

static void vector_free_reserved_and_managed(struct irq_data *irqd) __requires(vector_lock)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	if (apicd->has_reserved)
		irq_matrix_remove_reserved(vector_matrix);
	if (apicd->is_managed)
		irq_matrix_remove_managed(vector_matrix, dest);
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(x86_vector_domain, virq + i);

		if (irqd && irqd->chip_data) {
			struct apic_chip_data *apicd = (struct apic_chip_data *)irqd->chip_data;
			{
				raw_spin_irqsave_guard g(&vector_lock);
				clear_irq_vector(irqd);
				vector_free_reserved_and_managed(irqd);
				irq_domain_reset_irq_data(irqd);
			}
			kfree(apicd);
		}
	}
}

static bool vector_configure_legacy(unsigned int virq, struct irq_data *irqd, struct apic_chip_data *apicd)
{
	bool realloc = false;

	apicd->vector = ISA_IRQ_VECTOR(virq);
	apicd->cpu = 0;

	raw_spin_irqsave_guard g(&vector_lock);
	/* Already running (normally the timer): only publish where it is. */
	if (irqd_is_activated(irqd)) {
		apic_update_irq_cfg(irqd, apicd->vector, apicd->cpu);
	} else {
		apicd->can_reserve = true;
		irqd_set(irqd, IRQD_CAN_RESERVE);
		clear_irq_vector(irqd);
		realloc = true;
	}
	return realloc;
}

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	unsigned int i;
	int err = 0;

	if (disable_apic)
		return -ENXIO;
	if ((info->flags & X86_IRQ_ALLOC_CONTIGUOUS_VECTORS) && nr_irqs > 1)
		return -ENOSYS;

	for (i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(domain, virq + i);
		struct apic_chip_data *apicd = (struct apic_chip_data *)kzalloc(sizeof(*apicd), GFP_KERNEL);

		BUG_ON(!irqd);
		if (!apicd) {
			err = -ENOMEM;
			goto error;
		}
		INIT_HLIST_NODE(&apicd->clist);
		apicd->irq = virq + i;
		irqd->chip = &lapic_controller;
		irqd->chip_data = apicd;
		irqd->hwirq = virq + i;
		irqd_set(irqd, IRQD_SINGLE_TARGET);

		if ((info->flags & X86_IRQ_ALLOC_LEGACY) && !vector_configure_legacy(virq + i, irqd, apicd))
			continue;

		if (irqd_affinity_is_managed(irqd))
			err = reserve_managed_vector(irqd);
		else if (info->mask)
			err = assign_irq_vector(irqd, info->mask);
		else
			err = reserve_irq_vector(irqd);
		if (err) {
			irqd->chip_data = nullptr;
			kfree(apicd);
			goto error;
		}
	}
	return 0;
error:
	x86_vector_free_irqs(domain, virq, i);
	return err;
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
	.activate = x86_vector_activate,
	.deactivate = x86_vector_deactivate,
};

static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force)
{
	int err;

	/* Activation honours the mask. */
	if (!irqd_is_activated(irqd) && (irqd_affinity_is_managed(irqd) || irqd_test(irqd, IRQD_CAN_RESERVE)))
		return 0;
	raw_spin_irqsave_guard g(&vector_lock);
	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	if (irqd_affinity_is_managed(irqd))
		err = assign_managed_vector(irqd, &vector_searchmask);
	else
		err = assign_vector_locked(irqd, &vector_searchmask);
	return err ? err : IRQ_SET_MASK_OK;
}

static int apic_retrigger_irq(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	raw_spin_irqsave_guard g(&vector_lock);

	apic->send_IPI((int)apicd->cpu, (int)apicd->vector);
	return 1;
}

static void __send_cleanup_vector(struct apic_chip_data *apicd)
{
	raw_spin_guard g(&vector_lock);

	apicd->move_in_progress = 0;
	if (cpu_online((int)apicd->prev_cpu)) {
		hlist_add_head(&apicd->clist, &per_cpu(cleanup_list, apicd->prev_cpu));
		apic->send_IPI((int)apicd->prev_cpu, IRQ_MOVE_CLEANUP_VECTOR);
	} else {
		apicd->prev_vector = 0;
	}
}

void send_cleanup_vector(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (apicd->move_in_progress)
		__send_cleanup_vector(apicd);
}

static void __irq_complete_move(struct irq_cfg *cfg, unsigned int vector)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (likely(!apicd->move_in_progress))
		return;
	if (vector == apicd->vector && apicd->cpu == (unsigned int)smp_processor_id())
		__send_cleanup_vector(apicd);
}

void irq_complete_move(struct irq_cfg *cfg)
{
	struct pt_regs *regs = get_irq_regs();

	/* Only an interrupt's own entry says which vector was raised. */
	if (cfg && regs)
		__irq_complete_move(cfg, (unsigned int)~regs->orig_ax);
}

void apic_ack_irq(struct irq_data *irqd)
{
	if (unlikely(irqd_is_setaffinity_pending(irqd)))
		__irq_move_irq(irqd);
	apic_eoi();
}

void apic_ack_edge(struct irq_data *irqd)
{
	irq_complete_move(irqd_cfg(irqd));
	apic_ack_irq(irqd);
}

struct irq_chip lapic_controller = {
	.name = "APIC",
	.irq_ack = apic_ack_edge,
	.irq_set_affinity = apic_set_affinity,
	.irq_retrigger = apic_retrigger_irq,
};

static void free_moved_vector(struct apic_chip_data *apicd) __requires(vector_lock)
{
	unsigned int vector = apicd->prev_vector;
	unsigned int cpu = apicd->prev_cpu;
	bool managed = apicd->is_managed;

	/* Managed interrupts are never moved this way. */
	WARN_ON_ONCE(managed);
	irq_matrix_free(vector_matrix, cpu, vector, managed);
	per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->clist);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
}

__visible void smp_irq_move_cleanup_interrupt(struct pt_regs *regs)
{
	struct hlist_head *clhead = &this_cpu_var(cleanup_list);
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;

	irq_enter();
	apic_eoi();
	{
		raw_spin_guard g(&vector_lock);
		hlist_for_each_entry_safe (apicd, tmp, clhead, clist) {
			unsigned int irr, vector = apicd->prev_vector;

			/* Still pending on the old vector: serve the device first, then come back. */
			irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
			if (irr & (1U << (vector % 32))) {
				apic->send_IPI_self(IRQ_MOVE_CLEANUP_VECTOR);
				continue;
			}
			free_moved_vector(apicd);
		}
	}
	irq_exit();
}

/* A CPU going offline with every other CPU stopped: its old vectors are freed now. */
void irq_force_complete_move(struct irq_desc *desc)
{
	struct irq_data *irqd = irq_domain_get_irq_data(x86_vector_domain, irq_desc_get_irq(desc));
	struct apic_chip_data *apicd;

	if (!irqd)
		return;
	raw_spin_guard g(&vector_lock);
	apicd = (struct apic_chip_data *)irqd->chip_data;
	if (!apicd || !apicd->prev_vector)
		return;
	if (apicd->move_in_progress)
		pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", irqd->irq, apicd->prev_vector);
	free_moved_vector(apicd);
}

void lapic_online(void)
{
	unsigned int vector;

	lockdep_assert_held(&vector_lock);
	irq_matrix_online(vector_matrix);
	for (vector = 0; vector < NR_VECTORS; vector++)
		this_cpu_var(vector_irq)[vector] = VECTOR_UNUSED;
	/* Legacy interrupts still served by the 8259 may arrive on any CPU. */
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++)
		if (!(io_apic_irqs & (1UL << i)))
			this_cpu_var(vector_irq)[ISA_IRQ_VECTOR(i)] = irq_to_desc(i);
}

void lapic_offline(void)
{
	raw_spin_guard g(&vector_lock);
	irq_matrix_offline(vector_matrix);
}

int lapic_can_unplug_cpu(void)
{
	unsigned int rsvd, avl, tomove, cpu = smp_processor_id();
	int ret = 0;

	raw_spin_guard g(&vector_lock);
	tomove = irq_matrix_allocated(vector_matrix);
	avl = irq_matrix_available(vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		ret = -ENOSPC;
	} else {
		rsvd = irq_matrix_reserved(vector_matrix);
		if (avl < rsvd)
			pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	}
	return ret;
}

int __init arch_early_irq_init(void)
{
	struct fwnode_handle *fn;

	/* The domain keeps the handle for as long as it exists. */
	fn = irq_domain_alloc_named_fwnode("VECTOR");
	BUG_ON(!fn);
	x86_vector_domain = irq_domain_create_tree(fn, &x86_vector_domain_ops, nullptr);
	BUG_ON(!x86_vector_domain);
	irq_set_default_host(x86_vector_domain);
	arch_init_msi_domain(x86_vector_domain);

	{
		raw_spin_guard g(&vector_lock);
		vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
		BUG_ON(!vector_matrix);
	}
	return arch_early_ioapic_init();
}

/* No PCI yet: no MSI domain to stack on the vector domain. */
void __init arch_init_msi_domain(struct irq_domain *parent)
{
}
