/*
 * Host stand-in for the page geometry and the direct map. The host tests
 * point page_offset_base at a host buffer that plays physical memory.
 */
#pragma once

#include <vemro/const.h>
#include <vemro/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE  (_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK  (~(PAGE_SIZE - 1))
#define __START_KERNEL_map  _AC(0xffffffff80000000, UL)
#define MAX_PHYSMEM_BITS    46

extern "C" unsigned long page_offset_base;
extern "C" unsigned long phys_base;

#define PAGE_OFFSET page_offset_base
#define __va(x) ((void *)((unsigned long)(x) + PAGE_OFFSET))
#define __pa(x) ((unsigned long)(x) - PAGE_OFFSET)
#define PFN_UP(x)   (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
