/*
 * Kernel virtual memory: virtually contiguous allocations built from
 * scattered pages (vmalloc), mappings of page arrays (vmap, vm_map_ram),
 * bare reserved ranges for other mappers (get_vm_area) and the kernel
 * range mapper underneath them.
 *
 * Every range is a vmap_area of the vmalloc space (or of a window the
 * caller names); a vm_struct describes the ranges made through this
 * interface. Freed ranges are unmapped at once but reused only after a
 * batched TLB flush (lazy purging).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/llist.h>
#include <vemro/rbtree.h>
#include <vemro/gfp.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>

struct page;
struct notifier_block;

/* vm_struct flags. */
#define VM_AREA_IOREMAP           0x00000001UL	/* device memory; alignment grows with size */
#define VM_AREA_ALLOC             0x00000002UL	/* made by __vmalloc_node_range */
#define VM_AREA_MAP               0x00000004UL	/* made by vmap */
#define VM_AREA_USERMAP           0x00000008UL	/* may be mapped into user space */
#define VM_AREA_DMA_COHERENT      0x00000010UL	/* coherent DMA buffer */
#define VM_AREA_UNINITIALIZED     0x00000020UL	/* pages not yet all present */
#define VM_AREA_NO_GUARD          0x00000040UL	/* no guard page after the area */
#define VM_AREA_FLUSH_RESET_PERMS 0x00000100UL	/* on free, purge aliases and reset direct-map permissions */

/* The widest alignment an ioremap-style reservation gets (1 GiB). */
#define IOREMAP_MAX_ORDER 30

struct vm_struct {
	struct vm_struct *next;		/* the early list only */
	void *addr;
	unsigned long size;		/* guard page included unless VM_AREA_NO_GUARD */
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	struct rb_node rb_node;		/* busy tree or free tree */
	struct list_head list;		/* busy list or free list, by address */
	union {
		unsigned long subtree_max_size;	/* free areas */
		struct vm_struct *vm;		/* busy areas; null for vm_map_ram and blocks */
		struct llist_node purge_list;	/* lazily freed areas */
	};
};

__BEGIN_DECLS
/* The vmalloc family. All may sleep; null on failure. */
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *vmalloc_32(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmalloc_user_node_flags(unsigned long size, int node, gfp_t flags);
void *vmalloc_exec(unsigned long size);
void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot);
void *__vmalloc_node_flags_caller(unsigned long size, int node, gfp_t flags, const void *caller);
void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
			   unsigned long end, gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags,
			   int node, const void *caller);

/* Null is ignored. Not from NMI; from interrupt context the free is deferred. */
void vfree(const void *addr);
/* Always deferred to the system workqueue. */
void vfree_atomic(const void *addr);

/* Maps count pages contiguously; released with vunmap (pages stay the caller's). */
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
/* Process context only; may sleep; null is ignored. */
void vunmap(const void *addr);

/* Fast mappings of short page arrays; any CPU may unmap. May sleep. */
void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot);
void vm_unmap_ram(const void *mem, unsigned int count);
/* Flushes every stale mapping the vmap machinery keeps. May sleep. */
void vm_unmap_aliases(void);

/* Reserving bare ranges: process context only, may sleep. */
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller);
struct vm_struct *find_vm_area(const void *addr);
/* Detaches, unmaps and lazily frees the area holding addr; the caller frees the record. */
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
/* An ioremap-style area with page tables built; each entry's address into ptes when given. */
struct vm_struct *alloc_vm_area(size_t size, pte_t **ptes);
[[nodiscard]] int map_vm_area(struct vm_struct *area, pgprot_t prot, struct page **pages);

/* Congruent areas at fixed distances from one base, searched top-down. May sleep. */
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
				     size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);

struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
long vread(char *buf, char *addr, unsigned long count);
long vwrite(char *buf, char *addr, unsigned long count);
unsigned long vmalloc_nr_pages(void);
/* vmalloc space is [VMALLOC_START, VMALLOC_END); module space is [MODULES_VADDR, MODULES_END). */
bool is_vmalloc_addr(const void *x);
bool is_vmalloc_or_module_addr(const void *x);

/* Start-up registration, before vmalloc_init. */
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);
void vmalloc_init(void);

/* The kernel range mapper. None flushes the TLB but unmap_kernel_range. */
[[nodiscard]] int map_kernel_range_noflush(unsigned long start, unsigned long size, pgprot_t prot,
			     struct page **pages);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);
/* Maps [addr, end) onto the physical range at phys_addr, huge entries where allowed. May sleep. */
[[nodiscard]] int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
void ioremap_huge_init(void);

/* The next lazy free purges at once. */
void set_iounmap_nonlazy(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);

__END_DECLS

/* The area's size without its guard page. */
static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VM_AREA_NO_GUARD))
		return area->size - PAGE_SIZE;
	return area->size;
}

/*
 * Every page table shares the vmalloc area's top-level entries from the
 * moment they are mapped (sync_global_pgds), so no view lags behind.
 */
static inline void vmalloc_sync_mappings(void) {}
