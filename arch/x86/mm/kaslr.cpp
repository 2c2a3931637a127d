/*
 * Randomisation of the bases of the direct map, the vmalloc area and the
 * virtual memory map, when the boot loader asks for address-space layout
 * randomisation. The order of the three regions is kept, each base is
 * 1 GiB aligned, and the choice is made once, before the direct map is
 * built.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/prandom.h>
#include <vemro/mm.h>
#include <asm/setup.h>
#include <asm/pgtable.h>
#include "mm_internal.h"

unsigned long vmalloc_base __ro_after_init = __VMALLOC_BASE_L4;
unsigned long vmemmap_base __ro_after_init = __VMEMMAP_BASE_L4;

/* The top-level entry that maps low memory for the secondary-CPU start-up. */
unsigned long trampoline_pgd_entry;

#define TB_SHIFT 40
#define MAX_PHYSMEM_TB (1UL << (MAX_PHYSMEM_BITS - TB_SHIFT))
#define CPU_ENTRY_AREA_BASE_ADDR (CPU_ENTRY_AREA_BASE)

static const unsigned long vaddr_start = __PAGE_OFFSET_BASE;
static const unsigned long vaddr_end = CPU_ENTRY_AREA_BASE_ADDR;

static struct kaslr_memory_region {
	unsigned long *base;
	unsigned long size_tb;
} kaslr_regions[] = {
	{&page_offset_base, 0},
	{&vmalloc_base, 0},
	{&vmemmap_base, 0},
};

static bool kaslr_memory_enabled(void)
{
	return boot_params.hdr.loadflags & KASLR_FLAG;
}

void __init kernel_randomize_memory(void)
{
	size_t i;
	unsigned long vaddr = vaddr_start;
	unsigned long rand, memory_tb;
	struct rnd_state rand_state;
	unsigned long remain_entropy;
	unsigned long vmemmap_size;

	if (!kaslr_memory_enabled())
		return;

	kaslr_regions[0].size_tb = MAX_PHYSMEM_TB;
	kaslr_regions[1].size_tb = VMALLOC_SIZE_TB;

	/* The direct map's table entry must be the one of the default base. */
	BUG_ON(kaslr_regions[0].base != &page_offset_base);
	memory_tb = DIV_ROUND_UP(max_pfn << PAGE_SHIFT, 1UL << TB_SHIFT) + 10;
	if (memory_tb < kaslr_regions[0].size_tb)
		kaslr_regions[0].size_tb = memory_tb;

	vmemmap_size = (kaslr_regions[0].size_tb << (TB_SHIFT - PAGE_SHIFT)) * sizeof(struct page);
	kaslr_regions[2].size_tb = DIV_ROUND_UP(vmemmap_size, 1UL << TB_SHIFT);

	remain_entropy = vaddr_end - vaddr_start;
	for (i = 0; i < ARRAY_SIZE(kaslr_regions); i++)
		remain_entropy -= kaslr_regions[i].size_tb << TB_SHIFT;

	prandom_seed_state(&rand_state, kaslr_get_random_long("Memory"));

	for (i = 0; i < ARRAY_SIZE(kaslr_regions); i++) {
		unsigned long entropy;

		entropy = remain_entropy / (ARRAY_SIZE(kaslr_regions) - i);
		prandom_bytes_state(&rand_state, &rand, sizeof(rand));
		entropy = (rand % (entropy + 1)) & PUD_MASK;
		vaddr += entropy;
		*kaslr_regions[i].base = vaddr;

		vaddr += kaslr_regions[i].size_tb << TB_SHIFT;
		vaddr = round_up(vaddr + 1, PUD_SIZE);
		remain_entropy -= entropy;
	}
}

void __init init_trampoline(void)
{
	pud_t *pud_page_tramp, *pud;
	pgd_t *pgd;

	if (!kaslr_memory_enabled()) {
		trampoline_pgd_entry = pgd_val(init_top_pgt[pgd_index(PAGE_OFFSET)]);
		return;
	}

	/* Low memory identity-mapped at the randomised direct map's upper entry for address 0. */
	pud_page_tramp = (pud_t *)alloc_low_page();
	pgd = pgd_offset_k((unsigned long)__va(0));
	pud = pud_offset(pgd, (unsigned long)__va(0));
	*pud_page_tramp = *pud;
	trampoline_pgd_entry = __pa(pud_page_tramp) | _KERNPG_TABLE;
}
