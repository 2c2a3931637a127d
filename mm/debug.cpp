/*
 * Page dumps, the flag-name tables and page poisoning.
 */
#include <vemro/mm.h>
#include <vemro/mmdebug.h>
#include <vemro/printk.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/kstrtox.h>
#include <vemro/init.h>
#include <vemro/errno.h>

const struct trace_print_flags pageflag_names[] = {
	{1UL << PG_locked, "locked"},
	{1UL << PG_waiters, "waiters"},
	{1UL << PG_error, "error"},
	{1UL << PG_referenced, "referenced"},
	{1UL << PG_uptodate, "uptodate"},
	{1UL << PG_dirty, "dirty"},
	{1UL << PG_lru, "lru"},
	{1UL << PG_active, "active"},
	{1UL << PG_workingset, "workingset"},
	{1UL << PG_slab, "slab"},
	{1UL << PG_owner_priv_1, "owner_priv_1"},
	{1UL << PG_arch_1, "arch_1"},
	{1UL << PG_reserved, "reserved"},
	{1UL << PG_private, "private"},
	{1UL << PG_private_2, "private_2"},
	{1UL << PG_writeback, "writeback"},
	{1UL << PG_head, "head"},
	{1UL << PG_mappedtodisk, "mappedtodisk"},
	{1UL << PG_reclaim, "reclaim"},
	{1UL << PG_swapbacked, "swapbacked"},
	{1UL << PG_unevictable, "unevictable"},
	{1UL << PG_mlocked, "mlocked"},
	{1UL << PG_uncached, "uncached"},
	{1UL << PG_hwpoison, "hwpoison"},
	{0, nullptr},
};

/* Combined names first, so that they win over their parts. */
const struct trace_print_flags vmaflag_names[] = {
	{0x1, "read"},
	{0x2, "write"},
	{0x4, "exec"},
	{0x8, "shared"},
	{0x10, "mayread"},
	{0x20, "maywrite"},
	{0x40, "mayexec"},
	{0x80, "mayshare"},
	{0x100, "growsdown"},
	{0x200, "uffd_missing"},
	{0x400, "pfnmap"},
	{0x800, "denywrite"},
	{0x1000, "uffd_wp"},
	{0x2000, "locked"},
	{0x4000, "io"},
	{0x8000, "seqread"},
	{0x10000, "randread"},
	{0x20000, "dontcopy"},
	{0x40000, "dontexpand"},
	{0x80000, "lockonfault"},
	{0x100000, "account"},
	{0x200000, "noreserve"},
	{0x400000, "hugetlb"},
	{0x1000000, "pat"},
	{0x2000000, "wipeonfork"},
	{0x4000000, "dontdump"},
	{0x8000000, "softdirty"},
	{0x10000000, "mixedmap"},
	{0x20000000, "hugepage"},
	{0x40000000, "nohugepage"},
	{0x80000000, "mergeable"},
	{0, nullptr},
};


const struct trace_print_flags gfpflag_names[] = {
	{GFP_TRANSHUGE, "GFP_TRANSHUGE"},
	{GFP_TRANSHUGE_LIGHT, "GFP_TRANSHUGE_LIGHT"},
	{GFP_HIGHUSER_MOVABLE, "GFP_HIGHUSER_MOVABLE"},
	{GFP_HIGHUSER, "GFP_HIGHUSER"},
	{GFP_USER, "GFP_USER"},
	{GFP_KERNEL_ACCOUNT, "GFP_KERNEL_ACCOUNT"},
	{GFP_KERNEL, "GFP_KERNEL"},
	{GFP_NOFS, "GFP_NOFS"},
	{GFP_ATOMIC, "GFP_ATOMIC"},
	{GFP_NOIO, "GFP_NOIO"},
	{GFP_NOWAIT, "GFP_NOWAIT"},
	{GFP_DMA, "GFP_DMA"},
	{__GFP_HIGHMEM, "__GFP_HIGHMEM"},
	{GFP_DMA32, "GFP_DMA32"},
	{__GFP_HIGH, "__GFP_HIGH"},
	{__GFP_ATOMIC, "__GFP_ATOMIC"},
	{__GFP_IO, "__GFP_IO"},
	{__GFP_FS, "__GFP_FS"},
	{__GFP_NOWARN, "__GFP_NOWARN"},
	{__GFP_RETRY_MAYFAIL, "__GFP_RETRY_MAYFAIL"},
	{__GFP_NOFAIL, "__GFP_NOFAIL"},
	{__GFP_NORETRY, "__GFP_NORETRY"},
	{__GFP_COMP, "__GFP_COMP"},
	{__GFP_ZERO, "__GFP_ZERO"},
	{__GFP_NOMEMALLOC, "__GFP_NOMEMALLOC"},
	{__GFP_MEMALLOC, "__GFP_MEMALLOC"},
	{__GFP_HARDWALL, "__GFP_HARDWALL"},
	{__GFP_THISNODE, "__GFP_THISNODE"},
	{__GFP_RECLAIMABLE, "__GFP_RECLAIMABLE"},
	{__GFP_MOVABLE, "__GFP_MOVABLE"},
	{__GFP_ACCOUNT, "__GFP_ACCOUNT"},
	{__GFP_WRITE, "__GFP_WRITE"},
	{__GFP_RECLAIM, "__GFP_RECLAIM"},
	{__GFP_DIRECT_RECLAIM, "__GFP_DIRECT_RECLAIM"},
	{__GFP_KSWAPD_RECLAIM, "__GFP_KSWAPD_RECLAIM"},
	{0, nullptr},
};

int format_flag_names(char *buf, size_t size, unsigned long flags, const struct trace_print_flags *names)
{
	int len = 0;

	buf[0] = '\0';
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		flags &= ~mask;
		len += scnprintf(buf + len, size - (size_t)len, "%s%s", names->name, flags ? "|" : "");
	}
	if (flags)
		len += scnprintf(buf + len, size - (size_t)len, "%#lx", flags);
	return len;
}

/* The map count as page users see it. */
static int dump_mapcount(struct page *page)
{
	if (PageSlab(page))
		return 0;
	return atomic_read(&page->_mapcount) + 1;
}

/* A tail page's offset counts from its head. */
static unsigned long dump_pgoff(struct page *page)
{
	struct page *head = compound_head(page);

	if (head != page)
		return head->index + (unsigned long)(page - head);
	return page->index;
}

void __dump_page(struct page *page, const char *reason)
{
	/* A descriptor never initialised: nothing in it can be interpreted. */
	bool page_poisoned = page->flags == ~0UL;

	if (page_poisoned) {
		pr_warn("page:%px is uninitialized and poisoned", page);
	} else {
		unsigned long mapping = (unsigned long)page->mapping;
		struct page *head = compound_head(page);
		unsigned long head_mapping = (unsigned long)head->mapping;
		const char *type = "";
		char names[256];

		if (PageCompound(page))
			pr_warn("page:%px refcount:%d mapcount:%d mapping:%px index:%#lx compound_mapcount: %d\n",
				page, page_ref_count(page), dump_mapcount(page), (void *)mapping, dump_pgoff(page),
				atomic_read(&head[1].compound_mapcount) + 1);
		else
			pr_warn("page:%px refcount:%d mapcount:%d mapping:%px index:%#lx\n", page,
				page_ref_count(page), dump_mapcount(page), (void *)mapping, dump_pgoff(page));
		if ((head_mapping & PAGE_MAPPING_KSM) == PAGE_MAPPING_KSM)
			type = "ksm ";
		else if (head_mapping & PAGE_MAPPING_ANON)
			type = "anon ";
		format_flag_names(names, sizeof(names), page->flags & ((1UL << __NR_PAGEFLAGS) - 1),
				  pageflag_names);
		pr_warn("%sflags: %#lx(%s)\n", type, page->flags, names);
	}

	/* The raw descriptor, four words a line. */
	const unsigned long *raw = (const unsigned long *)page;
	for (unsigned int i = 0; i < sizeof(struct page) / sizeof(unsigned long); i += 4)
		pr_warn("raw: %016lx %016lx %016lx %016lx\n", raw[i], raw[i + 1], raw[i + 2], raw[i + 3]);

	if (reason)
		pr_warn("page dumped because: %s\n", reason);
	if (!page_poisoned && page->mem_cgroup)
		pr_warn("page->mem_cgroup:%px\n", page->mem_cgroup);
}

void dump_page(struct page *page, const char *reason)
{
	__dump_page(page, reason);
}

static bool want_page_poisoning __read_mostly;

static int __init early_page_poison_param(char *buf)
{
	if (!buf)
		return -EINVAL;
	return kstrtobool(buf, &want_page_poisoning);
}
early_param("page_poison", early_page_poison_param);

bool page_poisoning_enabled(void)
{
	return want_page_poisoning;
}

/* Freed pages are filled with 0xaa; pages handed out are neither checked nor changed. */
void kernel_poison_pages(struct page *page, int numpages, int enable)
{
	if (!page_poisoning_enabled() || enable)
		return;
	for (int i = 0; i < numpages; i++)
		memset(page_address(page + i), PAGE_POISON, PAGE_SIZE);
}
