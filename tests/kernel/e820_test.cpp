/*
 * The E820 memory map, on test tables: the three map pointers are pointed
 * at tables of the test's own while each case runs, and put back after it,
 * so the real map is untouched.
 */
#include <vtest.h>
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/ioport.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/e820/api.h>

namespace {

constexpr u64 KiB = 1ULL << 10;
constexpr u64 MiB = 1ULL << 20;
constexpr u64 GiB = 1ULL << 30;

constexpr enum e820_type ANY = (enum e820_type)0;
constexpr enum e820_type RAM = E820_TYPE_RAM;
constexpr enum e820_type RES = E820_TYPE_RESERVED;
constexpr enum e820_type ACPI = E820_TYPE_ACPI;
constexpr enum e820_type NVS = E820_TYPE_NVS;
constexpr enum e820_type PRAM = E820_TYPE_PRAM;
constexpr enum e820_type KERN = E820_TYPE_RESERVED_KERN;
constexpr enum e820_type SOFT = E820_TYPE_SOFT_RESERVED;

struct range {
	u64 addr, size;
	enum e820_type type;
};

struct e820_table work_table, kexec_table, firmware_table;
struct boot_params saved_boot_params;

/* Points the maps at the test's tables and saves the state the options change. */
class test_maps {
public:
	test_maps()
		: work_(e820_table), kexec_(e820_table_kexec), firmware_(e820_table_firmware),
		  userdef_(userdef), max_mem_size_(max_mem_size), saved_max_pfn_(saved_max_pfn),
		  max_pfn_(max_pfn), pci_mem_start_(pci_mem_start)
	{
		memset(&work_table, 0, sizeof(work_table));
		memset(&kexec_table, 0, sizeof(kexec_table));
		memset(&firmware_table, 0, sizeof(firmware_table));
		memcpy(&saved_boot_params, &boot_params, sizeof(boot_params));
		e820_table = &work_table;
		e820_table_kexec = &kexec_table;
		e820_table_firmware = &firmware_table;
		userdef = 0;
	}
	~test_maps()
	{
		e820_table = work_;
		e820_table_kexec = kexec_;
		e820_table_firmware = firmware_;
		userdef = userdef_;
		max_mem_size = max_mem_size_;
		saved_max_pfn = saved_max_pfn_;
		max_pfn = max_pfn_;
		pci_mem_start = pci_mem_start_;
		memcpy(&boot_params, &saved_boot_params, sizeof(boot_params));
	}

private:
	struct e820_table *work_, *kexec_, *firmware_;
	int userdef_;
	u64 max_mem_size_;
	unsigned long saved_max_pfn_, max_pfn_, pci_mem_start_;
};

void load(struct e820_table *t, const range *r, u32 n)
{
	memset(t, 0, sizeof(*t));
	for (u32 i = 0; i < n; i++)
		t->entries[i] = {r[i].addr, r[i].size, r[i].type};
	t->nr_entries = n;
}

void check(const struct e820_table *t, const range *want, u32 n, const char *what)
{
	VASSERT_EQ(t->nr_entries, n) << what;
	for (u32 i = 0; i < n; i++) {
		VEXPECT_EQ(t->entries[i].addr, want[i].addr) << what << ", entry " << i;
		VEXPECT_EQ(t->entries[i].size, want[i].size) << what << ", entry " << i;
		VEXPECT_EQ((u32)t->entries[i].type, (u32)want[i].type) << what << ", entry " << i;
	}
}

/* Up to 8 ranges per table in a case; the size is counted by the caller. */
struct table_case {
	const char *what;
	range in[8];
	u32 nr_in;
	int ret;
	range out[8];
	u32 nr_out;
};

} // namespace

VTEST(e820, sanitise_resolves_overlaps_merges_and_refuses)
{
	static const table_case cases[] = {
		{"reserved inside RAM splits it",
		 {{0, 16 * MiB, RAM}, {8 * MiB, MiB, RES}}, 2, 0,
		 {{0, 8 * MiB, RAM}, {8 * MiB, MiB, RES}, {9 * MiB, 7 * MiB, RAM}}, 3},
		{"adjacent RAM merges",
		 {{MiB, MiB, RAM}, {0, MiB, RAM}}, 2, 0,
		 {{0, 2 * MiB, RAM}}, 1},
		{"a chain of adjacent RAM merges, in either order",
		 {{0, MiB, RAM}, {MiB, MiB, RAM}, {2 * MiB, MiB, RAM}, {4 * MiB, MiB, RAM}, {3 * MiB, MiB, RAM}},
		 5, 0, {{0, 5 * MiB, RAM}}, 1},
		{"adjacent persistent ranges stay separate",
		 {{0, MiB, PRAM}, {MiB, MiB, PRAM}}, 2, 0,
		 {{0, MiB, PRAM}, {MiB, MiB, PRAM}}, 2},
		{"adjacent different types stay separate",
		 {{0, MiB, RAM}, {MiB, MiB, RES}}, 2, 0,
		 {{0, MiB, RAM}, {MiB, MiB, RES}}, 2},
		{"duplicates collapse, empty entries go, holes stay",
		 {{2 * MiB, MiB, RAM}, {5 * MiB, 0, RES}, {0, MiB, RAM}, {0, MiB, RAM}}, 4, 0,
		 {{0, MiB, RAM}, {2 * MiB, MiB, RAM}}, 2},
		{"the larger type wins, soft reserved above all",
		 {{5 * MiB, 2 * MiB, KERN},
		  {3 * MiB, 3 * MiB, SOFT},
		  {2 * MiB, 2 * MiB, ACPI},
		  {MiB, 2 * MiB, RES},
		  {0, 10 * MiB, RAM}},
		 5, 0,
		 {{0, MiB, RAM},
		  {MiB, MiB, RES},
		  {2 * MiB, MiB, ACPI},
		  {3 * MiB, 3 * MiB, SOFT},
		  {6 * MiB, MiB, KERN},
		  {7 * MiB, 3 * MiB, RAM}},
		 6},
		{"NVS over ACPI over RAM, nested",
		 {{0, 8 * MiB, RAM}, {2 * MiB, 4 * MiB, ACPI}, {3 * MiB, MiB, NVS}}, 3, 0,
		 {{0, 2 * MiB, RAM}, {2 * MiB, MiB, ACPI}, {3 * MiB, MiB, NVS}, {4 * MiB, 2 * MiB, ACPI},
		  {6 * MiB, 2 * MiB, RAM}},
		 5},
		{"a single entry is refused",
		 {{0, MiB, RAM}}, 1, -1,
		 {{0, MiB, RAM}}, 1},
		{"an entry wrapping the address space is refused, table unchanged",
		 {{MiB, MiB, RAM}, {0xfffffffffffff000ULL, 0x2000, RES}, {0, MiB, RAM}}, 3, -1,
		 {{MiB, MiB, RAM}, {0xfffffffffffff000ULL, 0x2000, RES}, {0, MiB, RAM}}, 3},
		{"an entry ending at the very top is refused",
		 {{0, MiB, RAM}, {0xfffffffffffff000ULL, 0x1000, RES}}, 2, -1,
		 {{0, MiB, RAM}, {0xfffffffffffff000ULL, 0x1000, RES}}, 2},
	};
	static struct e820_table t;

	for (const table_case &c : cases) {
		load(&t, c.in, c.nr_in);
		VEXPECT_EQ(e820__update_table(&t), c.ret) << c.what;
		check(&t, c.out, c.nr_out, c.what);
	}
}

VTEST(e820, sanitise_fills_and_keeps_a_full_table)
{
	/* 320 adjacent entries of alternating type, given in reverse order. */
	static struct e820_table t;
	test_maps maps;

	t.nr_entries = E820_MAX_ENTRIES;
	for (u32 i = 0; i < E820_MAX_ENTRIES; i++) {
		u32 k = E820_MAX_ENTRIES - 1 - i;
		t.entries[i] = {k * MiB, MiB, (k & 1) ? RES : RAM};
	}
	VASSERT_EQ(e820__update_table(&t), 0);
	VASSERT_EQ(t.nr_entries, (u32)E820_MAX_ENTRIES);
	for (u32 k = 0; k < E820_MAX_ENTRIES; k++) {
		VEXPECT_EQ(t.entries[k].addr, k * MiB) << "entry " << k;
		VEXPECT_EQ((u32)t.entries[k].type, (u32)((k & 1) ? RES : RAM)) << "entry " << k;
	}

	/* A full table drops further additions. */
	e820_table = &t;
	e820__range_add(1024 * MiB, MiB, RAM);
	VEXPECT_EQ(t.nr_entries, (u32)E820_MAX_ENTRIES);
	VEXPECT_EQ(t.entries[E820_MAX_ENTRIES - 1].addr, (E820_MAX_ENTRIES - 1) * MiB);
}

namespace {

enum edit_op { UPDATE, REMOVE };

struct edit_case {
	const char *what;
	edit_op op;
	u64 start, size;
	enum e820_type old_type, new_type;
	bool check_type;
	u64 changed;
	range out[6];
	u32 nr_out;
};

/* RAM 0-16 MiB, reserved 16-17 MiB. */
const range edit_base[] = {{0, 16 * MiB, RAM}, {16 * MiB, MiB, RES}};

} // namespace

VTEST(e820, update_and_remove_split_head_tail_middle_whole)
{
	static const edit_case cases[] = {
		{"update head", UPDATE, 0, MiB, RAM, RES, true, MiB,
		 {{0, MiB, RES}, {MiB, 15 * MiB, RAM}, {16 * MiB, MiB, RES}}, 3},
		{"update tail, range past the entry", UPDATE, 15 * MiB, 4 * MiB, RAM, ACPI, true, MiB,
		 {{0, 15 * MiB, RAM}, {15 * MiB, MiB, ACPI}, {16 * MiB, MiB, RES}}, 3},
		{"update middle", UPDATE, 4 * MiB, MiB, RAM, ACPI, true, MiB,
		 {{0, 4 * MiB, RAM}, {4 * MiB, MiB, ACPI}, {5 * MiB, 11 * MiB, RAM}, {16 * MiB, MiB, RES}}, 4},
		{"update whole", UPDATE, 0, 16 * MiB, RAM, ACPI, true, 16 * MiB,
		 {{0, 16 * MiB, ACPI}, {16 * MiB, MiB, RES}}, 2},
		{"update of another type changes nothing", UPDATE, 0, 16 * MiB, NVS, ACPI, true, 0,
		 {{0, 16 * MiB, RAM}, {16 * MiB, MiB, RES}}, 2},
		{"update with a size reaching past the top", UPDATE, 8 * MiB, U64_MAX, RAM, ACPI, true, 8 * MiB,
		 {{0, 8 * MiB, RAM}, {8 * MiB, 8 * MiB, ACPI}, {16 * MiB, MiB, RES}}, 3},
		{"remove head", REMOVE, 0, MiB, RAM, ANY, true, MiB,
		 {{MiB, 15 * MiB, RAM}, {16 * MiB, MiB, RES}}, 2},
		{"remove middle", REMOVE, 4 * MiB, MiB, RAM, ANY, true, MiB,
		 {{0, 4 * MiB, RAM}, {5 * MiB, 11 * MiB, RAM}, {16 * MiB, MiB, RES}}, 3},
		{"remove across two entries of any type", REMOVE, 15 * MiB, 4 * MiB, ANY, ANY, false,
		 2 * MiB, {{0, 15 * MiB, RAM}}, 1},
		{"remove across two entries, RAM only", REMOVE, 15 * MiB, 4 * MiB, RAM, ANY, true, MiB,
		 {{0, 15 * MiB, RAM}, {16 * MiB, MiB, RES}}, 2},
		{"remove whole", REMOVE, 0, 16 * MiB, RAM, ANY, true, 16 * MiB,
		 {{16 * MiB, MiB, RES}}, 1},
		{"remove of another type changes nothing", REMOVE, 0, 32 * MiB, ACPI, ANY, true, 0,
		 {{0, 16 * MiB, RAM}, {16 * MiB, MiB, RES}}, 2},
		{"remove up to the top", REMOVE, 8 * MiB, U64_MAX, ANY, ANY, false, 9 * MiB,
		 {{0, 8 * MiB, RAM}}, 1},
	};
	test_maps maps;

	for (const edit_case &c : cases) {
		u64 changed;

		load(e820_table, edit_base, ARRAY_SIZE(edit_base));
		if (c.op == UPDATE)
			changed = e820__range_update(c.start, c.size, c.old_type, c.new_type);
		else
			changed = e820__range_remove(c.start, c.size, c.old_type, c.check_type);
		VEXPECT_EQ(changed, c.changed) << c.what;
		/* Splits append entries and removals leave empty ones: sanitise to compare. */
		VEXPECT_EQ(e820__update_table(e820_table), 0) << c.what;
		check(e820_table, c.out, c.nr_out, c.what);
	}
}

VTEST(e820, update_in_the_middle_appends_range_and_tail)
{
	/* Before sanitising: the entry shrinks to its head, range and tail follow. */
	static const range want[] = {{0, 4 * MiB, RAM}, {16 * MiB, MiB, RES}, {4 * MiB, MiB, ACPI},
				     {5 * MiB, 11 * MiB, RAM}};
	test_maps maps;

	load(e820_table, edit_base, ARRAY_SIZE(edit_base));
	VEXPECT_EQ(__e820__range_update(e820_table, 4 * MiB, MiB, RAM, ACPI), MiB);
	check(e820_table, want, ARRAY_SIZE(want), "unsanitised split");
}

VTEST(e820, coverage_and_entry_type_across_adjacent_entries)
{
	/* RAM 0-1M, reserved 1-2M, RAM 2-3M and 3-4M (not merged), hole, RAM 8-9M. */
	static const range map[] = {{0, MiB, RAM}, {MiB, MiB, RES}, {2 * MiB, MiB, RAM},
				    {3 * MiB, MiB, RAM}, {8 * MiB, MiB, RAM}};
	static const struct {
		u64 start, end;
		enum e820_type type;
		bool all, any;
	} cases[] = {
		{0, 2 * MiB, ANY, true, true},
		{0, 2 * MiB, RAM, false, true},
		{0, MiB, RAM, true, true},
		{0, MiB + 1, RAM, false, true},
		{2 * MiB, 4 * MiB, RAM, true, true},
		{KiB, 4 * MiB - KiB, ANY, true, true},
		{3 * MiB, 5 * MiB, ANY, false, true},
		{4 * MiB, 8 * MiB, ANY, false, false},
		{4 * MiB, 8 * MiB + 1, RAM, false, true},
		{0, 16 * MiB, ACPI, false, false},
		{MiB, 2 * MiB, RES, true, true},
		{2 * MiB - 1, 2 * MiB, RES, true, true},
		{2 * MiB, 3 * MiB, RES, false, false},
	};
	test_maps maps;

	load(e820_table, map, ARRAY_SIZE(map));
	for (u32 i = 0; i < ARRAY_SIZE(cases); i++) {
		VEXPECT_EQ(e820__mapped_all(cases[i].start, cases[i].end, cases[i].type), cases[i].all)
			<< "case " << i;
		VEXPECT_EQ(e820__mapped_any(cases[i].start, cases[i].end, cases[i].type), cases[i].any)
			<< "case " << i;
	}

	/* The type is that of the entry that completes the coverage. */
	VEXPECT_EQ(e820__get_entry_type(0, 2 * MiB), (int)RES);
	VEXPECT_EQ(e820__get_entry_type(KiB, 3 * MiB), (int)RAM);
	VEXPECT_EQ(e820__get_entry_type(0, MiB / 2), (int)RAM);
	VEXPECT_EQ(e820__get_entry_type(3 * MiB, 5 * MiB), -EINVAL);
	VEXPECT_EQ(e820__get_entry_type(16 * MiB, 17 * MiB), -EINVAL);

	/* The raw form reads the firmware's map, not the working one. */
	static const range fw[] = {{0, 64 * MiB, ACPI}};
	load(e820_table_firmware, fw, ARRAY_SIZE(fw));
	VEXPECT_TRUE(e820__mapped_raw_any(4 * MiB, 5 * MiB, ACPI));
	VEXPECT_FALSE(e820__mapped_raw_any(4 * MiB, 5 * MiB, RAM));
	VEXPECT_FALSE(e820__mapped_any(4 * MiB, 5 * MiB, ACPI));
}

VTEST(e820, end_of_ram_below_a_limit)
{
	static const struct {
		const char *what;
		range map[4];
		u32 nr;
		unsigned long ram, low;
	} cases[] = {
		{"RAM above 4 GiB", {{0, 640 * KiB, RAM}, {MiB, 3 * GiB - MiB, RAM}, {3 * GiB, GiB, RES},
				     {4 * GiB, 2 * GiB, RAM}}, 4, 0x180000, 0xc0000},
		{"RAM across 4 GiB: low stops at the limit",
		 {{0, 640 * KiB, RAM}, {MiB, 5 * GiB, RAM}}, 2, 0x140100, 0x100000},
		{"a partial last page does not count", {{0, 0x9fc00, RAM}, {0x9fc00, 0x400, RES}}, 2,
		 0x9f, 0x9f},
		{"no RAM", {{0, MiB, RES}, {MiB, MiB, ACPI}}, 2, 0, 0},
		{"RAM past the 46-bit limit is capped",
		 {{0, MiB, RAM}, {(1ULL << 46) - MiB, 2 * MiB, RAM}}, 2, 1UL << 34, 0x100},
		{"an entry across the limit gives the limit",
		 {{MiB, 4 * GiB, RAM}, {0, 640 * KiB, RAM}}, 2, 0x100100, 0x100000},
	};
	test_maps maps;

	for (const auto &c : cases) {
		load(e820_table, c.map, c.nr);
		VEXPECT_EQ(e820__end_of_ram_pfn(), c.ram) << c.what;
		VEXPECT_EQ(e820__end_of_low_ram_pfn(), c.low) << c.what;
	}
}

VTEST(e820, pci_gap_below_4g)
{
	static const struct {
		const char *what;
		range map[4];
		u32 nr;
		unsigned long start;
	} cases[] = {
		{"RAM to 3 GiB leaves 3-4 GiB",
		 {{0, 640 * KiB, RAM}, {MiB, 3 * GiB - MiB, RAM}, {4 * GiB, 4 * GiB, RAM}}, 3, 3 * GiB},
		{"the largest gap wins", {{0, GiB, RAM}, {3 * GiB / 2, 3 * GiB / 2, RES}}, 2, 3 * GiB},
		{"equal gaps: the lower wins", {{0, GiB, RAM}, {2 * GiB, GiB, RES}}, 2, GiB},
		{"a gap of exactly 4 MiB counts", {{0, MiB, RAM}, {MiB, 4 * GiB - 5 * MiB, RAM}}, 2,
		 4 * GiB - 4 * MiB},
		{"no gap of 4 MiB: 1 MiB above the end of RAM",
		 {{0, MiB, RAM}, {MiB, 4 * GiB - 3 * MiB, RAM}}, 2, 4 * GiB + MiB},
	};
	test_maps maps;

	max_pfn = (4 * GiB) >> PAGE_SHIFT;
	for (const auto &c : cases) {
		load(e820_table, c.map, c.nr);
		pci_mem_start = 0;
		e820__setup_pci_gap();
		VEXPECT_EQ(pci_mem_start, c.start) << c.what;
	}
}

VTEST(e820, reservations_clip_candidate_ranges)
{
	static const range map[] = {{0, 3 * GiB, RAM}, {3 * GiB + GiB / 2, 16 * MiB, RES}};
	static const struct {
		const char *what;
		resource_size_t start, end;
		unsigned long flags;
		resource_size_t want_start, want_end;
	} cases[] = {
		{"clipped below the firmware ROM and an entry", 3 * GiB, 0xffffffff, IORESOURCE_MEM,
		 3 * GiB, 3 * GiB + GiB / 2 - 1},
		{"the larger part above an entry is kept", 3 * GiB + GiB / 2 - MiB, 0xfeffffff,
		 IORESOURCE_MEM, 3 * GiB + GiB / 2 + 16 * MiB, 0xfeffffff},
		{"I/O ranges are left alone", 0, 0xffff, IORESOURCE_IO, 0, 0xffff},
		{"no overlap, no change", 0xfe000000, 0xfe0fffff, IORESOURCE_MEM, 0xfe000000, 0xfe0fffff},
	};
	test_maps maps;

	load(e820_table, map, ARRAY_SIZE(map));
	for (const auto &c : cases) {
		struct resource r = {c.start, c.end, c.flags};

		arch_remove_reservations(&r);
		VEXPECT_EQ(r.start, c.want_start) << c.what;
		VEXPECT_EQ(r.end, c.want_end) << c.what;
	}

	/* An entry emptied by a removal covers nothing, not the whole address space. */
	static const range emptied[] = {{0, 0, ANY}, {0, GiB, RAM}};
	load(e820_table, emptied, ARRAY_SIZE(emptied));
	struct resource r = {2 * GiB, 3 * GiB - 1, IORESOURCE_MEM};
	arch_remove_reservations(&r);
	VEXPECT_EQ(r.start, 2 * GiB);
	VEXPECT_EQ(r.end, 3 * GiB - 1);
}

namespace {

/* RAM 0-640K, reserved to 1M, RAM 1M-1G, reserved 1G-1G+16M, RAM 4G-8G. */
const range opt_base[] = {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM},
			  {GiB, 16 * MiB, RES}, {4 * GiB, 4 * GiB, RAM}};

struct option_case {
	const char *opt;
	int userdef;
	range out[8];
	u32 nr_out;
};

void run_memmap(const option_case &c)
{
	char buf[96];

	load(e820_table, opt_base, ARRAY_SIZE(opt_base));
	userdef = 0;
	strscpy(buf, c.opt, sizeof(buf));
	VEXPECT_EQ(parse_memmap_opt(buf), 0) << c.opt;
	VEXPECT_EQ(userdef, c.userdef) << c.opt;
	VEXPECT_EQ(e820__update_table(e820_table), 0) << c.opt;
	check(e820_table, c.out, c.nr_out, c.opt);
}

} // namespace

VTEST(e820, memmap_items_edit_the_map)
{
	static const option_case cases[] = {
		{"exactmap,640K@0,1G@1M", 1, {{0, 640 * KiB, RAM}, {MiB, GiB, RAM}}, 2},
		{"16M$32M", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 31 * MiB, RAM}, {32 * MiB, 16 * MiB, RES},
		  {48 * MiB, GiB - 48 * MiB, RAM}, {GiB, 16 * MiB, RES}, {4 * GiB, 4 * GiB, RAM}}, 7},
		{"1M#2G,1M!3G", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {2 * GiB, MiB, ACPI}, {3 * GiB, MiB, PRAM}, {4 * GiB, 4 * GiB, RAM}}, 7},
		{"16M%32M-1+2", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 31 * MiB, RAM}, {32 * MiB, 16 * MiB, RES},
		  {48 * MiB, GiB - 48 * MiB, RAM}, {GiB, 16 * MiB, RES}, {4 * GiB, 4 * GiB, RAM}}, 7},
		/* Types in C notation: hexadecimal and octal. */
		{"16M%32M-0x1+0x3", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 31 * MiB, RAM}, {32 * MiB, 16 * MiB, ACPI},
		  {48 * MiB, GiB - 48 * MiB, RAM}, {GiB, 16 * MiB, RES}, {4 * GiB, 4 * GiB, RAM}}, 7},
		{"16M%32M-01+014", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 31 * MiB, RAM}, {32 * MiB, 16 * MiB, PRAM},
		  {48 * MiB, GiB - 48 * MiB, RAM}, {GiB, 16 * MiB, RES}, {4 * GiB, 4 * GiB, RAM}}, 7},
		{"16M%2G+4", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {2 * GiB, 16 * MiB, NVS}, {4 * GiB, 4 * GiB, RAM}}, 6},
		{"32M%1008M-1", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 1007 * MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* Every type: the reserved range lies wholly inside and goes. */
		{"32M%1008M", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 1007 * MiB, RAM},
		  {4 * GiB, 4 * GiB, RAM}}, 4},
		/* Equal types, and garbage after the types: nothing changes. */
		{"16M%32M-1+1", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		{"16M%32M-1+2x", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* Garbage after any item, a typo of a limit among them: nothing changes. */
		{"16M$32Mjunk,1M@5Gx,1Mx0", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* A bare size is a memory limit. */
		{"512M", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, 511 * MiB, RAM}, {GiB, 16 * MiB, RES}}, 4},
		/* A limit that would leave no RAM (16E overflows to 0) is refused. */
		{"0,16E", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* Ranges past the physical address space (46 bits at most) are dropped, whatever type. */
		{"4K@0x400000000000,1M%0x3fffffff0000+2,8E@0", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* No digits: ignored, and the map is not user-defined. */
		{"junk", 0,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {4 * GiB, 4 * GiB, RAM}}, 5},
		/* A bad item does not stop the next one. */
		{"junk,16M%32M-1+2x,1M#2G", 1,
		 {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES}, {MiB, GiB - MiB, RAM}, {GiB, 16 * MiB, RES},
		  {2 * GiB, MiB, ACPI}, {4 * GiB, 4 * GiB, RAM}}, 6},
	};
	test_maps maps;

	for (const option_case &c : cases)
		run_memmap(c);
}

VTEST(e820, exactmap_remembers_the_end_of_ram)
{
	test_maps maps;
	char buf[] = "exactmap";

	load(e820_table, opt_base, ARRAY_SIZE(opt_base));
	saved_max_pfn = 0;
	VEXPECT_EQ(parse_memmap_opt(buf), 0);
	VEXPECT_EQ(saved_max_pfn, (8 * GiB) >> PAGE_SHIFT);
	VEXPECT_EQ(e820_table->nr_entries, 0u);
	VEXPECT_EQ(userdef, 1);
}

VTEST(e820, mem_option_limits_ram)
{
	static const range limited[] = {{0, 640 * KiB, RAM}, {640 * KiB, 384 * KiB, RES},
					{MiB, 511 * MiB, RAM}, {GiB, 16 * MiB, RES}};
	static const struct {
		const char *opt;
		int ret, userdef;
		bool limits;
	} cases[] = {
		{"512M", 0, 1, true},
		{"0", -EINVAL, 1, false},
		{"junk", -EINVAL, 1, false},
		{"nopentium", -EINVAL, 0, false},
	};
	test_maps maps;

	for (const auto &c : cases) {
		char buf[32];

		load(e820_table, opt_base, ARRAY_SIZE(opt_base));
		userdef = 0;
		max_mem_size = U64_MAX;
		strscpy(buf, c.opt, sizeof(buf));
		VEXPECT_EQ(parse_memopt(buf), c.ret) << c.opt;
		VEXPECT_EQ(userdef, c.userdef) << c.opt;
		VEXPECT_EQ(e820__update_table(e820_table), 0) << c.opt;
		if (c.limits) {
			check(e820_table, limited, ARRAY_SIZE(limited), c.opt);
			VEXPECT_EQ(max_mem_size, 512 * MiB) << c.opt;
		} else {
			check(e820_table, opt_base, ARRAY_SIZE(opt_base), c.opt);
			VEXPECT_EQ(max_mem_size, U64_MAX) << c.opt;
		}
	}
	VEXPECT_EQ(parse_memopt(nullptr), -EINVAL);
}

VTEST(e820, finish_sanitises_only_a_user_defined_map)
{
	static const range overlapping[] = {{0, 16 * MiB, RAM}, {8 * MiB, MiB, RES}};
	static const range sanitised[] = {{0, 8 * MiB, RAM}, {8 * MiB, MiB, RES}, {9 * MiB, 7 * MiB, RAM}};
	test_maps maps;

	load(e820_table, overlapping, ARRAY_SIZE(overlapping));
	userdef = 0;
	e820__finish_early_params();
	check(e820_table, overlapping, ARRAY_SIZE(overlapping), "not user-defined");

	userdef = 1;
	e820__finish_early_params();
	check(e820_table, sanitised, ARRAY_SIZE(sanitised), "user-defined");

	load(e820_table, overlapping, ARRAY_SIZE(overlapping));
	e820__update_table_print();
	check(e820_table, sanitised, ARRAY_SIZE(sanitised), "modified");
}

VTEST(e820, memory_setup_from_boot_params_or_legacy_sizes)
{
	test_maps maps;

	/* A firmware map with an overlap, copied to the kexec and firmware maps. */
	static const range bios[] = {{0, 16 * MiB, RAM}, {8 * MiB, MiB, RES}};
	static const range sanitised[] = {{0, 8 * MiB, RAM}, {8 * MiB, MiB, RES}, {9 * MiB, 7 * MiB, RAM}};
	memset(boot_params.e820_table, 0, sizeof(boot_params.e820_table));
	for (u32 i = 0; i < ARRAY_SIZE(bios); i++)
		boot_params.e820_table[i] = {bios[i].addr, bios[i].size, (u32)bios[i].type};
	boot_params.e820_entries = ARRAY_SIZE(bios);
	e820__memory_setup();
	check(e820_table, sanitised, ARRAY_SIZE(sanitised), "BIOS-e820");
	check(e820_table_kexec, sanitised, ARRAY_SIZE(sanitised), "kexec copy");
	check(e820_table_firmware, sanitised, ARRAY_SIZE(sanitised), "firmware copy");

	/* No usable map: the larger legacy size, in KiB, at 1 MiB. */
	static const struct {
		const char *what;
		u8 nr;
		boot_e820_entry first, second;
		u32 alt_mem_k;
		u16 ext_mem_k;
		const char *who;
		u64 high;
	} cases[] = {
		{"one entry, e801 larger", 1, {0, 64 * MiB, 1}, {}, 65536, 1024, "BIOS-e801", 64 * MiB},
		{"one entry, 88 larger", 1, {0, 64 * MiB, 1}, {}, 1024, 15360, "BIOS-88", 15 * MiB},
		{"equal sizes take e801", 0, {}, {}, 2048, 2048, "BIOS-e801", 2 * MiB},
		{"a wrapping entry", 2, {0, MiB, 1}, {0xffffffffffff0000ULL, 0x20000, 2}, 4096, 0,
		 "BIOS-e801", 4 * MiB},
	};
	for (const auto &c : cases) {
		load(e820_table, sanitised, ARRAY_SIZE(sanitised));
		boot_params.e820_entries = c.nr;
		boot_params.e820_table[0] = c.first;
		boot_params.e820_table[1] = c.second;
		boot_params.alt_mem_k = c.alt_mem_k;
		boot_params.screen_info.ext_mem_k = c.ext_mem_k;
		VEXPECT_STREQ(e820__memory_setup_default(), c.who) << c.what;
		const range want[] = {{0, 0x9f000, RAM}, {MiB, c.high, RAM}};
		check(e820_table, want, ARRAY_SIZE(want), c.what);
	}
}

namespace {

/* Set-up data records: a 16-byte header, then the payload. */
alignas(8) u8 ext_rec[sizeof(struct setup_data) + 3 * sizeof(struct boot_e820_entry)];
alignas(8) u8 plain_rec[sizeof(struct setup_data)];
alignas(8) u8 ind_rec[sizeof(struct setup_data) + sizeof(struct setup_indirect)];
alignas(8) u8 short_ind_rec[sizeof(struct setup_data) + sizeof(struct setup_indirect)];

struct setup_data *record(u8 *buf, u64 next, u32 type, u32 len)
{
	struct setup_data *sd = (struct setup_data *)buf;

	sd->next = next;
	sd->type = type;
	sd->len = len;
	return sd;
}

void put_indirect(u8 *buf, u64 addr, u64 len)
{
	const struct setup_indirect ind = {SETUP_PCI, 0, len, addr};

	memcpy(buf + sizeof(struct setup_data), &ind, sizeof(ind));
}

} // namespace

VTEST(e820, extended_entries_are_read_within_the_record)
{
	static const range base[] = {{0, MiB, RAM}, {MiB, 15 * MiB, RAM}};
	static const range want[] = {{0, 8 * MiB, RAM}, {8 * MiB, MiB, RES}, {9 * MiB, 7 * MiB, RAM},
				     {32 * MiB, 32 * MiB, RAM}};
	test_maps maps;

	/* The third entry lies beyond the length the record is mapped with. */
	const struct boot_e820_entry e[3] = {{8 * MiB, MiB, 2}, {32 * MiB, 32 * MiB, 1}, {128 * MiB, MiB, 4}};
	struct setup_data *sd = record(ext_rec, 0, SETUP_E820_EXT, sizeof(e));

	load(e820_table, base, ARRAY_SIZE(base));
	memcpy(sd->data, e, sizeof(e));
	e820__memory_setup_extended(__pa(ext_rec), sizeof(*sd) + 2 * sizeof(e[0]));
	check(e820_table, want, ARRAY_SIZE(want), "extended");
	check(e820_table_kexec, want, ARRAY_SIZE(want), "kexec copy");
	check(e820_table_firmware, want, ARRAY_SIZE(want), "firmware copy");
}

VTEST(e820, setup_data_chain_is_reserved_in_both_maps)
{
	static const range base[] = {{0, 2 * GiB, RAM}, {2 * GiB, MiB, RES}};
	test_maps maps;
	const u64 block = 0x5000000, fake = 0x6000000;

	load(e820_table, base, ARRAY_SIZE(base));
	load(e820_table_kexec, base, ARRAY_SIZE(base));

	/* plain -> indirect (to block) -> indirect too short to hold its block record. */
	const u64 plain = __pa(plain_rec), ind = __pa(ind_rec), shrt = __pa(short_ind_rec);
	record(plain_rec, ind, SETUP_PCI, 0);
	record(ind_rec, shrt, SETUP_INDIRECT, sizeof(struct setup_indirect));
	put_indirect(ind_rec, block, 0x1000);
	record(short_ind_rec, 0, SETUP_INDIRECT, 8);
	/* Past its 8 bytes: looks like a block record but is not part of it. */
	put_indirect(short_ind_rec, fake, 0x1000);
	boot_params.hdr.setup_data = plain;

	e820__reserve_setup_data();

	struct e820_table *const maps_to_check[] = {e820_table, e820_table_kexec};
	for (struct e820_table *t : maps_to_check) {
		e820_table = t; /* the lookups read the working map */
		VEXPECT_EQ(e820__get_entry_type(plain, plain + sizeof(struct setup_data)), (int)KERN);
		VEXPECT_EQ(e820__get_entry_type(ind, ind + sizeof(ind_rec)), (int)KERN);
		VEXPECT_EQ(e820__get_entry_type(shrt, shrt + sizeof(struct setup_data) + 8), (int)KERN);
		VEXPECT_EQ(e820__get_entry_type(block, block + 0x1000), (int)KERN);
		VEXPECT_EQ(e820__get_entry_type(block - 1, block), (int)RAM);
		VEXPECT_EQ(e820__get_entry_type(fake, fake + 0x1000), (int)RAM);
	}
}
