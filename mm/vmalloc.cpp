/*
 * vmalloc and vm areas: virtually contiguous memory built from scattered
 * pages, mappings of page arrays, bare reserved ranges for other mappers,
 * and their release, also from interrupt context (deferred to the system
 * workqueue). Each range is a vm_struct tied to one busy vmap_area.
 *
 * A vm_struct is published under vmap_area_lock and detached under it
 * again, so readers that find it (find_vm_area, vread) see all of it.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/atomic.h>
#include <vemro/barrier.h>
#include <vemro/cpumask.h>
#include <vemro/nodemask.h>
#include <vemro/llist.h>
#include <vemro/workqueue.h>
#include <vemro/preempt.h>
#include <vemro/percpu-defs.h>
#include <vemro/pgtable.h>
#include <vemro/mm.h>
#include <vemro/kvmalloc.h>
#include <vemro/sched.h>
#include <asm/tlbflush.h>
#include <asm/set_memory.h>
#include <asm/pgtable_64_types.h>
#include "internal.h"
#include "vmalloc_internal.h"

/* Areas registered before the allocator runs, by address. */
static struct vm_struct *vmlist __initdata;
static unsigned long vm_init_off __initdata;

static atomic_long_t nr_vmalloc_pages = ATOMIC_LONG_INIT(0);

/* Frees asked for in interrupt context; the link lives in the area's first bytes. */
struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
static DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

static void __vunmap(const void *addr, int deallocate_pages);

static void free_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t, *llnode;

	llist_for_each_safe(llnode, t, llist_del_all(&p->list))
		__vunmap((void *)llnode, 1);
}

unsigned long vmalloc_nr_pages(void)
{
	return (unsigned long)atomic_long_read(&nr_vmalloc_pages);
}

bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	if (addr >= MODULES_VADDR && addr < MODULES_END)
		return true;
	return is_vmalloc_addr(x);
}

/* ------------------------------------------------------------------ */
/* Start-up */

void __init vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON((char *)tmp->addr < (char *)vm->addr + vm->size);
			break;
		}
		BUG_ON((char *)tmp->addr + tmp->size > (char *)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void __init vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START + vm_init_off, align);

	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm->addr = (void *)addr;
	vm_area_add_early(vm);
}

void __init vmalloc_init(void)
{
	int i;

	vmap_area_cachep = KMEM_CACHE(vmap_area, SLABF_PANIC);

	vmap_block_init();
	for_each_possible_cpu(i) {
		struct vfree_deferred *p = &per_cpu(vfree_deferred, i);

		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}

	vmap_init_area_allocator(vmlist);
	vmap_initialized = true;
}

/* ------------------------------------------------------------------ */
/* Reserving and releasing ranges */

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
				     const void *caller)
{
	struct vmap_area *va;
	struct vm_struct *area;

	BUG_ON(in_interrupt());
	size = PAGE_ALIGN(size);
	if (unlikely(!size))
		return nullptr;

	if (flags & VM_AREA_IOREMAP)
		align = 1UL << clamp_t(int, get_order(size) + PAGE_SHIFT, PAGE_SHIFT, IOREMAP_MAX_ORDER);

	area = (struct vm_struct *)kzalloc_node(sizeof(*area), gfp_mask & VMAP_RECLAIM_MASK, node);
	if (unlikely(!area))
		return nullptr;

	if (!(flags & VM_AREA_NO_GUARD))
		size += PAGE_SIZE;

	va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}

	spin_lock(&vmap_area_lock);
	setup_vmalloc_vm(area, va, flags, caller);
	spin_unlock(&vmap_area_lock);
	return area;
}

struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_KERNEL, __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				  GFP_KERNEL, caller);
}

struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm = nullptr;

	spin_lock(&vmap_area_lock);
	va = __find_vmap_area((unsigned long)addr);
	if (va)
		vm = va->vm;
	spin_unlock(&vmap_area_lock);
	return vm;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm;

	_cond_resched();

	spin_lock(&vmap_area_lock);
	va = __find_vmap_area((unsigned long)addr);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return nullptr;
	}
	vm = va->vm;
	va->vm = nullptr;
	spin_unlock(&vmap_area_lock);

	vunmap_page_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);

	BUG_ON(ret != area);
	kfree(area);
}

static int collect_pte(pte_t *pte, unsigned long addr, void *data)
{
	pte_t ***p = (pte_t ***)data;

	if (p) {
		*(*p) = pte;
		(*p)++;
	}
	return 0;
}

struct vm_struct *alloc_vm_area(size_t size, pte_t **ptes)
{
	struct vm_struct *area;

	area = get_vm_area_caller(size, VM_AREA_IOREMAP, __builtin_return_address(0));
	if (!area)
		return nullptr;

	/* Tables for the whole range, no pages in them. */
	if (apply_to_page_range(&init_mm, (unsigned long)area->addr, size, collect_pte,
				ptes ? &ptes : nullptr)) {
		free_vm_area(area);
		return nullptr;
	}
	return area;
}

int map_vm_area(struct vm_struct *area, pgprot_t prot, struct page **pages)
{
	unsigned long addr = (unsigned long)area->addr;
	unsigned long end = addr + get_vm_area_size(area);
	int err = vmap_page_range_noflush(addr, end, prot, pages);

	return err > 0 ? 0 : err;
}

/*
 * Areas whose pages had other permissions: every alias is flushed, and
 * the pages' direct-map entries with them.
 */
static void vm_remove_mappings(struct vm_struct *area, int deallocate_pages)
{
	unsigned long start = ULONG_MAX, end = 0;
	int flush_dmap = 0;

	if (!(area->flags & VM_AREA_FLUSH_RESET_PERMS))
		return;
	if (!deallocate_pages) {
		vm_unmap_aliases();
		return;
	}

	/*
	 * The direct-map entries go away before the flush, so no stale
	 * translation with the area's permissions survives it, and come back
	 * with the default permissions before the pages are freed. An entry
	 * that cannot be removed (its large page cannot be split) keeps its
	 * permissions through the flush; a page whose entry cannot get the
	 * default permissions back keeps a reference, so it is never handed
	 * out again with the wrong ones.
	 */
	for (unsigned int i = 0; i < area->nr_pages; i++) {
		unsigned long addr = (unsigned long)page_address(area->pages[i]);

		if (addr) {
			start = min(addr, start);
			end = max(addr + PAGE_SIZE, end);
			flush_dmap = 1;
			if (set_direct_map_invalid_noflush(area->pages[i]))
				pr_debug("vmalloc: direct map of %p kept through the flush\n", (void *)addr);
		}
	}
	_vm_unmap_aliases(start, end, flush_dmap);
	for (unsigned int i = 0; i < area->nr_pages; i++) {
		struct page *page = area->pages[i];
		int err;

		if (!page_address(page))
			continue;
		err = set_direct_map_default_noflush(page);
		if (err) {
			pr_warn("vmalloc: page %p kept, its direct map could not be restored (%d)\n",
				page_address(page), err);
			page_ref_inc(page);
		}
	}
}

static void __vunmap(const void *addr, int deallocate_pages)
{
	struct vm_struct *area;

	if (!addr)
		return;
	if (WARN(!PAGE_ALIGNED(addr), "Trying to vfree() bad address (%p)\n", addr))
		return;

	/* Detached here, so two racing frees cannot both free the record. */
	area = remove_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	vm_remove_mappings(area, deallocate_pages);

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];

			BUG_ON(!page);
			__free_pages(page, 0);
		}
		atomic_long_sub((long)area->nr_pages, &nr_vmalloc_pages);
		/* The array itself may be vmalloc memory. */
		kvfree(area->pages);
	}
	kfree(area);
}

static void __vfree_deferred(const void *addr)
{
	struct vfree_deferred *p = &per_cpu(vfree_deferred, smp_processor_id());

	if (llist_add((struct llist_node *)addr, &p->list))
		schedule_work(&p->wq);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

static void __vfree(const void *addr)
{
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree(addr);
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, 0);
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	struct vm_struct *area;
	unsigned long size;

	if (count > totalram_pages())
		return nullptr;

	size = (unsigned long)count << PAGE_SHIFT;
	area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;

	if (map_vm_area(area, prot, pages)) {
		vunmap(area->addr);
		return nullptr;
	}
	return area->addr;
}

/* ------------------------------------------------------------------ */
/* vmalloc */

static void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, int node)
{
	struct page **pages;
	unsigned int nr_pages, i;
	unsigned long array_size;
	const gfp_t nested_gfp = (gfp_mask & VMAP_RECLAIM_MASK) | __GFP_ZERO;
	const gfp_t alloc_mask = gfp_mask | __GFP_NOWARN;
	const gfp_t highmem_mask = (gfp_mask & (GFP_DMA | GFP_DMA32)) ? 0 : __GFP_HIGHMEM;

	nr_pages = (unsigned int)(get_vm_area_size(area) >> PAGE_SHIFT);
	array_size = (unsigned long)nr_pages * sizeof(struct page *);

	/* Each nested level's array is 512 times smaller: the recursion ends. */
	if (array_size > PAGE_SIZE)
		pages = (struct page **)__vmalloc_node_range(array_size, 1, VMALLOC_START, VMALLOC_END,
							     nested_gfp | highmem_mask, PAGE_KERNEL, 0,
							     node, area->caller);
	else
		pages = (struct page **)kmalloc_node(array_size, nested_gfp, node);

	if (!pages) {
		free_vm_area(area);
		return nullptr;
	}

	area->pages = pages;
	area->nr_pages = nr_pages;

	for (i = 0; i < area->nr_pages; i++) {
		struct page *page;

		if (node == NUMA_NO_NODE)
			page = alloc_page(alloc_mask | highmem_mask);
		else
			page = __alloc_pages_node(node, alloc_mask | highmem_mask, 0);

		if (unlikely(!page)) {
			/* The pages so far go back with the area. */
			area->nr_pages = i;
			atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);
			goto fail;
		}
		area->pages[i] = page;
		if (gfpflags_allow_blocking(gfp_mask))
			_cond_resched();
	}
	atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);

	if (map_vm_area(area, prot, pages))
		goto fail;
	return area->addr;

fail:
	warn_alloc(gfp_mask, nullptr, "vmalloc: allocation failure, allocated %ld of %ld bytes",
		   (long)((unsigned long)area->nr_pages * PAGE_SIZE), (long)area->size);
	__vfree(area->addr);
	return nullptr;
}

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
			   unsigned long end, gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags,
			   int node, const void *caller)
{
	struct vm_struct *area;
	void *addr;
	unsigned long real_size = size;

	size = PAGE_ALIGN(size);
	if (!size || (size >> PAGE_SHIFT) > totalram_pages())
		goto fail;

	area = __get_vm_area_node(size, align, VM_AREA_ALLOC | VM_AREA_UNINITIALIZED | vm_flags, start,
				  end, node, gfp_mask, caller);
	if (!area)
		goto fail;

	addr = __vmalloc_area_node(area, gfp_mask, prot, node);
	if (!addr)
		return nullptr;

	/* Readers that see the flag clear see the whole page array. */
	smp_wmb();
	area->flags &= ~VM_AREA_UNINITIALIZED;
	return addr;

fail:
	warn_alloc(gfp_mask, nullptr, "vmalloc: allocation failure: %lu bytes", real_size);
	return nullptr;
}

static void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, pgprot_t prot,
			    unsigned long vm_flags, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask, prot, vm_flags,
				    node, caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask, pgprot_t prot)
{
	return __vmalloc_node(size, 1, gfp_mask, prot, 0, NUMA_NO_NODE, __builtin_return_address(0));
}

void *__vmalloc_node_flags_caller(unsigned long size, int node, gfp_t flags, const void *caller)
{
	return __vmalloc_node(size, 1, flags, PAGE_KERNEL, 0, node, caller);
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, PAGE_KERNEL, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, PAGE_KERNEL, 0, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL, 0, node,
			      __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, PAGE_KERNEL, 0, NUMA_NO_NODE,
			      __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL, VM_AREA_USERMAP,
			      NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO | GFP_DMA32, PAGE_KERNEL,
			      VM_AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_user_node_flags(unsigned long size, int node, gfp_t flags)
{
	return __vmalloc_node(size, PAGE_SIZE, flags | __GFP_ZERO, PAGE_KERNEL, VM_AREA_USERMAP, node,
			      __builtin_return_address(0));
}

void *vmalloc_exec(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, PAGE_KERNEL_EXEC, VM_AREA_FLUSH_RESET_PERMS,
			      NUMA_NO_NODE, __builtin_return_address(0));
}

/* ------------------------------------------------------------------ */
/* Translation and copies */

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pgd_t *pgd = pgd_offset_k(addr);
	pud_t *pud;
	pmd_t *pmd;
	pte_t pte;

	if (pgd_none(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return nullptr;
	/* Huge entries are not looked into. */
	WARN_ON_ONCE(pud_bad(*pud));
	if (pud_bad(*pud))
		return nullptr;
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	WARN_ON_ONCE(pmd_bad(*pmd));
	if (pmd_bad(*pmd))
		return nullptr;

	pte = *pte_offset_kernel(pmd, addr);
	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

/* Page by page through the direct map: unmapped pages read as zeros and are not written. */
static void aligned_vcopy(char *buf, char *addr, unsigned long count, bool write)
{
	while (count) {
		unsigned long offset = offset_in_page(addr);
		unsigned long length = min(PAGE_SIZE - offset, count);
		struct page *p = vmalloc_to_page(addr);

		if (p && write)
			memcpy((char *)page_address(p) + offset, buf, length);
		else if (p)
			memcpy(buf, (char *)page_address(p) + offset, length);
		else if (!write)
			memset(buf, 0, length);
		addr += length;
		buf += length;
		count -= length;
	}
}

/*
 * Walks the described busy areas over [addr, addr + count), stopping at
 * the top of the address space. Holes and ioremap areas read as zeros and
 * are never written. Returns the bytes of buf the walk covered; *written
 * tells whether any area was written.
 */
static unsigned long vcopy(char *buf, char *addr, unsigned long count, bool write, bool *written)
{
	struct vmap_area *va;
	char *buf_start = buf;

	if ((unsigned long)addr + count < count)
		count = -(unsigned long)addr;

	*written = false;
	spin_lock(&vmap_area_lock);
	list_for_each_entry(va, &vmap_area_list, list) {
		struct vm_struct *vm = va->vm;
		char *vaddr;
		unsigned long n;

		if (!count)
			break;
		if (!vm)
			continue;
		vaddr = (char *)vm->addr;
		if (addr >= vaddr + get_vm_area_size(vm))
			continue;
		if (addr < vaddr) {
			n = min((unsigned long)(vaddr - addr), count);
			if (!write)
				memset(buf, 0, n);
			buf += n;
			addr += n;
			count -= n;
			if (!count)
				break;
		}
		n = min((unsigned long)(vaddr + get_vm_area_size(vm) - addr), count);
		if (!(vm->flags & VM_AREA_IOREMAP)) {
			aligned_vcopy(buf, addr, n, write);
			*written = write;
		} else if (!write) {
			memset(buf, 0, n);
		}
		buf += n;
		addr += n;
		count -= n;
	}
	spin_unlock(&vmap_area_lock);
	return (unsigned long)(buf - buf_start);
}

long vread(char *buf, char *addr, unsigned long count)
{
	bool written;
	unsigned long done = vcopy(buf, addr, count, false, &written);

	if (!done)
		return 0;
	/* Past the last area, and past a cut at the top, the buffer reads as zeros. */
	if (done != count)
		memset(buf + done, 0, count - done);
	return (long)count;
}

long vwrite(char *buf, char *addr, unsigned long count)
{
	bool written;

	vcopy(buf, addr, count, true, &written);
	return written ? (long)count : 0;
}
