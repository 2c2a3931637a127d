/* The boot-time memory allocator. */
#pragma once

#include <vemro/types.h>

__BEGIN_DECLS
/* Zeroed boot memory, or null when none is left. */
void *memblock_alloc(phys_addr_t size, phys_addr_t align);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_add(phys_addr_t base, phys_addr_t size);
__END_DECLS
