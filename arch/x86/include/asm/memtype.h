/*
 * Memory types of physical memory. The processor's page attribute table
 * gives the three caching bits of an entry their meaning; every mapping of
 * a range with a type other than write-back reserves that type here first,
 * so that no two mappings of the same memory disagree. RAM pages carry
 * their type in their page flags; other ranges are kept as reservations in
 * an interval tree under memtype_lock.
 *
 * Reservations may sleep (they allocate their record) and run in task
 * context; memtype_lock is never held across an allocation or a print.
 */
#pragma once

#include <vemro/types.h>
#include <asm/pgtable_types.h>

__BEGIN_DECLS
bool pat_enabled(void);
/* Programs this CPU's PAT register: the MTRR set-up calls it on every CPU it brings up. */
void pat_init(void);
/* Before the boot CPU's set-up only. */
void pat_disable(const char *reason);

/*
 * Reserves [start, end) with @req_type; the type actually granted (that of
 * an overlapping reservation, or what the MTRRs allow) goes to *@new_type.
 * Without @new_type any other type over the range is a conflict: -EBUSY.
 */
int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type);
int free_memtype(u64 start, u64 end);
/* The type a mapping of the page at @paddr must use. */
enum page_cache_mode lookup_memtype(u64 paddr);

/* A device range: reservation plus the direct map of any RAM inside brought to the type. */
int io_reserve_memtype(resource_size_t start, resource_size_t end, enum page_cache_mode *type);
void io_free_memtype(resource_size_t start, resource_size_t end);
int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size);
void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size);
int kernel_map_sync_memtype(u64 base, unsigned long size, enum page_cache_mode pcm);

/* Whether a mapping asked as @pcm may use the type @new_pcm an earlier reservation grants. */
bool is_new_memtype_allowed(u64 phys_addr, unsigned long size, enum page_cache_mode pcm,
			    enum page_cache_mode new_pcm);
bool pat_pfn_immune_to_uc_mtrr(unsigned long pfn);
pgprot_t pgprot_writecombine(pgprot_t prot);
pgprot_t pgprot_writethrough(pgprot_t prot);

/* Set by "debugpat": every reservation and release is reported. */
extern int pat_debug_enable;
__END_DECLS
