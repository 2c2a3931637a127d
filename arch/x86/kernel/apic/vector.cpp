/*
 * Vector allocation: every CPU's 256 vectors, kept in the vector matrix,
 * with the system vectors taken out and the legacy interrupts on their
 * fixed vectors; and the sizing of the interrupt number space.
 */
#include <vemro/irqdesc.h>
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

int __init arch_early_irq_init(void)
{
	raw_spin_guard g(&vector_lock);

	vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	BUG_ON(!vector_matrix);
	return arch_early_ioapic_init();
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

/* Nothing moves between CPUs on one CPU: the clean-up list stays empty. */
__visible void smp_irq_move_cleanup_interrupt(struct pt_regs *regs)
{
	irq_enter();
	apic_eoi();
	irq_exit();
}
