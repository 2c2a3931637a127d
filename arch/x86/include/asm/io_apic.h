/* The I/O APIC interface the rest of the interrupt code sees. */
#pragma once

#include <vemro/types.h>


#define IO_APIC_SLOT_SIZE 1024

/* A redirection-table entry, as the I/O APIC holds it. */
struct IO_APIC_route_entry {
	u32 vector : 8, delivery_mode : 3, dest_mode : 1, delivery_status : 1, polarity : 1, irr : 1, trigger : 1,
		mask : 1, __reserved_2 : 15;
	u32 __reserved_3 : 24, dest : 8;
} __packed;
static_assert(sizeof(struct IO_APIC_route_entry) == 8, "redirection entry");

/* The same 64 bits in the remappable format. */
struct IR_IO_APIC_route_entry {
	u64 vector : 8, zero : 3, index2 : 1, delivery_status : 1, polarity : 1, irr : 1, trigger : 1, mask : 1,
		reserved : 31, format : 1, index : 15;
} __packed;
static_assert(sizeof(struct IR_IO_APIC_route_entry) == 8, "remappable redirection entry");

enum { dest_Fixed = 0, dest_LowestPrio = 1, dest_SMI = 2, dest_NMI = 4, dest_INIT = 5, dest_ExtINT = 7 };
#define IOAPIC_MASKED 1
#define IOAPIC_UNMASKED 0
#define IOAPIC_EDGE 0
#define IOAPIC_LEVEL 1
#define IOAPIC_POL_HIGH 0
#define IOAPIC_POL_LOW 1
#define IOAPIC_DEST_MODE_PHYSICAL 0
#define IOAPIC_DEST_MODE_LOGICAL 1

union IO_APIC_reg_00 {
	u32 raw;
	struct {
		u32 __reserved_2 : 14, LTS : 1, delivery_type : 1, __reserved_1 : 8, ID : 8;
	} __packed bits;
};
union IO_APIC_reg_01 {
	u32 raw;
	struct {
		u32 version : 8, __reserved_2 : 7, PRQ : 1, entries : 8, __reserved_1 : 8;
	} __packed bits;
};
union IO_APIC_reg_02 {
	u32 raw;
	struct {
		u32 __reserved_2 : 24, arbitration : 4, __reserved_1 : 4;
	} __packed bits;
};
union IO_APIC_reg_03 {
	u32 raw;
	struct {
		u32 boot_DT : 1, __reserved_1 : 31;
	} __packed bits;
};

__BEGIN_DECLS
/* Legacy interrupts routed through an I/O APIC rather than the 8259, one bit each. */
extern unsigned long io_apic_irqs;
/* The first number after the I/O APICs' inputs. */
extern u32 gsi_top;
void disable_ioapic_support(void);
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
void clear_IO_APIC(void);
void io_apic_init_mappings(void);
int arch_early_ioapic_init(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
void print_IO_APICs(void);
__END_DECLS
