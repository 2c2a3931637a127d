/*
 * The CPU entry areas: for every possible CPU, at a fixed address mapped
 * in every address space, the pages the processor touches on kernel entry.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable.h>
#include <asm/percpu.h>
#include <asm/processor.h>

#define ESTACK_SIZE PAGE_SIZE

/* The CPU's own exception stacks (no guards). */
struct exception_stacks {
	char DF_stack[ESTACK_SIZE];
	char NMI_stack[ESTACK_SIZE];
	char DB1_stack[ESTACK_SIZE];
	char DB_stack[ESTACK_SIZE];
	char MCE_stack[ESTACK_SIZE];
};

/* Their mapping in the entry area, with guard pages; DB2 stays unmapped. */
struct cea_exception_stacks {
	char DF_stack_guard[ESTACK_SIZE];
	char DF_stack[ESTACK_SIZE];
	char NMI_stack_guard[ESTACK_SIZE];
	char NMI_stack[ESTACK_SIZE];
	char DB2_stack_guard[ESTACK_SIZE];
	char DB2_stack[ESTACK_SIZE];
	char DB1_stack_guard[ESTACK_SIZE];
	char DB1_stack[ESTACK_SIZE];
	char DB_stack_guard[ESTACK_SIZE];
	char DB_stack[ESTACK_SIZE];
	char MCE_stack_guard[ESTACK_SIZE];
	char MCE_stack[ESTACK_SIZE];
	char IST_top_guard[ESTACK_SIZE];
};

/*
 * Page index of each exception stack in cea_exception_stacks, and its
 * stack type for the stack dumper (the exception types follow the order
 * #DF, NMI, #DB2, #DB1, #DB, #MC from type 5 on). Size 0: a guard page.
 */
enum exception_stack_ordering {
	ESTACK_DF,
	ESTACK_NMI,
	ESTACK_DB2,
	ESTACK_DB1,
	ESTACK_DB,
	ESTACK_MCE,
	N_EXCEPTION_STACKS,
};
#define ESTACK_STACK_TYPE(x) (5 + (x))
#define CEA_ESTACK_PAGES (sizeof(struct cea_exception_stacks) / PAGE_SIZE)

struct estack_pages {
	u32 offs;
	u16 size;
	u16 type;
};

/* The processor's stack for entries from user mode, until the task stack is found. */
#define ENTRY_STACK_SIZE 512
struct entry_stack {
	char stack[ENTRY_STACK_SIZE];
};
struct entry_stack_page {
	struct entry_stack stack;
	char unused[PAGE_SIZE - ENTRY_STACK_SIZE];
} __aligned(PAGE_SIZE);

#define TSS_AREA_PAGES 5
static_assert(sizeof(struct tss_struct) == TSS_AREA_PAGES * PAGE_SIZE, "TSS pages");

struct debug_store_page {
	char page[PAGE_SIZE];
};
#define BTS_PEBS_BUFFER_PAGES 32

struct cpu_entry_area {
	char gdt[PAGE_SIZE];
	struct entry_stack_page entry_stack_page;
	struct tss_struct tss;
	struct cea_exception_stacks estacks;
	struct debug_store_page cpu_debug_store;
	char cpu_debug_buffers[BTS_PEBS_BUFFER_PAGES][PAGE_SIZE];
};
static_assert(sizeof(struct cpu_entry_area) == 53 * PAGE_SIZE, "53 pages per CPU");

#define CPU_ENTRY_AREA_SIZE     (sizeof(struct cpu_entry_area))
#define CPU_ENTRY_AREA_RO_IDT   CPU_ENTRY_AREA_BASE
#define CPU_ENTRY_AREA_PER_CPU  (CPU_ENTRY_AREA_RO_IDT + PAGE_SIZE)

__BEGIN_DECLS
void setup_cpu_entry_areas(void);
struct cpu_entry_area *get_cpu_entry_area(int cpu);
void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags);
/* The CPU's exception-stack mapping (set by the entry-area set-up). */
extern struct cea_exception_stacks *cea_exception_stacks PER_CPU_SECTION("");
extern const struct estack_pages estack_pages[CEA_ESTACK_PAGES];

/* The top of one of this CPU's exception stacks, as its IST slot holds it. */
#define __this_cpu_ist_top_va(cpu, name) \
	((unsigned long)&get_cpu_entry_area(cpu)->estacks.name##_stack + ESTACK_SIZE)
__END_DECLS
