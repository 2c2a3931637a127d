/*
 * The E820 memory map: the table of physical ranges and what they hold.
 *
 * It starts as the firmware's map from the boot parameters, is edited by
 * boot options and the set-up code, and is then read by the boot-time
 * allocator, the resource tree and the PCI gap search. Three copies exist:
 * the working map, the map handed to a kexec'd kernel, and the firmware's
 * map as first read. Editing is start-up code on the boot CPU only.
 */
#include <vemro/types.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/sort.h>
#include <vemro/kstrtox.h>
#include <vemro/ioport.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/processor.h>
#include <asm/early_ioremap.h>
#include <asm/e820/api.h>
#include <asm/x86_init.h>
#include <vemro/memblock.h>
#include <vemro/slab.h>

/* Full-size tables in start-up memory until they are moved to right-sized copies. */
static struct e820_table e820_table_init __initdata;
static struct e820_table e820_table_kexec_init __initdata;
static struct e820_table e820_table_firmware_init __initdata;

struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;

unsigned long pci_mem_start;
int userdef __initdata;

unsigned long max_pfn;
unsigned long saved_max_pfn;
u64 max_mem_size = U64_MAX;

/* The 46-bit physical address limit, in page frames. */
#define MAX_ARCH_PFN (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT))
/* Low RAM of the minimal map, below the extended BIOS data area. */
#define LOWMEMSIZE  0x9f000ULL
#define HIGH_MEMORY 0x100000ULL
#define MAX_GAP_END 0x100000000ULL

/* Is the entry of the type (0: any) and does it overlap [start, end)? */
static bool entry_overlaps(const struct e820_entry *entry, u64 start, u64 end, enum e820_type type)
{
	if (type && entry->type != type)
		return false;
	return entry->addr < end && entry->addr + entry->size > start;
}

static bool _e820__mapped_any(const struct e820_table *table, u64 start, u64 end,
			      enum e820_type type)
{
	for (u32 i = 0; i < table->nr_entries; i++)
		if (entry_overlaps(&table->entries[i], start, end, type))
			return true;
	return false;
}

bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table_firmware, start, end, type);
}

bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table, start, end, type);
}

/*
 * The entry that completes the coverage of [start, end) by entries of the
 * type (0: any), in table order, or null. Relies on a sanitised (sorted) map.
 */
static const struct e820_entry *__e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		if (!entry_overlaps(entry, start, end, type))
			continue;
		/* Covered up to this entry's end: move on from there. */
		if (entry->addr <= start)
			start = entry->addr + entry->size;
		if (start >= end)
			return entry;
	}
	return nullptr;
}

bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return __e820__mapped_all(start, end, type) != nullptr;
}

int e820__get_entry_type(u64 start, u64 end)
{
	const struct e820_entry *entry = __e820__mapped_all(start, end, (enum e820_type)0);

	return entry ? (int)entry->type : -EINVAL;
}

void __init __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	u32 x = table->nr_entries;

	if (x >= ARRAY_SIZE(table->entries)) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", start, start + size - 1);
		return;
	}
	table->entries[x].addr = start;
	table->entries[x].size = size;
	table->entries[x].type = type;
	table->nr_entries++;
}

void __init e820__range_add(u64 start, u64 size, enum e820_type type)
{
	__e820__range_add(e820_table, start, size, type);
}

/* The type's name in a printed table; continues the caller's line. */
static void __init e820_print_type(enum e820_type type)
{
	switch (type) {
	case E820_TYPE_RAM:
	case E820_TYPE_RESERVED_KERN:
		pr_cont("usable");
		break;
	case E820_TYPE_RESERVED:
		pr_cont("reserved");
		break;
	case E820_TYPE_SOFT_RESERVED:
		pr_cont("soft reserved");
		break;
	case E820_TYPE_ACPI:
		pr_cont("ACPI data");
		break;
	case E820_TYPE_NVS:
		pr_cont("ACPI NVS");
		break;
	case E820_TYPE_UNUSABLE:
		pr_cont("unusable");
		break;
	case E820_TYPE_PMEM:
	case E820_TYPE_PRAM:
		pr_cont("persistent (type %u)", (u32)type);
		break;
	default:
		pr_cont("type %u", (u32)type);
		break;
	}
}

/* The type's name as an I/O-memory resource name, for the resource tree. */
static __maybe_unused const char *e820_type_to_string(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_RESERVED_KERN:
	case E820_TYPE_RAM:
		return "System RAM";
	case E820_TYPE_ACPI:
		return "ACPI Tables";
	case E820_TYPE_NVS:
		return "ACPI Non-volatile Storage";
	case E820_TYPE_UNUSABLE:
		return "Unusable memory";
	case E820_TYPE_PRAM:
		return "Persistent Memory (legacy)";
	case E820_TYPE_PMEM:
		return "Persistent Memory";
	case E820_TYPE_RESERVED:
		return "Reserved";
	case E820_TYPE_SOFT_RESERVED:
		return "Soft Reserved";
	default:
		return "Unknown E820 type";
	}
}

void __init e820__print_table(const char *who)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		pr_info("%s: [mem %#018Lx-%#018Lx] ", who, entry->addr,
			entry->addr + entry->size - 1);
		e820_print_type(entry->type);
		pr_cont("\n");
	}
}

/*
 * Sanitising. Each entry of non-zero size gives two change points, its start
 * and its end; walking them in address order while tracking the entries that
 * cover the current address gives the type in force there (the largest type
 * value), and each change of that type closes one output entry.
 */
struct change_member {
	struct e820_entry *entry;
	u64 addr;
};

static struct change_member change_point_list[2 * E820_MAX_ENTRIES] __initdata;
static struct change_member *change_point[2 * E820_MAX_ENTRIES] __initdata;
static struct e820_entry *overlap_list[E820_MAX_ENTRIES] __initdata;
static struct e820_entry new_entries[E820_MAX_ENTRIES] __initdata;

static bool is_start_point(const struct change_member *cp)
{
	return cp->addr == cp->entry->addr;
}

/* By address; at equal addresses a start comes before an end. */
static int __init cpcompare(const void *a, const void *b)
{
	const struct change_member *ap = *(struct change_member *const *)a;
	const struct change_member *bp = *(struct change_member *const *)b;

	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	return (int)!is_start_point(ap) - (int)!is_start_point(bp);
}

int __init e820__update_table(struct e820_table *table)
{
	struct e820_entry *entries = table->entries;
	const u32 max_nr_entries = ARRAY_SIZE(table->entries);
	u32 new_nr_entries = 0, overlap_entries = 0, chg_nr = 0;
	enum e820_type last_type = (enum e820_type)0;
	u64 last_addr = 0;

	if (table->nr_entries < 2)
		return -1;
	BUG_ON(table->nr_entries > max_nr_entries);

	for (u32 i = 0; i < table->nr_entries; i++)
		if (entries[i].addr + entries[i].size < entries[i].addr)
			return -1;

	for (u32 i = 0; i < 2 * max_nr_entries; i++)
		change_point[i] = &change_point_list[i];

	for (u32 i = 0; i < table->nr_entries; i++) {
		if (entries[i].size == 0)
			continue;
		change_point[chg_nr]->addr = entries[i].addr;
		change_point[chg_nr++]->entry = &entries[i];
		change_point[chg_nr]->addr = entries[i].addr + entries[i].size;
		change_point[chg_nr++]->entry = &entries[i];
	}

	sort(change_point, chg_nr, sizeof(*change_point), cpcompare, nullptr);

	for (u32 chg = 0; chg < chg_nr; chg++) {
		struct change_member *cp = change_point[chg];
		enum e820_type current_type = (enum e820_type)0;

		if (is_start_point(cp)) {
			overlap_list[overlap_entries++] = cp->entry;
		} else {
			for (u32 i = 0; i < overlap_entries; i++) {
				if (overlap_list[i] == cp->entry) {
					overlap_list[i] = overlap_list[overlap_entries - 1];
					break;
				}
			}
			overlap_entries--;
		}

		/* Compared as unsigned 32-bit numbers: soft-reserved beats everything. */
		for (u32 i = 0; i < overlap_entries; i++)
			if ((u32)overlap_list[i]->type > (u32)current_type)
				current_type = overlap_list[i]->type;

		/* Legacy persistent ranges are never merged with their neighbours. */
		if (current_type != last_type || current_type == E820_TYPE_PRAM) {
			if (last_type != 0) {
				new_entries[new_nr_entries].size = cp->addr - last_addr;
				/* An empty range is dropped: the next entry takes its slot. */
				if (new_entries[new_nr_entries].size != 0)
					if (++new_nr_entries >= max_nr_entries)
						break;
			}
			if (current_type != 0) {
				new_entries[new_nr_entries].addr = cp->addr;
				new_entries[new_nr_entries].type = current_type;
				last_addr = cp->addr;
			}
			last_type = current_type;
		}
	}

	memcpy(entries, new_entries, new_nr_entries * sizeof(*entries));
	table->nr_entries = new_nr_entries;
	return 0;
}

/* Clamp size so that start + size does not wrap past the top of the address space. */
static u64 clamp_range_size(u64 start, u64 size)
{
	return size > U64_MAX - start ? U64_MAX - start : size;
}

/*
 * Cut [start, end) out of an entry that it overlaps only in part: the entry
 * keeps its head or its tail, and a tail beyond the range becomes a new
 * entry of the entry's type. Returns the bytes cut.
 */
static u64 __init e820_entry_cut(struct e820_table *table, struct e820_entry *entry, u64 start,
				 u64 end)
{
	u64 entry_end = entry->addr + entry->size;
	u64 final_start = max(start, entry->addr), final_end = min(end, entry_end);

	if (entry->addr < start && entry_end > end) {
		__e820__range_add(table, end, entry_end - end, entry->type);
		entry->size = start - entry->addr;
		return end - start;
	}
	entry->size -= final_end - final_start;
	if (entry->addr >= final_start)
		entry->addr = final_end;
	return final_end - final_start;
}

/*
 * Retype (or, with remove, take out) the parts of the chosen entries inside
 * [start, end). Entries appended on the way are visited too; they do not
 * overlap the range again.
 */
static u64 __init e820_range_edit(struct e820_table *table, u64 start, u64 end,
				  enum e820_type old_type, bool check_type, bool remove,
				  enum e820_type new_type)
{
	u64 changed = 0;

	for (u32 i = 0; i < table->nr_entries; i++) {
		struct e820_entry *entry = &table->entries[i];
		u64 entry_end = entry->addr + entry->size;
		u64 final_start = max(start, entry->addr), final_end = min(end, entry_end);

		if (check_type && entry->type != old_type)
			continue;
		if (final_start >= final_end)
			continue;

		if (entry->addr >= start && entry_end <= end) {
			changed += entry->size;
			/* A cleared entry drops out at the next sanitising. */
			if (remove)
				memset(entry, 0, sizeof(*entry));
			else
				entry->type = new_type;
			continue;
		}
		if (!remove)
			__e820__range_add(table, final_start, final_end - final_start, new_type);
		changed += e820_entry_cut(table, entry, start, end);
	}
	return changed;
}

u64 __init __e820__range_update(struct e820_table *table, u64 start, u64 size,
				enum e820_type old_type, enum e820_type new_type)
{
	if (WARN_ON(old_type == new_type))
		return 0;

	size = clamp_range_size(start, size);
	printk(KERN_DEBUG "e820: update [mem %#010Lx-%#010Lx] ", start, start + size - 1);
	e820_print_type(old_type);
	pr_cont(" ==> ");
	e820_print_type(new_type);
	pr_cont("\n");

	return e820_range_edit(table, start, start + size, old_type, true, false, new_type);
}

u64 __init e820__range_update(u64 start, u64 size, enum e820_type old_type,
			      enum e820_type new_type)
{
	return __e820__range_update(e820_table, start, size, old_type, new_type);
}

static u64 __init e820__range_update_kexec(u64 start, u64 size, enum e820_type old_type,
					   enum e820_type new_type)
{
	return __e820__range_update(e820_table_kexec, start, size, old_type, new_type);
}

u64 __init e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	size = clamp_range_size(start, size);
	printk(KERN_DEBUG "e820: remove [mem %#010Lx-%#010Lx] ", start, start + size - 1);
	if (check_type)
		e820_print_type(old_type);
	pr_cont("\n");

	return e820_range_edit(e820_table, start, start + size, old_type, check_type, true,
			       (enum e820_type)0);
}

void __init e820__update_table_print(void)
{
	if (e820__update_table(e820_table))
		return;
	pr_info("modified physical RAM map:\n");
	e820__print_table("modified");
}

/*
 * Search for a gap below 4 GiB for PCI devices: the largest of at least
 * *gapsize; at equal size the lower gap wins.
 */
static int __init e820_search_gap(unsigned long *gapstart, unsigned long *gapsize)
{
	u64 last = MAX_GAP_END;
	int found = 0;

	for (u32 i = e820_table->nr_entries; i-- > 0;) {
		u64 start = e820_table->entries[i].addr;
		u64 end = start + e820_table->entries[i].size;

		/* last is at most 4 GiB, so a gap below it fits in 32 bits. */
		if (last > end) {
			unsigned long gap = last - end;

			if (gap >= *gapsize) {
				*gapsize = gap;
				*gapstart = end;
				found = 1;
			}
		}
		if (start < last)
			last = start;
	}
	return found;
}

void __init e820__setup_pci_gap(void)
{
	unsigned long gapstart = 0, gapsize = 0x400000;

	if (!e820_search_gap(&gapstart, &gapsize)) {
		gapstart = (max_pfn << PAGE_SHIFT) + SZ_1M;
		pr_err("Cannot find an available gap in the 32-bit address range\n");
		pr_err("PCI devices with unassigned 32-bit BARs may not work!\n");
	}
	pci_mem_start = gapstart;
	pr_info("[mem %#010lx-%#010lx] available for PCI devices\n", gapstart,
		gapstart + gapsize - 1);
}

/*
 * The first page frame after RAM of the type, over entries below the limit
 * in table order; an entry reaching past the limit ends the walk at it.
 */
static unsigned long __init e820_end_pfn(unsigned long limit_pfn, enum e820_type type)
{
	unsigned long last_pfn = 0;
	const unsigned long max_arch_pfn = MAX_ARCH_PFN;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		unsigned long start_pfn, end_pfn;

		if (entry->type != type)
			continue;
		start_pfn = entry->addr >> PAGE_SHIFT;
		end_pfn = (entry->addr + entry->size) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}
	if (last_pfn > max_arch_pfn)
		last_pfn = max_arch_pfn;

	pr_info("last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, max_arch_pfn);
	return last_pfn;
}

unsigned long __init e820__end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN, E820_TYPE_RAM);
}

unsigned long __init e820__end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_RAM);
}

/* Appends boot-protocol entries unchanged; an entry that wraps stops the append. */
static int __init __append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	for (u32 i = 0; i < nr_entries; i++) {
		u64 start = entries[i].addr;
		u64 size = entries[i].size;

		if (size && start + size - 1 < start)
			return -1;
		e820__range_add(start, size, (enum e820_type)entries[i].type);
	}
	return 0;
}

static int __init append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	/* A single region (or none) is no map. */
	if (nr_entries < 2)
		return -1;
	return __append_e820_table(entries, nr_entries);
}

const char *__init e820__memory_setup_default(void)
{
	const char *who = "BIOS-e820";
	/* The zero page holds at most this many entries, whatever the count says. */
	u32 nr = min<u32>(boot_params.e820_entries, E820_MAX_ENTRIES_ZEROPAGE);

	if (append_e820_table(boot_params.e820_table, nr) < 0) {
		u64 mem_size;

		/* No usable map: take the larger of the two legacy memory sizes. */
		if (boot_params.alt_mem_k < boot_params.screen_info.ext_mem_k) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = "BIOS-88";
		} else {
			mem_size = boot_params.alt_mem_k;
			who = "BIOS-e801";
		}
		e820_table->nr_entries = 0;
		e820__range_add(0, LOWMEMSIZE, E820_TYPE_RAM);
		e820__range_add(HIGH_MEMORY, mem_size << 10, E820_TYPE_RAM);
	}

	e820__update_table(e820_table);
	return who;
}

static void __init e820_copy_to_kexec_and_firmware(void)
{
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));
}

void __init e820__memory_setup(void)
{
	const char *who;

	who = x86_init.resources.memory_setup();

	e820_copy_to_kexec_and_firmware();
	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);
}

void __init e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
	struct setup_data *sdata;
	u32 entries = 0;

	sdata = (struct setup_data *)early_memremap(phys_addr, data_len);
	if (sdata) {
		/* Read no further than the record the caller mapped. */
		if (data_len >= sizeof(*sdata))
			entries = min<u32>(sdata->len, data_len - sizeof(*sdata)) /
				  sizeof(struct boot_e820_entry);
		__append_e820_table((const struct boot_e820_entry *)sdata->data, entries);
		early_memunmap(sdata, data_len);
	}
	e820__update_table(e820_table);
	e820_copy_to_kexec_and_firmware();

	pr_info("extended physical RAM map:\n");
	e820__print_table("extended");
}

void __init e820__reserve_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	if (!pa_data)
		return;

	while (pa_data) {
		struct setup_data *data;
		u64 pa_next, len;
		u32 type, data_len;

		data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data)
			break;
		pa_next = data->next;
		type = data->type;
		data_len = data->len;
		early_memunmap(data, sizeof(*data));

		len = sizeof(*data) + (u64)data_len;
		e820__range_update(pa_data, len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);
		e820__range_update_kexec(pa_data, len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);

		/* An indirect record also holds the block it points to. */
		if (type == SETUP_INDIRECT && data_len >= sizeof(struct setup_indirect)) {
			const struct setup_indirect *indirect;

			data = (struct setup_data *)early_memremap(pa_data, len);
			if (!data)
				break;
			indirect = (const struct setup_indirect *)data->data;
			if (indirect->type != SETUP_INDIRECT) {
				e820__range_update(indirect->addr, indirect->len, E820_TYPE_RAM,
						   E820_TYPE_RESERVED_KERN);
				e820__range_update_kexec(indirect->addr, indirect->len, E820_TYPE_RAM,
							 E820_TYPE_RESERVED_KERN);
			}
			early_memunmap(data, len);
		}
		pa_data = pa_next;
	}

	e820__update_table(e820_table);
	e820__update_table(e820_table_kexec);

	pr_info("extended physical RAM map:\n");
	e820__print_table("reserve setup_data");
}

/* "mem=size": drop RAM at and above size, and cap memory hot-plug there. */
int __init parse_memopt(char *p)
{
	u64 mem_size;

	if (!p)
		return -EINVAL;
	if (!strcmp(p, "nopentium")) {
		pr_warn("mem=nopentium ignored! (only supported on x86_32)\n");
		return -EINVAL;
	}

	userdef = 1;
	mem_size = memparse(p, &p);
	/* An unparsable or zero size must not remove all memory. */
	if (mem_size == 0)
		return -EINVAL;

	e820__range_remove(mem_size, U64_MAX - mem_size, E820_TYPE_RAM, true);
	max_mem_size = mem_size;
	return 0;
}
early_param("mem", parse_memopt);

/* The type that "size<c>start" adds, or 0 when c is no such separator. */
static enum e820_type __init memmap_add_type(char c)
{
	switch (c) {
	case '@':
		return E820_TYPE_RAM;
	case '#':
		return E820_TYPE_ACPI;
	case '$':
		return E820_TYPE_RESERVED;
	case '!':
		return E820_TYPE_PRAM;
	default:
		return (enum e820_type)0;
	}
}

/* An added range must lie inside the processor's physical address space. */
static bool __init memmap_range_fits(const char *item, u64 start, u64 size)
{
	u64 limit = 1ULL << boot_cpu_data.x86_phys_bits;

	if (start < limit && size <= limit - start)
		return true;
	pr_warn("memmap=%s: [mem %#018Lx-%#018Lx] lies beyond the %u-bit physical address space, ignored\n",
		item, start, start + size - 1, boot_cpu_data.x86_phys_bits);
	return false;
}

/* An item changes the map only when it was read to its end. */
static int __init parse_memmap_one(char *p)
{
	const char *item = p;
	enum e820_type add_type;
	char *oldp;
	u64 start_at, mem_size;

	if (!p)
		return -EINVAL;

	if (!strncmp(p, "exactmap", 8)) {
		/* Crash dumps still need to know how far RAM reached. */
		saved_max_pfn = e820__end_of_ram_pfn();
		e820_table->nr_entries = 0;
		userdef = 1;
		return 0;
	}

	oldp = p;
	mem_size = memparse(p, &p);
	if (p == oldp) {
		pr_warn("memmap=%s: no size, ignored\n", item);
		return -EINVAL;
	}

	userdef = 1;
	add_type = memmap_add_type(*p);
	if (add_type) {
		start_at = memparse(p + 1, &p);
		if (*p != '\0')
			goto trailing;
		if (memmap_range_fits(item, start_at, mem_size))
			e820__range_add(start_at, mem_size, add_type);
	} else if (*p == '%') {
		enum e820_type from = (enum e820_type)0, to = (enum e820_type)0;

		start_at = memparse(p + 1, &p);
		if (*p == '-')
			from = (enum e820_type)simple_strtoull(p + 1, &p, 0);
		if (*p == '+')
			to = (enum e820_type)simple_strtoull(p + 1, &p, 0);
		if (*p != '\0')
			goto trailing;
		if (from && to) {
			if (from != to)
				e820__range_update(start_at, mem_size, from, to);
		} else if (to) {
			if (memmap_range_fits(item, start_at, mem_size))
				e820__range_add(start_at, mem_size, to);
		} else if (from) {
			e820__range_remove(start_at, mem_size, from, true);
		} else {
			e820__range_remove(start_at, mem_size, (enum e820_type)0, false);
		}
	} else if (*p == '\0') {
		/*
		 * A bare size is a memory limit. One below all RAM (0, or a size
		 * that overflowed to 0) would remove every page, as "mem=" refuses to.
		 */
		if (!e820__mapped_any(0, mem_size, E820_TYPE_RAM)) {
			pr_warn("memmap=%s: a limit of %#Lx leaves no RAM, ignored\n", item, mem_size);
			return -EINVAL;
		}
		e820__range_remove(mem_size, U64_MAX - mem_size, E820_TYPE_RAM, true);
	} else {
		goto trailing;
	}
	return 0;

trailing:
	pr_warn("memmap=%s: unexpected '%s', ignored\n", item, p);
	return -EINVAL;
}

/* Items are handled one by one; a bad item does not stop the others. */
int __init parse_memmap_opt(char *str)
{
	while (str) {
		char *k = strchr(str, ',');

		if (k)
			*k++ = 0;
		parse_memmap_one(str);
		str = k;
	}
	return 0;
}
early_param("memmap", parse_memmap_opt);

static __noreturn void __init early_panic(const char *msg)
{
	early_printk("%s\n", msg);
	panic("%s", msg);
}

/* Whether a word of memory keeps what is written to it (and gets its old value back). */
static bool __init ram_answers(u64 addr)
{
	static const u64 patterns[] = {0x5a5a5a5a5a5a5a5aULL, 0xa5a5a5a5a5a5a5a5ULL};
	volatile u64 *word = (volatile u64 *)early_memremap(addr, sizeof(u64));
	bool ok = true;
	u64 old;

	if (!word)
		return true;
	old = *word;
	for (u64 v : patterns) {
		*word = v;
		if (*word != v)
			ok = false;
	}
	*word = old;
	early_memunmap((void *)word, sizeof(u64));
	return ok;
}

/*
 * RAM the command line adds where the firmware reports none may not be
 * there at all: writes to it vanish, and the first page table or node
 * record placed in it breaks the boot much later. Each such range is
 * tried where allocations come from first (its top), at its start and at
 * each gigabyte in between.
 */
static void __init e820__check_user_ram(void)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		u64 start = e->addr, end = (e->addr + e->size) & ~7ULL;

		start = ALIGN(start, sizeof(u64));

		if (e->type != E820_TYPE_RAM || start >= end)
			continue;
		for (u64 a = start, next; a < end; a = next) {
			next = ALIGN(a + 1, 1ULL << 30);
			if (next > end)
				next = end;
			u64 at[] = {a, next - sizeof(u64)};

			for (u64 addr : at) {
				if (e820__mapped_raw_any(addr, addr + sizeof(u64), E820_TYPE_RAM) ||
				    ram_answers(addr))
					continue;
				panic("No memory answers at %#Lx in the RAM [mem %#018Lx-%#018Lx] of the command line\n",
				      addr, e->addr, e->addr + e->size - 1);
			}
		}
	}
}

void __init e820__finish_early_params(void)
{
	if (!userdef)
		return;
	if (e820__update_table(e820_table) < 0)
		early_panic("Invalid user supplied memory map");
	pr_info("user-defined physical RAM map:\n");
	e820__print_table("user");
	e820__check_user_ram();
}

/* Boot memory the kexec'd kernel must not treat as free RAM. */
u64 __init e820__memblock_alloc_reserved(u64 size, u64 align)
{
	u64 addr = memblock_phys_alloc(size, align);

	if (addr) {
		e820__range_update_kexec(addr, size, E820_TYPE_RAM, E820_TYPE_RESERVED);
		pr_info("update e820_table_kexec for e820__memblock_alloc_reserved()\n");
		e820__update_table(e820_table_kexec);
	}
	return addr;
}

/*
 * Before the start-up memory goes, each map moves into a copy just large
 * enough for its entries.
 */
static struct e820_table *__init e820_table_copy(const struct e820_table *table)
{
	size_t size = __builtin_offsetof(struct e820_table, entries) +
		      sizeof(struct e820_entry) * table->nr_entries;
	struct e820_table *n = (struct e820_table *)kmalloc(size, GFP_KERNEL);

	BUG_ON(!n);
	memcpy(n, table, size);
	return n;
}

void __init e820__reallocate_tables(void)
{
	e820_table = e820_table_copy(e820_table);
	e820_table_kexec = e820_table_copy(e820_table_kexec);
	e820_table_firmware = e820_table_copy(e820_table_firmware);
}

/*
 * The RAM of the map becomes the boot allocator's memory. Every add is
 * checked: a range the tables cannot take would be lost without a trace.
 */
void __init e820__memblock_setup(void)
{
	/* Firmware may report more ranges than the static arrays hold. */
	memblock_allow_resize();

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		struct e820_entry *entry = &e820_table->entries[i];
		u64 end = entry->addr + entry->size;

		if (end < entry->addr)
			continue;

		if (entry->type == E820_TYPE_SOFT_RESERVED && memblock_reserve(entry->addr, entry->size))
			panic("e820: cannot reserve [mem %#018llx-%#018llx] in boot memory\n", entry->addr,
			      end - 1);

		if (entry->type != E820_TYPE_RAM && entry->type != E820_TYPE_RESERVED_KERN)
			continue;

		if (memblock_add(entry->addr, entry->size))
			panic("e820: cannot add [mem %#018llx-%#018llx] to boot memory\n", entry->addr,
			      end - 1);
	}

	/* Partial pages are of no use. */
	memblock_trim_memory(PAGE_SIZE);

	if (memblock_debug)
		__memblock_dump_all();
}

/*
 * Clip the candidate [s, e] against [start, end]: it keeps the larger of the
 * parts below and above, or becomes empty when wholly inside.
 */
static void resource_clip(struct resource *res, resource_size_t start, resource_size_t end)
{
	resource_size_t low = 0, high = 0;

	if (res->end < start || res->start > end)
		return;
	if (res->start < start)
		low = start - res->start;
	if (res->end > end)
		high = res->end - end;
	if (low > high)
		res->end = start - 1;
	else
		res->start = end + 1;
}

void arch_remove_reservations(struct resource *avail)
{
	if (!(avail->flags & IORESOURCE_MEM))
		return;

	resource_clip(avail, BIOS_ROM_BASE, BIOS_ROM_END);
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		/* An empty entry (cleared by a removal) covers nothing. */
		if (!entry->size)
			continue;
		resource_clip(avail, entry->addr, entry->addr + entry->size - 1);
	}
}
