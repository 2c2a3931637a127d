/*
 * The 64-bit kernel virtual layout (4-level paging). The bases of the
 * direct map, the vmalloc area and the virtual memory map are variables:
 * memory-region randomisation may move them once, before the direct map
 * is built.
 */
#pragma once

#include <asm/page_types.h>

#define __VMALLOC_BASE_L4  _AC(0xffffc90000000000, UL)
#define __VMEMMAP_BASE_L4  _AC(0xffffea0000000000, UL)
#define VMALLOC_SIZE_TB    _AC(32, UL)

#define CPU_ENTRY_AREA_PGD  _AC(508, UL)
#define CPU_ENTRY_AREA_BASE (CPU_ENTRY_AREA_PGD << PGDIR_SHIFT | 0xffff000000000000UL)

#define MODULES_VADDR  _AC(0xffffffffc0000000, UL)
#define MODULES_END    _AC(0xffffffffff000000, UL)
#define MODULES_LEN    (MODULES_END - MODULES_VADDR)

/* The top fixed-map slot (slot 0); slot n lies n pages below it. */
#define FIXADDR_TOP    _AC(0xffffffffff7ff000, UL)

#define PGDIR_MASK (~(PGDIR_SIZE - 1))
#define PTE_SHIFT  PAGE_SHIFT

#ifndef __ASSEMBLER__
__BEGIN_DECLS
extern unsigned long vmalloc_base;
extern unsigned long vmemmap_base;
__END_DECLS
#endif

#define VMALLOC_START vmalloc_base
#define VMALLOC_END   (VMALLOC_START + (VMALLOC_SIZE_TB << 40) - 1)
#define VMEMMAP_START vmemmap_base
