/*
 * What the pieces of kernel virtual memory share: the busy areas, the
 * area allocator's entry points and locks, the per-CPU vmap blocks and
 * the page-array mapper.
 *
 * Lock order: vmap_purge_lock before free_vmap_area_lock or
 * vmap_area_lock, never both of the two spin locks at once.
 */
#pragma once

#include <vemro/vmalloc.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/slab.h>

#define PAGE_ALIGNED(x) IS_ALIGNED((unsigned long)(x), PAGE_SIZE)

/* Record and array allocations made for a caller keep only its reclaim behaviour. */
#define VMAP_RECLAIM_MASK (GFP_RECLAIM_MASK | __GFP_ATOMIC)
static_assert(VMAP_RECLAIM_MASK == 0xbeee0, "reclaim bits of vmap records");

__BEGIN_DECLS
extern spinlock_t vmap_area_lock;
extern struct list_head vmap_area_list __guarded_by(vmap_area_lock);
extern struct mutex vmap_purge_lock;
extern bool vmap_initialized;
extern struct kmem_cache *vmap_area_cachep;

/*
 * A busy area of exactly size bytes aligned to align in [vstart, vend),
 * or ERR_PTR(-EBUSY) (not set up, no room) or ERR_PTR(-ENOMEM). Sleeps
 * when gfp_mask allows; only its reclaim bits reach the record allocations.
 */
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask);
/* Returns the range to the free space at once: its TLB entries must be gone. */
void free_vmap_area(struct vmap_area *va);
/* Queues the range for the next purge; the caller has cleared its entries. */
void free_vmap_area_noflush(struct vmap_area *va);
struct vmap_area *find_vmap_area(unsigned long addr);
struct vmap_area *__find_vmap_area(unsigned long addr) __requires(vmap_area_lock);
void purge_vmap_area_lazy(void);
/* True when it purged anything; [start, end) widens the single flush. */
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end) __requires(vmap_purge_lock);
unsigned long lazy_max_pages(void);
/* Pages queued and not yet purged. */
unsigned long vmap_lazy_pages(void);

/* Consistency of the free space (tests): 0, or which invariant fails. */
int vmap_check_free_tree(void);

/* Start-up: busy areas for the early registrations, then the free space around them. */
void vmap_init_area_allocator(struct vm_struct *early);

/* Per-CPU vmap blocks. */
void vmap_block_init(void);
void purge_fragmented_blocks_allcpus(void) __requires(vmap_purge_lock);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);

/* The page-array mapper: pages mapped, or -ENOMEM; the caller unmaps a partial range. */
int vmap_page_range_noflush(unsigned long start, unsigned long end, pgprot_t prot,
			    struct page **pages);
void vunmap_page_range(unsigned long addr, unsigned long end);
__END_DECLS

/* Publishes vm as the description of the busy area va. */
static inline void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags,
				    const void *caller) __requires(vmap_area_lock)
{
	vm->flags = flags;
	vm->addr = (void *)va->va_start;
	vm->size = va->va_end - va->va_start;
	vm->caller = caller;
	va->vm = vm;
}
