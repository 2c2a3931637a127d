/*
 * Reading and writing x86 page-table entries (4-level paging; the fourth
 * level is folded into the top one). An entry is empty when all its bits
 * except accessed and dirty are clear. A non-zero entry without the
 * present bit stores its frame number inverted, so that it never names
 * real memory: every frame accessor undoes that.
 */
#pragma once

#include <vemro/types.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/proto.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>

__BEGIN_DECLS
extern pgd_t init_top_pgt[];
extern pmd_t level2_kernel_pgt[];
extern pmd_t level2_fixmap_pgt[];
extern pud_t level3_kernel_pgt[];
extern pte_t level1_fixmap_pgt[];
__END_DECLS
#define swapper_pg_dir init_top_pgt

static inline unsigned long pgd_index(unsigned long a) { return (a >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1); }
static inline unsigned long pud_index(unsigned long a) { return (a >> PUD_SHIFT) & (PTRS_PER_PUD - 1); }
static inline unsigned long pmd_index(unsigned long a) { return (a >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
static inline unsigned long pte_index(unsigned long a) { return (a >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* Frame inversion of non-present entries. */
static inline bool __pte_needs_invert(u64 val)
{
	return val && !(val & _PAGE_PRESENT);
}
static inline u64 protnone_mask(u64 val)
{
	return __pte_needs_invert(val) ? ~0ULL : 0;
}
static inline u64 flip_protnone_guard(u64 oldval, u64 val, u64 mask)
{
	/* Flip the frame bits when the entry changes between present and not. */
	if (__pte_needs_invert(oldval) != __pte_needs_invert(val))
		val = (val & ~mask) | (~val & mask);
	return val;
}

/* A present protection is reduced to what the processor supports. */
static inline pgprotval_t massage_pgprot(pgprot_t pgprot)
{
	pgprotval_t protval = pgprot_val(pgprot);

	if (protval & _PAGE_PRESENT)
		protval &= __supported_pte_mask;
	return protval;
}

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t pgprot)
{
	u64 pte = (u64)pfn << PAGE_SHIFT;

	pte ^= protnone_mask(pgprot_val(pgprot));
	pte &= PTE_PFN_MASK;
	return __pte(pte | massage_pgprot(pgprot));
}
static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t pgprot)
{
	u64 pmd = (u64)pfn << PAGE_SHIFT;

	pmd ^= protnone_mask(pgprot_val(pgprot));
	pmd &= PHYSICAL_PMD_PAGE_MASK;
	return __pmd(pmd | massage_pgprot(pgprot));
}
static inline pud_t pfn_pud(unsigned long pfn, pgprot_t pgprot)
{
	u64 pud = (u64)pfn << PAGE_SHIFT;

	pud ^= protnone_mask(pgprot_val(pgprot));
	pud &= PHYSICAL_PUD_PAGE_MASK;
	return __pud(pud | massage_pgprot(pgprot));
}

static inline pteval_t pte_flags(pte_t pte) { return pte_val(pte) & PTE_FLAGS_MASK; }
static inline pmdval_t pmd_flags(pmd_t pmd) { return pmd_val(pmd) & PTE_FLAGS_MASK; }
static inline pudval_t pud_flags(pud_t pud) { return pud_val(pud) & PTE_FLAGS_MASK; }
static inline pgdval_t pgd_flags(pgd_t pgd) { return pgd_val(pgd) & PTE_FLAGS_MASK; }

static inline int pte_none(pte_t pte) { return !(pte_val(pte) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int pmd_none(pmd_t pmd) { return !(pmd_val(pmd) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int pud_none(pud_t pud) { return !(pud_val(pud) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int pgd_none(pgd_t pgd) { return !(pgd_val(pgd) & ~_PAGE_KNL_ERRATUM_MASK); }

static inline int pte_present(pte_t a) { return pte_flags(a) & (_PAGE_PRESENT | _PAGE_PROTNONE); }
static inline int pmd_present(pmd_t pmd) { return pmd_flags(pmd) & (_PAGE_PRESENT | _PAGE_PROTNONE | _PAGE_PSE); }
static inline int pud_present(pud_t pud) { return pud_flags(pud) & _PAGE_PRESENT; }
static inline int pgd_present(pgd_t pgd) { return pgd_flags(pgd) & _PAGE_PRESENT; }
static inline int pmd_large(pmd_t pmd) { return pmd_flags(pmd) & _PAGE_PSE; }
static inline int pud_large(pud_t pud) { return (pud_val(pud) & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT); }

static inline unsigned long pmd_pfn_mask(pmd_t pmd)
{
	return pmd_large(pmd) ? PHYSICAL_PMD_PAGE_MASK : PTE_PFN_MASK;
}
static inline unsigned long pud_pfn_mask(pud_t pud)
{
	return pud_large(pud) ? PHYSICAL_PUD_PAGE_MASK : PTE_PFN_MASK;
}
static inline unsigned long pte_pfn(pte_t pte)
{
	u64 v = pte_val(pte);
	return ((v ^ protnone_mask(v)) & PTE_PFN_MASK) >> PAGE_SHIFT;
}
static inline unsigned long pmd_pfn(pmd_t pmd)
{
	u64 v = pmd_val(pmd);
	return ((v ^ protnone_mask(v)) & pmd_pfn_mask(pmd)) >> PAGE_SHIFT;
}
static inline unsigned long pud_pfn(pud_t pud)
{
	u64 v = pud_val(pud);
	return ((v ^ protnone_mask(v)) & pud_pfn_mask(pud)) >> PAGE_SHIFT;
}

static inline pgprot_t pte_pgprot(pte_t pte) { return __pgprot(pte_flags(pte)); }
static inline pte_t pte_clrhuge(pte_t pte) { return __pte(pte_val(pte) & ~_PAGE_PSE); }

/* The table an entry points to, through the direct map. */
static inline unsigned long pmd_page_vaddr(pmd_t pmd) { return (unsigned long)__va(pmd_val(pmd) & pmd_pfn_mask(pmd)); }
static inline unsigned long pud_page_vaddr(pud_t pud) { return (unsigned long)__va(pud_val(pud) & pud_pfn_mask(pud)); }
static inline unsigned long pgd_page_vaddr(pgd_t pgd) { return (unsigned long)__va(pgd_val(pgd) & PTE_PFN_MASK); }

static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long address) { return pgd + pgd_index(address); }
#define pgd_offset_k(address) pgd_offset_pgd(init_top_pgt, (address))
static inline pud_t *pud_offset(pgd_t *pgd, unsigned long address)
{
	return (pud_t *)pgd_page_vaddr(*pgd) + pud_index(address);
}
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long address)
{
	return (pmd_t *)pud_page_vaddr(*pud) + pmd_index(address);
}
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long address)
{
	return (pte_t *)pmd_page_vaddr(*pmd) + pte_index(address);
}

/* Plain stores and loads: no hypervisor replaces them here. */
static inline void native_set_pte(pte_t *ptep, pte_t pte) { WRITE_ONCE(ptep->pte, pte.pte); }
static inline void native_set_pmd(pmd_t *pmdp, pmd_t pmd) { WRITE_ONCE(pmdp->pmd, pmd.pmd); }
static inline void native_set_pud(pud_t *pudp, pud_t pud) { WRITE_ONCE(pudp->pud, pud.pud); }
static inline void native_set_pgd(pgd_t *pgdp, pgd_t pgd) { WRITE_ONCE(pgdp->pgd, pgd.pgd); }
#define set_pte(p, v) native_set_pte(p, v)
#define set_pmd(p, v) native_set_pmd(p, v)
#define set_pud(p, v) native_set_pud(p, v)
#define set_pgd(p, v) native_set_pgd(p, v)
static inline void pte_clear(pte_t *ptep) { native_set_pte(ptep, __pte(0)); }
static inline void pmd_clear(pmd_t *pmdp) { native_set_pmd(pmdp, __pmd(0)); }
static inline void pud_clear(pud_t *pudp) { native_set_pud(pudp, __pud(0)); }

/* Reads and clears a leaf entry in one step, so no update in between is lost. */
static inline pte_t ptep_get_and_clear(pte_t *ptep)
{
	return __pte(__atomic_exchange_n(&ptep->pte, 0UL, __ATOMIC_SEQ_CST));
}

/* A table entry that is neither empty nor a plain pointer to a kernel table. */
static inline int pmd_bad(pmd_t pmd)
{
	return (pmd_flags(pmd) & ~_PAGE_USER) != _KERNPG_TABLE;
}
static inline int pud_bad(pud_t pud)
{
	return (pud_flags(pud) & ~(_KERNPG_TABLE | _PAGE_USER)) != 0;
}
static inline int pgd_bad(pgd_t pgd)
{
	return (pgd_flags(pgd) & ~_PAGE_USER) != _KERNPG_TABLE;
}

/* Entries pointing to lower tables: the table's physical address | 0x67. */
static inline void pmd_populate_kernel(pmd_t *pmd, pte_t *pte)
{
	set_pmd(pmd, __pmd(__pa(pte) | _PAGE_TABLE));
}
static inline void pud_populate(pud_t *pud, pmd_t *pmd)
{
	set_pud(pud, __pud(__pa(pmd) | _PAGE_TABLE));
}
static inline void pgd_populate(pgd_t *pgd, pud_t *pud)
{
	set_pgd(pgd, __pgd(__pa(pud) | _PAGE_TABLE));
}

/* Identity-mapping request (kexec, hibernation): page-table pages from the caller. */
struct x86_mapping_info {
	void *(*alloc_pgt_page)(void *context);
	void *context;
	unsigned long page_flag;
	unsigned long offset;
	bool direct_gbpages;
	unsigned long kernpg_flag;
};

__BEGIN_DECLS
/* The x86 memory set-up, in the order the architecture set-up calls it. */
void init_cache_modes(void);
void kernel_randomize_memory(void);
void early_alloc_pgt_buf(void);
void cleanup_highmap(void);
void init_mem_mapping(void);
void initmem_init(void);
void memblock_find_dma_reserve(void);
void paging_init(void);
void mem_init(void);

/*
 * Frees image or start-up pages [begin, end) to the page allocator, made
 * writable and non-executable first; an unaligned end is trimmed to pages
 * with a warning. Prints "Freeing <what> memory: <size>K".
 */
void free_init_pages(const char *what, unsigned long begin, unsigned long end);
void free_kernel_image_pages(const char *what, void *begin, void *end);
/* Around code patching, once the image is write-protected; the caller serialises. */
void set_kernel_text_rw(void);
void set_kernel_text_ro(void);

/* Maps [start, end) in the direct map; returns the frame after the last byte mapped. */
unsigned long init_memory_mapping(unsigned long start, unsigned long end);
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask);
unsigned long kernel_physical_mapping_change(unsigned long paddr_start, unsigned long paddr_end,
					     unsigned long page_size_mask);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
unsigned long direct_pages_mapped(int level);
void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache);

int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page, unsigned long pstart,
			      unsigned long pend);
/* One kernel page at a fixed virtual address; tables are made as needed. */
void set_pte_vaddr(unsigned long vaddr, pte_t pteval);
void set_pte_vaddr_p4d(pgd_t *pgd_page, unsigned long vaddr, pte_t new_pte);
void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte);
pmd_t *populate_extra_pmd(unsigned long vaddr);
pte_t *populate_extra_pte(unsigned long vaddr);
void init_extra_mapping_wb(unsigned long phys, unsigned long size);
void init_extra_mapping_uc(unsigned long phys, unsigned long size);
void sync_global_pgds(unsigned long start, unsigned long end);
void *spp_getpage(void);
__END_DECLS

struct page;
struct mm_struct;
__BEGIN_DECLS
/* Every top-level table but the kernel's, linked through its first page's lru. */
extern struct list_head pgd_list;
extern spinlock_t pgd_lock;
struct mm_struct *pgd_page_get_mm(struct page *page);
pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
struct page *pte_alloc_one(struct mm_struct *mm);
void pte_free(struct mm_struct *mm, struct page *pte_page);
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
int pud_clear_huge(pud_t *pud);
int pmd_clear_huge(pmd_t *pmd);
int pud_free_pmd_page(pud_t *pud, unsigned long addr);
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr);
int p4d_free_pud_page(pgd_t *p4d, unsigned long addr);
void reserve_top_address(unsigned long reserve);
__END_DECLS

/* ---- user entries ---- */
/* A software bit: the entry maps a frame that is not reference counted (the zero page, raw frames). */
#define _PAGE_BIT_SPECIAL 9
#define _PAGE_SPECIAL     _BITUL(_PAGE_BIT_SPECIAL)

static inline int pte_write(pte_t pte) { return pte_flags(pte) & _PAGE_RW; }
static inline int pte_dirty(pte_t pte) { return pte_flags(pte) & _PAGE_DIRTY; }
static inline int pte_young(pte_t pte) { return pte_flags(pte) & _PAGE_ACCESSED; }
static inline int pte_special(pte_t pte) { return pte_flags(pte) & _PAGE_SPECIAL; }
static inline int pte_protnone(pte_t pte)
{
	return (pte_flags(pte) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}
static inline pte_t pte_set_flags(pte_t pte, pteval_t set) { return __pte(pte_val(pte) | set); }
static inline pte_t pte_clear_flags(pte_t pte, pteval_t clear) { return __pte(pte_val(pte) & ~clear); }
static inline pte_t pte_mkwrite(pte_t pte) { return pte_set_flags(pte, _PAGE_RW); }
static inline pte_t pte_wrprotect(pte_t pte) { return pte_clear_flags(pte, _PAGE_RW); }
static inline pte_t pte_mkdirty(pte_t pte) { return pte_set_flags(pte, _PAGE_DIRTY); }
static inline pte_t pte_mkyoung(pte_t pte) { return pte_set_flags(pte, _PAGE_ACCESSED); }
static inline pte_t pte_mkspecial(pte_t pte) { return pte_set_flags(pte, _PAGE_SPECIAL); }
static inline pte_t pte_mksoft_dirty(pte_t pte) { return pte_set_flags(pte, _PAGE_SOFT_DIRTY); }
static inline int pte_soft_dirty(pte_t pte) { return pte_flags(pte) & _PAGE_SOFT_DIRTY; }
/* The entry with the protection @newprot: frame, caching and software bits stay. */
static inline pte_t pte_modify(pte_t pte, pgprot_t newprot)
{
	pteval_t val = pte_val(pte), oldval = val;

	val &= _PAGE_CHG_MASK;
	val |= massage_pgprot(newprot) & ~_PAGE_CHG_MASK;
	return __pte(flip_protnone_guard(oldval, val, PTE_PFN_MASK));
}
#define pte_offset_map(pmd, address) pte_offset_kernel((pmd), (address))
#define pte_unmap(pte) ((void)(pte))
static inline int pte_same(pte_t a, pte_t b) { return pte_val(a) == pte_val(b); }
/* The first user address and the top of the user page tables (0 for the top of the address space). */
#define FIRST_USER_ADDRESS 0UL
#define USER_PGTABLES_CEILING 0UL
