/* Resources: ranges of I/O ports, memory, interrupts and bus numbers. */
#pragma once

#include <vemro/types.h>

#define IORESOURCE_TYPE_BITS 0x00001f00
#define IORESOURCE_IO        0x00000100
#define IORESOURCE_MEM       0x00000200
#define IORESOURCE_IRQ       0x00000400
#define IORESOURCE_DMA       0x00000800
#define IORESOURCE_BUS       0x00001000
#define IORESOURCE_PREFETCH  0x00002000	/* no side effects */
#define IORESOURCE_MEM_64    0x00100000
#define IORESOURCE_WINDOW    0x00200000	/* forwarded by a bridge */
#define IORESOURCE_DISABLED  0x10000000
#define IORESOURCE_UNSET     0x20000000	/* no address assigned yet */
#define IORESOURCE_SYSRAM    0x01000000	/* system RAM */
#define IORESOURCE_BUSY      0x80000000	/* claimed */
#define IORESOURCE_SYSTEM_RAM (IORESOURCE_MEM | IORESOURCE_SYSRAM)

struct resource {
	resource_size_t start;
	resource_size_t end; /* inclusive */
	unsigned long flags;
	const char *name;
	struct resource *parent;
};

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

/*
 * Questions about the memory resources. Until the resource tree exists,
 * the memory resources are the "System RAM" ones, which are the boot
 * allocator's memory regions. Callable in any context; nothing sleeps.
 */
__BEGIN_DECLS
/*
 * Calls @func(first pfn, pages, @arg) for each piece of [@start_pfn,
 * @start_pfn + @nr_pages) that is system RAM, in ascending order; stops at
 * and returns the first non-zero result, else 0, or -EINVAL when there
 * was no piece.
 */
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
/* Non-zero when the frame is system RAM. */
int page_is_ram(unsigned long pfn);
/*
 * Calls @func with the part inside [start, end] (inclusive) of each busy
 * memory resource meeting it, until it returns non-zero.
 */
int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *));
/* Non-zero when [addr, addr + size) is not contained in one resource it meets. */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
__END_DECLS
