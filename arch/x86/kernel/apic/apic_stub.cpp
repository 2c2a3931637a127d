/*
 * Inter-processor interrupts through the driver's command register, and
 * the lower bound of dynamic interrupt numbers.
 */
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/hw_irq.h>
#include <asm/hardirq.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vemro/hardirq.h>
#include <vemro/irq.h>
#include <vemro/compiler.h>

unsigned long io_apic_irqs;
u32 gsi_top;

__stub bool acpi_fadt_apic_physical(void)
{
	return false;
}

__stub unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

__stub void apic_send_IPI(int cpu, int vector)
{
	apic->icr_write(APIC_DM_FIXED | apic->dest_logical | (u32)vector, apic->calc_dest_apicid(cpu));
}

__stub void apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	int cpu;

	for_each_cpu(cpu, mask)
		apic_send_IPI(cpu, vector);
}

__stub void apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	int cpu;

	for_each_cpu(cpu, mask)
		if (cpu != (int)smp_processor_id())
			apic_send_IPI(cpu, vector);
}

__stub void apic_send_IPI_allbutself(int vector)
{
	apic_send_IPI_mask_allbutself(cpu_online_mask, vector);
}

__stub void apic_send_IPI_all(int vector)
{
	apic_send_IPI_mask(cpu_online_mask, vector);
}

__stub void apic_send_IPI_self(int vector)
{
	apic->icr_write(APIC_DEST_SELF | APIC_DM_FIXED | (u32)vector, 0);
}
