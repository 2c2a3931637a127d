/*
 * Shared by the x86 memory set-up files. The CPU-feature words are not
 * collected yet, so the features the page-table code needs are asked of
 * the processor directly.
 */
#pragma once

#include <vemro/types.h>
#include <asm/processor.h>
#include <asm/pgtable.h>
#include <vemro/memblock.h>

static inline bool cpu_has_leaf(unsigned int leaf)
{
	return cpuid_eax(leaf & 0x80000000u) >= leaf;
}
/* Large (2 MiB) pages. */
static inline bool cpu_has_pse(void) { return (cpuid_edx(1) >> 3) & 1; }
/* Global pages. */
static inline bool cpu_has_pge(void) { return (cpuid_edx(1) >> 13) & 1; }
static inline bool cpu_has_pat(void) { return (cpuid_edx(1) >> 16) & 1; }
static inline bool cpu_has_pcid(void) { return (cpuid_ecx(1) >> 17) & 1; }
static inline bool cpu_has_invpcid(void)
{
	unsigned int a, b, c, d;

	if (!cpu_has_leaf(7))
		return false;
	cpuid_count(7, 0, &a, &b, &c, &d);
	return (b >> 10) & 1;
}
/* 1 GiB pages. */
static inline bool cpu_has_gbpages(void)
{
	return cpu_has_leaf(0x80000001) && ((cpuid_edx(0x80000001) >> 26) & 1);
}
/* Within the processor's physical address width. */
static inline bool phys_addr_valid(u64 addr)
{
	return !(addr >> boot_cpu_data.x86_phys_bits);
}
static inline bool cpu_has_clflush(void) { return (cpuid_edx(1) >> 19) & 1; }
/* The CLFLUSH line size in bytes; 64 when the processor does not say. */
static inline unsigned long cpu_clflush_size(void)
{
	unsigned long line = ((cpuid_ebx(1) >> 8) & 0xff) * 8;

	return line ? line : 64;
}
/* Family and model with their extended fields folded in. */
static inline unsigned int cpu_family(void)
{
	unsigned int sig = cpuid_eax(1), fam = (sig >> 8) & 0xf;

	return fam == 0xf ? fam + ((sig >> 20) & 0xff) : fam;
}
static inline unsigned int cpu_model(void)
{
	unsigned int sig = cpuid_eax(1), model = (sig >> 4) & 0xf;

	return cpu_family() >= 6 ? model + (((sig >> 16) & 0xf) << 4) : model;
}
static inline bool cpu_is_intel(void)
{
	return cpuid_ebx(0) == 0x756e6547 && cpuid_edx(0) == 0x49656e69 && cpuid_ecx(0) == 0x6c65746e;
}

/* One piece of an init_memory_mapping request. */
struct map_range {
	unsigned long start;
	unsigned long end;
	unsigned int page_size_mask;
};
#define NR_RANGE_MR 5

__BEGIN_DECLS
extern int page_size_mask;
extern int direct_gbpages;
extern int after_bootmem;
extern unsigned long pgt_buf_start, pgt_buf_end, pgt_buf_top;
extern unsigned long min_pfn_mapped;
extern unsigned long trampoline_pgd_entry;

void *alloc_low_pages(unsigned int num);
static inline void *alloc_low_page(void) { return alloc_low_pages(1); }
/* The pieces of [start, end) before merging; returns their number. */
int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end);
/* Widens pieces whose large pages would stay inside one memory region, then merges. */
int adjust_and_merge_ranges(struct map_range *mr, int nr_range);
const char *page_size_string(const struct map_range *mr);
void init_trampoline(void);
void zone_sizes_init(void);
__END_DECLS
