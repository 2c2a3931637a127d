/* The E820 memory map: entry and table layouts shared with the boot protocol. */
#pragma once

#include <vemro/types.h>
#include <uapi/asm/bootparam.h>

enum e820_type : u32 {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	/* Legacy persistent memory: never merged with its neighbours. */
	E820_TYPE_PRAM = 12,
	/* RAM the kernel set aside for itself, such as boot set-up data. */
	E820_TYPE_RESERVED_KERN = 128,
	E820_TYPE_SOFT_RESERVED = 0xefffffff,
};

struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __packed;
static_assert(sizeof(struct e820_entry) == 20, "e820_entry is 20 bytes");
static_assert(__builtin_offsetof(struct e820_entry, size) == 8, "e820_entry layout");
static_assert(__builtin_offsetof(struct e820_entry, type) == 16, "e820_entry layout");
static_assert(sizeof(struct e820_entry) == sizeof(struct boot_e820_entry),
	      "the boot protocol's entries are e820 entries");

/* Room for the zero page's entries plus three per possible NUMA node. */
#define E820_MAX_NODES   64
#define E820_MAX_ENTRIES (E820_MAX_ENTRIES_ZEROPAGE + 3 * E820_MAX_NODES)

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
};
static_assert(E820_MAX_ENTRIES == 320, "e820 table size");

/* The firmware ROM area below 4 GiB, kept out of PCI allocations. */
#define BIOS_ROM_BASE 0xffe00000
#define BIOS_ROM_END  0xffffffff
