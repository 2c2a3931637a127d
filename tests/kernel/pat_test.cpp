/*
 * Memory types: the translation tables that follow the page attribute
 * table, RAM pages that record one type at a time, and reservations of
 * device ranges with their conflicts.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/gfp.h>
#include <vemro/slab.h>
#include <asm/msr.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/memtype.h>
#include "../../arch/x86/mm/mm_internal.h"
#include "memory_room.h"

namespace {

const enum page_cache_mode WB = _PAGE_CACHE_MODE_WB, WC = _PAGE_CACHE_MODE_WC,
			   UCM = _PAGE_CACHE_MODE_UC_MINUS, UC = _PAGE_CACHE_MODE_UC,
			   WT = _PAGE_CACHE_MODE_WT, WP = _PAGE_CACHE_MODE_WP;
const u16 PWT = _PAGE_PWT, PCD = _PAGE_PCD, PAT = _PAGE_PAT;

/* A physical range that is RAM on no machine the tests boot. */
const u64 device = 0xe0000000ULL;

unsigned long direct_entry(u64 pa)
{
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)__va(pa), &level);

	return pte ? pte_val(*pte) : 0;
}

} // namespace

VTEST(pat, the_translation_tables_follow_the_register)
{
	/*
	 * The slots' modes, and the bits of each mode: those of its lowest
	 * slot, or the value before set-up when no slot has it.
	 */
	const struct {
		u64 reg;
		u8 pte2cm[8];
		u16 cm2pte[6];
	} rows[] = {
		{0x0407050600070106ULL, {WB, WC, UCM, UC, WB, WP, UCM, WT},
		 {0, PWT, PCD, PCD | PWT, PAT | PCD | PWT, PAT | PWT}},
		{0x0007010600070106ULL, {WB, WC, UCM, UC, WB, WC, UCM, UC}, {0, PWT, PCD, PCD | PWT, PCD, PCD}},
		{0x0007040600070406ULL, {WB, WT, UCM, UC, WB, WT, UCM, UC}, {0, PCD, PCD, PCD | PWT, PWT, PCD}},
	};
	u64 reg = 0;

	if (cpu_has_pat())
		rdmsrl(0x277, reg);
	/* Without PAT, or with PAT off and an empty register, PWT and PCD act alone. */
	if (!reg)
		reg = rows[2].reg;
	if (pat_enabled()) {
		VEXPECT_NE(rows[2].reg, reg);
	}

	bool found = false;
	for (const auto &r : rows) {
		if (r.reg != reg)
			continue;
		found = true;
		for (int i = 0; i < 8; i++)
			VEXPECT_EQ(r.pte2cm[i], __pte2cachemode_tbl[i]) << "slot " << i;
		for (int m = 0; m < 6; m++)
			VEXPECT_EQ(r.cm2pte[m], (u16)cachemode2protval((enum page_cache_mode)m)) << "mode " << m;
		/* Every mode a slot has comes back from its bits. */
		for (int i = 0; i < 8; i++) {
			enum page_cache_mode m = (enum page_cache_mode)r.pte2cm[i];
			VEXPECT_EQ(m, pgprot2cachemode(cachemode2pgprot(m))) << "slot " << i;
		}
	}
	VEXPECT_TRUE(found) << reg;
	VEXPECT_EQ(PWT | cachemode2protval(WC) | 0x100,
		   pgprot_val(pgprot_writecombine(__pgprot(0x100 | PWT))));
}

VTEST(pat, ram_pages_record_one_type_at_a_time)
{
	struct page *page = alloc_pages_above_1m(GFP_KERNEL, 0);
	enum page_cache_mode got;

	if (!page)
		VSKIP("no free page above 1 MiB, where RAM keeps memory types");
	u64 pa = page_to_phys(page);

	if (!pat_enabled()) {
		/* Granted as asked, nothing recorded. */
		VEXPECT_EQ(0, reserve_memtype(pa, pa + PAGE_SIZE, WC, &got));
		VEXPECT_EQ(WC, got);
		VEXPECT_EQ(0, reserve_memtype(device, device + PAGE_SIZE, WT, &got));
		VEXPECT_EQ(WT, got);
		VEXPECT_EQ(0, free_memtype(pa, pa + PAGE_SIZE));
		VEXPECT_EQ(0, free_memtype(device, device + PAGE_SIZE));
		__free_page(page);
		return;
	}

	/* Write-back of write-back pages: granted, nothing recorded. */
	VEXPECT_EQ(0, reserve_memtype(pa, pa + PAGE_SIZE, WB, &got));
	VEXPECT_EQ(WB, got);
	VEXPECT_EQ(WB, lookup_memtype(pa));
	VEXPECT_EQ(-EINVAL, reserve_memtype(pa, pa + PAGE_SIZE, WP, &got));
	VEXPECT_EQ(UCM, got);
	/* Strong uncached is kept as uncached-minus. */
	VEXPECT_EQ(0, reserve_memtype(pa, pa + PAGE_SIZE, UC, &got));
	VEXPECT_EQ(UCM, got);
	VEXPECT_EQ(UCM, lookup_memtype(pa));
	VEXPECT_TRUE(pat_pfn_immune_to_uc_mtrr(page_to_pfn(page)));
	/* Any further reservation fails, whatever it asks for, and names the recorded type. */
	VEXPECT_EQ(-EBUSY, reserve_memtype(pa, pa + PAGE_SIZE, WB, &got));
	VEXPECT_EQ(UCM, got);
	VEXPECT_EQ(0, free_memtype(pa, pa + PAGE_SIZE));
	VEXPECT_EQ(WB, lookup_memtype(pa));
	VEXPECT_FALSE(pat_pfn_immune_to_uc_mtrr(page_to_pfn(page)));

	/* The direct map follows a type imposed on RAM. */
	VEXPECT_EQ(0, kernel_map_sync_memtype(pa, PAGE_SIZE, WC));
	VEXPECT_EQ((unsigned long)cachemode2protval(WC), direct_entry(pa) & _PAGE_CACHE_MASK);
	VEXPECT_EQ(0, kernel_map_sync_memtype(pa, PAGE_SIZE, WB));
	VEXPECT_EQ(0ul, direct_entry(pa) & _PAGE_CACHE_MASK);
	__free_page(page);

	/* From below 1 MiB into RAM: mixed. The legacy range alone: untracked write-back. */
	VEXPECT_EQ(-EINVAL, reserve_memtype(0x9f000, 0x101000, UCM, &got));
	VEXPECT_EQ(0, reserve_memtype(0xa0000, 0xc0000, WC, &got));
	VEXPECT_EQ(WB, got);
	VEXPECT_EQ(0, free_memtype(0xa0000, 0xc0000));
	/* An empty range: refused with a warning. */
	VEXPECT_EQ(-EINVAL, reserve_memtype(pa, pa, UCM, &got));
}

VTEST(pat, device_ranges_share_a_type_or_conflict)
{
	enum page_cache_mode got, type;
	void *probe = kmalloc(64, GFP_KERNEL);

	if (!pat_enabled())
		VSKIP("PAT is off");
	if (!probe)
		VSKIP("no object allocator yet");
	kfree(probe);

	VASSERT_EQ(0, reserve_memtype(device, device + 3 * PAGE_SIZE, UCM, nullptr));
	/* With a result pointer the type already there is granted; without one it conflicts. */
	VEXPECT_EQ(0, reserve_memtype(device + PAGE_SIZE, device + 2 * PAGE_SIZE, WC, &got));
	VEXPECT_EQ(UCM, got);
	VEXPECT_EQ(-EBUSY, reserve_memtype(device + PAGE_SIZE, device + 2 * PAGE_SIZE, WC, nullptr));
	VEXPECT_EQ(UCM, lookup_memtype(device + PAGE_SIZE));
	VEXPECT_EQ(0, reserve_memtype(device + 32 * PAGE_SIZE, device + 33 * PAGE_SIZE, WC, nullptr));
	VEXPECT_EQ(WC, lookup_memtype(device + 32 * PAGE_SIZE));
	VEXPECT_TRUE(pat_pfn_immune_to_uc_mtrr(PHYS_PFN(device + 32 * PAGE_SIZE)));
	/* Write-back asked for memory the MTRRs say nothing of: uncached-minus. */
	VEXPECT_EQ(0, reserve_memtype(device + 40 * PAGE_SIZE, device + 41 * PAGE_SIZE, WB, &got));
	VEXPECT_EQ(UCM, got);

	VEXPECT_EQ(0, free_memtype(device + PAGE_SIZE, device + 2 * PAGE_SIZE));
	/* The tail of the first reservation, then the rest of it. */
	VEXPECT_EQ(0, free_memtype(device + 2 * PAGE_SIZE, device + 3 * PAGE_SIZE));
	VEXPECT_EQ(0, free_memtype(device, device + 2 * PAGE_SIZE));
	VEXPECT_EQ(-EINVAL, free_memtype(device, device + 2 * PAGE_SIZE));
	VEXPECT_EQ(0, free_memtype(device + 32 * PAGE_SIZE, device + 33 * PAGE_SIZE));
	VEXPECT_EQ(0, free_memtype(device + 40 * PAGE_SIZE, device + 41 * PAGE_SIZE));

	/* Device reservations refuse a cached grant for an uncached request. */
	type = WC;
	VEXPECT_EQ(0, io_reserve_memtype(device, device + PAGE_SIZE, &type));
	VEXPECT_EQ(WC, type);
	type = WT;
	VEXPECT_EQ(-EBUSY, io_reserve_memtype(device, device + PAGE_SIZE, &type));
	io_free_memtype(device, device + PAGE_SIZE);
	VEXPECT_EQ(0, arch_io_reserve_memtype_wc(device, PAGE_SIZE));
	arch_io_free_memtype_wc(device, PAGE_SIZE);
	VEXPECT_EQ(-EINVAL, free_memtype(device, device + PAGE_SIZE));
}
