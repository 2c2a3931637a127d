/* Host stand-in: the entry and protection types that interfaces pass around. */
#pragma once

#include <vemro/types.h>

typedef struct { unsigned long pte; } pte_t;
typedef struct { unsigned long pgd; } pgd_t;
typedef struct { unsigned long pgprot; } pgprot_t;

static inline pgprot_t __pgprot(unsigned long v) { return pgprot_t{v}; }
#define PAGE_KERNEL __pgprot(0x8000000000000163UL)
