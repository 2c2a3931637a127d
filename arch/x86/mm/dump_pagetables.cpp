/*
 * A top-level page table as a list of address ranges with uniform
 * attributes, to the kernel log or into a sequence file; and the check,
 * run once the image is write-protected, that no page is both writable
 * and executable.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/seq_file.h>
#include <vemro/sched.h>
#include <asm/pgtable.h>
#include <asm/ptdump.h>
#include "mm_internal.h"
#include "../../../mm/internal.h"

/* The walk's state: the run being collected and the region it lies in. */
struct pg_state {
	int level;
	pgprot_t current_prot;
	pgprotval_t effective_prot;
	unsigned long start_address;
	unsigned long current_address;
	const struct addr_marker *marker;
	unsigned long lines;
	bool to_dmesg;
	bool check_wx;
	unsigned long wx_pages;
};

struct addr_marker {
	unsigned long start_address;
	const char *name;
	unsigned long max_lines;
};

enum address_markers_idx {
	USER_SPACE_NR = 0,
	KERNEL_SPACE_NR,
	LDT_NR,
	LOW_KERNEL_NR,
	VMALLOC_START_NR,
	VMEMMAP_START_NR,
	CPU_ENTRY_AREA_NR,
	ESPFIX_START_NR,
	EFI_END_NR,
	HIGH_KERNEL_NR,
	MODULES_VADDR_NR,
	MODULES_END_NR,
	FIXADDR_START_NR,
	END_OF_SPACE_NR,
};

/* The LDT remap lives in top-level entry -240. */
#define LDT_BASE_ADDR 0xffff880000000000UL

static struct addr_marker address_markers[] = {
	[USER_SPACE_NR] = {0, "User Space", 0},
	[KERNEL_SPACE_NR] = {1UL << 63, "Kernel Space", 0},
	[LDT_NR] = {0UL, "LDT remap", 0},
	[LOW_KERNEL_NR] = {0UL, "Low Kernel Mapping", 0},
	[VMALLOC_START_NR] = {0UL, "vmalloc() Area", 0},
	[VMEMMAP_START_NR] = {0UL, "Vmemmap", 0},
	[CPU_ENTRY_AREA_NR] = {CPU_ENTRY_AREA_BASE, "CPU entry Area", 0},
	[ESPFIX_START_NR] = {0xffffff0000000000UL, "ESPfix Area", 16},
	[EFI_END_NR] = {0xffffffef00000000UL, "EFI Runtime Services", 0},
	[HIGH_KERNEL_NR] = {__START_KERNEL_map, "High Kernel Mapping", 0},
	[MODULES_VADDR_NR] = {MODULES_VADDR, "Modules", 0},
	[MODULES_END_NR] = {MODULES_END, "End Modules", 0},
	[FIXADDR_START_NR] = {0xffffffffff579000UL, "Fixmap Area", 0},
	[END_OF_SPACE_NR] = {~0UL, nullptr, 0},
};

/* Entries of each level cover this much. */
#define PTE_LEVEL_MULT (PAGE_SIZE)
#define PMD_LEVEL_MULT (PTRS_PER_PTE * PTE_LEVEL_MULT)
#define PUD_LEVEL_MULT (PTRS_PER_PMD * PMD_LEVEL_MULT)
#define PGD_LEVEL_MULT (PTRS_PER_PUD * PUD_LEVEL_MULT)

#define pt_dump_seq_printf(m, to_dmesg, fmt, ...)                \
	do {                                                     \
		if (to_dmesg)                                    \
			printk(KERN_INFO fmt, ##__VA_ARGS__);    \
		else if (m)                                      \
			seq_printf(m, fmt, ##__VA_ARGS__);       \
	} while (0)

#define pt_dump_cont_printf(m, to_dmesg, fmt, ...)               \
	do {                                                     \
		if (to_dmesg)                                    \
			printk(KERN_CONT fmt, ##__VA_ARGS__);    \
		else if (m)                                      \
			seq_printf(m, fmt, ##__VA_ARGS__);       \
	} while (0)

static void printk_prot(struct seq_file *m, pgprot_t prot, int level, bool dmsg)
{
	static const char *const level_name[] = {"cr3", "pgd", "p4d", "pud", "pmd", "pte"};
	pgprotval_t pr = pgprot_val(prot);

	if (!(pr & _PAGE_PRESENT)) {
		pt_dump_cont_printf(m, dmsg, "                              ");
	} else {
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_USER) ? "USR " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_RW) ? "RW " : "ro ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_PWT) ? "PWT " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_PCD) ? "PCD " : "    ");
		/* Bit 7 is PSE in a directory entry and PAT in a page-table entry. */
		pt_dump_cont_printf(m, dmsg, "%s", (level <= 4 && (pr & _PAGE_PSE)) ? "PSE " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s",
				    ((level == 5 && (pr & _PAGE_PAT)) ||
				     ((level == 4 || level == 3) && (pr & _PAGE_PAT_LARGE)))
					    ? "PAT "
					    : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_GLOBAL) ? "GLB " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_NX) ? "NX " : "x  ");
	}
	pt_dump_cont_printf(m, dmsg, "%s\n", level_name[level]);
}

/* Sign-extends from bit 47: the addresses of the upper half. */
static unsigned long normalize_addr(unsigned long u)
{
	return (unsigned long)((long)(u << 16) >> 16);
}

/* User and writable only if every level allows it; no-execute if any level says so. */
static pgprotval_t effective_prot(pgprotval_t prot1, pgprotval_t prot2)
{
	return (prot1 & prot2 & (_PAGE_USER | _PAGE_RW)) | ((prot1 | prot2) & _PAGE_NX);
}

/*
 * Ends the current run when the entry differs from it (flags, effective
 * flags, level) or a region starts; the finished run is counted for the
 * W+X check and printed.
 */
static void note_page(struct seq_file *m, struct pg_state *st, pgprot_t new_prot, pgprotval_t new_eff,
		      int level)
{
	static const char units[] = "BKMGTPE";
	pgprotval_t prot = pgprot_val(new_prot);
	pgprotval_t cur = pgprot_val(st->current_prot);
	pgprotval_t eff = st->effective_prot;

	if (!st->level) {
		st->current_prot = new_prot;
		st->effective_prot = new_eff;
		st->level = level;
		st->marker = address_markers;
		st->lines = 0;
		pt_dump_seq_printf(m, st->to_dmesg, "---[ %s ]---\n", st->marker->name);
		return;
	}

	if (prot == cur && new_eff == eff && level == st->level &&
	    st->current_address < st->marker[1].start_address)
		return;

	if (st->check_wx && (eff & _PAGE_RW) && !(eff & _PAGE_NX)) {
		WARN_ONCE(__supported_pte_mask & _PAGE_NX, "x86/mm: Found insecure W+X mapping at address %pS\n",
			  (void *)st->start_address);
		st->wx_pages += (st->current_address - st->start_address) / PAGE_SIZE;
	}

	if (!st->marker->max_lines || st->lines < st->marker->max_lines) {
		const int width = sizeof(unsigned long) * 2;
		unsigned long delta = st->current_address - st->start_address;
		const char *unit = units;

		pt_dump_seq_printf(m, st->to_dmesg, "0x%0*lx-0x%0*lx   ", width, st->start_address, width,
				   st->current_address);
		while (!(delta & 1023) && unit[1]) {
			delta >>= 10;
			unit++;
		}
		pt_dump_cont_printf(m, st->to_dmesg, "%9lu%c ", delta, *unit);
		printk_prot(m, st->current_prot, st->level, st->to_dmesg);
	}
	st->lines++;

	if (st->current_address >= st->marker[1].start_address) {
		if (st->marker->max_lines && st->lines > st->marker->max_lines) {
			unsigned long nskip = st->lines - st->marker->max_lines;

			pt_dump_seq_printf(m, st->to_dmesg, "... %lu entr%s skipped ... \n", nskip,
					   nskip == 1 ? "y" : "ies");
		}
		st->marker++;
		st->lines = 0;
		pt_dump_seq_printf(m, st->to_dmesg, "---[ %s ]---\n", st->marker->name);
	}

	st->start_address = st->current_address;
	st->current_prot = new_prot;
	st->effective_prot = new_eff;
	st->level = level;
}

/* The flag bits of an entry; a large entry's frame starts above its PAT bit. */
static pgprotval_t large_flags(unsigned long val, unsigned long frame_mask)
{
	return val & ~frame_mask;
}

static void walk_pte_level(struct seq_file *m, struct pg_state *st, pmd_t addr, pgprotval_t eff_in,
			   unsigned long P)
{
	pte_t *pte = (pte_t *)pmd_page_vaddr(addr);

	for (unsigned int i = 0; i < PTRS_PER_PTE; i++, pte++) {
		pgprotval_t prot = pte_flags(*pte);

		st->current_address = normalize_addr(P + i * PTE_LEVEL_MULT);
		note_page(m, st, __pgprot(prot), effective_prot(eff_in, prot), 5);
	}
}

static void walk_pmd_level(struct seq_file *m, struct pg_state *st, pud_t addr, pgprotval_t eff_in,
			   unsigned long P)
{
	pmd_t *pmd = (pmd_t *)pud_page_vaddr(addr);

	for (unsigned int i = 0; i < PTRS_PER_PMD; i++, pmd++) {
		st->current_address = normalize_addr(P + i * PMD_LEVEL_MULT);
		if (pmd_none(*pmd)) {
			note_page(m, st, __pgprot(0), 0, 4);
			continue;
		}
		pgprotval_t prot = large_flags(pmd_val(*pmd), pmd_pfn_mask(*pmd));
		pgprotval_t eff = effective_prot(eff_in, prot);

		if (pmd_large(*pmd) || !pmd_present(*pmd))
			note_page(m, st, __pgprot(prot), eff, 4);
		else
			walk_pte_level(m, st, *pmd, eff, P + i * PMD_LEVEL_MULT);
	}
}

static void walk_pud_level(struct seq_file *m, struct pg_state *st, pgd_t addr, pgprotval_t eff_in,
			   unsigned long P)
{
	pud_t *pud = (pud_t *)pgd_page_vaddr(addr);

	for (unsigned int i = 0; i < PTRS_PER_PUD; i++, pud++) {
		st->current_address = normalize_addr(P + i * PUD_LEVEL_MULT);
		if (pud_none(*pud)) {
			note_page(m, st, __pgprot(0), 0, 3);
			continue;
		}
		pgprotval_t prot = large_flags(pud_val(*pud), pud_pfn_mask(*pud));
		pgprotval_t eff = effective_prot(eff_in, prot);

		if (pud_large(*pud) || !pud_present(*pud))
			note_page(m, st, __pgprot(prot), eff, 3);
		else
			walk_pmd_level(m, st, *pud, eff, P + i * PUD_LEVEL_MULT);
	}
}

/* Entries 256 to 271 are the range reserved for a hypervisor. */
static bool is_hypervisor_range(unsigned int idx)
{
	return idx >= 256 && idx < 272;
}

unsigned long ptdump_walk_pgd_level_core(struct seq_file *m, pgd_t *pgd, bool checkwx, bool dmesg)
{
	pgd_t *start = init_top_pgt;
	struct pg_state st = {};

	if (pgd) {
		start = pgd;
		st.to_dmesg = dmesg;
	}
	st.check_wx = checkwx;

	for (unsigned int i = 0; i < PTRS_PER_PGD; i++, start++) {
		st.current_address = normalize_addr(i * PGD_LEVEL_MULT);
		if (!pgd_none(*start) && !is_hypervisor_range(i)) {
			pgprotval_t prot = pgd_flags(*start);

			if (!pgd_present(*start))
				note_page(m, &st, __pgprot(prot), prot, 1);
			else
				walk_pud_level(m, &st, *start, prot, i * PGD_LEVEL_MULT);
		} else {
			note_page(m, &st, __pgprot(0), 0, 1);
		}
		_cond_resched();
	}

	/* The end of the address space flushes the last run. */
	st.current_address = normalize_addr(PTRS_PER_PGD * PGD_LEVEL_MULT);
	note_page(m, &st, __pgprot(0), 0, 0);

	if (checkwx) {
		if (st.wx_pages)
			pr_info("x86/mm: Checked W+X mappings: FAILED, %lu W+X pages found.\n", st.wx_pages);
		else
			pr_info("x86/mm: Checked W+X mappings: passed, no W+X pages found.\n");
	}
	return st.wx_pages;
}

void ptdump_walk_pgd_level(struct seq_file *m, pgd_t *pgd)
{
	ptdump_walk_pgd_level_core(m, pgd, false, true);
}

/* Page-table isolation is not set up: there is no user-mode copy of a table. */
static bool pti_active(void)
{
	return false;
}

void ptdump_walk_pgd_level_debugfs(struct seq_file *m, pgd_t *pgd, bool user)
{
	if (user && pti_active())
		pgd = (pgd_t *)((unsigned long)pgd + PAGE_SIZE);
	ptdump_walk_pgd_level_core(m, pgd, false, false);
}

void ptdump_walk_pgd_level_checkwx(void)
{
	ptdump_walk_pgd_level_core(nullptr, nullptr, true, false);
}

void ptdump_walk_user_pgd_level_checkwx(void)
{
	if (!(__supported_pte_mask & _PAGE_NX) || !pti_active())
		return;
	pr_info("x86/mm: Checking user space page tables\n");
	ptdump_walk_pgd_level_core(nullptr, (pgd_t *)((unsigned long)init_top_pgt + PAGE_SIZE), true, false);
}

extern "C" int __init pt_dump_init(void)
{
	address_markers[LDT_NR].start_address = LDT_BASE_ADDR;
	address_markers[LOW_KERNEL_NR].start_address = PAGE_OFFSET;
	address_markers[VMALLOC_START_NR].start_address = VMALLOC_START;
	address_markers[VMEMMAP_START_NR].start_address = VMEMMAP_START;
	return 0;
}
device_initcall(pt_dump_init);
