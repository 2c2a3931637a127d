/*
 * Mapping physical memory as memory: RAM through the direct map, anything
 * else through ioremap. May sleep.
 */
#pragma once

#include <vemro/types.h>

#define MEMREMAP_WB 1UL

__BEGIN_DECLS
/* Null for an empty or mixed RAM and non-RAM range, or a kind not supported (only write-back). */
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
__END_DECLS
