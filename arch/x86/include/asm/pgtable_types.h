/* Page-table entry bits. */
#pragma once

#include <vemro/const.h>

#define _PAGE_BIT_PRESENT  0
#define _PAGE_BIT_RW       1
#define _PAGE_BIT_USER     2
#define _PAGE_BIT_PWT      3
#define _PAGE_BIT_PCD      4
#define _PAGE_BIT_ACCESSED 5
#define _PAGE_BIT_DIRTY    6
#define _PAGE_BIT_PSE      7
#define _PAGE_BIT_GLOBAL   8
#define _PAGE_BIT_NX       63

#define _PAGE_PRESENT  _BITUL(_PAGE_BIT_PRESENT)
#define _PAGE_RW       _BITUL(_PAGE_BIT_RW)
#define _PAGE_USER     _BITUL(_PAGE_BIT_USER)
#define _PAGE_PWT      _BITUL(_PAGE_BIT_PWT)
#define _PAGE_PCD      _BITUL(_PAGE_BIT_PCD)
#define _PAGE_ACCESSED _BITUL(_PAGE_BIT_ACCESSED)
#define _PAGE_DIRTY    _BITUL(_PAGE_BIT_DIRTY)
#define _PAGE_PSE      _BITUL(_PAGE_BIT_PSE)
#define _PAGE_GLOBAL   _BITUL(_PAGE_BIT_GLOBAL)
#define _PAGE_NX       _BITUL(_PAGE_BIT_NX)

/* A table one level down (0x63) and a user-visible one (0x67). */
#define _KERNPG_TABLE (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _PAGE_TABLE   (_KERNPG_TABLE | _PAGE_USER)
/* A large (2 MiB) kernel mapping: 0xe3, plus global in the image map. */
#define __PAGE_KERNEL_LARGE_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_PSE)
#define __PAGE_KERNEL_IDENT_LARGE_EXEC __PAGE_KERNEL_LARGE_EXEC

#define PTE_PFN_MASK _AC(0x000ffffffffff000, UL)
