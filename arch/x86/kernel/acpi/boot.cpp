/*
 * The ACPI boot tables: the local APIC address and the processors, the
 * I/O APICs with their interrupt ranges, the overrides of the legacy ISA
 * interrupts, the SCI, the PM timer port and the HPET.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/acpi.h>
#include <asm/cpufeature.h>
#include <asm/mpspec.h>
#include <asm/smp.h>
#include <asm/apic.h>

int acpi_lapic, acpi_ioapic;
u64 acpi_lapic_addr = 0xfee00000;
int acpi_irq_model;
int acpi_sci_override_gsi = -1;
static u8 acpi_sci_flags __initdata;
static int acpi_skip_timer_override __initdata;
int acpi_use_timer_override;
int acpi_fix_pin2_polarity;
int smp_found_config;
u32 pmtmr_ioport;
u64 hpet_address;
u8 hpet_blockid;
static int acpi_sci_irq = -1;

/* The GSI of each legacy ISA interrupt; -1 once it maps nothing. */
int isa_irq_to_gsi[NR_IRQS_LEGACY] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};


static int __init acpi_parse_madt(struct acpi_table_header *table)
{
	struct acpi_table_madt *madt = (struct acpi_table_madt *)table;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -EINVAL;
	if (table->length < sizeof(*madt)) {
		pr_warn("ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	if (madt->address) {
		acpi_lapic_addr = madt->address;
		pr_debug("ACPI: Local APIC address 0x%08x\n", madt->address);
	}
	return 0;
}

/* ---- processors ---- */

static void __init acpi_register_lapic(int id, u32 acpiid, u8 enabled)
{
	if (id >= MAX_LOCAL_APIC) {
		pr_info("ACPI: skipped apicid that is too big\n");
		return;
	}
	if (!enabled) {
		disabled_cpus++;
		return;
	}
	/* Until the local APIC is mapped its version is unknown. */
	generic_processor_info(id, boot_cpu_physical_apicid != 0xFFFFFFFFu ? boot_cpu_apic_version : 0);
}

static int __init acpi_parse_lapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_apic *p = (struct acpi_madt_local_apic *)header;

	/* Id 0xff marks an entry the firmware left unused. */
	if (p->id == 0xff)
		return 0;
	acpi_register_lapic(p->id, p->processor_id, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_x2apic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_x2apic *p = (struct acpi_madt_local_x2apic *)header;

	if (p->local_apic_id == 0xffffffffU)
		return 0;
	/* Without x2APIC mode an id above 0xfe cannot be addressed. */
	if (p->local_apic_id > 0xfe) {
		if (p->lapic_flags & ACPI_MADT_ENABLED)
			pr_warn("ACPI: x2apic entry ignored\n");
		return 0;
	}
	acpi_register_lapic((int)p->local_apic_id, p->uid, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_sapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_sapic *p = (struct acpi_madt_local_sapic *)header;

	acpi_register_lapic((p->id << 8) | p->eid, p->processor_id, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_lapic_addr_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	acpi_lapic_addr = ((struct acpi_madt_local_apic_override *)header)->address;
	return 0;
}

static int __init acpi_parse_lapic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	if (((struct acpi_madt_local_apic_nmi *)header)->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int __init acpi_parse_x2apic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	if (((struct acpi_madt_local_x2apic_nmi *)header)->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int __init acpi_parse_madt_lapic_entries(void)
{
	struct acpi_subtable_proc madt_proc[2];
	int count, x2count = 0, ret;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic, MAX_LOCAL_APIC);
	if (!count) {
		memset(madt_proc, 0, sizeof(madt_proc));
		madt_proc[0].id = ACPI_MADT_TYPE_LOCAL_APIC;
		madt_proc[0].handler = acpi_parse_lapic;
		madt_proc[1].id = ACPI_MADT_TYPE_LOCAL_X2APIC;
		madt_proc[1].handler = acpi_parse_x2apic;
		ret = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), madt_proc,
						     2, MAX_LOCAL_APIC);
		if (ret < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		count = madt_proc[0].count;
		x2count = madt_proc[1].count;
	}
	if (!count && !x2count) {
		pr_err("ACPI: No LAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC entry\n");
		return count < 0 ? count : x2count;
	}
	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC NMI entry\n");
		return count < 0 ? count : x2count;
	}
	return 0;
}

/* ---- I/O APICs and the legacy interrupts ---- */

static int __init acpi_parse_ioapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_io_apic *p = (struct acpi_madt_io_apic *)header;

	mp_register_ioapic(p->id, p->address, p->global_irq_base);
	return 0;
}

static int __init mp_register_ioapic_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	struct mpc_intsrc mp_irq;
	int ioapic = mp_find_ioapic(gsi), pin;

	if (ioapic < 0) {
		pr_warn("Failed to find ioapic for gsi : %u\n", gsi);
		return ioapic;
	}
	pin = mp_find_ioapic_pin(ioapic, gsi);
	mp_irq.type = MP_INTSRC;
	mp_irq.irqtype = mp_INT;
	mp_irq.irqflag = (u16)((trigger << 2) | polarity);
	mp_irq.srcbus = MP_ISA_BUS;
	mp_irq.srcbusirq = bus_irq;
	mp_irq.dstapic = (u8)mpc_ioapic_id(ioapic);
	mp_irq.dstirq = (u8)pin;
	mp_save_irq(&mp_irq);
	return 0;
}

static void __init mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	if (bus_irq >= NR_IRQS_LEGACY) {
		pr_warn("Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	/* A timer override that claims level triggering is wrong. */
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	if (mp_register_ioapic_irq(bus_irq, polarity, trigger, gsi) < 0)
		return;
	/* Two ISA interrupts never share one GSI. */
	if (gsi < NR_IRQS_LEGACY && isa_irq_to_gsi[gsi] == (int)gsi)
		isa_irq_to_gsi[gsi] = -1;
	isa_irq_to_gsi[bus_irq] = (int)gsi;
}

static void __init acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	/* The SCI is level-triggered and active low unless the firmware says otherwise. */
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;
	if (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_MADT_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_MADT_POLARITY_MASK;
	if (bus_irq < NR_IRQS_LEGACY)
		mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	else
		mp_register_ioapic_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	acpi_sci_override_gsi = (int)gsi;
}

static int __init acpi_parse_int_src_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_interrupt_override *p = (struct acpi_madt_interrupt_override *)header;
	u16 flags = p->inti_flags;

	if (acpi_sci_irq >= 0 && p->source_irq == acpi_sci_irq) {
		acpi_sci_ioapic_setup(p->source_irq, flags & ACPI_MADT_POLARITY_MASK,
				      (flags & ACPI_MADT_TRIGGER_MASK) >> 2, p->global_irq);
		return 0;
	}
	if (p->source_irq == 0) {
		if (acpi_skip_timer_override) {
			pr_warn("ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (p->global_irq == 2 && acpi_fix_pin2_polarity && (flags & ACPI_MADT_POLARITY_MASK)) {
			flags &= ~ACPI_MADT_POLARITY_MASK;
			pr_warn("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	mp_override_legacy_irq(p->source_irq, flags & ACPI_MADT_POLARITY_MASK, (flags & ACPI_MADT_TRIGGER_MASK) >> 2,
			       p->global_irq);
	return 0;
}

static int __init acpi_parse_nmi_src(union acpi_subtable_headers *header, const unsigned long end)
{
	return 0;
}

/* The identity records of the ISA interrupts no override moved. */
static void __init mp_config_acpi_legacy_irqs(void)
{
	pr_debug("Bus #%d is ISA (nIRQs: %d)\n", MP_ISA_BUS, NR_IRQS_LEGACY);
	mp_bus_set_not_pci(MP_ISA_BUS);
	for (int i = 0; i < NR_IRQS_LEGACY; i++) {
		int gsi = isa_irq_to_gsi[i], ioapic, pin;

		if (gsi < 0)
			continue;
		ioapic = mp_find_ioapic((u32)gsi);
		if (ioapic < 0)
			continue;
		pin = mp_find_ioapic_pin(ioapic, (u32)gsi);
		if (mp_irq_used(i, mpc_ioapic_id(ioapic), pin)) {
			pr_debug("ACPI: IRQ%d used by override.\n", i);
			continue;
		}
		struct mpc_intsrc mp_irq = {MP_INTSRC, mp_INT, 0, MP_ISA_BUS, (u8)i, (u8)mpc_ioapic_id(ioapic),
					    (u8)pin};
		mp_save_irq(&mp_irq);
	}
}

static int __init acpi_parse_madt_ioapic_entries(void)
{
	int count;

	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (skip_ioapic_setup) {
		pr_info("ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic, MAX_IO_APICS);
	if (!count) {
		pr_err("ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0) {
		pr_err("ACPI: Error parsing IOAPIC entry\n");
		return count;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr, NR_IRQS_LEGACY * 16);
	if (count < 0) {
		pr_err("ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}
	if (acpi_sci_override_gsi < 0 && acpi_sci_irq >= 0)
		acpi_sci_ioapic_setup((u8)acpi_sci_irq, 0, 0, (u32)acpi_sci_irq);
	mp_config_acpi_legacy_irqs();
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src, NR_IRQS_LEGACY * 16);
	if (count < 0) {
		pr_err("ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

static void __init acpi_process_madt(void)
{
	int error;

	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt))
		return;
	error = acpi_parse_madt_lapic_entries();
	if (!error) {
		acpi_lapic = 1;
		error = acpi_parse_madt_ioapic_entries();
		if (!error) {
			acpi_irq_model = ACPI_IRQ_MODEL_IOAPIC;
			acpi_ioapic = 1;
			smp_found_config = 1;
		}
	}
	if (error == -EINVAL) {
		pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
		disable_acpi();
	}
	if (acpi_lapic && acpi_ioapic)
		pr_info("Using ACPI (MADT) for SMP configuration information\n");
	else if (acpi_lapic)
		pr_info("Using ACPI for processor (LAPIC) configuration information\n");
}

/* ---- FADT and HPET ---- */

static int __init acpi_parse_fadt(struct acpi_table_header *table)
{
	const u8 *fadt = (const u8 *)table;
	u32 port = 0;

	if (table->length >= ACPI_FADT_SCI_INT_OFFSET + 2)
		acpi_sci_irq = *(const u16 *)(fadt + ACPI_FADT_SCI_INT_OFFSET);
	if (table->revision >= 3 && table->length >= ACPI_FADT_X_PM_TMR_BLK_OFFSET + 12) {
		struct acpi_generic_address x;

		memcpy(&x, fadt + ACPI_FADT_X_PM_TMR_BLK_OFFSET, sizeof(x));
		if (x.space_id != ACPI_ADR_SPACE_SYSTEM_IO)
			return 0;
		port = (u32)x.address;
	}
	if (!port && table->length >= ACPI_FADT_PM_TMR_BLK_OFFSET + 4)
		port = *(const u32 *)(fadt + ACPI_FADT_PM_TMR_BLK_OFFSET);
	if (port) {
		pmtmr_ioport = port;
		pr_info("ACPI: PM-Timer IO Port: %#x\n", port);
	}
	return 0;
}

static int __init acpi_parse_hpet(struct acpi_table_header *table)
{
	struct acpi_table_hpet *hpet_tbl = (struct acpi_table_hpet *)table;

	if (table->length < sizeof(*hpet_tbl))
		return -1;
	if (hpet_tbl->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		pr_warn("ACPI: HPET timers must be located in memory.\n");
		return -1;
	}
	hpet_address = hpet_tbl->address.address;
	hpet_blockid = hpet_tbl->sequence;
	if (!hpet_address) {
		pr_warn("ACPI: HPET id: %#x base: %#lx is invalid\n", hpet_tbl->id, (unsigned long)hpet_address);
		return 0;
	}
	if (hpet_address == 0xfed0000000000000ULL) {
		pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 is bogus\n try hpet=force on the kernel command line to fix it up to 0xfed00000.\n",
			hpet_tbl->id);
		hpet_address = 0;
		return 0;
	}
	pr_info("ACPI: HPET id: %#x base: %#lx\n", hpet_tbl->id, (unsigned long)hpet_address);
	return 0;
}

/* ---- the three start-up steps ---- */

void __init acpi_boot_table_init(void)
{
	if (acpi_disabled)
		return;
	if (acpi_table_init()) {
		disable_acpi();
		return;
	}
}

int __init early_acpi_boot_init(void)
{
	int count;

	if (acpi_disabled)
		return 1;
	if (acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt))
		return 0;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return 0;
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, acpi_parse_lapic_addr_ovr, 0);
	if (count < 0) {
		pr_err("ACPI: Error parsing LAPIC address override entry\n");
		if (count == -EINVAL) {
			pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
			disable_acpi();
		}
		return 0;
	}
	register_lapic_address(acpi_lapic_addr);
	return 0;
}

int __init acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;
	acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet);
	return 0;
}

static int __init setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

static int __init parse_acpi_skip_timer_override(char *arg)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

static int __init parse_acpi_use_timer_override(char *arg)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);
