/* Page sizes and the fixed parts of the kernel's virtual memory layout. */
#pragma once

#include <vemro/const.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE  (_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK  (~(PAGE_SIZE - 1))
#define PMD_SHIFT  21
#define PMD_SIZE   (_AC(1, UL) << PMD_SHIFT)
#define PMD_MASK   (~(PMD_SIZE - 1))
#define PUD_SHIFT  30
#define PUD_SIZE   (_AC(1, UL) << PUD_SHIFT)
#define PUD_MASK   (~(PUD_SIZE - 1))
#define PGDIR_SHIFT 39
#define PGDIR_SIZE (_AC(1, UL) << PGDIR_SHIFT)
#define PTRS_PER_PGD 512
#define PTRS_PER_PUD 512
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512

#define __START_KERNEL_map  _AC(0xffffffff80000000, UL)
#define __PHYSICAL_START    0x1000000
#define __START_KERNEL      (__START_KERNEL_map + __PHYSICAL_START)
#define __PAGE_OFFSET_BASE  _AC(0xffff888000000000, UL)
#define KERNEL_IMAGE_SIZE   (1024 * 1024 * 1024)
#define MAX_PHYSMEM_BITS    46
#define __PHYSICAL_MASK_SHIFT 52

#define THREAD_SIZE_ORDER 2
#define THREAD_SIZE (PAGE_SIZE << THREAD_SIZE_ORDER)

#ifndef __ASSEMBLER__
#include <vemro/types.h>

__BEGIN_DECLS
extern unsigned long page_offset_base;
extern unsigned long phys_base;
/* Frames the direct map covers: the end of all of it, and of its part below 4 GiB. */
extern unsigned long max_pfn_mapped;
extern unsigned long max_low_pfn_mapped;
/* The direct-map address just past the end of RAM. */
extern void *high_memory;
__END_DECLS

#define PAGE_OFFSET page_offset_base
#define __va(x) ((void *)((unsigned long)(x) + PAGE_OFFSET))
#define __pa(x) __phys_addr((unsigned long)(x))
#define __pa_symbol(x) ((unsigned long)(x) - __START_KERNEL_map + phys_base)
#define PAGE_ALIGN(x) (((unsigned long)(x) + PAGE_SIZE - 1) & PAGE_MASK)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#define PFN_ALIGN(x)  (((unsigned long)(x) + PAGE_SIZE - 1) & PAGE_MASK)
#define PFN_UP(x)   (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))

__BEGIN_DECLS
/* Whether a direct-map or kernel-image address has a page descriptor. */
bool __virt_addr_valid(unsigned long x);
__END_DECLS

/* Direct-map and kernel-image addresses both translate to physical ones. */
static inline unsigned long __phys_addr(unsigned long x)
{
	unsigned long y = x - __START_KERNEL_map;
	/* No borrow: x lies in the kernel image's map; a borrow: in the direct map. */
	return (x > y) ? y + phys_base : x - PAGE_OFFSET;
}
#endif
