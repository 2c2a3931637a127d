/*
 * Local APIC and I/O APIC set-up, until it is built: no code maps the
 * APIC's registers yet, so the machine runs as with "nolapic", through
 * the 8259 alone, and inter-processor interrupts go nowhere.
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

int disable_apic;
int acpi_ioapic;
unsigned long io_apic_irqs;
u32 gsi_top;

__stub void init_apic_mappings(void)
{
	disable_apic = 1;
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
	apic = &apic_noop;
}

__stub void init_bsp_APIC(void)
{
}

__stub void enable_IR_x2apic(void)
{
}

__stub bool acpi_fadt_apic_physical(void)
{
	return false;
}

__stub unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

__stub __visible void smp_spurious_interrupt(struct pt_regs *regs)
{
	irq_enter();
	inc_irq_stat(irq_spurious_count);
	irq_exit();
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
