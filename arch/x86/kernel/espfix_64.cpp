/*
 * The espfix area: 8 pages of 64-byte per-CPU stacks at most, each page
 * entered in its page table every 64 KiB, the page table repeated in every
 * entry of its middle table and that in 4 upper entries, so that within a
 * 4 GiB window every value of address bits 16-31 reaches the same stack.
 * The page number of a slot sits above bit 31 (11 random bits of it), and
 * its slot in the page is randomised too.
 */
#include <vemro/init.h>
#include <vemro/mutex.h>
#include <vemro/gfp.h>
#include <vemro/mm.h>
#include <vemro/percpu.h>
#include <vemro/topology.h>
#include <asm/espfix.h>
#include <asm/pgtable.h>
#include <asm/archrandom.h>
#include <asm/special_insns.h>
#include <asm/proto.h>

/* A stack page appears in its page table every 16 entries, 32 times. */
#define PTE_STRIDE        (65536UL / PAGE_SIZE)
#define ESPFIX_PTE_CLONES (PTRS_PER_PTE / PTE_STRIDE)
#define ESPFIX_PMD_CLONES PTRS_PER_PMD
#define ESPFIX_PUD_CLONES (65536UL / (ESPFIX_PTE_CLONES * ESPFIX_PMD_CLONES))
static_assert(ESPFIX_PUD_CLONES == 4, "four 1 GiB entries make the 4 GiB window");
/* Bits of the page number: the area is one top-level entry, bits 16-31 excluded. */
#define ESPFIX_PAGE_SPACE (1UL << (PGDIR_SHIFT - PAGE_SHIFT - 16))
static_assert(ESPFIX_MAX_PAGES <= ESPFIX_PAGE_SPACE, "every CPU's page fits the area");

/* Present, accessed and dirty, never writable or executable through this alias. */
#define ESPFIX_TABLE_PROT (_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_NX)

DEFINE_PER_CPU(unsigned long, espfix_stack);
DEFINE_PER_CPU(unsigned long, espfix_waddr);

static DEFINE_MUTEX(espfix_init_mutex);
static void *espfix_pages[ESPFIX_MAX_PAGES] __guarded_by(&espfix_init_mutex);
static pud_t espfix_pud_page[PTRS_PER_PUD] __page_aligned_bss;
static unsigned int page_random, slot_random;

unsigned long espfix_base_addr(unsigned int cpu)
{
	unsigned long page = (cpu / ESPFIX_STACKS_PER_PAGE) ^ page_random;
	unsigned long slot = (cpu + slot_random) % ESPFIX_STACKS_PER_PAGE;
	unsigned long a = (page << PAGE_SHIFT) + slot * ESPFIX_STACK_SIZE;

	/* Bits 16 and up move above bit 31, leaving 16-31 clear. */
	return ESPFIX_BASE_ADDR + ((a & 0xffffUL) | ((a & ~0xffffUL) << 16));
}

static void __init init_espfix_random(void)
{
	unsigned long rand = 0;
	bool got = false;

	for (int i = 0; i < 10 && cpu_has_rdrand() && !got; i++)
		got = rdrand_word(&rand);
	if (!got)
		rand = rdtsc() * 0xC345C6B72FD16123UL;
	slot_random = (unsigned int)(rand % ESPFIX_STACKS_PER_PAGE);
	page_random = (unsigned int)((rand / ESPFIX_STACKS_PER_PAGE) & (ESPFIX_PAGE_SPACE - 1));
}

void __init init_espfix_bsp(void)
{
	pgd_t *pgd = pgd_offset_k(ESPFIX_BASE_ADDR);

	native_set_pgd(pgd, __pgd(__pa_symbol(espfix_pud_page) | _KERNPG_TABLE));
	init_espfix_random();
	init_espfix_ap(0);
}

/* The stack page of @page_nr, mapping it first if this is its first CPU. */
static void *espfix_stack_page(unsigned long page_nr, unsigned long addr, int node) __requires(&espfix_init_mutex)
{
	if (espfix_pages[page_nr])
		return espfix_pages[page_nr];

	pteval_t table = ESPFIX_TABLE_PROT & __supported_pte_mask;
	pud_t *pud = &espfix_pud_page[pud_index(addr)];
	if (!(pud_val(*pud) & _PAGE_PRESENT)) {
		struct page *p = alloc_pages_node(node, GFP_KERNEL | __GFP_ZERO, 0);
		pmd_t *pmds = (pmd_t *)page_address(p);
		for (unsigned long i = 0; i < ESPFIX_PUD_CLONES; i++)
			native_set_pud(&pud[i], __pud(__pa(pmds) | table));
	}
	pmd_t *pmd = (pmd_t *)pud_page_vaddr(*pud) + pmd_index(addr);
	if (!(pmd_val(*pmd) & _PAGE_PRESENT)) {
		struct page *p = alloc_pages_node(node, GFP_KERNEL | __GFP_ZERO, 0);
		pte_t *ptes = (pte_t *)page_address(p);
		for (unsigned long i = 0; i < ESPFIX_PMD_CLONES; i++)
			native_set_pmd(&pmd[i], __pmd(__pa(ptes) | table));
	}
	pte_t *pte = (pte_t *)pmd_page_vaddr(*pmd) + pte_index(addr);
	void *stack = page_address(alloc_pages_node(node, GFP_KERNEL, 0));
	pte_t entry = __pte(__pa(stack) | (__PAGE_KERNEL_RO & __supported_pte_mask));
	for (unsigned long i = 0; i < ESPFIX_PTE_CLONES; i++)
		native_set_pte(&pte[i * PTE_STRIDE], entry);

	/* The stores to the tables are seen before the page is published. */
	smp_wmb();
	WRITE_ONCE(espfix_pages[page_nr], stack);
	return stack;
}

void init_espfix_ap(int cpu)
{
	if (per_cpu(espfix_stack, cpu))
		return;

	unsigned long addr = espfix_base_addr((unsigned int)cpu);
	unsigned long page_nr = (unsigned long)cpu / ESPFIX_STACKS_PER_PAGE;
	void *stack;
	{
		mutex_guard guard(&espfix_init_mutex);
		stack = espfix_stack_page(page_nr, addr, cpu_to_node(cpu));
	}
	per_cpu(espfix_stack, cpu) = addr;
	per_cpu(espfix_waddr, cpu) = (unsigned long)stack + (addr & ~PAGE_MASK);
}
