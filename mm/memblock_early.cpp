/*
 * Until the boot-time allocator takes over the memory map there is no boot
 * memory to hand out: allocations fail and reservations are not recorded.
 * The allocator replaces this file.
 */
#include <vemro/memblock.h>
#include <vemro/errno.h>

void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return nullptr;
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return 0;
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	return 0;
}
