/*
 * The allocator of kernel virtual address ranges.
 *
 * Busy ranges sit in an address-ordered tree and list under
 * vmap_area_lock. Free ranges sit in a second tree and list under
 * free_vmap_area_lock; each free node also carries the largest free size
 * in its subtree, so the lowest-addressed fit is found in logarithmic
 * time. Freed ranges go to a lock-free queue first: one purge returns a
 * whole batch to the free tree after a single TLB flush over all of it.
 *
 * Congruent allocation (pcpu_get_vm_areas) carves several ranges at fixed
 * distances from one base out of the same free tree, from the top of the
 * vmalloc space down.
 */
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/atomic.h>
#include <vemro/cpumask.h>
#include <vemro/notifier.h>
#include <vemro/percpu-defs.h>
#include <vemro/bitops.h>
#include <vemro/sched.h>
#include <asm/tlbflush.h>
#include <asm/pgtable_64_types.h>
#include "internal.h"
#include "vmalloc_internal.h"

DEFINE_SPINLOCK(vmap_area_lock);
LIST_HEAD(vmap_area_list);
static struct rb_root vmap_area_root __guarded_by(vmap_area_lock) = RB_ROOT;

static DEFINE_SPINLOCK(free_vmap_area_lock);
static LIST_HEAD(free_vmap_area_list);
static struct rb_root free_vmap_area_root __guarded_by(free_vmap_area_lock) = RB_ROOT;

static LLIST_HEAD(vmap_purge_list);
static atomic_long_t vmap_lazy_nr = ATOMIC_LONG_INIT(0);
/* The next lazy free purges whatever the count (set_iounmap_nonlazy). */
static bool vmap_purge_next;
DEFINE_MUTEX(vmap_purge_lock);
static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

bool vmap_initialized __read_mostly;
struct kmem_cache *vmap_area_cachep;

/* One spare record per CPU for splitting a free area in two. */
static DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

enum fit_type {
	NOTHING_FIT = 0,
	FL_FIT_TYPE = 1,	/* fills the free area */
	LE_FIT_TYPE = 2,	/* shares its left edge */
	RE_FIT_TYPE = 3,	/* shares its right edge */
	NE_FIT_TYPE = 4,	/* touches neither edge */
};

static inline unsigned long va_size(const struct vmap_area *va)
{
	return va->va_end - va->va_start;
}

static inline unsigned long get_subtree_max_size(struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

struct free_va_traits {
	using node_type = struct vmap_area;
	using value_type = unsigned long;
	static node_type *entry(rb_node *rb) { return rb_entry(rb, struct vmap_area, rb_node); }
	static rb_node *rb(node_type *va) { return &va->rb_node; }
	static value_type &augmented(node_type *va) { return va->subtree_max_size; }
	static value_type value(const node_type *va) { return va_size(va); }
};
using free_va_augment = rb_augment_max<free_va_traits>;
static constexpr const struct rb_augment_callbacks &free_vmap_area_rb_augment_cb =
	free_va_augment::callbacks;

static inline struct vmap_area *node_to_va(struct rb_node *n)
{
	return n ? rb_entry(n, struct vmap_area, rb_node) : nullptr;
}

static inline bool is_free_root(const struct rb_root *root)
{
	return root == &free_vmap_area_root;
}

/* From va towards the root, stopping where the stored value already holds. */
static void augment_tree_propagate_from(struct vmap_area *va)
{
	free_va_augment::propagate(&va->rb_node, nullptr);
}

struct vmap_area *__find_vmap_area(unsigned long addr)
{
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

struct vmap_area *find_vmap_area(unsigned long addr)
{
	spin_guard guard(&vmap_area_lock);

	return __find_vmap_area(addr);
}

/*
 * The link where va goes, walking from the root of root, or from the node
 * from when root is null. Overlapping an area of the tree is fatal.
 */
static struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root,
				      struct rb_node *from, struct rb_node **parent)
{
	struct vmap_area *tmp_va = nullptr;
	struct rb_node **link;

	if (root) {
		link = &root->rb_node;
		if (unlikely(!*link)) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	do {
		tmp_va = rb_entry(*link, struct vmap_area, rb_node);
		if (va->va_start < tmp_va->va_end && va->va_end <= tmp_va->va_start)
			link = &(*link)->rb_left;
		else if (va->va_end > tmp_va->va_start && va->va_start >= tmp_va->va_end)
			link = &(*link)->rb_right;
		else
			BUG();
	} while (*link);

	*parent = &tmp_va->rb_node;
	return link;
}

/* The list entry va would come before, or null when the tree is empty. */
static struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link)
{
	struct vmap_area *va;

	if (unlikely(!parent))
		return nullptr;
	va = rb_entry(parent, struct vmap_area, rb_node);
	return &parent->rb_right == link ? va->list.next : &va->list;
}

static void link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent,
		    struct rb_node **link, struct list_head *head)
{
	/* The list position follows the tree position. */
	if (likely(parent)) {
		head = &rb_entry(parent, struct vmap_area, rb_node)->list;
		if (&parent->rb_right != link)
			head = head->prev;
	}

	rb_link_node(&va->rb_node, parent, link);
	if (is_free_root(root)) {
		/*
		 * The node counts as empty while the tree rebalances; the value
		 * is computed once it sits in place (augment_tree_propagate_from).
		 */
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
		va->subtree_max_size = 0;
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, head);
}

static void unlink_va(struct vmap_area *va, struct rb_root *root)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (is_free_root(root))
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

static void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node **link, *parent;

	link = find_va_links(va, root, nullptr, &parent);
	link_va(va, root, parent, link, head);
}

static void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from,
				     struct rb_root *root, struct list_head *head)
{
	struct rb_node **link, *parent;

	if (from)
		link = find_va_links(va, nullptr, from, &parent);
	else
		link = find_va_links(va, root, nullptr, &parent);
	link_va(va, root, parent, link, head);
	augment_tree_propagate_from(va);
}

/*
 * Returns va's range to the free space, merged with its neighbours; the
 * result is the area that now holds it (va's record may be freed).
 */
static struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
						struct list_head *head)
{
	struct vmap_area *sibling;
	struct list_head *next;
	struct rb_node **link;
	struct rb_node *parent;
	bool merged = false;

	link = find_va_links(va, root, nullptr, &parent);
	next = get_va_next_sibling(parent, link);
	if (unlikely(!next))
		goto insert;

	/* The next area starts where va ends: it grows down. */
	if (next != head) {
		sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			augment_tree_propagate_from(sibling);
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	/* The previous area ends where va starts: it grows up and takes over. */
	if (next->prev != head) {
		sibling = list_entry(next->prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			sibling->va_end = va->va_end;
			augment_tree_propagate_from(sibling);
			if (merged)
				unlink_va(va, root);
			kmem_cache_free(vmap_area_cachep, va);
			return sibling;
		}
	}

insert:
	if (!merged) {
		link_va(va, root, parent, link, head);
		augment_tree_propagate_from(va);
	}
	return va;
}

static bool is_within_this_va(struct vmap_area *va, unsigned long size, unsigned long align,
			      unsigned long vstart)
{
	unsigned long nva_start_addr;

	if (va->va_start > vstart)
		nva_start_addr = ALIGN(va->va_start, align);
	else
		nva_start_addr = ALIGN(vstart, align);

	/* Rounding or the size may wrap. */
	if (nva_start_addr + size < nva_start_addr || nva_start_addr < vstart)
		return false;
	return nva_start_addr + size <= va->va_end;
}

/* The lowest-addressed free area that can hold the request, or null. */
static struct vmap_area *find_vmap_lowest_match(unsigned long size, unsigned long align,
						unsigned long vstart) __requires(free_vmap_area_lock)
{
	struct vmap_area *va;
	struct rb_node *node = free_vmap_area_root.rb_node;
	/* Any area at least this long holds the request whatever its alignment. */
	unsigned long length = size + align - 1;

	while (node) {
		va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}

		/* Climb: the first ancestor that fits, or whose right side may. */
		while ((node = rb_parent(node))) {
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

static enum fit_type classify_va_fit_type(struct vmap_area *va, unsigned long nva_start_addr,
					  unsigned long size)
{
	if (nva_start_addr < va->va_start || nva_start_addr + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start_addr)
		return va->va_end == nva_start_addr + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	if (va->va_end == nva_start_addr + size)
		return RE_FIT_TYPE;
	return NE_FIT_TYPE;
}

static struct vmap_area *take_spare_record(void)
{
	return __atomic_exchange_n(&per_cpu(ne_fit_preload_node, smp_processor_id()), nullptr,
				   __ATOMIC_RELAXED);
}

/* Cuts [nva_start_addr, + size) out of the free area va; -1 when no record is at hand. */
static int adjust_va_to_fit_type(struct vmap_area *va, unsigned long nva_start_addr,
				 unsigned long size, enum fit_type type)
	__requires(free_vmap_area_lock)
{
	struct vmap_area *lva = nullptr;

	switch (type) {
	case FL_FIT_TYPE:
		unlink_va(va, &free_vmap_area_root);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start_addr;
		break;
	case NE_FIT_TYPE:
		/*
		 * The task may have moved since it filled a CPU's slot: the
		 * spare may be another CPU's, or missing.
		 */
		lva = take_spare_record();
		if (unlikely(!lva)) {
			lva = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
			if (!lva)
				return -1;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start_addr;
		va->va_start = nva_start_addr + size;
		break;
	default:
		return -1;
	}

	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, &free_vmap_area_root, &free_vmap_area_list);
	return 0;
}

/* The start of the carved range, or vend when nothing fits. */
static unsigned long __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				       unsigned long vend) __requires(free_vmap_area_lock)
{
	unsigned long nva_start_addr;
	struct vmap_area *va;
	enum fit_type type;

	va = find_vmap_lowest_match(size, align, vstart);
	if (unlikely(!va))
		return vend;

	if (va->va_start > vstart)
		nva_start_addr = ALIGN(va->va_start, align);
	else
		nva_start_addr = ALIGN(vstart, align);
	if (nva_start_addr + size > vend)
		return vend;

	type = classify_va_fit_type(va, nva_start_addr, size);
	if (WARN_ON_ONCE(type == NOTHING_FIT))
		return vend;
	if (adjust_va_to_fit_type(va, nva_start_addr, size, type))
		return vend;
	return nva_start_addr;
}

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask)
{
	struct vmap_area *va, *pva;
	unsigned long addr;
	bool purged = false;
	gfp_t rec_gfp = gfp_mask & VMAP_RECLAIM_MASK;

	BUG_ON(!size);
	BUG_ON(offset_in_page(size));
	BUG_ON(!is_power_of_2(align));

	if (unlikely(!vmap_initialized))
		return (struct vmap_area *)ERR_PTR(-EBUSY);

	_cond_resched();
	va = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, rec_gfp, node);
	if (unlikely(!va))
		return (struct vmap_area *)ERR_PTR(-ENOMEM);

retry:
	/* A spare record for a split, allocated while sleeping is still allowed. */
	pva = nullptr;
	if (!READ_ONCE(per_cpu(ne_fit_preload_node, smp_processor_id())))
		pva = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, rec_gfp, node);

	spin_lock(&free_vmap_area_lock);
	if (pva) {
		struct vmap_area *expected = nullptr;

		if (!__atomic_compare_exchange_n(&per_cpu(ne_fit_preload_node, smp_processor_id()),
						 &expected, pva, false, __ATOMIC_RELAXED,
						 __ATOMIC_RELAXED))
			kmem_cache_free(vmap_area_cachep, pva);
	}
	addr = __alloc_vmap_area(size, align, vstart, vend);
	spin_unlock(&free_vmap_area_lock);

	if (unlikely(addr == vend))
		goto overflow;

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;

	{
		spin_guard guard(&vmap_area_lock);
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;

overflow:
	if (!purged) {
		purge_vmap_area_lazy();
		purged = true;
		goto retry;
	}

	if (gfpflags_allow_blocking(gfp_mask)) {
		unsigned long freed = 0;

		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}
	}

	if (!(gfp_mask & __GFP_NOWARN) && printk_ratelimit())
		pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n",
			size);

	kmem_cache_free(vmap_area_cachep, va);
	return (struct vmap_area *)ERR_PTR(-EBUSY);
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

void free_vmap_area(struct vmap_area *va)
{
	{
		spin_guard guard(&vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}

	spin_guard guard(&free_vmap_area_lock);
	merge_or_add_vmap_area(va, &free_vmap_area_root, &free_vmap_area_list);
}

/* 32 MiB of pages per step of the logarithm of the online CPUs. */
unsigned long lazy_max_pages(void)
{
	unsigned int log = (unsigned int)fls((int)num_online_cpus());

	return log * (32UL * 1024 * 1024 / PAGE_SIZE);
}

unsigned long vmap_lazy_pages(void)
{
	return (unsigned long)atomic_long_read(&vmap_lazy_nr);
}

/*
 * A flag rather than a raised count: the count must keep matching the
 * queued pages, or every later free would purge at once.
 */
void set_iounmap_nonlazy(void)
{
	__atomic_store_n(&vmap_purge_next, true, __ATOMIC_RELAXED);
}

/* The architecture's hook before a purge: nothing to do on 4-level x86. */
static void vmalloc_sync_unmappings(void)
{
}

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	unsigned long resched_threshold;
	struct llist_node *valist, *pos, *n;
	struct vmap_area *va;

	valist = llist_del_all(&vmap_purge_list);
	if (unlikely(!valist))
		return false;

	vmalloc_sync_unmappings();

	llist_for_each_entry(va, valist, purge_list) {
		if (va->va_start < start)
			start = va->va_start;
		if (va->va_end > end)
			end = va->va_end;
	}
	flush_tlb_kernel_range(start, end);
	resched_threshold = lazy_max_pages() << 1;

	spin_lock(&free_vmap_area_lock);
	llist_for_each_safe(pos, n, valist) {
		va = llist_entry(pos, struct vmap_area, purge_list);
		unsigned long nr = va_size(va) >> PAGE_SHIFT;

		/* Already out of the busy tree: only the merge remains. */
		merge_or_add_vmap_area(va, &free_vmap_area_root, &free_vmap_area_list);
		atomic_long_sub((long)nr, &vmap_lazy_nr);

		if ((unsigned long)atomic_long_read(&vmap_lazy_nr) < resched_threshold) {
			spin_unlock(&free_vmap_area_lock);
			_cond_resched();
			spin_lock(&free_vmap_area_lock);
		}
	}
	spin_unlock(&free_vmap_area_lock);
	return true;
}

/* Leaves the work to a purge already running elsewhere. */
static void try_purge_vmap_area_lazy(void)
{
	if (mutex_trylock(&vmap_purge_lock)) {
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		mutex_unlock(&vmap_purge_lock);
	}
}

void purge_vmap_area_lazy(void)
{
	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	mutex_unlock(&vmap_purge_lock);
}

void free_vmap_area_noflush(struct vmap_area *va)
{
	unsigned long nr_lazy;

	{
		spin_guard guard(&vmap_area_lock);
		unlink_va(va, &vmap_area_root);
	}

	nr_lazy = (unsigned long)atomic_long_add_return((long)(va_size(va) >> PAGE_SHIFT),
							&vmap_lazy_nr);
	/* From here a purge elsewhere may free va. */
	llist_add(&va->purge_list, &vmap_purge_list);

	if (unlikely(nr_lazy > lazy_max_pages()) ||
	    unlikely(__atomic_exchange_n(&vmap_purge_next, false, __ATOMIC_RELAXED)))
		try_purge_vmap_area_lazy();
}

/* A free area [start, end) at start-up; a record that cannot be had leaves the gap out. */
static void add_free_space(unsigned long start, unsigned long end) __requires(free_vmap_area_lock)
{
	struct vmap_area *free;

	free = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
	if (WARN_ON_ONCE(!free))
		return;
	free->va_start = start;
	free->va_end = end;
	insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
}

void vmap_init_area_allocator(struct vm_struct *early)
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;

	for (struct vm_struct *tmp = early; tmp; tmp = tmp->next) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);

		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		spin_lock(&vmap_area_lock);
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
		spin_unlock(&vmap_area_lock);
	}

	/*
	 * The gaps between the early areas, from address 1 to the last
	 * address. They come from the early list itself, so that an area
	 * whose record could not be had is still never handed out.
	 */
	spin_lock(&free_vmap_area_lock);
	for (struct vm_struct *tmp = early; tmp; tmp = tmp->next) {
		unsigned long start = (unsigned long)tmp->addr;

		if (start > vmap_start)
			add_free_space(vmap_start, start);
		vmap_start = start + tmp->size;
	}
	if (vmap_end > vmap_start)
		add_free_space(vmap_start, vmap_end);
	spin_unlock(&free_vmap_area_lock);
}

/* Recomputes a subtree's largest free size; clears *ok where a stored value disagrees. */
static unsigned long check_free_subtree(struct rb_node *n, bool *ok)
{
	if (!n)
		return 0;
	struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	unsigned long l = check_free_subtree(n->rb_left, ok);
	unsigned long r = check_free_subtree(n->rb_right, ok);
	unsigned long m = max(va_size(va), max(l, r));

	if (m != va->subtree_max_size)
		*ok = false;
	return m;
}

int vmap_check_free_tree(void)
{
	int ret = 0;
	struct vmap_area *va, *prev = nullptr;
	struct rb_node *n;

	spin_lock(&free_vmap_area_lock);
	bool ok = true;

	check_free_subtree(free_vmap_area_root.rb_node, &ok);
	if (!ok)
		ret = -1;
	/* The list and the tree agree, in address order, with maximal areas only. */
	n = rb_first(&free_vmap_area_root);
	list_for_each_entry(va, &free_vmap_area_list, list) {
		if (!ret && (!n || rb_entry(n, struct vmap_area, rb_node) != va))
			ret = -2;
		if (!ret && prev && prev->va_end >= va->va_start)
			ret = -3;
		prev = va;
		if (n)
			n = rb_next(n);
	}
	if (!ret && n)
		ret = -2;
	spin_unlock(&free_vmap_area_lock);
	return ret;
}

/* ------------------------------------------------------------------ */
/* Congruent areas for per-CPU chunks */

/* The free area holding addr (the highest one starting at or below it), or null. */
static struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr)
	__requires(free_vmap_area_lock)
{
	struct vmap_area *va, *tmp;
	struct rb_node *n = free_vmap_area_root.rb_node;

	va = nullptr;
	while (n) {
		tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return va;
}

/*
 * From *va backwards through the free list: the highest aligned end at or
 * below vend that lies above its area's start; 0 when there is none.
 * *va is left at the area found.
 */
static unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align)
	__requires(free_vmap_area_lock)
{
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	unsigned long addr;

	if (likely(*va)) {
		for (; &(*va)->list != &free_vmap_area_list;
		     *va = list_entry((*va)->list.prev, struct vmap_area, list)) {
			addr = min((*va)->va_end & ~(align - 1), vmalloc_end);
			if ((*va)->va_start < addr)
				return addr;
		}
		*va = nullptr;
	}
	return 0;
}

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
				     size_t align)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	struct vmap_area **vas, *va;
	struct vm_struct **vms;
	int area, area2, last_area, term_area;
	unsigned long base, start, size, end, last_end;
	bool purged = false;
	enum fit_type type;

	/* Reject misaligned and overlapping requests. */
	BUG_ON(offset_in_page(align) || !is_power_of_2(align));
	for (last_area = 0, area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];

		BUG_ON(!IS_ALIGNED((unsigned long)offsets[area], align));
		BUG_ON(!IS_ALIGNED((unsigned long)sizes[area], align));

		if (start > offsets[last_area])
			last_area = area;

		for (area2 = area + 1; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];

			BUG_ON(start2 < end && start < end2);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];

	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = (struct vm_struct **)kcalloc((size_t)nr_vms, sizeof(vms[0]), GFP_KERNEL);
	vas = (struct vmap_area **)kcalloc((size_t)nr_vms, sizeof(vas[0]), GFP_KERNEL);
	if (!vas || !vms)
		goto err_free2;

	for (area = 0; area < nr_vms; area++) {
		vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
		vms[area] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		if (!vas[area] || !vms[area])
			goto err_free;
	}
retry:
	spin_lock(&free_vmap_area_lock);

	/* Start with the highest group and the free area below the end. */
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];

	va = pvm_find_va_enclose_addr(vmalloc_end);
	base = pvm_determine_end_from_reverse(&va, align) - end;

	while (true) {
		/* Too low, or wrapped. */
		if (base + last_end < vmalloc_start + last_end)
			goto overflow;
		if (unlikely(!va))
			goto overflow;

		/* The group overruns its free area: move the base down below that area's end. */
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}

		/* The group starts below its free area: move to the previous one. */
		if (base + start < va->va_start) {
			va = node_to_va(rb_prev(&va->rb_node));
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}

		/* This group fits; the next one, until every group has fitted with this base. */
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;

		start = offsets[area];
		end = start + sizes[area];
		va = pvm_find_va_enclose_addr(base + end);
	}

	/* Carve every group out of the free space. */
	for (area = 0; area < nr_vms; area++) {
		int ret;

		start = base + offsets[area];
		size = sizes[area];

		va = pvm_find_va_enclose_addr(start);
		if (WARN_ON_ONCE(va == nullptr))
			goto recovery;

		type = classify_va_fit_type(va, start, size);
		if (WARN_ON_ONCE(type == NOTHING_FIT))
			goto recovery;

		ret = adjust_va_to_fit_type(va, start, size, type);
		if (unlikely(ret))
			goto recovery;

		va = vas[area];
		va->va_start = start;
		va->va_end = start + size;
	}

	spin_unlock(&free_vmap_area_lock);

	spin_lock(&vmap_area_lock);
	for (area = 0; area < nr_vms; area++) {
		insert_vmap_area(vas[area], &vmap_area_root, &vmap_area_list);
		setup_vmalloc_vm(vms[area], vas[area], VM_AREA_ALLOC, (const void *)pcpu_get_vm_areas);
	}
	spin_unlock(&vmap_area_lock);

	kfree(vas);
	return vms;

recovery:
	/* Give back what was carved, in reverse order; the records go with it. */
	while (area--) {
		merge_or_add_vmap_area(vas[area], &free_vmap_area_root, &free_vmap_area_list);
		vas[area] = nullptr;
	}

overflow:
	spin_unlock(&free_vmap_area_lock);
	if (!purged) {
		purge_vmap_area_lazy();
		purged = true;

		/* Fresh records for the groups whose record went back with its range. */
		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
			if (!vas[area])
				goto err_free;
		}
		goto retry;
	}

err_free:
	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}
