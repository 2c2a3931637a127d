/*
 * Short-lived mappings of physical ranges during start-up, through the
 * early-ioremap window of the fixed map: 8 slots of 64 pages. Unmapping
 * takes the address and the size exactly as they were mapped.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable_types.h>

__BEGIN_DECLS
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap_ro(resource_size_t phys_addr, unsigned long size);
void *early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);

/* Generic set-up (slot addresses) and the switch to the final page tables. */
void early_ioremap_setup(void);
void early_ioremap_reset(void);
void early_ioremap_shutdown(void);
int check_early_ioremap_leak(void);

/* Architecture hooks. */
void early_ioremap_init(void);
pgprot_t early_memremap_pgprot_adjust(resource_size_t phys_addr, unsigned long size, pgprot_t prot);
bool arch_ioremap_p4d_supported(void);
bool arch_ioremap_pud_supported(void);
bool arch_ioremap_pmd_supported(void);
__END_DECLS
