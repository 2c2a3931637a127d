/*
 * Changing the attributes of the kernel's own mappings: executable or not,
 * writable, present, global, and the memory type of a range.
 *
 * Addresses are page-aligned (an unaligned one is rounded down with a
 * warning) and name either the direct map, the kernel image or a vmalloc
 * area; counts are in pages. The other mappings of the same frames (the
 * direct-map alias, the image alias) follow, except for changes of the
 * no-execute bit alone. Large pages are kept where the whole large page
 * can take the change and split otherwise.
 *
 * Context: task context with interrupts enabled (or the early start-up,
 * while they are still off): a change may sleep to allocate a page table,
 * and the flush reaches every CPU. Takes cpa_lock, then pgd_lock. The
 * memory-type variants also take memtype_lock. Return 0 or a negative
 * error number, which the caller must look at: a failed change leaves
 * the range partly changed.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable_types.h>

struct page;
struct seq_file;

__BEGIN_DECLS
[[nodiscard]] int set_memory_x(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_nx(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_ro(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_rw(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_np(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_np_noalias(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_4k(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_nonglobal(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_global(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_encrypted(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_decrypted(unsigned long addr, int numpages);

/* The mapping only: the caller has reserved the memory type. */
[[nodiscard]] int _set_memory_uc(unsigned long addr, int numpages);
[[nodiscard]] int _set_memory_wc(unsigned long addr, int numpages);
[[nodiscard]] int _set_memory_wt(unsigned long addr, int numpages);
[[nodiscard]] int _set_memory_wb(unsigned long addr, int numpages);
/* Reserve the type for the range's frames, then change the mapping. */
[[nodiscard]] int set_memory_uc(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_wc(unsigned long addr, int numpages);
[[nodiscard]] int set_memory_wb(unsigned long addr, int numpages);

[[nodiscard]] int set_pages_uc(struct page *page, int numpages);
[[nodiscard]] int set_pages_wb(struct page *page, int numpages);
[[nodiscard]] int set_pages_ro(struct page *page, int numpages);
[[nodiscard]] int set_pages_rw(struct page *page, int numpages);
[[nodiscard]] int set_pages_array_uc(struct page **pages, int addrinarray);
[[nodiscard]] int set_pages_array_wc(struct page **pages, int addrinarray);
[[nodiscard]] int set_pages_array_wt(struct page **pages, int addrinarray);
[[nodiscard]] int set_pages_array_wb(struct page **pages, int addrinarray);

/* One direct-map page, no alias and no flush: the caller flushes. Take no cross-CPU call. */
[[nodiscard]] int set_direct_map_invalid_noflush(struct page *page);
[[nodiscard]] int set_direct_map_default_noflush(struct page *page);
/* Present or not in the direct map; flushes this CPU only. */
void __kernel_map_pages(struct page *page, int numpages, int enable);
bool kernel_page_present(struct page *page);

/*
 * Mappings in a private top-level table (the firmware's), before the other
 * CPUs run: missing levels are built, with 2 MiB and 1 GiB entries where
 * the range allows.
 */
[[nodiscard]] int kernel_map_pages_in_pgd(pgd_t *pgd, u64 pfn, unsigned long address, unsigned int numpages,
			    unsigned long page_flags);
[[nodiscard]] int kernel_unmap_pages_in_pgd(pgd_t *pgd, unsigned long address, unsigned long numpages);

/*
 * The entry mapping @address and its level (enum pg_level), or null when a
 * level on the way is empty. The entry may be a large one, or not present.
 */
pte_t *lookup_address(unsigned long address, unsigned int *level);
pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level);
pmd_t *lookup_pmd_address(unsigned long address);
/* Through the page tables; the address must be mapped. */
phys_addr_t slow_virt_to_phys(void *address);

void clflush_cache_range(void *addr, unsigned int size);
void arch_invalidate_pmem(void *addr, size_t size);
/* Every CPU drops its whole TLB and, with @cache, writes back and invalidates its caches. */
void cpa_flush_all(unsigned long cache);

/* The "DirectMap" lines of the memory information file. */
void arch_report_meminfo(struct seq_file *m);

/* Set once the text and read-only data are write-protected. */
extern int kernel_set_to_readonly;
__END_DECLS
