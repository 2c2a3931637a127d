/* Resources: ranges of I/O ports, memory, interrupts and bus numbers. */
#pragma once

#include <vemro/types.h>

#define IORESOURCE_TYPE_BITS 0x00001f00
#define IORESOURCE_IO        0x00000100
#define IORESOURCE_MEM       0x00000200

struct resource {
	resource_size_t start;
	resource_size_t end; /* inclusive */
	unsigned long flags;
};
