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
#endif
