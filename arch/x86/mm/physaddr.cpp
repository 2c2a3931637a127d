/* Whether a kernel virtual address is backed by a page descriptor. */
#include <vemro/kernel.h>
#include <vemro/mm.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include "mm_internal.h"

bool __virt_addr_valid(unsigned long x)
{
	unsigned long y = x - __START_KERNEL_map;

	/* No borrow: x lies in the image's high mapping, which is 1 GiB long. */
	if (x > y) {
		if (y >= KERNEL_IMAGE_SIZE)
			return false;
		x = y + phys_base;
	} else {
		/* A borrow here: x lies below the direct map. */
		x = y + (__START_KERNEL_map - PAGE_OFFSET);
		if (x > y || !phys_addr_valid(x))
			return false;
	}
	return pfn_valid(x >> PAGE_SHIFT);
}
