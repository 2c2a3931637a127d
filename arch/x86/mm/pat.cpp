/*
 * Memory types: the processor's page attribute table, the translation
 * between cache modes and page-table bits, and the reservations that keep
 * every mapping of a physical range at one memory type.
 *
 * RAM pages carry their type in two page flags, changed lock-free; other
 * ranges are reservations in the interval tree under memtype_lock, which
 * is never held across an allocation or a print.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/err.h>
#include <vemro/mm.h>
#include <vemro/slab.h>
#include <vemro/ioport.h>
#include <vemro/sched.h>
#include <asm/pgtable.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/mtrr.h>
#include <asm/memtype.h>
#include <asm/io.h>
#include <asm/x86_init.h>
#include "mm_internal.h"
#include "memtype_tree.h"
#include "../../../mm/internal.h"

#define ISA_END_ADDRESS 0x100000

/* Hardware type codes of the PAT slots. */
enum {
	PAT_UC = 0,
	PAT_WC = 1,
	PAT_WT = 4,
	PAT_WP = 5,
	PAT_WB = 6,
	PAT_UC_MINUS = 7,
};

#define PAT(x, y) ((u64)PAT_##y << ((x) * 8))

static bool pat_disabled __ro_after_init;
static bool pat_initialized __ro_after_init;
static bool boot_cpu_done __ro_after_init;
static bool init_cm_done __ro_after_init;
int pat_debug_enable __read_mostly;

bool pat_enabled(void)
{
	return pat_initialized;
}

void pat_disable(const char *reason)
{
	if (pat_disabled)
		return;
	if (boot_cpu_done) {
		WARN_ONCE(1, "x86/PAT: PAT cannot be disabled after initialization\n");
		return;
	}
	pat_disabled = true;
	pr_info("x86/PAT: %s\n", reason);
}

static int __init nopat(char *str)
{
	pat_disable("PAT support disabled.");
	return 0;
}
early_param("nopat", nopat);

static int __init pat_debug_setup(char *str)
{
	pat_debug_enable = 1;
	return 1;
}
__setup("debugpat", pat_debug_setup);

static void __init_cache_modes(u64 pat)
{
	enum page_cache_mode cache;
	char pat_msg[33];
	int i;

	pat_msg[32] = 0;
	for (i = 7; i >= 0; i--) {
		const char *cache_mode;

		switch ((pat >> (i * 8)) & 7) {
		case PAT_UC:
			cache = _PAGE_CACHE_MODE_UC;
			cache_mode = "UC  ";
			break;
		case PAT_WC:
			cache = _PAGE_CACHE_MODE_WC;
			cache_mode = "WC  ";
			break;
		case PAT_WT:
			cache = _PAGE_CACHE_MODE_WT;
			cache_mode = "WT  ";
			break;
		case PAT_WP:
			cache = _PAGE_CACHE_MODE_WP;
			cache_mode = "WP  ";
			break;
		case PAT_UC_MINUS:
			cache = _PAGE_CACHE_MODE_UC_MINUS;
			cache_mode = "UC- ";
			break;
		case PAT_WB:
		default:
			/* The reserved codes 2 and 3 count as write-back. */
			cache = _PAGE_CACHE_MODE_WB;
			cache_mode = "WB  ";
			break;
		}
		/* From slot 7 down: a mode in two slots ends up at the lower one. */
		update_cache_mode_entry((unsigned int)i, cache);
		for (int k = 0; k < 4; k++)
			pat_msg[4 * i + k] = cache_mode[k];
	}
	pr_info("x86/PAT: Configuration [0-7]: %s\n", pat_msg);
	init_cm_done = true;
}

static void pat_bsp_init(u64 pat)
{
	u64 tmp_pat;

	if (!cpu_has_pat()) {
		pat_disable("PAT not supported by CPU.");
		goto done;
	}

	rdmsrl(MSR_IA32_CR_PAT, tmp_pat);
	if (!tmp_pat) {
		pat_disable("PAT MSR is 0, disabled.");
		goto done;
	}

	wrmsrl(MSR_IA32_CR_PAT, pat);
	pat_initialized = true;
	__init_cache_modes(pat);
done:
	boot_cpu_done = true;
}

static void pat_ap_init(u64 pat)
{
	if (!cpu_has_pat()) {
		/* The boot CPU enabled PAT: a CPU without it would map differently. */
		panic("x86/PAT: PAT enabled, but not supported by secondary CPU\n");
	}
	wrmsrl(MSR_IA32_CR_PAT, pat);
}

void pat_init(void)
{
	u64 pat;

	if (pat_disabled)
		return;

	if (cpu_is_intel() && ((cpu_family() == 0x6 && cpu_model() <= 0xd) ||
			       (cpu_family() == 0xf && cpu_model() <= 0x6))) {
		/* Errata: a PAT slot above 3 is only reliable where PAT alone decides. */
		pat = PAT(0, WB) | PAT(1, WC) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WC) |
		      PAT(6, UC_MINUS) | PAT(7, UC);
	} else {
		pat = PAT(0, WB) | PAT(1, WC) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WP) |
		      PAT(6, UC_MINUS) | PAT(7, WT);
	}

	if (!boot_cpu_done)
		pat_bsp_init(pat);
	else
		pat_ap_init(pat);
}

void __init init_cache_modes(void)
{
	u64 pat = 0;

	if (init_cm_done)
		return;

	if (cpu_has_pat())
		rdmsrl(MSR_IA32_CR_PAT, pat);

	/* Without PAT (or with an empty register) only PWT and PCD act. */
	if (!pat)
		pat = PAT(0, WB) | PAT(1, WT) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WT) |
		      PAT(6, UC_MINUS) | PAT(7, UC);

	__init_cache_modes(pat);
}

/* ---- RAM: the type lives in the page flags ---- */

#define _PGMT_WB         0UL
#define _PGMT_WC         (1UL << PG_arch_1)
#define _PGMT_UC_MINUS   (1UL << PG_uncached)
#define _PGMT_WT         ((1UL << PG_uncached) | (1UL << PG_arch_1))
#define _PGMT_MASK       ((1UL << PG_uncached) | (1UL << PG_arch_1))
#define _PGMT_CLEAR_MASK (~_PGMT_MASK)

static enum page_cache_mode get_page_memtype(struct page *pg)
{
	unsigned long pg_flags = READ_ONCE(pg->flags) & _PGMT_MASK;

	if (pg_flags == _PGMT_WB)
		return _PAGE_CACHE_MODE_WB;
	if (pg_flags == _PGMT_UC_MINUS)
		return _PAGE_CACHE_MODE_UC_MINUS;
	if (pg_flags == _PGMT_WC)
		return _PAGE_CACHE_MODE_WC;
	return _PAGE_CACHE_MODE_WT;
}

/* A compare-exchange loop: concurrent updates of the other flags are kept. */
static void set_page_memtype(struct page *pg, enum page_cache_mode memtype)
{
	unsigned long memtype_flags, old_flags, new_flags;

	switch (memtype) {
	case _PAGE_CACHE_MODE_WC:
		memtype_flags = _PGMT_WC;
		break;
	case _PAGE_CACHE_MODE_UC_MINUS:
		memtype_flags = _PGMT_UC_MINUS;
		break;
	case _PAGE_CACHE_MODE_WT:
		memtype_flags = _PGMT_WT;
		break;
	case _PAGE_CACHE_MODE_WB:
	default:
		memtype_flags = _PGMT_WB;
		break;
	}

	old_flags = READ_ONCE(pg->flags);
	do {
		new_flags = (old_flags & _PGMT_CLEAR_MASK) | memtype_flags;
	} while (!__atomic_compare_exchange_n(&pg->flags, &old_flags, new_flags, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
}

struct pagerange_state {
	unsigned long cur_pfn;
	int ram;
	int not_ram;
};

static int pagerange_is_ram_callback(unsigned long initial_pfn, unsigned long total_nr_pages, void *arg)
{
	struct pagerange_state *state = (struct pagerange_state *)arg;

	state->not_ram |= initial_pfn > state->cur_pfn;
	state->ram |= total_nr_pages > 0;
	state->cur_pfn = initial_pfn + total_nr_pages;
	return state->ram && state->not_ram;
}

/*
 * 1 for RAM, 0 for none, -1 for a mix. The legacy ISA range below 1 MiB
 * always counts as not RAM, whatever the firmware map says of it.
 */
static int pat_pagerange_is_ram(resource_size_t start, resource_size_t end)
{
	unsigned long start_pfn = start >> PAGE_SHIFT;
	unsigned long end_pfn = (end + PAGE_SIZE - 1) >> PAGE_SHIFT;
	struct pagerange_state state = {start_pfn, 0, 0};
	int ret = 0;

	if (start_pfn < (ISA_END_ADDRESS >> PAGE_SHIFT))
		start_pfn = ISA_END_ADDRESS >> PAGE_SHIFT;

	if (start_pfn < end_pfn)
		ret = walk_system_ram_range(start_pfn, end_pfn - start_pfn, &state, pagerange_is_ram_callback);

	return ret > 0 ? -1 : (state.ram ? 1 : 0);
}

/*
 * RAM reservations are not counted: a page that records a type other than
 * write-back refuses every further reservation until it is released.
 */
static int reserve_ram_pages_type(u64 start, u64 end, enum page_cache_mode req_type,
				  enum page_cache_mode *new_type)
{
	if (req_type == _PAGE_CACHE_MODE_WP) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_UC_MINUS;
		return -EINVAL;
	}

	if (req_type == _PAGE_CACHE_MODE_UC) {
		/* Strong uncached is not kept for RAM: uncached-minus is. */
		WARN_ON_ONCE(1);
		req_type = _PAGE_CACHE_MODE_UC_MINUS;
	}

	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn) {
		enum page_cache_mode type = get_page_memtype(pfn_to_page(pfn));

		if (type != _PAGE_CACHE_MODE_WB) {
			pr_info("x86/PAT: reserve_ram_pages_type failed [mem %#010Lx-%#010Lx], track 0x%x, req 0x%x\n",
				(unsigned long long)start, (unsigned long long)(end - 1), type, req_type);
			if (new_type)
				*new_type = type;
			return -EBUSY;
		}
	}

	if (new_type)
		*new_type = req_type;

	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn)
		set_page_memtype(pfn_to_page(pfn), req_type);
	return 0;
}

static int free_ram_pages_type(u64 start, u64 end)
{
	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn)
		set_page_memtype(pfn_to_page(pfn), _PAGE_CACHE_MODE_WB);
	return 0;
}

/* ---- reservations ---- */

static u64 sanitize_phys(u64 address)
{
	return address & __PHYSICAL_MASK;
}

/* A write-back request gets what the MTRRs allow: write-back only where they say so. */
static enum page_cache_mode pat_x_mtrr_type(u64 start, u64 end, enum page_cache_mode req_type)
{
	if (req_type == _PAGE_CACHE_MODE_WB) {
		u8 mtrr_type, uniform;

		mtrr_type = mtrr_type_lookup(start, end, &uniform);
		if (mtrr_type != MTRR_TYPE_WRBACK)
			return _PAGE_CACHE_MODE_UC_MINUS;
		return _PAGE_CACHE_MODE_WB;
	}
	return req_type;
}

int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type)
{
	enum page_cache_mode actual_type, granted;
	struct memtype *entry_new;
	int is_range_ram, err;

	start = sanitize_phys(start);
	end = sanitize_phys(end);
	if (start >= end) {
		WARN(1, "%s failed: [mem %#010Lx-%#010Lx], req %s\n", __func__, (unsigned long long)start,
		     (unsigned long long)(end - 1), cattr_name(req_type));
		return -EINVAL;
	}

	if (!pat_enabled()) {
		/* What the page-table bits do without PAT: as asked. */
		if (new_type)
			*new_type = req_type;
		return 0;
	}

	/* The legacy ISA range is always mapped write-back: not tracked. */
	if (x86_platform.is_untracked_pat_range(start, end)) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_WB;
		return 0;
	}

	actual_type = pat_x_mtrr_type(start, end, req_type);
	if (new_type)
		*new_type = actual_type;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return reserve_ram_pages_type(start, end, req_type, new_type);
	if (is_range_ram < 0)
		return -EINVAL;

	entry_new = (struct memtype *)kzalloc(sizeof(*entry_new), GFP_KERNEL);
	if (!entry_new)
		return -ENOMEM;

	entry_new->start = start;
	entry_new->end = end;
	entry_new->type = actual_type;

	spin_lock(&memtype_lock);
	err = memtype_check_insert(entry_new, new_type);
	granted = entry_new->type;
	spin_unlock(&memtype_lock);

	if (err) {
		pr_info("x86/PAT: reserve_memtype failed [mem %#010Lx-%#010Lx], track %s, req %s\n",
			(unsigned long long)start, (unsigned long long)(end - 1), cattr_name(granted),
			cattr_name(req_type));
		kfree(entry_new);
		return err;
	}

	if (pat_debug_enable)
		pr_info("x86/PAT: reserve_memtype added [mem %#010Lx-%#010Lx], track %s, req %s, ret %s\n",
			(unsigned long long)start, (unsigned long long)(end - 1), cattr_name(granted),
			cattr_name(req_type), new_type ? cattr_name(*new_type) : "-");
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	struct memtype *entry_old;
	int is_range_ram;

	if (!pat_enabled())
		return 0;

	start = sanitize_phys(start);
	end = sanitize_phys(end);

	if (x86_platform.is_untracked_pat_range(start, end))
		return 0;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return free_ram_pages_type(start, end);
	if (is_range_ram < 0)
		return -EINVAL;

	spin_lock(&memtype_lock);
	entry_old = memtype_erase(start, end);
	spin_unlock(&memtype_lock);

	if (IS_ERR(entry_old)) {
		pr_info("x86/PAT: %s:%d freeing invalid memtype [mem %#010Lx-%#010Lx]\n", current->comm, 0,
			(unsigned long long)start, (unsigned long long)(end - 1));
		return -EINVAL;
	}

	/* A shortened record stays in the tree. */
	kfree(entry_old);

	if (pat_debug_enable)
		pr_info("x86/PAT: free_memtype request [mem %#010Lx-%#010Lx]\n", (unsigned long long)start,
			(unsigned long long)(end - 1));
	return 0;
}

enum page_cache_mode lookup_memtype(u64 paddr)
{
	enum page_cache_mode rettype = _PAGE_CACHE_MODE_WB;
	struct memtype *entry;

	if (x86_platform.is_untracked_pat_range(paddr, paddr + PAGE_SIZE))
		return rettype;

	if (pat_pagerange_is_ram(paddr, paddr + PAGE_SIZE))
		return get_page_memtype(pfn_to_page(paddr >> PAGE_SHIFT));

	spin_lock(&memtype_lock);
	entry = memtype_lookup(paddr);
	rettype = entry ? entry->type : _PAGE_CACHE_MODE_UC_MINUS;
	spin_unlock(&memtype_lock);
	return rettype;
}

bool pat_pfn_immune_to_uc_mtrr(unsigned long pfn)
{
	enum page_cache_mode cm = lookup_memtype(PFN_PHYS(pfn));

	return cm == _PAGE_CACHE_MODE_UC || cm == _PAGE_CACHE_MODE_UC_MINUS || cm == _PAGE_CACHE_MODE_WC;
}

bool is_new_memtype_allowed(u64 phys_addr, unsigned long size, enum page_cache_mode pcm,
				   enum page_cache_mode new_pcm)
{
	if (x86_platform.is_untracked_pat_range(phys_addr, phys_addr + size))
		return true;

	/* Nothing asked uncached or combining may end up cached, nor write-through combining. */
	if ((pcm == _PAGE_CACHE_MODE_UC_MINUS && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WC && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WT && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WT && new_pcm == _PAGE_CACHE_MODE_WC))
		return false;
	return true;
}

int kernel_map_sync_memtype(u64 base, unsigned long size, enum page_cache_mode pcm)
{
	unsigned long id_sz;

	if (base > __pa((char *)high_memory - 1))
		return 0;

	/* Holes in the direct map (device ranges) have nothing to change. */
	if (!page_is_ram(base >> PAGE_SHIFT))
		return 0;

	id_sz = (__pa((char *)high_memory - 1) <= base + size) ? __pa(high_memory) - base : size;

	if (ioremap_change_attr((unsigned long)__va(base), id_sz, pcm) < 0) {
		pr_info("x86/PAT: %s:%d ioremap_change_attr failed %s for [mem %#010Lx-%#010Lx]\n",
			current->comm, 0, cattr_name(pcm), (unsigned long long)base,
			(unsigned long long)(base + size - 1));
		return -EINVAL;
	}
	return 0;
}

int io_reserve_memtype(resource_size_t start, resource_size_t end, enum page_cache_mode *type)
{
	resource_size_t size = end - start;
	enum page_cache_mode req_type = *type;
	enum page_cache_mode new_type;
	int ret;

	WARN_ON_ONCE(iomem_map_sanity_check(start, size));

	ret = reserve_memtype(start, end, req_type, &new_type);
	if (ret)
		return ret;

	if (!is_new_memtype_allowed(start, size, req_type, new_type) ||
	    kernel_map_sync_memtype(start, size, new_type) < 0) {
		free_memtype(start, end);
		return -EBUSY;
	}

	*type = new_type;
	return 0;
}

void io_free_memtype(resource_size_t start, resource_size_t end)
{
	free_memtype(start, end);
}

int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size)
{
	enum page_cache_mode type = _PAGE_CACHE_MODE_WC;

	return io_reserve_memtype(start, start + size, &type);
}

void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size)
{
	io_free_memtype(start, start + size);
}

pgprot_t pgprot_writecombine(pgprot_t prot)
{
	return prot | cachemode2protval(_PAGE_CACHE_MODE_WC);
}

pgprot_t pgprot_writethrough(pgprot_t prot)
{
	return prot | cachemode2protval(_PAGE_CACHE_MODE_WT);
}
