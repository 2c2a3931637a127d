/*
 * The E820 memory map. Editing is start-up code on the boot CPU; the
 * lookups stay for the running system and read the final map without locks.
 */
#pragma once

#include <asm/e820/types.h>

struct resource;

__BEGIN_DECLS

/* Working map, the map for a kexec'd kernel, and the firmware's map as read. */
extern struct e820_table *e820_table;
extern struct e820_table *e820_table_kexec;
extern struct e820_table *e820_table_firmware;

/* Start of the gap below 4 GiB offered to PCI devices. */
extern unsigned long pci_mem_start;
/* Set when a boot option edited the map. */
extern int userdef;

/*
 * Memory-management and crash-dump state that the map's users set; defined
 * with the map until their owners exist.
 */
extern unsigned long max_pfn;
extern unsigned long saved_max_pfn;
extern u64 max_mem_size;

/* Appends an entry; a full table drops it with a message. */
void __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type);
void e820__range_add(u64 start, u64 size, enum e820_type type);
/* Retype the old-type parts of [start, start + size); returns the bytes changed. */
u64 __e820__range_update(struct e820_table *table, u64 start, u64 size, enum e820_type old_type,
			 enum e820_type new_type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
/* Cut the range out of entries (of old_type only when check_type); returns the bytes removed. */
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);

/* Sort, merge and resolve overlaps (larger type wins); -1 leaves the table as it was. */
int e820__update_table(struct e820_table *table);
void e820__update_table_print(void);
void e820__print_table(const char *who);

/* Does any entry of the type (0: any) overlap [start, end)? */
bool e820__mapped_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type);
/* Do entries of the type (0: any) cover [start, end) completely? */
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
/* Type of the entry completing the coverage of [start, end), or -EINVAL. */
int e820__get_entry_type(u64 start, u64 end);

unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);

/* Builds the working map from the boot parameters; returns the source's name. */
const char *e820__memory_setup_default(void);
void e820__memory_setup(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
void e820__reserve_setup_data(void);
void e820__finish_early_params(void);
void e820__setup_pci_gap(void);

/* The map's RAM into the boot allocator (checked: a failure stops the system). */
void e820__memblock_setup(void);
/* Boot memory also marked reserved in the kexec map; 0 when none is left. */
u64 e820__memblock_alloc_reserved(u64 size, u64 align);
/* Moves the maps out of start-up memory into right-sized copies. */
void e820__reallocate_tables(void);

/* Boot options "mem" and "memmap". */
int parse_memopt(char *p);
int parse_memmap_opt(char *str);

/* Clip a candidate free memory range against the firmware ROM and the map. */
void arch_remove_reservations(struct resource *avail);

__END_DECLS
