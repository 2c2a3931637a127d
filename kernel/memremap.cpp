/*
 * The least of memory remapping: RAM through the direct map, anything
 * else through ioremap; only the write-back kind is asked for so far.
 */
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/memremap.h>
#include <vemro/ioport.h>
#include <vemro/vmalloc.h>
#include <asm/io.h>

static int count_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	*(unsigned long *)arg += nr_pages;
	return 0;
}

void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	unsigned long first = PFN_DOWN(offset), last = PFN_UP(offset + size), ram = 0;

	if (!size || !(flags & MEMREMAP_WB))
		return nullptr;

	walk_system_ram_range(first, last - first, &ram, count_ram);
	if (ram == last - first && arch_memremap_can_ram_remap(offset, size, flags))
		return __va(offset);
	if (ram) {
		WARN_ONCE(1, "memremap attempted on mixed range %pa size: %#lx\n", &offset, (unsigned long)size);
		return nullptr;
	}
	return ioremap_cache(offset, size);
}

void memunmap(void *addr)
{
	if (is_vmalloc_addr(addr))
		iounmap(addr);
}
