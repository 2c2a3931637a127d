/*
 * Early mappings after the switch to the kernel's final page tables: the
 * entries are written through the fixed-map setter, into the window's own
 * page table, and removed again on unmapping.
 */
#include <vtest.h>
#include <vemro/string.h>
#include <asm/fixmap.h>
#include <asm/early_ioremap.h>
#include <asm/set_memory.h>
#include <asm/sections.h>

VTEST(early_ioremap, mappings_after_the_switch_use_the_fixmap_setter)
{
	int before = fixmaps_set;
	const phys_addr_t pa = __pa_symbol(_text) + 0x10;
	const u8 *p = (const u8 *)early_memremap(pa, 3 * PAGE_SIZE);
	unsigned int level;

	VASSERT_TRUE(p != nullptr);
	/* Four pages from 16 bytes into one: four fixed-map writes. */
	VEXPECT_EQ(before + 4, fixmaps_set);
	VEXPECT_EQ(0, memcmp(p, _text + 0x10, 3 * PAGE_SIZE));
	pte_t *pte = lookup_address((unsigned long)p, &level);
	VASSERT_TRUE(pte != nullptr);
	VEXPECT_EQ((unsigned int)PG_LEVEL_4K, level);
	/* The walk reaches the table through the direct map; the table is the image's own. */
	VEXPECT_TRUE(is_early_ioremap_ptep((pte_t *)(__pa(pte) + __START_KERNEL_map - phys_base)));
	VEXPECT_EQ(PHYS_PFN(pa), pte_pfn(*pte));
	VEXPECT_TRUE(pte_val(*pte) & _PAGE_NX || !(__supported_pte_mask & _PAGE_NX));

	early_memunmap((void *)p, 3 * PAGE_SIZE);
	VEXPECT_EQ(before + 8, fixmaps_set);
	VEXPECT_TRUE(pte_none(*pte));
	VEXPECT_EQ(0, check_early_ioremap_leak());
}
