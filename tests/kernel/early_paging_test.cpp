/*
 * Early boot paging: the image's mapping for its actual load address, the
 * on-demand mapping of physical memory and its recycled table pool, and
 * exception-table fix-ups while only the early handlers are installed.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/extable.h>
#include <asm/traps.h>
#include "fault_probe.h"

extern "C" unsigned int next_early_pgt;
extern "C" unsigned long early_top_pgt[];

namespace {

/* Physical address behind a virtual one, by walking the live page tables. */
unsigned long walk(unsigned long va, bool *present)
{
	unsigned long table = __read_cr3() & PTE_PFN_MASK;
	int shifts[] = {39, 30, 21, 12};
	*present = false;
	for (int level = 0; level < 4; level++) {
		unsigned long e = ((unsigned long *)__va(table))[(va >> shifts[level]) & 511];
		if (!(e & _PAGE_PRESENT))
			return 0;
		if (level == 3 || (level >= 1 && (e & _PAGE_PSE))) {
			*present = true;
			unsigned long size = 1UL << shifts[level];
			return (e & PTE_PFN_MASK & ~(size - 1)) + (va & (size - 1));
		}
		table = e & PTE_PFN_MASK;
	}
	return 0;
}

} // namespace

VTEST(early_paging, image_mapped_at_its_load_address)
{
	bool present;
	unsigned long pa = walk((unsigned long)_text, &present);
	VASSERT_TRUE(present);
	VEXPECT_EQ(pa, (unsigned long)__PHYSICAL_START + phys_base);
	VEXPECT_EQ(0UL, phys_base % PMD_SIZE);
	VEXPECT_EQ(pa, __pa_symbol(_text));
	/*
	 * The end of what the image uses is mapped with the same offset. The
	 * unused tail of the brk reserve is not: once the kernel's own tables
	 * are in, the image map ends at the 2 MiB block holding _brk_end.
	 */
	unsigned long last = _brk_end - 1;
	VEXPECT_EQ(walk(last, &present), last - __START_KERNEL_map + phys_base);
	VEXPECT_TRUE(present);
}

VTEST(early_paging, direct_map_faults_in_on_first_touch)
{
	/* The same bytes through the kernel map and through the direct map. */
	const unsigned char *direct = (const unsigned char *)__va(__pa_symbol(_text));
	VEXPECT_EQ(0, memcmp(direct, _text, 4096));
	bool present;
	walk((unsigned long)direct, &present);
	VEXPECT_TRUE(present);
	/* A write through one mapping is seen through the other. */
	static volatile unsigned long cell = 1;
	volatile unsigned long *alias = (volatile unsigned long *)__va(__pa_symbol(&cell));
	*alias = 0x5a5a;
	VEXPECT_EQ(0x5a5aUL, cell);
}

VTEST(early_paging, table_pool_is_recycled)
{
	/* Once the direct map is loaded the early tables and their pool are gone. */
	if ((__read_cr3() & PTE_PFN_MASK) != __pa_symbol(early_top_pgt))
		VSKIP("the kernel's own page tables are loaded");
	/* Each gigabyte of the direct map needs a table of its own: 70 exhaust the pool of 64. */
	unsigned long v;
	for (unsigned long gb = 0; gb < 70; gb++) {
		VASSERT_EQ(0, probe_read((unsigned long)__va(gb << 30), &v)) << "gigabyte " << gb;
		VASSERT_LE(next_early_pgt, 64u);
	}
	/* Earlier mappings were dropped with the pool and fault in again on use. */
	bool present;
	walk((unsigned long)__va(0), &present);
	VEXPECT_FALSE(present);
	VEXPECT_EQ(0, probe_read((unsigned long)__va(__pa_symbol(_text)), &v));
	VEXPECT_EQ(*(const unsigned long *)_text, v);
}

VTEST(early_paging, faults_with_a_fixup_continue)
{
	unsigned long v = 0;
	/* Non-canonical: a general-protection fault. */
	VEXPECT_EQ((int)X86_TRAP_GP, probe_read(0x8000000000000000UL, &v));
	/*
	 * Outside the direct map: the early handler refuses to map it, the
	 * fix-up applies. The middle of the vmalloc space: areas are placed
	 * from its start and per-CPU chunks from its end.
	 */
	VEXPECT_EQ((int)X86_TRAP_PF, probe_read(0xffffc90000000000UL + 0x100000000000UL, &v));
	/* Physical memory beyond 2^46 is never mapped early. */
	VEXPECT_EQ((int)X86_TRAP_PF, probe_read((unsigned long)__va(1UL << 46), &v));
	VEXPECT_EQ(0, probe_read((unsigned long)&v, &v));
}

VTEST(early_paging, exception_table_sorted_at_build_time)
{
	VEXPECT_EQ(0, main_extable_sort_needed);
	for (const struct exception_table_entry *e = __start___ex_table; e + 1 < __stop___ex_table; e++)
		VEXPECT_LE(ex_insn_addr(e), ex_insn_addr(e + 1));
	VEXPECT_TRUE((const void *)__stop___ex_table > (const void *)__start___ex_table);
}
