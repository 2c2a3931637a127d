/*
 * The platform's interrupt wiring as the firmware tables describe it: the
 * I/O APICs with their GSI ranges and the legacy interrupt-source records.
 */
#pragma once

#include <vemro/types.h>

#define MAX_IO_APICS 128
#define MAX_IRQ_SOURCES 1024
#define NR_IRQS_LEGACY 16
#define MP_ISA_BUS 0

/* An MP-table interrupt-source entry. */
struct mpc_intsrc {
	u8 type;
	u8 irqtype;
	u16 irqflag;	/* trigger << 2 | polarity */
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic;
	u8 dstirq;
};
static_assert(sizeof(struct mpc_intsrc) == 8, "MP interrupt-source entry");

#define MP_INTSRC 3
enum mp_irq_source_types { mp_INT = 0, mp_NMI = 1, mp_SMI = 2, mp_ExtINT = 3 };

enum acpi_irq_model_id { ACPI_IRQ_MODEL_PIC = 0, ACPI_IRQ_MODEL_IOAPIC };

__BEGIN_DECLS
extern int nr_ioapics;
extern int skip_ioapic_setup;
extern int mp_irq_entries;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int smp_found_config;
extern int acpi_lapic, acpi_ioapic, acpi_irq_model;
extern u64 acpi_lapic_addr;
extern int isa_irq_to_gsi[NR_IRQS_LEGACY];
extern u32 pmtmr_ioport;
extern u64 hpet_address;
extern unsigned long mp_lapic_addr;

/* Records an I/O APIC: 0, or -EINVAL, -EEXIST, -ENOSPC, -ENODEV with the reason printed. */
int mp_register_ioapic(int id, u32 address, u32 gsi_base);
/* The I/O APIC whose range holds @gsi, or -1. */
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic);
u32 mpc_ioapic_addr(int ioapic);
/* The number of pins of an I/O APIC. */
int mp_ioapic_pin_count(int ioapic);
void mp_save_irq(const struct mpc_intsrc *m);
/* Whether a record already has ISA IRQ @irq or (I/O APIC id, pin). */
bool mp_irq_used(int irq, int apic_id, int pin);
void mp_bus_set_not_pci(int bus);
void register_lapic_address(unsigned long address);

void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
__END_DECLS
