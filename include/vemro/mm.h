/*
 * Pages: the memory map, page identity and the boot-time set-up of nodes,
 * zones and the page allocator.
 *
 * The descriptor of frame p is vmemmap[p]: the virtual memory map is one
 * array over all frames, backed only where sections are present
 * (pfn_valid).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/mm_types.h>
#include <vemro/page-flags.h>
#include <vemro/mmzone.h>
#include <vemro/gfp.h>
#include <asm/page_types.h>

/* Layout of page->flags: flags 0-23, last CPU/PID 38-54, zone 55-57, node 58-63. */
#define NODES_WIDTH NODES_SHIFT
#define ZONES_WIDTH ZONES_SHIFT
#define LAST_CPUPID_WIDTH 17
#define LAST_CPUPID_SHIFT LAST_CPUPID_WIDTH
#define NODES_PGSHIFT (64 - NODES_WIDTH)
#define ZONES_PGSHIFT (NODES_PGSHIFT - ZONES_WIDTH)
#define LAST_CPUPID_PGSHIFT (ZONES_PGSHIFT - LAST_CPUPID_WIDTH)
#define ZONEID_PGSHIFT ZONES_PGSHIFT
#define ZONEID_SHIFT (NODES_SHIFT + ZONES_SHIFT)
#define NODES_MASK ((1UL << NODES_WIDTH) - 1)
#define ZONES_MASK ((1UL << ZONES_WIDTH) - 1)
#define ZONEID_MASK ((1UL << ZONEID_SHIFT) - 1)
#define LAST_CPUPID_MASK ((1UL << LAST_CPUPID_WIDTH) - 1)
static_assert(NODES_PGSHIFT == 58 && ZONES_PGSHIFT == 55 && LAST_CPUPID_PGSHIFT == 38,
	      "page flags layout");
static_assert(LAST_CPUPID_PGSHIFT >= __NR_PAGEFLAGS, "page flags fit below the identity bits");

__BEGIN_DECLS
/* Base of the virtual memory map (moved at boot with the other regions). */
extern unsigned long vmemmap_base;
/* Whether frame @pfn has a descriptor (its section is present). */
int pfn_valid(unsigned long pfn);
extern unsigned long max_pfn;
__END_DECLS

#define vmemmap ((struct page *)vmemmap_base)
#define page_to_pfn(page) ((unsigned long)((page) - vmemmap))
#define pfn_to_page(pfn) (vmemmap + (pfn))
#define page_to_phys(page) PFN_PHYS(page_to_pfn(page))

static inline enum zone_type page_zonenum(const struct page *page)
{
	return (enum zone_type)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGSHIFT) & NODES_MASK);
}
/* Two pages share a zone exactly when their zone identities are equal. */
static inline int page_zone_id(const struct page *page)
{
	return (int)((page->flags >> ZONEID_PGSHIFT) & ZONEID_MASK);
}
static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= ((unsigned long)zone & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline void set_page_node(struct page *page, unsigned long node)
{
	page->flags &= ~(NODES_MASK << NODES_PGSHIFT);
	page->flags |= (node & NODES_MASK) << NODES_PGSHIFT;
}
static inline void set_page_links(struct page *page, enum zone_type zone, unsigned long node,
				  unsigned long pfn)
{
	set_page_zone(page, zone);
	set_page_node(page, node);
}
/* No CPU or process has touched the page: all ones. */
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}
static inline int page_cpupid_last(const struct page *page)
{
	return (int)((page->flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK);
}

/* Direct-map address of a page, and the page of a direct-map or image address. */
static inline void *page_address(const struct page *page)
{
	return __va(PFN_PHYS(page_to_pfn(page)));
}
#define lowmem_page_address page_address
#define virt_to_page(addr) pfn_to_page(__pa(addr) >> PAGE_SHIFT)
/* The head page of the compound page (or the page) holding a direct-map address. */
#define virt_to_head_page(addr) compound_head(virt_to_page(addr))
#define virt_to_pfn(addr) (__pa(addr) >> PAGE_SHIFT)
#define virt_addr_valid(addr) pfn_valid(__pa(addr) >> PAGE_SHIFT)

/* Smallest order whose block holds @size bytes. */
static constexpr int get_order(unsigned long size)
{
	if (size <= (1UL << PAGE_SHIFT))
		return 0;
	size = (size - 1) >> PAGE_SHIFT;
	return 64 - __builtin_clzl(size);
}

/* Compound pages: destructor, order and map count in the first tail page. */
enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};
typedef void compound_page_dtor(struct page *);
__BEGIN_DECLS
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];
__END_DECLS

static inline unsigned int compound_order(struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}
static inline void set_compound_order(struct page *page, unsigned int order)
{
	page[1].compound_order = (unsigned char)order;
}
static inline void set_compound_page_dtor(struct page *page, enum compound_dtor_id dtor)
{
	page[1].compound_dtor = (unsigned char)dtor;
}

/* Pages taken from the emergency reserves carry all ones in `index`. */
static inline bool page_is_pfmemalloc(const struct page *page)
{
	return page->index == ~0UL;
}
static inline void set_page_pfmemalloc(struct page *page) { page->index = ~0UL; }
static inline void clear_page_pfmemalloc(struct page *page) { page->index = 0; }

/* The migrate type of a free page while it sits on a per-CPU list. */
static inline int get_pcppage_migratetype(const struct page *page) { return (int)page->index; }
static inline void set_pcppage_migratetype(struct page *page, int migratetype)
{
	page->index = (unsigned long)migratetype;
}

#define get_pageblock_migratetype(page) get_pfnblock_migratetype((page), page_to_pfn(page))

/* Initialisation verbosity ("mminit_loglevel"). */
enum mminit_level {
	MMINIT_WARNING,
	MMINIT_VERIFY,
	MMINIT_TRACE
};

/* Last frame range found by __early_pfn_to_nid. */
struct mminit_pfnnid_cache {
	unsigned long last_start;
	unsigned long last_end;
	int last_nid;
};

enum memmap_context {
	MEMMAP_EARLY,
	MEMMAP_HOTPLUG,
};

struct vmem_altmap;
struct dev_pagemap;
struct sysinfo;

__BEGIN_DECLS
extern int mminit_loglevel;
extern atomic_long_t _totalram_pages;
extern unsigned long totalreserve_pages;
extern unsigned long totalcma_pages;
extern unsigned long nr_kernel_pages;
extern unsigned long nr_all_pages;
extern unsigned long highest_memmap_pfn;
extern int min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern s32 vm_committed_as_batch;

/*
 * Boot-time set-up, in this order (single-threaded, on the boot CPU):
 *   free_area_init_nodes      zone limits -> zones, nodes, memory map
 *     (memmap_init per zone; zero_resv_unavail for the holes)
 *   build_all_zonelists(NULL) after the per-CPU areas exist
 *   page_alloc_init
 *   reserve_bootmem_region / __free_pages_core (boot allocator hand-over)
 *   mem_init_print_info(NULL)
 *   setup_per_cpu_pageset     once per-CPU allocation works
 *   init_per_zone_wmark_min   core start-up level
 */
void free_area_init_nodes(unsigned long *max_zone_pfn);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
void free_area_init(unsigned long *zones_size);
void free_area_init_core_hotplug(int nid);
void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long find_min_pfn_with_active_regions(void);
unsigned long node_map_pfn_alignment(void);
void sparse_memory_present_with_active_regions(int nid);
int early_pfn_to_nid(unsigned long pfn);
int __early_pfn_to_nid(unsigned long pfn, struct mminit_pfnnid_cache *state);
void setup_nr_node_ids(void);
void set_dma_reserve(unsigned long new_dma_reserve);
void mem_init_print_info(const char *str);
void page_alloc_init(void);

void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      enum memmap_context context, struct vmem_altmap *altmap);
void memmap_init(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void zero_resv_unavail(void);
bool early_page_uninitialised(unsigned long pfn);
bool _deferred_grow_zone(struct zone *zone, unsigned int order);

/* Boot memory into the buddy lists; the block's descriptors are initialised. */
void __free_pages_core(struct page *page, unsigned int order);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);

void build_all_zonelists(pg_data_t *pgdat);
void setup_per_cpu_pageset(void);
void zone_pcp_update(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
int zone_batchsize(struct zone *zone);

int init_per_zone_wmark_min(void);
void setup_per_zone_wmarks(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void adjust_managed_page_count(struct page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);

/*
 * The end of start-up, from process 1: the start-up sections of the image
 * go to the page allocator, then the text and read-only data are
 * write-protected and the rest made non-executable. Nothing of the
 * start-up code or data may be used afterwards.
 */
void free_initmem(void);
void mark_rodata_ro(void);
/* The initial RAM disk's pages [start, end) go back once it is unpacked. */
void free_initrd_mem(unsigned long start, unsigned long end);

unsigned long nr_free_buffer_pages(void);
unsigned long nr_free_pagecache_pages(void);
void si_meminfo(struct sysinfo *val);
void si_meminfo_node(struct sysinfo *val, int nid);
long si_mem_available(void);
/* Bit 0x1 of @filter: only the nodes in @nodemask (or the task's allowed nodes). */
void show_free_areas(unsigned int filter, nodemask_t *nodemask);
void show_mem(unsigned int filter, nodemask_t *nodemask);

void lruvec_init(struct lruvec *lruvec);
int page_cpupid_xchg_last(struct page *page, int cpupid);
void mminit_verify_pageflags_layout(void);
void mm_compute_batch(void);
__END_DECLS

#define SHOW_MEM_FILTER_NODES 0x0001u

static inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}

/* ---- mapped ranges, mappings and faults ---- */
#include <vemro/mm_struct.h>

#define VM_NONE         0x00000000UL
#define VM_READ         0x00000001UL
#define VM_WRITE        0x00000002UL
#define VM_EXEC         0x00000004UL
#define VM_SHARED       0x00000008UL
#define VM_MAYREAD      0x00000010UL
#define VM_MAYWRITE     0x00000020UL
#define VM_MAYEXEC      0x00000040UL
#define VM_MAYSHARE     0x00000080UL
#define VM_GROWSDOWN    0x00000100UL
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP       0x00000400UL
#define VM_DENYWRITE    0x00000800UL
#define VM_UFFD_WP      0x00001000UL
#define VM_LOCKED       0x00002000UL
#define VM_IO           0x00004000UL
#define VM_SEQ_READ     0x00008000UL
#define VM_RAND_READ    0x00010000UL
#define VM_DONTCOPY     0x00020000UL
#define VM_DONTEXPAND   0x00040000UL
#define VM_LOCKONFAULT  0x00080000UL
#define VM_ACCOUNT      0x00100000UL
#define VM_NORESERVE    0x00200000UL
#define VM_HUGETLB      0x00400000UL
#define VM_SYNC         0x00800000UL
#define VM_PAT          0x01000000UL
#define VM_WIPEONFORK   0x02000000UL
#define VM_DONTDUMP     0x04000000UL
#define VM_SOFTDIRTY    0x08000000UL
#define VM_MIXEDMAP     0x10000000UL
#define VM_HUGEPAGE     0x20000000UL
#define VM_NOHUGEPAGE   0x40000000UL
#define VM_MERGEABLE    0x80000000UL
#define VM_PKEY_SHIFT   32
#define VM_PKEY_MASK    (0xfUL << VM_PKEY_SHIFT)
#define VM_MPX          (1UL << 36)

#define VM_STACK             VM_GROWSDOWN
#define VM_SPECIAL           (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
#define VM_LOCKED_CLEAR_MASK (~(VM_LOCKED | VM_LOCKONFAULT))
#define VM_INIT_DEF_MASK     VM_NOHUGEPAGE
#define VM_DATA_DEFAULT_FLAGS (VM_READ | VM_WRITE | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)
static_assert(VM_SPECIAL == 0x10044400UL);

/* Fault flags and results. */
#define FAULT_FLAG_WRITE       0x01
#define FAULT_FLAG_MKWRITE     0x02
#define FAULT_FLAG_ALLOW_RETRY 0x04
#define FAULT_FLAG_RETRY_NOWAIT 0x08
#define FAULT_FLAG_KILLABLE    0x10
#define FAULT_FLAG_TRIED       0x20
#define FAULT_FLAG_USER        0x40
#define FAULT_FLAG_REMOTE      0x80
#define FAULT_FLAG_INSTRUCTION 0x100

enum vm_fault_reason {
	VM_FAULT_OOM = 0x000001,
	VM_FAULT_SIGBUS = 0x000002,
	VM_FAULT_MAJOR = 0x000004,
	VM_FAULT_WRITE = 0x000008,
	VM_FAULT_HWPOISON = 0x000010,
	VM_FAULT_HWPOISON_LARGE = 0x000020,
	VM_FAULT_SIGSEGV = 0x000040,
	VM_FAULT_NOPAGE = 0x000100,
	VM_FAULT_LOCKED = 0x000200,
	VM_FAULT_RETRY = 0x000400,
	VM_FAULT_FALLBACK = 0x000800,
	VM_FAULT_DONE_COW = 0x001000,
	VM_FAULT_NEEDDSYNC = 0x002000,
	VM_FAULT_HINDEX_MASK = 0x0f0000,
};
#define VM_FAULT_ERROR 0x873u
static_assert(VM_FAULT_ERROR == (VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON |
				 VM_FAULT_HWPOISON_LARGE | VM_FAULT_FALLBACK));

/* A free-range request. */
#define VM_UNMAPPED_AREA_TOPDOWN 1
struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

struct userfaultfd_ctx;
struct list_head;

__BEGIN_DECLS
extern unsigned long stack_guard_gap;
extern int sysctl_max_map_count;
extern unsigned long mmap_min_addr;
extern const pgprot_t protection_map[16];
extern unsigned long zero_pfn;

/* Address spaces (may sleep unless said otherwise). */
struct mm_struct *mm_alloc(void);
void mmput(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
/* Runs the calling kernel thread in @mm until unuse_mm; the thread holds a user reference. */
void use_mm(struct mm_struct *mm);
void unuse_mm(struct mm_struct *mm);
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);
void exit_mmap(struct mm_struct *mm);

/* Lookups: mmap_sem held. */
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);
struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr);
void vmacache_update(unsigned long addr, struct vm_area_struct *newvma);
void vmacache_flush(struct task_struct *tsk);
unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
unsigned long unmapped_area(struct vm_unmapped_area_info *info);
unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info);
void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rb_node **rb_link,
		   struct rb_node *rb_parent);
void __vma_rb_erase(struct vm_area_struct *vma, struct rb_root *root);
void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rb_node **rb_link, struct rb_node *rb_parent);
void vma_gap_update(struct vm_area_struct *vma);
/* The tree and the list agree and every stored gap is right; for tests. */
bool validate_mm_tree(struct mm_struct *mm);

/* Creating and removing mappings: mmap_sem held for writing. */
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff, unsigned long *populate,
		      struct list_head *uf);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy,
				 void *uffd_ctx);
int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand);
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
/*
 * A range for [addr, addr + len) with @vma's flags and file at @pgoff,
 * merged with a neighbour where possible (*vmap then may change); null
 * on an overlap or failure. *need_rmap_locks: whether moving the entries
 * must hold the reverse-map locks. mmap_sem held for writing.
 */
struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				unsigned long pgoff, bool *need_rmap_locks);
/* Moves the entries of [old_addr, old_addr + len) to new_addr; the bytes moved. */
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks);
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long flags, const struct vm_special_mapping *spec);
bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);
pgprot_t vm_get_page_prot(unsigned long vm_flags);
/* Whether frame @pfn may be mapped with @prot (inverted entries of high frames leak through L1TF). */
bool pfn_modify_allowed(unsigned long pfn, pgprot_t prot);
void vma_set_page_prot(struct vm_area_struct *vma);
/* Whether writes to a shared range must fault first (write notification for the file). */
bool vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot);
/*
 * Gives [start, end) of @vma the flags @newflags, splitting or merging
 * ranges; *pprev is left at the range before the next one. mmap_sem held
 * for writing. 0 or -ENOMEM/-EACCES.
 */
int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
		   unsigned long end, unsigned long newflags);
/* Rewrites the entries of [start, end) with @newprot; the number changed. */
unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				pgprot_t newprot, int dirty_accountable, int prot_numa);
int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey);
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
int expand_stack(struct vm_area_struct *vma, unsigned long address);
struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr);
/* With mmap_sem taken and released inside: for kernel callers. */
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
int vm_munmap(unsigned long start, size_t len);
int vm_brk_flags(unsigned long addr, unsigned long len, unsigned long flags);
unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff);

/* Look-up flags of the user-page pinning walk. */
#define FOLL_WRITE     0x01
#define FOLL_TOUCH     0x02
#define FOLL_GET       0x04
#define FOLL_DUMP      0x08
#define FOLL_FORCE     0x10
#define FOLL_NOWAIT    0x20
#define FOLL_POPULATE  0x40
#define FOLL_SPLIT     0x80
#define FOLL_HWPOISON  0x100
#define FOLL_NUMA      0x200
#define FOLL_MIGRATION 0x400
#define FOLL_TRIED     0x800
#define FOLL_MLOCK     0x1000
#define FOLL_REMOTE    0x2000
#define FOLL_COW       0x4000
#define FOLL_ANON      0x8000
#define FOLL_LONGTERM  0x10000
#define FOLL_SPLIT_PMD 0x20000

struct follow_page_context {
	struct dev_pagemap *pgmap;
	unsigned int page_mask;
};

/*
 * Pinning user pages: each returns the number of pages handled, or an
 * error when none was. The caller holds mmap_sem for reading (the
 * unlocked form takes it); with @locked a retrying fault may drop it and
 * clears *locked. Each page handed back holds a reference: put_user_pages.
 */
long __get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
		      unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *nonblocking);
long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
		    struct vm_area_struct **vmas);
long get_user_pages_remote(struct task_struct *tsk, struct mm_struct *mm, unsigned long start,
			   unsigned long nr_pages, unsigned int gup_flags, struct page **pages,
			   struct vm_area_struct **vmas, int *locked);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags);
void put_user_pages(struct page **pages, unsigned long npages);
/* One look-up without faulting: the page, null, or an error pointer. */
struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			      struct follow_page_context *ctx);
struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags);
/* Faults in [start, end) of one range (and locks it where the range is locked). */
long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			     int *nonblocking);
int __mm_populate(unsigned long start, unsigned long len, int ignore_errors);
/* The page at @addr for a core dump, with a reference, or null for a hole. */
struct page *get_dump_page(unsigned long addr);

/* Faults: mmap_sem held for reading. */
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags);
int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr);
void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size);
void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end);
__END_DECLS

static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}
static inline bool vma_is_anonymous(const struct vm_area_struct *vma)
{
	return !vma->vm_ops;
}
static inline void vma_set_anonymous(struct vm_area_struct *vma)
{
	vma->vm_ops = nullptr;
}
/* The start of a range including the guard gap below a stack. */
static inline unsigned long vm_start_gap(const struct vm_area_struct *vma)
{
	unsigned long vm_start = vma->vm_start;

	if (vma->vm_flags & VM_GROWSDOWN) {
		vm_start -= stack_guard_gap;
		if (vm_start > vma->vm_start)
			vm_start = 0;
	}
	return vm_start;
}
static inline unsigned long vm_end_gap(const struct vm_area_struct *vma)
{
	return vma->vm_end;
}
static inline bool mmget_not_zero(struct mm_struct *mm)
{
	return atomic_inc_not_zero(&mm->mm_users);
}
static inline void mmget(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_users);
}
static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = atomic_long_read(&mm->rss_stat.count[member]);

	return val < 0 ? 0 : (unsigned long)val;
}
static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	atomic_long_add(value, &mm->rss_stat.count[member]);
}
static inline void inc_mm_counter(struct mm_struct *mm, int member)
{
	add_mm_counter(mm, member, 1);
}
static inline void dec_mm_counter(struct mm_struct *mm, int member)
{
	add_mm_counter(mm, member, -1);
}
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}

/* A range left the address space: every thread's cache of it is stale. */
static inline void vmacache_invalidate(struct mm_struct *mm)
{
	mm->vmacache_seqnum++;
}

__BEGIN_DECLS
extern unsigned long empty_zero_page[];
__END_DECLS

static inline bool PageAnon(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_ANON) != 0;
}
/* Entries that map the page: the stored count starts at -1. */
static inline int page_mapcount(const struct page *page)
{
	return atomic_read(&page->_mapcount) + 1;
}
static inline void get_page(struct page *page)
{
	page_ref_inc(page);
}
static inline void put_page(struct page *page)
{
	__free_pages(page, 0);
}
#define mk_pte(page, pgprot) pfn_pte(page_to_pfn(page), (pgprot))

/* The vsyscall page's range, for 64-bit address spaces when the page is offered. */
__BEGIN_DECLS
struct vm_area_struct *get_gate_vma(struct mm_struct *mm);
int in_gate_area(struct mm_struct *mm, unsigned long addr);
int in_gate_area_no_mm(unsigned long addr);
bool can_do_mlock(void);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages);
/* Sets up the caches of address spaces and ranges: start-up, once. */
void mmap_caches_init(void);
__END_DECLS

__BEGIN_DECLS
/* The address-space layout of the processor. */
void arch_pick_mmap_layout(struct mm_struct *mm, unsigned long stack_rlim);
unsigned long arch_mmap_rnd(void);
unsigned long randomize_stack_top(unsigned long stack_top);
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
bool mmap_address_hint_valid(unsigned long addr, unsigned long len);
__END_DECLS

/* The bottom-up base: a third of the way up, shifted by @rnd. */
static inline unsigned long mmap_base_legacy(unsigned long rnd, unsigned long task_size)
{
	return ((task_size / 3 + PAGE_SIZE - 1) & PAGE_MASK) + rnd;
}

/*
 * The top-down base: below the stack's limit @gap, its random shift and
 * guard @pad (left out if the sum wraps), the gap kept within 128 MiB and
 * five sixths of the space, and shifted down by @rnd.
 */
static inline unsigned long mmap_base_topdown(unsigned long rnd, unsigned long task_size, unsigned long gap,
					      unsigned long pad)
{
	unsigned long gap_min = 128UL << 20, gap_max = (task_size / 6) * 5;

	if (gap + pad > gap)
		gap += pad;
	if (gap < gap_min)
		gap = gap_min;
	else if (gap > gap_max)
		gap = gap_max;
	return (task_size - gap - rnd + PAGE_SIZE - 1) & PAGE_MASK;
}
