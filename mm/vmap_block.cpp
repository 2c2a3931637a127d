/*
 * Per-CPU vmap blocks: vm_map_ram of up to 64 pages carves pieces out of
 * 4 MiB blocks of the vmalloc space that each CPU reserves once, without
 * touching the global trees. Pieces are handed out bump-pointer style and
 * never reused within a block: released pieces only count as dirty, and
 * the block goes back to the area allocator as a whole once it is all
 * dirty, or once nothing of it is in use at the next full purge.
 *
 * A CPU's queue holds its blocks that still have free pages; it is read
 * under RCU and changed under its lock. Each block's counters change
 * under the block's lock. The radix tree from block number to block is
 * read under RCU and changed under vmap_block_tree_lock.
 */
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/bitops.h>
#include <vemro/cpumask.h>
#include <vemro/topology.h>
#include <vemro/rculist.h>
#include <vemro/percpu-defs.h>
#include <vemro/radix-tree.h>
#include <vemro/mm.h>
#include <vemro/sched.h>
#include <asm/tlbflush.h>
#include <asm/pgtable_64_types.h>
#include "internal.h"
#include "vmalloc_internal.h"

/* A block spans 1024 pages and is aligned to its size; pieces of at most 64 pages use blocks. */
#define VMAP_BBMAP_BITS 1024UL
#define VMAP_BLOCK_SIZE (VMAP_BBMAP_BITS * PAGE_SIZE)
#define VMAP_MAX_ALLOC  64UL

struct vmap_block_queue {
	spinlock_t lock;
	struct list_head free __guarded_by(lock);
};

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free __guarded_by(lock);		/* the last `free` pages were never handed out */
	unsigned long dirty __guarded_by(lock);		/* handed out and released again */
	unsigned long dirty_min __guarded_by(lock);	/* lowest released page offset */
	unsigned long dirty_max __guarded_by(lock);	/* one past the highest */
	struct list_head free_list;	/* in the owning CPU's queue while free > 0 */
	struct rcu_head callback_head;
	struct list_head purge;
};

static DEFINE_PER_CPU(struct vmap_block_queue, vmap_block_queue);

static DEFINE_SPINLOCK(vmap_block_tree_lock);
static RADIX_TREE(vmap_block_tree, GFP_ATOMIC);

static unsigned long addr_to_vb_idx(unsigned long addr)
{
	addr -= VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1);
	return addr / VMAP_BLOCK_SIZE;
}

static unsigned long vmap_block_vaddr(unsigned long va_start, unsigned long pages_off)
{
	unsigned long addr = va_start + (pages_off << PAGE_SHIFT);

	BUG_ON(addr_to_vb_idx(addr) != addr_to_vb_idx(va_start));
	return addr;
}

static struct vmap_block *vb_lookup(unsigned long vb_idx)
{
	return (struct vmap_block *)radix_tree_lookup(&vmap_block_tree, vb_idx);
}

void vmap_block_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);

		spin_lock_init(&vbq->lock);
		spin_guard guard(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
	}
}

/* A new block of the current CPU with its first 2^order pages taken: their address, or an error. */
static void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	struct vmap_block *vb;
	struct vmap_area *va;
	unsigned long vb_idx;
	int node = numa_node_id();

	vb = (struct vmap_block *)kmalloc_node(sizeof(*vb), gfp_mask & GFP_RECLAIM_MASK, node);
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, node,
			     gfp_mask);
	if (IS_ERR(va)) {
		kfree(vb);
		return (void *)va;
	}

	/* The tree's nodes are reserved while sleeping is still allowed. */
	int err = radix_tree_preload(gfp_mask);
	if (unlikely(err)) {
		kfree(vb);
		free_vmap_area(va);
		return ERR_PTR(err);
	}

	spin_lock_init(&vb->lock);
	vb->va = va;
	/* Something must be left free. */
	BUG_ON(VMAP_BBMAP_BITS <= (1UL << order));
	{
		spin_guard guard(&vb->lock);
		vb->free = VMAP_BBMAP_BITS - (1UL << order);
		vb->dirty = 0;
		vb->dirty_min = VMAP_BBMAP_BITS;
		vb->dirty_max = 0;
	}
	INIT_LIST_HEAD(&vb->free_list);

	vb_idx = addr_to_vb_idx(va->va_start);
	{
		spin_guard guard(&vmap_block_tree_lock);
		err = radix_tree_insert(&vmap_block_tree, vb_idx, vb);
	}
	BUG_ON(err);
	radix_tree_preload_end();

	vbq = &per_cpu(vmap_block_queue, smp_processor_id());
	spin_guard guard(&vbq->lock);
	list_add_tail_rcu(&vb->free_list, &vbq->free);
	return (void *)vmap_block_vaddr(va->va_start, 0);
}

static void free_vmap_block(struct vmap_block *vb)
{
	struct vmap_block *tmp;

	{
		spin_guard guard(&vmap_block_tree_lock);
		tmp = (struct vmap_block *)radix_tree_delete(&vmap_block_tree,
							     addr_to_vb_idx(vb->va->va_start));
	}
	BUG_ON(tmp != vb);

	free_vmap_area_noflush(vb->va);
	kfree_rcu(vb, callback_head);
}

/*
 * Qualifies when nothing is in use but not everything was handed out.
 * Also a look without the lock; the lock holder checks again.
 */
static bool vb_fragmented(struct vmap_block *vb) __no_thread_safety
{
	return vb->free + vb->dirty == VMAP_BBMAP_BITS && vb->dirty != VMAP_BBMAP_BITS;
}

static void purge_fragmented_blocks(int cpu)
{
	LIST_HEAD(purge);
	struct vmap_block *vb, *n_vb;
	struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);

	rcu_read_lock();
	list_for_each_entry_rcu(vb, &vbq->free, free_list) {
		if (!vb_fragmented(vb))
			continue;

		spin_lock(&vb->lock);
		if (vb_fragmented(vb)) {
			/* No further allocation, and no second purge. */
			vb->free = 0;
			vb->dirty = VMAP_BBMAP_BITS;
			vb->dirty_min = 0;
			vb->dirty_max = VMAP_BBMAP_BITS;
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
			spin_unlock(&vb->lock);
			list_add_tail(&vb->purge, &purge);
		} else {
			spin_unlock(&vb->lock);
		}
	}
	rcu_read_unlock();

	list_for_each_entry_safe(vb, n_vb, &purge, purge) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void purge_fragmented_blocks_allcpus(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		purge_fragmented_blocks(cpu);
}

static void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	struct vmap_block *vb;
	void *vaddr = nullptr;
	unsigned int order;

	BUG_ON(offset_in_page(size));
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);
	if (WARN_ON(size == 0))
		return nullptr;
	order = (unsigned int)get_order(size);

	rcu_read_lock();
	vbq = &per_cpu(vmap_block_queue, smp_processor_id());
	list_for_each_entry_rcu(vb, &vbq->free, free_list) {
		unsigned long pages_off;

		spin_lock(&vb->lock);
		if (vb->free < (1UL << order)) {
			spin_unlock(&vb->lock);
			continue;
		}

		pages_off = VMAP_BBMAP_BITS - vb->free;
		vaddr = (void *)vmap_block_vaddr(vb->va->va_start, pages_off);
		vb->free -= 1UL << order;
		if (vb->free == 0) {
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
		}
		spin_unlock(&vb->lock);
		break;
	}
	rcu_read_unlock();

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

static void vb_free(unsigned long addr, unsigned long size)
{
	unsigned long offset;
	unsigned int order;
	struct vmap_block *vb;

	BUG_ON(offset_in_page(size));
	BUG_ON(size > PAGE_SIZE * VMAP_MAX_ALLOC);

	order = (unsigned int)get_order(size);
	offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;

	rcu_read_lock();
	vb = vb_lookup(addr_to_vb_idx(addr));
	rcu_read_unlock();
	BUG_ON(!vb);

	vunmap_page_range(addr, addr + size);

	spin_lock(&vb->lock);
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1UL << order));
	vb->dirty += 1UL << order;
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	int cpu;

	if (unlikely(!vmap_initialized))
		return;

	_cond_resched();

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		struct vmap_block *vb;

		rcu_read_lock();
		list_for_each_entry_rcu(vb, &vbq->free, free_list) {
			spin_lock(&vb->lock);
			if (vb->dirty) {
				unsigned long va_start = vb->va->va_start;

				start = min(start, va_start + (vb->dirty_min << PAGE_SHIFT));
				end = max(end, va_start + (vb->dirty_max << PAGE_SHIFT));
				flush = 1;
			}
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}

	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	if (!__purge_vmap_area_lazy(start, end) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

void vm_unmap_aliases(void)
{
	_vm_unmap_aliases(ULONG_MAX, 0, 0);
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr = (unsigned long)mem;
	struct vmap_area *va;

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(!PAGE_ALIGNED(addr));

	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(addr, size);
		return;
	}

	va = find_vmap_area(addr);
	BUG_ON(!va);
	vunmap_page_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	if (likely(count <= VMAP_MAX_ALLOC)) {
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR_OR_NULL(mem))
			return nullptr;
		addr = (unsigned long)mem;
	} else {
		struct vmap_area *va;

		va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = (void *)addr;
	}
	if (vmap_page_range_noflush(addr, addr + size, prot, pages) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}
