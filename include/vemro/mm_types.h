/*
 * The page descriptor and the page-fragment cache.
 *
 * Every page frame has one 64-byte `page`; together they form the virtual
 * memory map, an array indexed by frame number. The layout is fixed: the
 * flags word first, five words whose meaning depends on the owner, the
 * map count (or page type), the reference count and the control group.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/spinlock.h>

struct address_space;
struct mem_cgroup;
struct dev_pagemap;
struct kmem_cache;
struct mm_struct;


struct page;
typedef struct page *pgtable_t;

struct alignas(2 * sizeof(unsigned long)) page {
	unsigned long flags;	/* page flags, last CPU/PID, zone, node */
	union {
		struct {	/* page cache, anonymous and free pages */
			/* LRU link, or the free-list link of a free block or per-CPU page */
			struct list_head lru;
			struct address_space *mapping;
			/* offset in the mapping; migrate type on a per-CPU list; pfmemalloc mark */
			unsigned long index;
			/* owner data; the order of a free buddy block */
			unsigned long private_;
		};
		struct {	/* page pool */
			dma_addr_t dma_addr;
		};
		struct {	/* slab */
			union {
				struct list_head slab_list;
				struct {	/* on a CPU's partial chain */
					struct page *next;
					int pages;
					int pobjects;
				};
			};
			struct kmem_cache *slab_cache;
			void *freelist;	/* first free object */
			union {
				void *s_mem;
				unsigned long counters;
				struct {
					unsigned inuse : 16;
					unsigned objects : 15;
					unsigned frozen : 1;
				};
			};
		};
		struct {	/* tail pages of a compound page */
			unsigned long compound_head;	/* head address | 1 */
			/* first tail page only: */
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
		};
		struct {	/* second tail page of a compound page */
			unsigned long _compound_pad_1;
			unsigned long _compound_pad_2;
			struct list_head deferred_list;
		};
		struct {	/* page-table pages */
			unsigned long _pt_pad_1;	/* overlays compound_head */
			pgtable_t pmd_huge_pte;
			unsigned long _pt_pad_2;	/* overlays mapping */
			union {
				struct mm_struct *pt_mm;
				atomic_t pt_frag_refcount;
			};
			spinlock_t ptl;
		};
		struct {	/* device memory */
			struct dev_pagemap *pgmap;
			void *zone_device_data;
		};
		struct callback_head callback_head;
	};
	union {
		atomic_t _mapcount;	/* -1: not mapped */
		unsigned int page_type;	/* 0xf0000000 and a cleared type bit */
		unsigned int active;	/* slab */
		int units;		/* slab */
	};
	atomic_t _refcount;
	struct mem_cgroup *mem_cgroup;
};

/*
 * `private` is a C++ keyword; the field keeps its name for readers of
 * page_private() and set_page_private().
 */
#define page_private(page) ((page)->private_)
static inline void set_page_private(struct page *page, unsigned long v) { page->private_ = v; }

static_assert(sizeof(struct page) == 64, "the memory map's stride is 64 bytes");
static_assert(__builtin_offsetof(struct page, lru) == 8, "the owner union starts at word 1");
static_assert(__builtin_offsetof(struct page, compound_head) == __builtin_offsetof(struct page, lru),
	      "compound_head overlays the first word of the union");
static_assert(__builtin_offsetof(struct page, compound_head) == __builtin_offsetof(struct page, slab_list),
	      "slab links keep bit 0 of compound_head clear");
static_assert(__builtin_offsetof(struct page, _pt_pad_1) == __builtin_offsetof(struct page, compound_head),
	      "page-table pages keep bit 0 of compound_head clear");
static_assert(__builtin_offsetof(struct page, deferred_list) > __builtin_offsetof(struct page, compound_head),
	      "the second tail page's list lies after compound_head");
static_assert(__builtin_offsetof(struct page, freelist) % 16 == 0, "freelist and counters are one 16-byte pair");
static_assert(__builtin_offsetof(struct page, counters) == __builtin_offsetof(struct page, freelist) + 8,
	      "counters follows freelist");
static_assert(__builtin_offsetof(struct page, _mapcount) == 48, "map count at word 6");
static_assert(__builtin_offsetof(struct page, _refcount) == 52, "reference count after the map count");
static_assert(__builtin_offsetof(struct page, mem_cgroup) == 56, "control group in the last word");

/* Fragments of one cached block, carved from its end (network buffers). */
struct page_frag_cache {
	void *va;
	u16 offset;
	u16 size;
	unsigned int pagecnt_bias;
	bool pfmemalloc;
};

#define PAGE_FRAG_CACHE_MAX_SIZE 32768
#define PAGE_FRAG_CACHE_MAX_ORDER 3

/* ---- mapped ranges ---- */
#include <vemro/rbtree.h>
#include <vemro/list.h>
#include <asm/pgtable_types.h>

struct file;
struct vm_area_struct;
struct vm_fault;
struct anon_vma;
struct mempolicy;

typedef unsigned int vm_fault_t;

/* The operations of a range's owner; each slot is optional. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*huge_fault)(struct vm_fault *vmf, int pe_size);
	void (*map_pages)(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	vm_fault_t (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	int (*set_policy)(struct vm_area_struct *vma, struct mempolicy *new_pol);
	struct mempolicy *(*get_policy)(struct vm_area_struct *vma, unsigned long addr);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

/*
 * One mapped range [vm_start, vm_end), both page aligned, in exactly one
 * address space's list and tree while linked.
 */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct vm_area_struct *vm_next, *vm_prev;
	struct rb_node vm_rb;
	/* Largest free gap below any range of this node's subtree. */
	unsigned long rb_subtree_gap;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	struct {
		struct rb_node rb;
		unsigned long rb_subtree_last;
	} shared;
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	struct file *vm_prfile;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct mempolicy *vm_policy;
	void *vm_userfaultfd_ctx;
};

/* One fault in progress. */
struct vm_fault {
	struct vm_area_struct *vma;
	unsigned int flags;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address;
	pmd_t *pmd;
	pud_t *pud;
	pte_t orig_pte;
	struct page *cow_page;
	struct mem_cgroup *memcg;
	struct page *page;
	pte_t *pte;
	spinlock_t *ptl;
	pgtable_t prealloc_pte;
};

/* A range the system installs itself (the vDSO, the vsyscall page). */
struct vm_special_mapping {
	const char *name;
	struct page **pages;
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

/* The per-thread cache of recently found ranges: one slot per 2 MiB, four slots. */
#define VMACACHE_BITS 2
#define VMACACHE_SIZE (1U << VMACACHE_BITS)
#define VMACACHE_MASK (VMACACHE_SIZE - 1)
struct vmacache {
	u64 seqnum;
	struct vm_area_struct *vmas[VMACACHE_SIZE];
};
