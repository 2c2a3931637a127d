/*
 * The CPU entry areas: descriptor table, entry stack, task-state segment
 * and exception stacks of every possible CPU, mapped at fixed addresses so
 * that they are the same in every address space.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/cpumask.h>
#include <vemro/percpu.h>
#include <asm/cpu_entry_area.h>
#include <asm/percpu.h>
#include <asm/sections.h>
#include <asm/pgtable.h>
#include <asm/desc.h>
#include "mm_internal.h"

#define PAGE_NONE_PROT (_PAGE_PROTNONE | _PAGE_ACCESSED)

/*
 * The per-CPU storage the entry areas map. The descriptor tables and the
 * task-state segment belong to the CPU set-up; the entry and exception
 * stacks and the debug store are only mapped here.
 */
static struct entry_stack_page entry_stack_storage PER_CPU_SECTION("..page_aligned") __aligned(PAGE_SIZE);
static struct exception_stacks exception_stacks PER_CPU_SECTION("..page_aligned") __aligned(PAGE_SIZE);
static struct debug_store_page cpu_debug_store PER_CPU_SECTION("..page_aligned") __aligned(PAGE_SIZE);
struct cea_exception_stacks *cea_exception_stacks PER_CPU_SECTION("");

#define EPAGERANGE(st)                                                                        \
	{                                                                                     \
		.offs = (u32)__builtin_offsetof(struct cea_exception_stacks, st##_stack),     \
		.size = ESTACK_SIZE, .type = ESTACK_STACK_TYPE(ESTACK_##st),                  \
	}
#define EGUARD {0, 0, 0}
#define ESTACK_PAGE(st) (__builtin_offsetof(struct cea_exception_stacks, st##_stack) / PAGE_SIZE)
static_assert(ESTACK_PAGE(DF) == 1 && ESTACK_PAGE(NMI) == 3 && ESTACK_PAGE(DB1) == 7 &&
		      ESTACK_PAGE(DB) == 9 && ESTACK_PAGE(MCE) == 11,
	      "estack_pages lists the stacks at these pages");

/* The stack dumper's map of the exception-stack pages; the rest are guards. */
const struct estack_pages estack_pages[CEA_ESTACK_PAGES] = {
	EGUARD, EPAGERANGE(DF),  EGUARD, EPAGERANGE(NMI), EGUARD, EGUARD, EGUARD,
	EPAGERANGE(DB1), EGUARD, EPAGERANGE(DB), EGUARD, EPAGERANGE(MCE), EGUARD,
};

struct cpu_entry_area *get_cpu_entry_area(int cpu)
{
	return (struct cpu_entry_area *)(CPU_ENTRY_AREA_PER_CPU + (unsigned long)cpu * CPU_ENTRY_AREA_SIZE);
}

/* The area is identical in all address spaces: present entries are global. */
void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags)
{
	unsigned long va = (unsigned long)cea_vaddr;
	pte_t pte = pfn_pte(pa >> PAGE_SHIFT, flags);

	if (cpu_has_pge() && pgprot_has(flags, _PAGE_PRESENT))
		pte = __pte(pte_val(pte) | _PAGE_GLOBAL);
	set_pte_vaddr(va, pte);
}

static void __init cea_map_percpu_pages(void *cea_vaddr, void *ptr, int pages, pgprot_t prot)
{
	for (; pages; pages--, cea_vaddr = (char *)cea_vaddr + PAGE_SIZE, ptr = (char *)ptr + PAGE_SIZE)
		cea_set_pte(cea_vaddr, per_cpu_ptr_to_phys(ptr), prot);
}

static void __init percpu_setup_exception_stacks(unsigned int cpu)
{
	struct exception_stacks *estacks = per_cpu_addr(&exception_stacks, cpu);
	struct cpu_entry_area *cea = get_cpu_entry_area((int)cpu);
	pgprot_t prot = PAGE_KERNEL;

	*per_cpu_addr(&cea_exception_stacks, cpu) = &cea->estacks;

	cea_map_percpu_pages(cea->estacks.DF_stack, estacks->DF_stack, 1, prot);
	cea_map_percpu_pages(cea->estacks.NMI_stack, estacks->NMI_stack, 1, prot);
	cea_map_percpu_pages(cea->estacks.DB1_stack, estacks->DB1_stack, 1, prot);
	cea_map_percpu_pages(cea->estacks.DB_stack, estacks->DB_stack, 1, prot);
	cea_map_percpu_pages(cea->estacks.MCE_stack, estacks->MCE_stack, 1, prot);
}

static void __init setup_cpu_entry_area(unsigned int cpu)
{
	struct cpu_entry_area *cea = get_cpu_entry_area((int)cpu);
	pgprot_t gdt_prot = PAGE_KERNEL_RO;
	pgprot_t tss_prot = PAGE_KERNEL_RO;

	cea_set_pte(&cea->gdt, per_cpu_ptr_to_phys(per_cpu_addr(&gdt_page, cpu)), gdt_prot);
	cea_map_percpu_pages(&cea->entry_stack_page, per_cpu_addr(&entry_stack_storage, cpu), 1,
			     PAGE_KERNEL);
	cea_map_percpu_pages(&cea->tss, per_cpu_addr(&cpu_tss_rw, cpu), TSS_AREA_PAGES, tss_prot);
	percpu_setup_exception_stacks(cpu);

	if (cpu_is_intel()) {
		cea_map_percpu_pages(&cea->cpu_debug_store, per_cpu_addr(&cpu_debug_store, cpu), 1,
				     PAGE_KERNEL);
		/* Tables down to the buffers; the buffers are mapped when they are made. */
		for (int i = 0; i < BTS_PEBS_BUFFER_PAGES; i++)
			cea_set_pte(cea->cpu_debug_buffers[i], 0,
				    __pgprot(PAGE_NONE_PROT & __default_kernel_pte_mask));
	}
}

void __init setup_cpu_entry_areas(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu_possible(cpu))
			setup_cpu_entry_area(cpu);
}
