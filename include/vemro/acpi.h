/*
 * The firmware's ACPI tables as the kernel reads them: the root pointer,
 * the root tables, and the MADT, FADT and HPET records, with the table
 * layer that finds and checks them.
 */
#pragma once

#include <vemro/types.h>

#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_BOOT "BOOT"

struct acpi_table_rsdp {
	char signature[8];	/* "RSD PTR " */
	u8 checksum;		/* of the first 20 bytes */
	char oem_id[6];
	u8 revision;		/* 0: ACPI 1.0, RSDT only */
	u32 rsdt_physical_address;
	u32 length;		/* revision 2 and later */
	u64 xsdt_physical_address;
	u8 extended_checksum;	/* of the whole structure */
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_rsdp) == 36, "RSDP layout");

struct acpi_table_header {
	char signature[4];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[6];
	char oem_table_id[8];
	u32 oem_revision;
	char asl_compiler_id[4];
	u32 asl_compiler_revision;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_header) == 36, "ACPI table header layout");

struct acpi_table_madt {
	struct acpi_table_header header;
	u32 address;	/* local APIC */
	u32 flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_madt) == 44, "MADT header layout");

struct acpi_subtable_header {
	u8 type;
	u8 length;
} __attribute__((packed));

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
};

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic) == 8, "MADT local APIC entry");

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_io_apic) == 12, "MADT I/O APIC entry");

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10, "MADT override entry");

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_nmi_source) == 8, "MADT NMI source entry");

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6, "MADT local APIC NMI entry");

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12, "MADT address override entry");

struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[1];
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_sapic) == 17, "MADT local SAPIC entry");

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16, "MADT local x2APIC entry");

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12, "MADT x2APIC NMI entry");

#define ACPI_MADT_ENABLED 1
#define ACPI_MADT_POLARITY_MASK 3
#define ACPI_MADT_TRIGGER_MASK (3 << 2)

/* A generic address structure. */
struct acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct acpi_generic_address) == 12, "ACPI generic address layout");

#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1

/* The FADT fields the boot code reads, at their offsets. */
#define ACPI_FADT_SCI_INT_OFFSET 46
#define ACPI_FADT_PM_TMR_BLK_OFFSET 76
#define ACPI_FADT_BOOT_FLAGS_OFFSET 109
#define ACPI_FADT_X_PM_TMR_BLK_OFFSET 208

struct acpi_table_hpet {
	struct acpi_table_header header;
	u32 id;
	struct acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
} __attribute__((packed));
static_assert(sizeof(struct acpi_table_hpet) == 56, "HPET table layout");

union acpi_subtable_headers {
	struct acpi_subtable_header common;
};

/* A handler for one subtable type: called with the entry and the table's end. */
typedef int (*acpi_tbl_entry_handler)(union acpi_subtable_headers *header, const unsigned long end);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	int count;
};

typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);

__BEGIN_DECLS
extern int acpi_disabled, acpi_pci_disabled, acpi_noirq;

/* The 8-bit sum of @length bytes; a valid table sums to 0. */
u8 acpi_checksum(const void *buf, size_t length);

/*
 * Walks the subtables that follow @header_size bytes of @table, whose
 * mapped length is @table_len (its own length field is trusted only up
 * to that). Calls the handler of each entry whose type is in @proc,
 * counting matches in proc[i].count; stops after @max_entries matches
 * (0: no limit). Returns the number of matching entries, or -EINVAL for an
 * entry shorter than its header, of length 0, or reaching past the end
 * (or when a handler fails; no handler runs after that).
 */
int acpi_parse_entries_array(const char *id, unsigned long header_size, struct acpi_table_header *table,
			     unsigned long table_len, struct acpi_subtable_proc *proc, int proc_num,
			     unsigned int max_entries);

/* Finds and checks the root pointer and root table; non-zero when there are no usable tables. */
int acpi_table_init(void);
/* -ENODEV when ACPI is off or the table is absent; else runs @handler on the mapped table and returns 0. */
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size, struct acpi_subtable_proc *proc,
				   int proc_num, unsigned int max_entries);
void disable_acpi(void);
__END_DECLS
