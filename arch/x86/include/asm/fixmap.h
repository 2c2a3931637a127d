/*
 * Fixed-address mappings: slot n is the page n pages below FIXADDR_TOP.
 * Slots 0-1023 lie in the image's two static page tables; 1024-1535 are
 * the early-ioremap window (8 slots of 64 pages), inside one 2 MiB range
 * with a static page table of its own.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable.h>
#include <asm/mpspec.h>

#define VSYSCALL_ADDR     (-10UL << 20)
#define NR_FIX_BTMAPS     64
#define FIX_BTMAPS_SLOTS  8
#define TOTAL_FIX_BTMAPS  (NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)

enum fixed_addresses {
	VSYSCALL_PAGE = (FIXADDR_TOP - VSYSCALL_ADDR) >> PAGE_SHIFT,
	/* The local APIC's register page, mapped uncached by the APIC set-up. */
	FIX_APIC_BASE,
	/* One uncached page per I/O APIC slot. */
	FIX_IO_APIC_BASE_0,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + MAX_IO_APICS - 1,
	/* Permanent slots of other subsystems go here. */
	__end_of_permanent_fixed_addresses,
	FIX_BTMAP_END = 1024,
	FIX_BTMAP_BEGIN = FIX_BTMAP_END + TOTAL_FIX_BTMAPS - 1,
	__end_of_fixed_addresses
};
static_assert(__end_of_permanent_fixed_addresses <= FIX_BTMAP_END, "permanent slots fit the static tables");
static_assert(FIX_BTMAP_BEGIN == 1535, "the early-ioremap window ends at slot 1535");

#define FIXADDR_SIZE  (__end_of_permanent_fixed_addresses << PAGE_SHIFT)
#define FIXADDR_START (FIXADDR_TOP - FIXADDR_SIZE)

#define __fix_to_virt(x) (FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define __virt_to_fix(x) ((FIXADDR_TOP - ((x) & PAGE_MASK)) >> PAGE_SHIFT)

static inline unsigned long fix_to_virt(unsigned int idx)
{
	return __fix_to_virt(idx);
}

__BEGIN_DECLS
extern int fixmaps_set;
void __native_set_fixmap(enum fixed_addresses idx, pte_t pte);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);
/* Early-ioremap slots, written straight into their static page table. */
void __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t flags);
bool is_early_ioremap_ptep(pte_t *ptep);
__END_DECLS

#define __set_fixmap(idx, phys, flags) native_set_fixmap((idx), (phys), (flags))
#define set_fixmap(idx, phys) __set_fixmap(idx, phys, PAGE_KERNEL)
#define set_fixmap_nocache(idx, phys) __set_fixmap(idx, phys, __pgprot(__PAGE_KERNEL_NOCACHE & __default_kernel_pte_mask))
#define clear_fixmap(idx) __set_fixmap(idx, 0, __pgprot(0))
