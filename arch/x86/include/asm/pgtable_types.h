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

#define _PAGE_BIT_PAT       7	/* in a 4 KiB entry, where PSE sits in larger ones */
#define _PAGE_BIT_PAT_LARGE 12
#define _PAGE_PAT       _BITUL(_PAGE_BIT_PAT)
#define _PAGE_PAT_LARGE _BITUL(_PAGE_BIT_PAT_LARGE)
/* Not present but valid (inaccessible): shares the global bit. */
#define _PAGE_PROTNONE  _PAGE_GLOBAL
/* A software bit: the entry was written (or moved) since soft-dirty tracking was last reset. */
#define _PAGE_BIT_SOFT_DIRTY 11
#define _PAGE_SOFT_DIRTY     _BITUL(_PAGE_BIT_SOFT_DIRTY)
/* The bits a new protection keeps from an existing user entry: frame, caching, dirty and software state. */
#define _PAGE_CHG_MASK _AC(0x040ffffffffffa78, UL)
/* Bits a processor erratum may set in otherwise empty entries. */
#define _PAGE_KNL_ERRATUM_MASK (_PAGE_DIRTY | _PAGE_ACCESSED)

#define __PHYSICAL_MASK       ((_AC(1, UL) << __PHYSICAL_MASK_SHIFT) - 1)
#define PTE_FLAGS_MASK        (~PTE_PFN_MASK)
#define PHYSICAL_PMD_PAGE_MASK (_AC(0x000fffffffe00000, UL))
#define PHYSICAL_PUD_PAGE_MASK (_AC(0x000fffffc0000000, UL))
#define _PAGE_CACHE_MASK      (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)
#define _PAGE_LARGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT_LARGE)

/* Kernel protections before the supported-bits masks are applied. */
#define __PAGE_KERNEL_EXEC (_PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY | _PAGE_ACCESSED | _PAGE_GLOBAL)
#define __PAGE_KERNEL      (__PAGE_KERNEL_EXEC | _PAGE_NX)
#define __PAGE_KERNEL_RO   (__PAGE_KERNEL & ~_PAGE_RW)
#define __PAGE_KERNEL_LARGE (__PAGE_KERNEL | _PAGE_PSE)
#define __PAGE_KERNEL_NOCACHE (__PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT)

#ifndef __ASSEMBLER__
#include <vemro/types.h>

typedef unsigned long pteval_t;
typedef unsigned long pmdval_t;
typedef unsigned long pudval_t;
typedef unsigned long p4dval_t;
typedef unsigned long pgdval_t;
typedef unsigned long pgprotval_t;

typedef struct { pteval_t pte; } pte_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;

static inline pte_t __pte(pteval_t v) { return pte_t{v}; }
static inline pmd_t __pmd(pmdval_t v) { return pmd_t{v}; }
static inline pud_t __pud(pudval_t v) { return pud_t{v}; }
static inline pgd_t __pgd(pgdval_t v) { return pgd_t{v}; }
static constexpr pgprot_t __pgprot(pgprotval_t v) { return pgprot_t{v}; }
static inline pteval_t pte_val(pte_t p) { return p.pte; }
static inline pmdval_t pmd_val(pmd_t p) { return p.pmd; }
static inline pudval_t pud_val(pud_t p) { return p.pud; }
static inline pgdval_t pgd_val(pgd_t p) { return p.pgd; }
static constexpr pgprotval_t pgprot_val(pgprot_t p) { return p.pgprot; }

/* Protections combine as their bits do, so that nobody unwraps and rewraps them by hand. */
constexpr pgprot_t operator|(pgprot_t a, pgprot_t b) { return pgprot_t{a.pgprot | b.pgprot}; }
constexpr pgprot_t operator|(pgprot_t a, pgprotval_t bits) { return pgprot_t{a.pgprot | bits}; }
constexpr pgprot_t operator&(pgprot_t a, pgprot_t b) { return pgprot_t{a.pgprot & b.pgprot}; }
constexpr pgprot_t operator&(pgprot_t a, pgprotval_t bits) { return pgprot_t{a.pgprot & bits}; }
constexpr pgprot_t operator~(pgprot_t a) { return pgprot_t{~a.pgprot}; }
constexpr bool operator==(pgprot_t a, pgprot_t b) { return a.pgprot == b.pgprot; }
constexpr pgprot_t &operator|=(pgprot_t &a, pgprot_t b) { return a = a | b; }
constexpr pgprot_t &operator|=(pgprot_t &a, pgprotval_t bits) { return a = a | bits; }
constexpr pgprot_t &operator&=(pgprot_t &a, pgprot_t b) { return a = a & b; }
constexpr pgprot_t &operator&=(pgprot_t &a, pgprotval_t bits) { return a = a & bits; }
/* Whether any of bits is set in prot. */
constexpr bool pgprot_has(pgprot_t prot, pgprotval_t bits) { return (prot.pgprot & bits) != 0; }

/* Memory types (caching modes) of a mapping, and their page-table bits. */
enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,
	_PAGE_CACHE_MODE_WC = 1,
	_PAGE_CACHE_MODE_UC_MINUS = 2,
	_PAGE_CACHE_MODE_UC = 3,
	_PAGE_CACHE_MODE_WT = 4,
	_PAGE_CACHE_MODE_WP = 5,
	_PAGE_CACHE_MODE_NUM = 8
};

enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_512G,
	PG_LEVEL_NUM
};

__BEGIN_DECLS
/* Bits every kernel entry is reduced to (no-execute, global, ...). */
extern pteval_t __default_kernel_pte_mask;
extern u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM];
extern u8 __pte2cachemode_tbl[8];
void update_page_count(int level, unsigned long pages);
__END_DECLS

static inline unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	if (pcm == _PAGE_CACHE_MODE_WB)
		return 0;
	return __cachemode2pte_tbl[pcm];
}
static inline pgprot_t cachemode2pgprot(enum page_cache_mode pcm)
{
	return __pgprot(cachemode2protval(pcm));
}
static inline enum page_cache_mode pgprot2cachemode(pgprot_t pgprot)
{
	unsigned long masked = pgprot_val(pgprot) & _PAGE_CACHE_MASK;

	if (masked == 0)
		return _PAGE_CACHE_MODE_WB;
	return (enum page_cache_mode)__pte2cachemode_tbl[((masked >> _PAGE_BIT_PWT) & 3) |
							 ((masked >> (_PAGE_BIT_PAT - 2)) & 4)];
}
/* The PAT bit moves between bit 7 (4 KiB entries) and bit 12 (large entries). */
static inline pgprotval_t protval_4k_2_large(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((val & _PAGE_PAT) << (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprotval_t protval_large_2_4k(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) |
	       ((val & _PAGE_PAT_LARGE) >> (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprot_t pgprot_4k_2_large(pgprot_t p) { return __pgprot(protval_4k_2_large(pgprot_val(p))); }
static inline pgprot_t pgprot_large_2_4k(pgprot_t p) { return __pgprot(protval_large_2_4k(pgprot_val(p))); }

#define PAGE_KERNEL      __pgprot(__PAGE_KERNEL & __default_kernel_pte_mask)
#define PAGE_KERNEL_RO   __pgprot(__PAGE_KERNEL_RO & __default_kernel_pte_mask)
#define PAGE_KERNEL_EXEC __pgprot(__PAGE_KERNEL_EXEC & __default_kernel_pte_mask)
#define PAGE_KERNEL_LARGE __pgprot(__PAGE_KERNEL_LARGE & __default_kernel_pte_mask)
#define PAGE_KERNEL_IO   PAGE_KERNEL
#define FIXMAP_PAGE_IO   PAGE_KERNEL_IO
#define FIXMAP_PAGE_NORMAL PAGE_KERNEL
#endif
