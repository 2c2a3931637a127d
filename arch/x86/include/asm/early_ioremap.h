/*
 * Early mappings of physical memory. Until the fixed-map slots exist, the
 * early page-fault handler maps any physical address in the direct map on
 * first touch, so the direct-map address serves as the mapping.
 */
#pragma once

#include <vemro/types.h>
#include <asm/page_types.h>

static inline void *early_memremap(phys_addr_t phys, unsigned long size)
{
	return __va(phys);
}
static inline void early_memunmap(void *addr, unsigned long size)
{
}
static inline void *early_ioremap(phys_addr_t phys, unsigned long size)
{
	return __va(phys);
}
static inline void early_iounmap(void *addr, unsigned long size)
{
}
