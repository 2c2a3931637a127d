/*
 * Device mappings: the local APIC and HPET registers read through
 * uncached mappings, the memory types granted against earlier
 * reservations, RAM refused, and unmapping that releases the type.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/vmalloc.h>
#include <asm/io.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <asm/memtype.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/processor.h>
#include <asm/hpet.h>
#include <vemro/memremap.h>

namespace {

const u64 apic_base = 0xfee00000ULL, hpet_base = 0xfed00000ULL;
/* A physical range that is RAM on no machine the tests boot, with nothing behind it. */
const u64 device = 0xe0000000ULL;

unsigned long cache_bits(const void *addr)
{
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)addr, &level);

	if (!pte)
		return ~0UL;
	/* A large entry keeps its PAT bit higher up. */
	return level == PG_LEVEL_4K ? pte_val(*pte) & _PAGE_CACHE_MASK
				    : protval_large_2_4k(pte_val(*pte) & _PAGE_LARGE_CACHE_MASK);
}

enum page_cache_mode mapped_type(const void *addr)
{
	return pgprot2cachemode(__pgprot(cache_bits(addr)));
}

bool have_allocators()
{
	void *p = kmalloc(64, GFP_KERNEL);

	kfree(p);
	return p != nullptr;
}

} // namespace

VTEST(ioremap, apic_and_hpet_registers_read_through_uncached_mappings)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	void *apic = ioremap(apic_base, PAGE_SIZE);
	VASSERT_TRUE(apic != nullptr);
	/* Version register: an integrated APIC (0x1x) with at least the five LVT entries. */
	u32 version = readl((char *)apic + 0x30);
	VEXPECT_EQ(0x10u, version & 0xf0);
	VEXPECT_GE((version >> 16) & 0xff, 4u);
	VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, mapped_type(apic));
	VEXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS), cache_bits(apic));
	VEXPECT_TRUE(is_vmalloc_addr(apic));
	if (pat_enabled()) {
		VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, lookup_memtype(apic_base));
	}
	iounmap(apic);

	/* The HPET's capabilities, through a mapping that starts inside the page. */
	u32 *caps = (u32 *)ioremap_uc(hpet_base + 4, 4);
	VASSERT_TRUE(caps != nullptr);
	VEXPECT_EQ(4ul, (unsigned long)caps & ~PAGE_MASK);
	/*
	 * Strong UC as asked, unless the HPET driver already holds the block
	 * as UC-: a second mapping then takes the type already reserved.
	 */
	enum page_cache_mode want = is_hpet_enabled() && pat_enabled() ? _PAGE_CACHE_MODE_UC_MINUS : _PAGE_CACHE_MODE_UC;
	VEXPECT_EQ(cachemode2protval(want), cache_bits(caps));
	/* The tick period in femtoseconds: at most 100 ns, and not zero. */
	u32 period = readl(caps);
	VEXPECT_GT(period, 0u);
	VEXPECT_LE(period, 100000000u);
	u32 *id = (u32 *)((unsigned long)caps & PAGE_MASK);
	u32 low = readl(id);
	VEXPECT_NE(0u, low & 0xff);
	/* A 64-bit main counter and at least three timers. */
	VEXPECT_TRUE(low & (1u << 13));
	VEXPECT_GE(((low >> 8) & 0x1f) + 1, 3u);
	iounmap(caps);
}

VTEST(ioremap, refused_ranges)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	VEXPECT_TRUE(ioremap(device, 0) == nullptr);
	VEXPECT_TRUE(ioremap(~0ULL - 100, 4096) == nullptr);
	VEXPECT_TRUE(ioremap(1ULL << boot_cpu_data.x86_phys_bits, 4096) == nullptr);
	/* RAM in use: refused. */
	struct page *page = alloc_page(GFP_KERNEL);
	VASSERT_TRUE(page != nullptr);
	VEXPECT_TRUE(ioremap(page_to_phys(page) + 8, 16) == nullptr);
	__free_page(page);
}

VTEST(ioremap, reserved_ram_maps)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	/* The unused tail of the brk area: RAM, reserved with the image. */
	unsigned long last = PFN_DOWN(__pa_symbol(__brk_limit) - 1);
	if (last < PFN_UP(__pa_symbol(_brk_end)))
		VSKIP("no unused page in the brk area");
	u64 pa = PFN_PHYS(last);
	void *p = ioremap(pa, PAGE_SIZE);

	VASSERT_TRUE(p != nullptr);
	/* The direct map of the page follows the type. */
	VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, mapped_type(__va(pa)));
	VEXPECT_EQ(*(volatile u8 *)__va(pa), *(volatile u8 *)p);
	iounmap(p);
	VEXPECT_EQ(0, set_memory_wb((unsigned long)__va(pa), 1));
	VEXPECT_EQ(_PAGE_CACHE_MODE_WB, mapped_type(__va(pa)));
}

VTEST(ioremap, types_granted_over_earlier_reservations)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	if (!pat_enabled())
		VSKIP("PAT is off");
	void *uc = ioremap(device, PAGE_SIZE);
	VASSERT_TRUE(uc != nullptr);
	/* Asked write-combining over uncached-minus: granted uncached-minus. */
	void *wc = ioremap_wc(device, PAGE_SIZE);
	VASSERT_TRUE(wc != nullptr);
	VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, mapped_type(wc));
	iounmap(wc);
	iounmap(uc);

	wc = ioremap_wc(device + PAGE_SIZE, PAGE_SIZE);
	VASSERT_TRUE(wc != nullptr);
	VEXPECT_EQ(_PAGE_CACHE_MODE_WC, mapped_type(wc));
	/* Write-through over write-combining: refused. Uncached-minus over it: write-combining. */
	VEXPECT_TRUE(ioremap_wt(device + PAGE_SIZE, PAGE_SIZE) == nullptr);
	uc = ioremap(device + PAGE_SIZE, PAGE_SIZE);
	VASSERT_TRUE(uc != nullptr);
	VEXPECT_EQ(_PAGE_CACHE_MODE_WC, mapped_type(uc));
	iounmap(uc);
	iounmap(wc);
	/* Both mappings released their reservations: nothing conflicts any more. */
	VEXPECT_EQ(0, reserve_memtype(device + PAGE_SIZE, device + 2 * PAGE_SIZE, _PAGE_CACHE_MODE_WT, nullptr));
	VEXPECT_EQ(0, free_memtype(device + PAGE_SIZE, device + 2 * PAGE_SIZE));

	/* Write-back asked where nothing says the memory is cached: uncached-minus. */
	void *wb = ioremap_cache(device, 2 * PAGE_SIZE);
	VASSERT_TRUE(wb != nullptr);
	VEXPECT_EQ(_PAGE_CACHE_MODE_UC_MINUS, mapped_type((char *)wb + PAGE_SIZE));
	iounmap(wb);
	void *wt = ioremap_prot(device, PAGE_SIZE, cachemode2protval(_PAGE_CACHE_MODE_WT));
	VASSERT_TRUE(wt != nullptr);
	VEXPECT_EQ(_PAGE_CACHE_MODE_WT, mapped_type(wt));
	iounmap(wt);
}

VTEST(ioremap, unmapping_what_was_never_mapped)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	/* A direct-map address: nothing happens. */
	iounmap(__va(0x100000));
	/* A vmalloc address of no area (areas are taken from the bottom): reported, nothing else. */
	iounmap((void *)((VMALLOC_END & PAGE_MASK) - PAGE_SIZE));
	void *p = ioremap(device, PAGE_SIZE);
	VASSERT_TRUE(p != nullptr);
	iounmap((char *)p + 5);
	VEXPECT_TRUE(find_vm_area(p) == nullptr);
}

VTEST(ioremap, the_memory_device_view_of_a_page)
{
	if (!have_allocators())
		VSKIP("no object allocator yet");
	struct page *page = alloc_page(GFP_KERNEL);
	VASSERT_TRUE(page != nullptr);
	u64 pa = page_to_phys(page) + 0x123;

	/* RAM: the direct map itself. */
	void *p = xlate_dev_mem_ptr(pa);
	VEXPECT_EQ(__va(pa), p);
	unxlate_dev_mem_ptr(pa, p);
	__free_page(page);

	/* Elsewhere: a mapping of its own, write-back asked. */
	void *hpet = xlate_dev_mem_ptr(hpet_base + 0x10);
	VASSERT_TRUE(hpet != nullptr);
	VEXPECT_TRUE(is_vmalloc_addr(hpet));
	VEXPECT_EQ(0x10ul, (unsigned long)hpet & ~PAGE_MASK);
	unxlate_dev_mem_ptr(hpet_base + 0x10, hpet);
	VEXPECT_TRUE(find_vm_area((void *)((unsigned long)hpet & PAGE_MASK)) == nullptr);
}
