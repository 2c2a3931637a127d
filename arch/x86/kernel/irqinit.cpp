/*
 * The boot CPU's interrupt set-up: legacy interrupts bound to their
 * vectors, the interrupt stack, the gates, the system vectors handed to
 * the vector allocator, and the 8259 cascade.
 */
#include <vemro/irqdesc.h>
#include <vemro/interrupt.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/panic.h>
#include <vemro/smp.h>
#include <asm/irq.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/x86_init.h>


extern int acpi_ioapic;

static struct irqaction irq2 = {
	.handler = no_action,
	.flags = IRQR_NO_THREAD,
	.name = "cascade",
};

void __init init_ISA_irqs(void)
{
	struct irq_chip *chip = legacy_pic->chip;

	init_bsp_APIC();
	legacy_pic->init(0);
	for (int i = 0; i < nr_legacy_irqs(); i++)
		irq_set_chip_and_handler(i, chip, handle_level_irq);
}

void __init native_init_IRQ(void)
{
	x86_init.irqs.pre_vector_init();
	idt_setup_apic_and_irq_gates();
	lapic_assign_system_vectors();
	if (!acpi_ioapic && nr_legacy_irqs())
		setup_irq(2, &irq2);
}

void __init init_IRQ(void)
{
	for (int i = 0; i < nr_legacy_irqs(); i++)
		per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] = irq_to_desc(i);
	if (irq_init_percpu_irqstack(smp_processor_id()))
		panic("Failed to allocate irq stack");
	x86_init.irqs.intr_init();
}
