/*
 * The x86 glue between vectors and interrupt descriptors: the per-CPU
 * vector table, its markers, the entry stubs and the handlers of the
 * system vectors.
 */
#pragma once

#include <asm/irq_vectors.h>

#ifndef __ASSEMBLER__
#include <vemro/types.h>
#include <vemro/percpu-defs.h>
#include <vemro/err.h>

struct irq_desc;
struct pt_regs;

/* A vector torn down while an interrupt may be in flight, and one re-sent by fixup_irqs. */
#define VECTOR_UNUSED nullptr
#define VECTOR_SHUTDOWN ((struct irq_desc *)-1L)
#define VECTOR_RETRIGGERED ((struct irq_desc *)-2L)

typedef struct irq_desc *vector_irq_t[NR_VECTORS];

__BEGIN_DECLS
DECLARE_PER_CPU(vector_irq_t, vector_irq);
DECLARE_PER_CPU(unsigned long, hardirq_stack_ptr);
DECLARE_PER_CPU(int, irq_count);
DECLARE_PER_CPU(struct pt_regs *, irq_regs);

extern const char irq_entries_start[];
extern const char spurious_entries_start[];

/* Every device vector stub reaches this, on the interrupt stack; always 1. */
unsigned int do_IRQ(struct pt_regs *regs);
void smp_x86_platform_ipi(struct pt_regs *regs);
void smp_irq_work_interrupt(struct pt_regs *regs);
void smp_zyn_posted_intr_ipi(struct pt_regs *regs);
void smp_zyn_posted_intr_wakeup_ipi(struct pt_regs *regs);
void smp_zyn_posted_intr_nested_ipi(struct pt_regs *regs);
void smp_irq_move_cleanup_interrupt(struct pt_regs *regs);
void smp_spurious_interrupt(struct pt_regs *regs);
void zyn_set_posted_intr_wakeup_handler(void (*handler)(void));
extern void (*x86_platform_ipi_callback)(void);

int irq_init_percpu_irqstack(unsigned int cpu);
void fixup_irqs(void);
void native_init_IRQ(void);
void init_ISA_irqs(void);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);
void arch_irq_work_raise(void);

/* Vector bookkeeping of the vector allocator. */
void lapic_assign_system_vectors(void);
void lapic_assign_legacy_vector(unsigned int isairq, bool replace);
void lock_vector_lock(void);
void unlock_vector_lock(void);
__END_DECLS

static inline bool vector_slot_is_marker(struct irq_desc *desc)
{
	return IS_ERR(desc);
}

static inline struct pt_regs *get_irq_regs(void) { return this_cpu_var(irq_regs); }
static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = this_cpu_var(irq_regs);
	this_cpu_var(irq_regs) = new_regs;
	return old;
}

/* Where an interrupt is delivered, as the domains above the vector domain read it. */
struct irq_cfg {
	unsigned int dest_apicid;
	unsigned int vector;
};

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_MSI,
	X86_IRQ_ALLOC_TYPE_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_UV,
};

#define X86_IRQ_ALLOC_CONTIGUOUS_VECTORS 0x1
#define X86_IRQ_ALLOC_LEGACY 0x2

struct msi_desc;
struct pci_dev;

/* An allocation request handed down the domain stack. */
struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	const struct cpumask *mask;
	union {
		struct {
			int hpet_id;
			int hpet_index;
			void *hpet_data;
		};
		struct {
			struct pci_dev *msi_dev;
			unsigned long msi_hwirq;
		};
		struct {
			int ioapic_id;
			int ioapic_pin;
			int ioapic_node;
			u32 ioapic_trigger : 1;
			u32 ioapic_polarity : 1;
			u32 ioapic_valid : 1;
			void *ioapic_entry;
		};
		struct {
			int dmar_id;
			void *dmar_data;
		};
		struct {
			struct msi_desc *desc;
		};
	};
};

struct irq_data;
struct irq_domain;

__BEGIN_DECLS
extern struct irq_domain *x86_vector_domain;
void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);
struct irq_cfg *irq_cfg(unsigned int irq);
struct irq_cfg *irqd_cfg(struct irq_data *irq_data);
/* CPU start and stop, under the vector lock. */
void lapic_online(void);
void lapic_offline(void);
int lapic_can_unplug_cpu(void);
void send_cleanup_vector(struct irq_cfg *cfg);
void irq_complete_move(struct irq_cfg *cfg);
struct irq_desc;
void irq_force_complete_move(struct irq_desc *desc);
void apic_ack_irq(struct irq_data *data);
void apic_ack_edge(struct irq_data *data);
/* The default PCI MSI domain above the vector domain; absent until PCI exists. */
void arch_init_msi_domain(struct irq_domain *parent);
__END_DECLS
#endif
