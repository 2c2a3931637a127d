/*
 * The slab allocator.
 *
 * A cache carves blocks of 2^order pages ("slabs") into equal slots.
 * Free objects are kept on lists threaded through the objects: every CPU
 * owns one slab and pops from a private list without locks (a 16-byte
 * exchange of the list head and a transaction id); objects freed by other
 * CPUs go onto the slab's own list (a 16-byte exchange of the slab's list
 * and counters). Slabs with free objects wait on a per-CPU chain or on
 * their node's partial list; a frozen slab belongs to one CPU and is on no
 * node list.
 *
 * Locks: a node's list_lock (interrupts off), then a slab's bit lock,
 * which only caches without SLABF_CMPXCHG_DOUBLE take.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/irqflags.h>
#include <vemro/preempt.h>
#include <vemro/bit_spinlock.h>
#include <vemro/bitmap.h>
#include <vemro/cpumask.h>
#include <vemro/cpu.h>
#include <vemro/cpuhotplug.h>
#include <vemro/memory.h>
#include <vemro/memory_hotplug.h>
#include <vemro/percpu.h>
#include <vemro/random.h>
#include <vemro/prandom.h>
#include <vemro/ratelimit.h>
#include <vemro/rcupdate.h>
#include <vemro/kstrtox.h>
#include <vemro/cache.h>
#include <vemro/panic.h>
#include <vemro/memcontrol.h>
#include <vemro/sched.h>
#include <asm/percpu.h>
#include <asm/cmpxchg.h>
#include <asm/special_insns.h>
#include "slab.h"
#include "internal.h"


/* Flags no slab page may be asked with: DMA32, highmem and bits beyond the defined ones. */
#define GFP_SLAB_BUG_MASK (__GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK)
/* What a slab page allocation keeps of the caller's flags: reclaim behaviour and placement. */
#define GFP_SLAB_KEEP_MASK                                                                   \
	(__GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_ATOMIC | __GFP_RECLAIM | __GFP_NOWARN |     \
	 __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | \
	 __GFP_HARDWALL | __GFP_THISNODE)
static_assert(GFP_SLAB_BUG_MASK == 0xff800006u && GFP_SLAB_KEEP_MASK == 0x3beee0u,
	      "slab page allocation masks");

unsigned int slub_min_order;
unsigned int slub_max_order = 3;	/* PAGE_ALLOC_COSTLY_ORDER */
unsigned int slub_min_objects;
bool disable_higher_order_debug;

/* Whether the per-CPU pairs may use CMPXCHG16B; without it, interrupts are disabled around the pair. */
static bool slub_cpu_cx16 __read_mostly;

/*
 * The caches of the allocator's own records. They start as the two static
 * records below and move to slab memory in bootstrap().
 */
struct kmem_cache *kmem_cache;
static struct kmem_cache *kmem_cache_node;

static struct notifier_block slab_memory_callback_nb = {slab_memory_callback, nullptr,
							 SLAB_CALLBACK_PRI};

/* ---- boot options ---- */

/* One integer as get_option reads it (an empty text leaves the value); always consumed. */
static void __init slub_option(char *str, unsigned int *val)
{
	int v = (int)*val;

	get_option(&str, &v);
	*val = (unsigned int)v;
}

/* A slab order the page allocator can give: 0 to MAX_ORDER - 1. */
static void __init slub_order_option(const char *name, char *str, unsigned int *val)
{
	int v = (int)*val;

	get_option(&str, &v);
	if (v < 0 || v > MAX_ORDER - 1) {
		*val = v < 0 ? 0 : MAX_ORDER - 1;
		pr_warn("%s%d is outside 0 to %d, using %u\n", name, v, MAX_ORDER - 1, *val);
		return;
	}
	*val = (unsigned int)v;
}

static int __init setup_slub_min_order(char *str)
{
	slub_order_option("slub_min_order=", str, &slub_min_order);
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

static int __init setup_slub_max_order(char *str)
{
	slub_order_option("slub_max_order=", str, &slub_max_order);
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

static int __init setup_slub_min_objects(char *str)
{
	slub_option(str, &slub_min_objects);
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);

/* ---- helpers ---- */

static inline unsigned long next_tid(unsigned long tid) { return tid + 1; }
static inline unsigned long init_tid(int cpu) { return (unsigned long)cpu; }

static inline struct kmem_cache_cpu *raw_cpu_slab(struct kmem_cache *s)
{
	return this_cpu_addr(s->cpu_slab);
}

/* Slab counters as one word: objects in use, objects in the slab, frozen. */
union slab_counters {
	unsigned long counters;
	struct {
		unsigned inuse : 16;
		unsigned objects : 15;
		unsigned frozen : 1;
	};
};
static_assert(sizeof(union slab_counters) == sizeof(unsigned long), "counters are one word");

static inline unsigned long page_counters(struct page *page) { return READ_ONCE(page->counters); }
static inline void *page_freelist(struct page *page) { return READ_ONCE(page->freelist); }

/* The CPU's partial chain. */
static inline struct page *slub_percpu_partial(struct kmem_cache_cpu *c) { return c->partial; }
static inline void slub_set_percpu_partial(struct kmem_cache_cpu *c, struct page *p)
{
	c->partial = p->next;
}

static inline void set_page_slab_pfmemalloc(struct page *page) { SetPageActive(page); }
static inline bool page_slab_pfmemalloc(struct page *page) { return PageActive(page); }
static inline void clear_page_slab_pfmemalloc(struct page *page) { __ClearPageActive(page); }

/* A slab taken from the emergency reserves serves only requests that may use them. */
static inline bool pfmemalloc_match(struct page *page, gfp_t gfpflags)
{
	if (unlikely(page_slab_pfmemalloc(page)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

static inline int node_match(struct page *page, int node)
{
	if (node != NUMA_NO_NODE && (!page || page_to_nid(page) != node))
		return 0;
	return 1;
}

static inline void prefetch_freepointer(const struct kmem_cache *s, void *object)
{
	if (object)
		__builtin_prefetch((char *)object + s->offset);
}

/* ---- the per-CPU pair ---- */

/* (freelist, tid) of this CPU's record, replaced together when both still hold the old values. */
static __always_inline bool this_cpu_cmpxchg_freelist(struct kmem_cache *s, void *old_free,
						     unsigned long old_tid, void *new_free,
						     unsigned long new_tid)
{
	if (likely(slub_cpu_cx16))
		return this_cpu_cmpxchg_double_pcp(s->cpu_slab, (unsigned long)old_free, old_tid,
						   (unsigned long)new_free, new_tid);

	struct kmem_cache_cpu *c;
	unsigned long flags;
	bool ok = false;

	local_irq_save(flags);
	c = raw_cpu_slab(s);
	if (c->freelist == old_free && c->tid == old_tid) {
		c->freelist = (void **)new_free;
		c->tid = new_tid;
		ok = true;
	}
	local_irq_restore(flags);
	return ok;
}

/* ---- the slab pair ---- */

static __always_inline void slab_lock(struct page *page)
{
	bit_spin_lock(PG_locked, &page->flags);
}

static __always_inline void slab_unlock(struct page *page)
{
	__bit_spin_unlock(PG_locked, &page->flags);
}

/* Replaces the slab's (freelist, counters). Interrupts must be disabled. */
static inline bool __cmpxchg_double_slab(struct kmem_cache *s, struct page *page, void *freelist_old,
					 unsigned long counters_old, void *freelist_new,
					 unsigned long counters_new, const char *n)
{
	if (s->flags & SLABF_CMPXCHG_DOUBLE) {
		if (cmpxchg_double(&page->freelist, (unsigned long)freelist_old, counters_old,
				   (unsigned long)freelist_new, counters_new))
			return true;
	} else {
		slab_lock(page);
		if (page->freelist == freelist_old && page->counters == counters_old) {
			page->freelist = freelist_new;
			page->counters = counters_new;
			slab_unlock(page);
			return true;
		}
		slab_unlock(page);
	}
	cpu_relax();
	return false;
}

/* The same, for callers with interrupts enabled: the bit lock is taken with them disabled. */
static inline bool cmpxchg_double_slab(struct kmem_cache *s, struct page *page, void *freelist_old,
				       unsigned long counters_old, void *freelist_new,
				       unsigned long counters_new, const char *n)
{
	unsigned long flags;
	bool ok;

	if (s->flags & SLABF_CMPXCHG_DOUBLE)
		return __cmpxchg_double_slab(s, page, freelist_old, counters_old, freelist_new,
					     counters_new, n);
	local_irq_save(flags);
	ok = __cmpxchg_double_slab(s, page, freelist_old, counters_old, freelist_new, counters_new, n);
	local_irq_restore(flags);
	return ok;
}

/* ---- layout and order ---- */

unsigned int slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			unsigned int fract_leftover)
{
	unsigned int min_order = slub_min_order;
	unsigned int order;

	if (order_objects(min_order, size) > MAX_OBJS_PER_PAGE)
		return (unsigned int)get_order(size * MAX_OBJS_PER_PAGE) - 1;

	for (order = max(min_order, (unsigned int)get_order(min_objects * size)); order <= max_order;
	     order++) {
		unsigned int slab_size = (unsigned int)PAGE_SIZE << order;
		unsigned int rem = slab_size % size;

		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

int calculate_order(unsigned int size)
{
	unsigned int order, min_objects, max_objects;

	min_objects = slub_min_objects;
	if (!min_objects)
		min_objects = 4 * (fls(nr_cpu_ids) + 1);
	max_objects = order_objects(slub_max_order, size);
	min_objects = min(min_objects, max_objects);
	/* The order that holds n objects holds fewer than 2n: keep them within `objects`. */
	min_objects = min(min_objects, (unsigned int)MAX_OBJS_PER_PAGE / 2);

	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			order = slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return (int)order;
		}
		min_objects--;
	}

	/* One object per slab, first within the preferred limit, then within any order. */
	order = slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return (int)order;
	order = slab_order(size, 1, MAX_ORDER, 1);
	if (order < MAX_ORDER)
		return (int)order;
	return -ENOSYS;
}

int calculate_sizes(struct kmem_cache *s, int forced_order)
{
	slab_flags_t flags = s->flags;
	unsigned int size = s->object_size;
	int order;

	/*
	 * A slot of no bytes would hold no free pointer; an object larger
	 * than the largest slab fits nowhere, and its rounding could wrap.
	 */
	if (!size || size > (PAGE_SIZE << (MAX_ORDER - 1)))
		return 0;

	size = ALIGN(size, sizeof(void *));

	if ((flags & SLAB_POISON) && !(flags & SLABF_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLABF_OBJECT_POISON;
	else
		s->flags &= ~SLABF_OBJECT_POISON;

	/* The right red zone needs a word when rounding left no gap. */
	if ((flags & SLABF_RED_ZONE) && size == s->object_size)
		size += sizeof(void *);

	s->inuse = size;

	/* The free pointer may not overlay the object: it lives after it. */
	if ((flags & (SLABF_DESTROY_BY_RCU | SLAB_POISON)) || s->ctor) {
		s->offset = size;
		size += sizeof(void *);
	}

	if (flags & SLABF_STORE_USER)
		size += 2 * TRACK_SIZE;

	if (flags & SLABF_RED_ZONE) {
		size += sizeof(void *);
		s->red_left_pad = sizeof(void *);
		s->red_left_pad = ALIGN(s->red_left_pad, s->align);
		size += s->red_left_pad;
	}

	size = ALIGN(size, s->align);
	/* An alignment so large that the slot wrapped. */
	if (size < s->object_size)
		return 0;
	s->size = size;
	if (forced_order >= 0)
		order = forced_order;
	else
		order = calculate_order(size);
	if (order < 0)
		return 0;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLABF_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLABF_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLABF_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make((unsigned int)order, size);
	s->min = oo_make((unsigned int)get_order(size), size);
	if (oo_objects(s->oo) > oo_objects(s->max))
		s->max = s->oo;

	return !!oo_objects(s->oo);
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	if (min < 5)
		min = 5;
	else if (min > 10)
		min = 10;
	s->min_partial = min;
}

void set_cpu_partial(struct kmem_cache *s)
{
	if (!kmem_cache_has_cpu_partial(s))
		s->cpu_partial = 0;
	else if (s->size >= PAGE_SIZE)
		s->cpu_partial = 2;
	else if (s->size >= 1024)
		s->cpu_partial = 6;
	else if (s->size >= 256)
		s->cpu_partial = 13;
	else
		s->cpu_partial = 30;
}

slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name,
			      void (*ctor)(void *))
{
	/* The debugging layer adds the flags its boot option asks for; it is not built. */
	return flags;
}

/* ---- node counts ---- */

static inline void inc_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	/* Absent only while the first per-node records are being made. */
	if (likely(n)) {
		atomic_long_inc(&n->nr_slabs);
		atomic_long_add(objects, &n->total_objects);
	}
}

static inline void dec_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

/* ---- node lists ---- */

static inline void __add_partial(struct kmem_cache_node *n, struct page *page, int tail)
	__requires(n->list_lock)
{
	n->nr_partial++;
	if (tail == DEACTIVATE_TO_TAIL)
		list_add_tail(&page->slab_list, &n->partial);
	else
		list_add(&page->slab_list, &n->partial);
}

static inline void add_partial(struct kmem_cache_node *n, struct page *page, int tail)
	__requires(n->list_lock)
{
	__add_partial(n, page, tail);
}

static inline void remove_partial(struct kmem_cache_node *n, struct page *page)
	__requires(n->list_lock)
{
	list_del(&page->slab_list);
	n->nr_partial--;
}

/* The full list is kept only for caches that track their users. */
static inline void add_full(struct kmem_cache *s, struct kmem_cache_node *n, struct page *page)
	__requires(n->list_lock)
{
	if (!(s->flags & SLABF_STORE_USER))
		return;
	list_add(&page->slab_list, &n->full);
}

static inline void remove_full(struct kmem_cache *s, struct kmem_cache_node *n, struct page *page)
	__requires(n->list_lock)
{
	if (!(s->flags & SLABF_STORE_USER))
		return;
	list_del(&page->slab_list);
}

/* A lock-free look at a node's partial count, for the decisions the lock re-checks or tolerates. */
static inline unsigned long node_nr_partial(struct kmem_cache_node *n) __no_thread_safety
{
	return READ_ONCE(n->nr_partial);
}

/* ---- slab pages ---- */

static void *setup_object(struct kmem_cache *s, struct page *page, void *object)
{
	setup_object_debug(s, page, object);
	if (unlikely(s->ctor))
		s->ctor(object);
	return object;
}

static inline struct page *alloc_slab_page(struct kmem_cache *s, gfp_t flags, int node,
					   struct kmem_cache_order_objects oo)
{
	struct page *page;
	unsigned int order = oo_order(oo);

	if (node == NUMA_NO_NODE)
		page = alloc_pages(flags, order);
	else
		page = __alloc_pages_node(node, flags, order);

	if (page && charge_slab_page(page, flags, (int)order, s)) {
		__free_pages(page, order);
		page = nullptr;
	}
	return page;
}

static int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	/* Entries become the slots' byte offsets. */
	if (s->random_seq) {
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	}
	return 0;
}

/* Builds the sequences of the caches made before the allocator was up. */
static void __init init_freelist_randomization(void)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry (s, &slab_caches, list)
		init_cache_random_seq(s);
	mutex_unlock(&slab_mutex);
}

static void *next_freelist_entry(struct kmem_cache *s, struct page *page, unsigned long *pos,
				 void *start, unsigned long page_limit, unsigned long freelist_count)
{
	unsigned int idx;

	/* A fall-back slab holds fewer objects than the sequence has entries. */
	do {
		idx = s->random_seq[*pos];
		*pos += 1;
		if (*pos >= freelist_count)
			*pos = 0;
	} while (unlikely(idx >= page_limit));

	return (char *)start + idx;
}

/* A slab's free list in the cache's random order; false when it stays in address order. */
static bool shuffle_freelist(struct kmem_cache *s, struct page *page)
{
	void *start, *cur, *next;
	unsigned long idx, pos, page_limit, freelist_count;

	if (page->objects < 2 || !s->random_seq)
		return false;

	freelist_count = oo_objects(s->oo);
	pos = get_random_u32() % freelist_count;
	page_limit = (unsigned long)page->objects * s->size;
	start = fixup_red_left(s, page_address(page));

	cur = next_freelist_entry(s, page, &pos, start, page_limit, freelist_count);
	cur = setup_object(s, page, cur);
	page->freelist = cur;

	for (idx = 1; idx < page->objects; idx++) {
		next = next_freelist_entry(s, page, &pos, start, page_limit, freelist_count);
		next = setup_object(s, page, next);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

/*
 * A new slab, frozen and full, with all its objects on its own free list.
 * Called with interrupts disabled; they are enabled around the page
 * allocation when the flags allow blocking.
 */
static struct page *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct page *page;
	struct kmem_cache_order_objects oo = s->oo;
	gfp_t alloc_gfp;
	void *start, *p, *next;
	unsigned int idx;

	flags &= gfp_allowed_mask;
	if (gfpflags_allow_blocking(flags))
		local_irq_enable();

	flags |= s->allocflags;

	/* A higher-order first try is cheap to fail: no warning, retry, reclaim or reserves. */
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~(__GFP_RECLAIM);

	page = alloc_slab_page(s, alloc_gfp, node, oo);
	if (unlikely(!page)) {
		oo = s->min;
		alloc_gfp = flags;
		page = alloc_slab_page(s, alloc_gfp, node, oo);
		if (unlikely(!page))
			goto out;
	}

	/* The reserve mark lives in `index`, which the free list overlays. */
	if (page_is_pfmemalloc(page))
		set_page_slab_pfmemalloc(page);
	page->counters = 0;
	page->objects = oo_objects(oo);
	page->slab_cache = s;
	__SetPageSlab(page);

	if (unlikely(s->flags & SLAB_POISON))
		memset(page_address(page), 0x5a, PAGE_SIZE << compound_order(page));

	if (!shuffle_freelist(s, page)) {
		start = fixup_red_left(s, page_address(page));
		start = setup_object(s, page, start);
		page->freelist = start;
		for (idx = 0, p = start; idx < page->objects - 1u; idx++) {
			next = (char *)p + s->size;
			next = setup_object(s, page, next);
			set_freepointer(s, p, next);
			p = next;
		}
		set_freepointer(s, p, nullptr);
	}

	page->inuse = page->objects;
	page->frozen = 1;

out:
	if (gfpflags_allow_blocking(flags))
		local_irq_disable();
	if (!page)
		return nullptr;

	inc_slabs_node(s, page_to_nid(page), page->objects);
	return page;
}

static struct page *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK)) {
		gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

		flags &= ~GFP_SLAB_BUG_MASK;
		pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n",
			invalid_mask, &invalid_mask, flags, &flags);
		dump_stack();
	}
	return allocate_slab(s, flags & GFP_SLAB_KEEP_MASK, node);
}

static void __free_slab(struct kmem_cache *s, struct page *page)
{
	int order = (int)compound_order(page);

	if (s->flags & SLABF_SANITY_CHECKS) {
		void *p;

		if (s->flags & SLAB_POISON)
			slab_pad_check(s, page);
		p = fixup_red_left(s, page_address(page));
		for (unsigned int i = 0; i < page->objects; i++, p = (char *)p + s->size)
			check_object(s, page, p, 0xbb);
	}

	clear_page_slab_pfmemalloc(page);
	__ClearPageSlab(page);
	page->slab_cache = nullptr;
	uncharge_slab_page(page, order, s);
	__free_pages(page, (unsigned int)order);
}

static void rcu_free_slab(struct rcu_head *h)
{
	struct page *page = container_of((struct callback_head *)h, struct page, callback_head);

	__free_slab(page->slab_cache, page);
}

static void free_slab(struct kmem_cache *s, struct page *page)
{
	if (unlikely(s->flags & SLABF_DESTROY_BY_RCU))
		call_rcu(&page->callback_head, rcu_free_slab);
	else
		__free_slab(s, page);
}

static void discard_slab(struct kmem_cache *s, struct page *page)
{
	dec_slabs_node(s, page_to_nid(page), page->objects);
	free_slab(s, page);
}

/* ---- slab states and partial lists ---- */

/*
 * Takes a partial slab off its node list and freezes it: with mode, the
 * caller takes the whole free list (the slab becomes the CPU slab);
 * without, the list stays (the slab goes to the CPU's chain).
 */
static inline void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct page *page,
				 int mode, int *objects) __requires(n->list_lock)
{
	void *freelist;
	unsigned long counters;
	union slab_counters nc;
	void *new_freelist;

	freelist = page_freelist(page);
	counters = page_counters(page);
	nc.counters = counters;
	*objects = nc.objects - nc.inuse;
	if (mode) {
		nc.inuse = page->objects;
		new_freelist = nullptr;
	} else {
		new_freelist = freelist;
	}
	nc.frozen = 1;

	if (!__cmpxchg_double_slab(s, page, freelist, counters, new_freelist, nc.counters, "acquire_slab"))
		return nullptr;

	remove_partial(n, page);
	WARN_ON_ONCE(!freelist);
	return freelist;
}

static void put_cpu_partial(struct kmem_cache *s, struct page *page, int drain);
static void unfreeze_partials(struct kmem_cache *s, struct kmem_cache_cpu *c);

static void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n,
			      struct kmem_cache_cpu *c, gfp_t flags)
{
	struct page *page, *page2;
	void *object = nullptr;
	unsigned int available = 0;
	int objects;

	/* Racy, but a miss only means a new slab or another node. */
	if (!n || !node_nr_partial(n))
		return nullptr;

	spin_lock(&n->list_lock);
	list_for_each_entry_safe (page, page2, &n->partial, slab_list) {
		void *t;

		if (!pfmemalloc_match(page, flags))
			continue;

		t = acquire_slab(s, n, page, object == nullptr, &objects);
		if (!t)
			break;

		available += (unsigned int)objects;
		if (!object) {
			c->page = page;
			object = t;
		} else {
			put_cpu_partial(s, page, 0);
		}
		if (!kmem_cache_has_cpu_partial(s) || available > s->cpu_partial / 2)
			break;
	}
	spin_unlock(&n->list_lock);
	return object;
}

/* Partial slabs of other nodes, in the zone-list order of the task's slab node. */
static void *get_any_partial(struct kmem_cache *s, gfp_t flags, struct kmem_cache_cpu *c)
{
	struct zonelist *zonelist;
	struct zoneref *z;
	struct zone *zone;
	enum zone_type high_zoneidx = gfp_zone(flags);
	void *object;

	/* A cheap sample decides how often partial slabs are taken from afar. */
	if (!s->remote_node_defrag_ratio || rdtsc() % 1024 > s->remote_node_defrag_ratio)
		return nullptr;

	zonelist = node_zonelist(mempolicy_slab_node(), flags);
	for_each_zone_zonelist (zone, z, zonelist, high_zoneidx) {
		struct kmem_cache_node *n = get_node(s, zone_to_nid(zone));

		if (n && node_nr_partial(n) > s->min_partial) {
			object = get_partial_node(s, n, c, flags);
			if (object)
				return object;
		}
	}
	return nullptr;
}

static void *get_partial(struct kmem_cache *s, gfp_t flags, int node, struct kmem_cache_cpu *c)
{
	void *object;
	int searchnode = node;

	if (node == NUMA_NO_NODE)
		searchnode = numa_mem_id();

	object = get_partial_node(s, get_node(s, searchnode), c, flags);
	if (object || node != NUMA_NO_NODE)
		return object;
	return get_any_partial(s, flags, c);
}

/*
 * The CPU gives up its slab: private objects go back to the slab's list,
 * the slab is unfrozen onto the partial list, left full, or discarded.
 * Interrupts disabled; the caller advances the CPU's tid. The node lock
 * is taken only on the paths that need it, which the analysis cannot follow.
 */
static void deactivate_slab(struct kmem_cache *s, struct page *page, void *freelist,
			    struct kmem_cache_cpu *c) __no_thread_safety
{
	enum slab_modes { M_NONE, M_PARTIAL, M_FULL, M_FREE };
	struct kmem_cache_node *n = get_node(s, page_to_nid(page));
	int lock = 0;
	enum slab_modes l = M_NONE, m = M_NONE;
	void *nextfree;
	int tail = DEACTIVATE_TO_HEAD;
	union slab_counters nc, oc;
	void *old_freelist, *new_freelist;

	/* Objects freed remotely meanwhile: the slab goes to the tail, its cache lines are cold. */
	if (page_freelist(page))
		tail = DEACTIVATE_TO_TAIL;

	/* Stage one: all private objects but the last, one by one, while the slab stays frozen. */
	while (freelist && (nextfree = get_freepointer(s, freelist))) {
		void *prior;
		unsigned long counters;

		do {
			prior = page_freelist(page);
			counters = page_counters(page);
			set_freepointer(s, freelist, prior);
			nc.counters = counters;
			nc.inuse--;
		} while (!__cmpxchg_double_slab(s, page, prior, counters, freelist, nc.counters,
						"drain percpu freelist"));
		freelist = nextfree;
	}

	/* Stage two: the last object and the unfreezing in one exchange. */
redo:
	old_freelist = page_freelist(page);
	oc.counters = page_counters(page);
	nc.counters = oc.counters;
	if (freelist) {
		nc.inuse--;
		set_freepointer(s, freelist, old_freelist);
		new_freelist = freelist;
	} else {
		new_freelist = old_freelist;
	}
	nc.frozen = 0;

	if (!nc.inuse && node_nr_partial(n) >= s->min_partial) {
		m = M_FREE;
	} else if (new_freelist) {
		m = M_PARTIAL;
		if (!lock) {
			lock = 1;
			spin_lock(&n->list_lock);
		}
	} else {
		m = M_FULL;
		if (kmem_cache_debug(s) && !lock) {
			lock = 1;
			spin_lock(&n->list_lock);
		}
	}

	if (l != m) {
		if (l == M_PARTIAL)
			remove_partial(n, page);
		else if (l == M_FULL)
			remove_full(s, n, page);

		if (m == M_PARTIAL)
			add_partial(n, page, tail);
		else if (m == M_FULL)
			add_full(s, n, page);
	}
	l = m;
	if (!__cmpxchg_double_slab(s, page, old_freelist, oc.counters, new_freelist, nc.counters,
				   "unfreezing slab"))
		goto redo;

	if (lock)
		spin_unlock(&n->list_lock);
	if (m == M_FREE)
		discard_slab(s, page);

	c->page = nullptr;
	c->freelist = nullptr;
}

/*
 * Moves the CPU's chain to the node lists, or discards empty slabs. Interrupts
 * disabled. Holds each node's lock while it stays on that node, past what the
 * analysis can follow.
 */
static void unfreeze_partials(struct kmem_cache *s, struct kmem_cache_cpu *c) __no_thread_safety
{
	struct kmem_cache_node *n = nullptr, *n2;
	struct page *page, *discard_page = nullptr;

	while ((page = slub_percpu_partial(c))) {
		union slab_counters nc, oc;
		void *freelist;

		slub_set_percpu_partial(c, page);

		n2 = get_node(s, page_to_nid(page));
		if (n != n2) {
			if (n)
				spin_unlock(&n->list_lock);
			n = n2;
			spin_lock(&n->list_lock);
		}

		do {
			freelist = page_freelist(page);
			oc.counters = page_counters(page);
			nc.counters = oc.counters;
			nc.frozen = 0;
		} while (!__cmpxchg_double_slab(s, page, freelist, oc.counters, freelist, nc.counters,
						"unfreezing slab"));

		if (unlikely(!nc.inuse && n->nr_partial >= s->min_partial)) {
			page->next = discard_page;
			discard_page = page;
		} else {
			add_partial(n, page, DEACTIVATE_TO_TAIL);
		}
	}

	if (n)
		spin_unlock(&n->list_lock);

	while (discard_page) {
		page = discard_page;
		discard_page = discard_page->next;
		discard_slab(s, page);
	}
}

/*
 * Parks a frozen slab on this CPU's chain; with drain, a chain already
 * holding more than cpu_partial free objects goes to the node lists first.
 */
static void put_cpu_partial(struct kmem_cache *s, struct page *page, int drain)
{
	struct page *oldpage;
	int pages, pobjects;

	preempt_disable();
	do {
		struct kmem_cache_cpu *c = raw_cpu_slab(s);

		pages = 0;
		pobjects = 0;
		oldpage = READ_ONCE(c->partial);

		if (oldpage) {
			pobjects = oldpage->pobjects;
			pages = oldpage->pages;
			if (drain && pobjects > (int)s->cpu_partial) {
				unsigned long flags;

				local_irq_save(flags);
				unfreeze_partials(s, raw_cpu_slab(s));
				local_irq_restore(flags);
				oldpage = nullptr;
				pobjects = 0;
				pages = 0;
			}
		}

		pages++;
		pobjects += page->objects - page->inuse;

		page->pages = pages;
		page->pobjects = pobjects;
		page->next = oldpage;
	} while (!__atomic_compare_exchange_n(&raw_cpu_slab(s)->partial, &oldpage, page, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

	if (unlikely(!s->cpu_partial)) {
		unsigned long flags;

		local_irq_save(flags);
		unfreeze_partials(s, raw_cpu_slab(s));
		local_irq_restore(flags);
	}
	preempt_enable();
}

static inline void flush_slab(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	deactivate_slab(s, c->page, c->freelist, c);
	c->tid = next_tid(c->tid);
}

/* The CPU's slab and chain back to the node lists. Interrupts disabled. */
static inline void __flush_cpu_slab(struct kmem_cache *s, int cpu)
{
	struct kmem_cache_cpu *c = per_cpu_addr(s->cpu_slab, (unsigned int)cpu);

	if (c->page)
		flush_slab(s, c);
	unfreeze_partials(s, c);
}

static void flush_cpu_slab(void *d)
{
	__flush_cpu_slab((struct kmem_cache *)d, smp_processor_id());
}

static bool has_cpu_slab(int cpu, void *info)
{
	struct kmem_cache *s = (struct kmem_cache *)info;
	struct kmem_cache_cpu *c = per_cpu_addr(s->cpu_slab, (unsigned int)cpu);

	return c->page || slub_percpu_partial(c);
}

void flush_all(struct kmem_cache *s)
{
	on_each_cpu_cond(has_cpu_slab, flush_cpu_slab, s, true, GFP_ATOMIC);
}

/* Flushes the slabs of a CPU that went away; runs on a surviving CPU. */
int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;
	unsigned long flags;

	mutex_lock(&slab_mutex);
	list_for_each_entry (s, &slab_caches, list) {
		local_irq_save(flags);
		__flush_cpu_slab(s, (int)cpu);
		local_irq_restore(flags);
	}
	mutex_unlock(&slab_mutex);
	return 0;
}

/* ---- allocation ---- */

/*
 * The slab's whole free list for the CPU: the slab stays frozen if the
 * list was not empty; an empty list leaves it unfrozen, full, on no list.
 */
static inline void *get_freelist(struct kmem_cache *s, struct page *page)
{
	union slab_counters nc;
	unsigned long counters;
	void *freelist;

	do {
		freelist = page_freelist(page);
		counters = page_counters(page);
		nc.counters = counters;
		nc.inuse = page->objects;
		nc.frozen = freelist != nullptr;
	} while (!__cmpxchg_double_slab(s, page, freelist, counters, nullptr, nc.counters,
					"get_freelist"));
	return freelist;
}

static unsigned long count_partial_free(struct kmem_cache_node *n)
{
	unsigned long flags, x = 0;
	struct page *page;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry (page, &n->partial, slab_list)
		x += page->objects - page->inuse;
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

static void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid)
{
	static DEFINE_RATELIMIT_STATE(slub_oom_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	int node;
	struct kmem_cache_node *n;

	if ((gfpflags & __GFP_NOWARN) || !__ratelimit(&slub_oom_rs))
		return;

	pr_warn("SLUB: Unable to allocate memory on node %d, gfp=%#x(%pGg)\n", nid, gfpflags,
		&gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n",
		s->name, s->object_size, s->size, oo_order(s->oo), oo_order(s->min));

	if (oo_order(s->min) > (unsigned int)get_order(s->object_size))
		pr_warn("  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);

	for_each_kmem_cache_node (s, node, n) {
		unsigned long nr_slabs = (unsigned long)atomic_long_read(&n->nr_slabs);
		unsigned long nr_objs = (unsigned long)atomic_long_read(&n->total_objects);
		unsigned long nr_free = count_partial_free(n);

		pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", node, nr_slabs, nr_objs,
			nr_free);
	}
}

static inline void *new_slab_objects(struct kmem_cache *s, gfp_t flags, int node,
				     struct kmem_cache_cpu **pc)
{
	void *freelist;
	struct kmem_cache_cpu *c = *pc;
	struct page *page;

	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));

	freelist = get_partial(s, flags, node, c);
	if (freelist)
		return freelist;

	page = new_slab(s, flags, node);
	if (page) {
		/* The page allocation may have slept: the task may run on another CPU now. */
		c = raw_cpu_slab(s);
		if (c->page)
			flush_slab(s, c);

		freelist = page->freelist;
		page->freelist = nullptr;
		c->page = page;
		*pc = c;
	}
	return freelist;
}

/* The slow path, interrupts disabled: refill the CPU and take its first object. */
static void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
			   struct kmem_cache_cpu *c)
{
	void *freelist;
	struct page *page;

	page = c->page;
	if (!page) {
		/* A node without normal memory cannot be served: any node will do. */
		if (unlikely(node != NUMA_NO_NODE && !node_state(node, N_NORMAL_MEMORY)))
			node = NUMA_NO_NODE;
		goto new_slab;
	}
	/*
	 * Whenever the CPU slab is given up, tid advances too: a fast-path
	 * free interrupted here read (freelist, tid) while the slab was still
	 * the CPU's, and its exchange must fail, or its object would land on
	 * the CPU's list with no CPU slab behind it.
	 */
redo:
	if (unlikely(!node_match(page, node))) {
		if (!node_state(node, N_NORMAL_MEMORY)) {
			node = NUMA_NO_NODE;
			goto redo;
		}
		flush_slab(s, c);
		goto new_slab;
	}

	if (unlikely(!pfmemalloc_match(page, gfpflags))) {
		flush_slab(s, c);
		goto new_slab;
	}

	/* An interrupt may have refilled the private list after the fast path looked. */
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;

	freelist = get_freelist(s, page);
	if (!freelist) {
		c->page = nullptr;
		c->tid = next_tid(c->tid);
		goto new_slab;
	}

load_freelist:
	c->freelist = (void **)get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	return freelist;

new_slab:
	if (slub_percpu_partial(c)) {
		page = c->page = slub_percpu_partial(c);
		slub_set_percpu_partial(c, page);
		goto redo;
	}

	freelist = new_slab_objects(s, gfpflags, node, &c);
	if (unlikely(!freelist)) {
		slab_out_of_memory(s, gfpflags, node);
		return nullptr;
	}

	page = c->page;
	if (likely(!kmem_cache_debug(s) && pfmemalloc_match(page, gfpflags)))
		goto load_freelist;

	/* Debug caches and reserve slabs for ordinary requests: one object at a time. */
	if (kmem_cache_debug(s) && !alloc_debug_processing(s, page, freelist, addr))
		goto new_slab;

	deactivate_slab(s, page, get_freepointer(s, freelist), c);
	c->tid = next_tid(c->tid);
	return freelist;
}

static void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
			  struct kmem_cache_cpu *c)
{
	void *p;
	unsigned long flags;

	local_irq_save(flags);
	p = ___slab_alloc(s, gfpflags, node, addr, c);
	local_irq_restore(flags);
	return p;
}

static inline struct kmem_cache *slab_pre_alloc_hook(struct kmem_cache *s, gfp_t flags)
{
	flags &= gfp_allowed_mask;
	if (gfpflags_allow_blocking(flags))
		_cond_resched();
	if (should_failslab(s, flags))
		return nullptr;
	if (memcg_kmem_enabled() && ((flags & __GFP_ACCOUNT) || (s->flags & SLABF_ACCOUNT)))
		return memcg_kmem_get_cache(s);
	return s;
}

static inline void slab_post_alloc_hook(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	if (memcg_kmem_enabled())
		memcg_kmem_put_cache(s);
}

static inline bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (init_on_alloc) {
		if (c->ctor)
			return false;
		if (c->flags & (SLABF_DESTROY_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

static inline bool slab_want_init_on_free(struct kmem_cache *c)
{
	if (init_on_free)
		return !(c->ctor || (c->flags & (SLABF_DESTROY_BY_RCU | SLAB_POISON)));
	return false;
}

/* The free path cleared the object and then wrote its free pointer: clear that too. */
static __always_inline void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)) && obj)
		memset((char *)obj + s->offset, 0, sizeof(void *));
}

/* The fast path: pop this CPU's first free object with one exchange of (freelist, tid). */
static __always_inline void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node,
					     unsigned long addr)
{
	void *object;
	struct kmem_cache_cpu *c;
	struct page *page;
	unsigned long tid;

	s = slab_pre_alloc_hook(s, gfpflags);
	if (!s)
		return nullptr;
redo:
	c = raw_cpu_slab(s);
	tid = READ_ONCE(c->tid);
	barrier();

	object = c->freelist;
	page = c->page;
	if (unlikely(!object || !node_match(page, node))) {
		object = __slab_alloc(s, gfpflags, node, addr, c);
	} else {
		void *next_object = get_freepointer(s, object);

		if (unlikely(!this_cpu_cmpxchg_freelist(s, object, tid, next_object, next_tid(tid))))
			goto redo;
		prefetch_freepointer(s, next_object);
	}

	maybe_wipe_obj_freeptr(s, object);

	if (unlikely(slab_want_init_on_alloc(gfpflags, s)) && object)
		memset(object, 0, s->object_size);

	slab_post_alloc_hook(s, gfpflags, 1, &object);
	return object;
}

static __always_inline void *slab_alloc(struct kmem_cache *s, gfp_t gfpflags, unsigned long addr)
{
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, addr);
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	return slab_alloc(s, gfpflags, _RET_IP_);
}

void *kmem_cache_alloc_trace(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	return slab_alloc(s, gfpflags, _RET_IP_);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_);
}

void *kmem_cache_alloc_node_trace(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_);
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	struct kmem_cache_cpu *c;
	unsigned long irqflags;
	size_t i;

	s = slab_pre_alloc_hook(s, flags);
	if (unlikely(!s))
		return 0;

	/* Saved, not just disabled: callers may already run with interrupts off. */
	local_irq_save(irqflags);
	c = raw_cpu_slab(s);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;

		if (unlikely(!object)) {
			/* A fast-path pop in an interrupt may have used the current tid. */
			c->tid = next_tid(c->tid);
			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, _RET_IP_, c);
			if (unlikely(!p[i]))
				goto error;
			c = raw_cpu_slab(s);
			maybe_wipe_obj_freeptr(s, p[i]);
			continue;
		}
		c->freelist = (void **)get_freepointer(s, object);
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqflags);

	if (unlikely(slab_want_init_on_alloc(flags, s))) {
		for (size_t j = 0; j < i; j++)
			memset(p[j], 0, s->object_size);
	}
	slab_post_alloc_hook(s, flags, size, p);
	return (int)i;
error:
	local_irq_restore(irqflags);
	slab_post_alloc_hook(s, flags, i, p);
	__kmem_cache_free_bulk(s, i, p);
	return 0;
}

/* ---- freeing ---- */

/*
 * The slow path of a free: onto the slab's own list; the slab may move
 * between states. Any CPU may free into any slab. The node lock is taken
 * only when the slab changes lists, which the analysis cannot follow.
 */
static void __slab_free(struct kmem_cache *s, struct page *page, void *head, void *tail, int cnt,
			unsigned long addr) __no_thread_safety
{
	void *prior;
	int was_frozen;
	union slab_counters nc;
	unsigned long counters;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;

	if (kmem_cache_debug(s) && !free_debug_processing(s, page, head, tail, cnt, addr))
		return;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = page_freelist(page);
		counters = page_counters(page);
		set_freepointer(s, tail, prior);
		nc.counters = counters;
		was_frozen = nc.frozen;
		nc.inuse -= cnt;
		if ((!nc.inuse || !prior) && !was_frozen) {
			if (kmem_cache_has_cpu_partial(s) && !prior) {
				/* A full slab gains its first free object: park it on this CPU. */
				nc.frozen = 1;
			} else {
				/* It may change lists. */
				n = get_node(s, page_to_nid(page));
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
	} while (!cmpxchg_double_slab(s, page, prior, counters, head, nc.counters, "__slab_free"));

	if (likely(!n)) {
		if (nc.frozen && !was_frozen)
			put_cpu_partial(s, page, 1);
		return;
	}

	if (unlikely(!nc.inuse && n->nr_partial >= s->min_partial))
		goto slab_empty;

	/* Debug caches keep no per-CPU slabs: a full slab goes back to the partial list. */
	if (!kmem_cache_has_cpu_partial(s) && unlikely(!prior)) {
		remove_full(s, n, page);
		add_partial(n, page, DEACTIVATE_TO_TAIL);
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return;

slab_empty:
	if (prior)
		remove_partial(n, page);
	else
		remove_full(s, n, page);
	spin_unlock_irqrestore(&n->list_lock, flags);
	discard_slab(s, page);
}

/* The fast path: onto this CPU's private list when the objects belong to its slab. */
static __always_inline void do_slab_free(struct kmem_cache *s, struct page *page, void *head,
					 void *tail, int cnt, unsigned long addr)
{
	void *tail_obj = tail ? tail : head;
	struct kmem_cache_cpu *c;
	unsigned long tid;
redo:
	c = raw_cpu_slab(s);
	tid = READ_ONCE(c->tid);
	barrier();

	if (likely(page == c->page)) {
		void **freelist = READ_ONCE(c->freelist);

		set_freepointer(s, tail_obj, freelist);
		if (unlikely(!this_cpu_cmpxchg_freelist(s, freelist, tid, head, next_tid(tid))))
			goto redo;
	} else {
		__slab_free(s, page, head, tail_obj, cnt, addr);
	}
}

/* Re-links the list, reversed, clearing each object when freed objects are to be cleared. */
static inline bool slab_free_freelist_hook(struct kmem_cache *s, void **head, void **tail)
{
	void *object;
	void *next = *head;
	void *old_tail = *tail ? *tail : *head;
	unsigned int rsize;

	/* One object with nothing to clear: the list is the object as it stands. */
	if (!*tail && !slab_want_init_on_free(s))
		return true;

	*head = nullptr;
	*tail = nullptr;

	do {
		object = next;
		next = get_freepointer(s, object);

		if (slab_want_init_on_free(s)) {
			/* The red zones stay as they are. */
			memset(object, 0, s->object_size);
			rsize = (s->flags & SLABF_RED_ZONE) ? s->red_left_pad : 0;
			memset((char *)object + s->inuse, 0, s->size - s->inuse - rsize);
		}
		set_freepointer(s, object, *head);
		*head = object;
		if (!*tail)
			*tail = object;
	} while (object != old_tail);

	if (*head == *tail)
		*tail = nullptr;

	return *head != nullptr;
}

static __always_inline void slab_free(struct kmem_cache *s, struct page *page, void *head,
				      void *tail, int cnt, unsigned long addr)
{
	if (slab_free_freelist_hook(s, &head, &tail))
		do_slab_free(s, page, head, tail, cnt, addr);
}

/* The cache of the object on head page `page`, or null (a warning, once) outside slab memory. */
static inline struct kmem_cache *virt_to_cache(struct page *page)
{
	if (WARN_ONCE(!PageSlab(page), "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	return page->slab_cache;
}

/*
 * The cache an object (on head page `page`) really belongs to; a mismatch
 * warns once and the object's own cache wins.
 */
static inline struct kmem_cache *cache_from_obj(struct kmem_cache *s, struct page *page)
{
	struct kmem_cache *cachep = virt_to_cache(page);

	WARN_ONCE(cachep && !slab_equal_or_root(cachep, s),
		  "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
		  cachep->name);
	return cachep;
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	struct page *page = virt_to_head_page(x);

	s = cache_from_obj(s, page);
	if (!s)
		return;
	slab_free(s, page, x, nullptr, 1, _RET_IP_);
}

/* A page-backed kmalloc block back to the page allocator. */
static void free_large_kmalloc(struct page *page)
{
	unsigned int order = compound_order(page);

	BUG_ON(!PageCompound(page));
	mod_node_page_state(page_pgdat(page), NR_SLAB_UNRECLAIMABLE, -(1L << order));
	__free_pages(page, order);
}

struct detached_freelist {
	struct page *page;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

/*
 * Gathers, from the end of the array, the objects of one slab into a list
 * (with a look-ahead of three misses); returns how many entries remain.
 */
static inline size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p,
					     struct detached_freelist *df)
{
	size_t first_skipped_index = 0;
	int lookahead = 3;
	void *object;
	struct page *page;

	df->page = nullptr;

	do {
		object = p[--size];
	} while (!object && size);

	if (!object)
		return 0;

	page = virt_to_head_page(object);
	if (!s) {
		if (unlikely(!PageSlab(page))) {
			free_large_kmalloc(page);
			p[size] = nullptr;
			return size;
		}
		df->s = page->slab_cache;
	} else {
		df->s = cache_from_obj(s, page);
		if (!df->s) {
			p[size] = nullptr;
			return size;
		}
	}

	df->page = page;
	set_freepointer(df->s, object, nullptr);
	df->tail = object;
	df->freelist = object;
	p[size] = nullptr;
	df->cnt = 1;

	while (size) {
		object = p[--size];
		if (!object)
			continue;

		if (df->page == virt_to_head_page(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			p[size] = nullptr;
			continue;
		}

		if (!--lookahead)
			break;
		if (!first_skipped_index)
			first_skipped_index = size + 1;
	}
	return first_skipped_index;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (WARN_ON(!size))
		return;

	do {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.page)
			continue;
		slab_free(df.s, df.page, df.freelist, df.tail, df.cnt, _RET_IP_);
	} while (likely(size));
}

void kfree(const void *x)
{
	struct page *page;
	void *object = (void *)x;

	if (unlikely(ZERO_OR_NULL_PTR(x)))
		return;

	page = virt_to_head_page(x);
	if (unlikely(!PageSlab(page))) {
		free_large_kmalloc(page);
		return;
	}
	slab_free(page->slab_cache, page, object, nullptr, 1, _RET_IP_);
}

size_t __ksize(const void *object)
{
	struct page *page;
	struct kmem_cache *s;

	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;

	page = virt_to_head_page(object);
	if (unlikely(!PageSlab(page))) {
		WARN_ON(!PageCompound(page));
		return PAGE_SIZE << compound_order(page);
	}

	s = page->slab_cache;
	/* The bytes behind the object are checked or hold metadata. */
	if (s->flags & (SLABF_RED_ZONE | SLAB_POISON))
		return s->object_size;
	if (s->flags & (SLABF_DESTROY_BY_RCU | SLABF_STORE_USER))
		return s->inuse;
	return s->size;
}

/* ---- kmalloc ---- */

static void *kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	struct page *page;
	void *ptr = nullptr;
	unsigned int order = (unsigned int)get_order(size);

	flags |= __GFP_COMP;
	page = alloc_pages_node(node, flags, order);
	if (page) {
		ptr = page_address(page);
		mod_node_page_state(page_pgdat(page), NR_SLAB_UNRECLAIMABLE, 1L << order);
	}
	return ptr;
}

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return kmalloc_order_trace(size, flags, (unsigned int)get_order(size));

	s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return slab_alloc(s, flags, caller);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return kmalloc_large_node(size, flags, node);

	s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return slab_alloc_node(s, flags, node, caller);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc_track_caller(size, flags, _RET_IP_);
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_track_caller(size, flags, node, _RET_IP_);
}

/* ---- cache life cycle ---- */

static void init_kmem_cache_node(struct kmem_cache_node *n)
{
	spin_lock_init(&n->list_lock);
	spin_guard guard(&n->list_lock);
	n->nr_partial = 0;
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

static void init_kmem_cache_cpus(struct kmem_cache *s)
{
	int cpu;

	for_each_possible_cpu (cpu)
		per_cpu_addr(s->cpu_slab, (unsigned int)cpu)->tid = init_tid(cpu);
}

static inline int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	s->cpu_slab = (struct kmem_cache_cpu *)__alloc_percpu(sizeof(struct kmem_cache_cpu),
							       2 * sizeof(void *));
	if (!s->cpu_slab)
		return 0;
	init_kmem_cache_cpus(s);
	return 1;
}

/*
 * The first per-node record of the node-record cache, before any exists:
 * taken by hand from a new slab that then goes onto that node's list.
 */
static void __init early_kmem_cache_node_alloc(int node)
{
	struct page *page;
	struct kmem_cache_node *n;

	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));

	page = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!page);
	if (page_to_nid(page) != node) {
		pr_err("SLUB: Unable to allocate memory from node %d\n", node);
		pr_err("SLUB: Allocating a useless per node structure in order to be able to continue\n");
	}

	n = (struct kmem_cache_node *)page->freelist;
	BUG_ON(!n);
	init_object(kmem_cache_node, n, 0xcc);
	init_tracking(kmem_cache_node, n);
	page->freelist = get_freepointer(kmem_cache_node, n);
	page->inuse = 1;
	page->frozen = 0;
	kmem_cache_node->node[node] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(kmem_cache_node, node, page->objects);
	spin_guard guard(&n->list_lock);
	__add_partial(n, page, DEACTIVATE_TO_HEAD);
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node (s, node, n) {
		s->node[node] = nullptr;
		kmem_cache_free(kmem_cache_node, n);
	}
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	(free_percpu)(s->cpu_slab);	/* the real per-CPU allocator, not the interim arrays */
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

static int init_kmem_cache_nodes(struct kmem_cache *s)
{
	int node;

	for_each_node_state (node, N_NORMAL_MEMORY) {
		struct kmem_cache_node *n;

		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		n = (struct kmem_cache_node *)kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, node);
		if (!n) {
			free_kmem_cache_nodes(s);
			return 0;
		}
		init_kmem_cache_node(n);
		s->node[node] = n;
	}
	return 1;
}

/* Opens a cache record the common layer has filled: layout, per-node and per-CPU parts. */
static int kmem_cache_open(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name, s->ctor);
	s->random = (unsigned long)get_random_u64();

	if (!calculate_sizes(s, -1))
		goto error;
	if (disable_higher_order_debug) {
		/* Debug metadata that would raise the order is dropped. */
		if (get_order(s->size) > get_order(s->object_size)) {
			s->flags &= ~SLABF_DEBUG_METADATA_FLAGS;
			s->offset = 0;
			if (!calculate_sizes(s, -1))
				goto error;
		}
	}

	if (slub_cpu_cx16 && !(s->flags & SLABF_NO_CMPXCHG_FLAGS))
		s->flags |= SLABF_CMPXCHG_DOUBLE;

	set_min_partial(s, (unsigned int)__fls(s->size) / 2);
	set_cpu_partial(s);
	s->remote_node_defrag_ratio = 1000;

	if (slab_state >= UP) {
		if (init_cache_random_seq(s))
			goto error;
	}

	if (!init_kmem_cache_nodes(s))
		goto error;

	if (alloc_kmem_cache_cpus(s))
		return 0;

	free_kmem_cache_nodes(s);
error:
	/* A sequence built above would be lost with the record. */
	cache_random_seq_destroy(s);
	return -EINVAL;
}

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	int err;

	err = kmem_cache_open(s, flags);
	if (err)
		return err;

	/* Sysfs entries come when the allocator is fully up. */
	if (slab_state <= UP)
		return 0;

	err = sysfs_slab_add(s);
	if (err)
		__kmem_cache_release(s);
	return err;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
				      slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache *s;

	s = find_mergeable(size, align, flags, name, ctor);
	if (s) {
		s->refcount++;
		/* The merged user's objects may be a little larger. */
		s->object_size = max(s->object_size, size);
		s->inuse = max(s->inuse, (unsigned int)ALIGN(size, sizeof(void *)));

		if (sysfs_slab_alias(s, name)) {
			s->refcount--;
			s = nullptr;
		}
	}
	return s;
}

/* The free objects of a slab, one bit per slot. */
static void get_map(struct kmem_cache *s, struct page *page, unsigned long *map)
{
	void *addr = page_address(page);

	for (void *p = page->freelist; p; p = get_freepointer(s, p))
		__set_bit(((char *)p - (char *)fixup_red_left(s, addr)) / s->size, map);
}

static void slab_err(struct kmem_cache *s, struct page *page, const char *fmt, ...) __printf(3, 4);
static void slab_err(struct kmem_cache *s, struct page *page, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("=============================================================================\n");
	pr_err("BUG %s (%s): %pV\n", s->name, tainted_mask ? "Tainted" : "Not tainted", &vaf);
	pr_err("-----------------------------------------------------------------------------\n\n");
	va_end(args);
	pr_err("INFO: Slab 0x%p objects=%u used=%u fp=0x%p\n", page, page->objects, page->inuse,
	       page->freelist);
	dump_stack();
}

static void list_slab_objects(struct kmem_cache *s, struct page *page, const char *text)
{
	void *addr = page_address(page);
	void *p;
	unsigned long *map = bitmap_zalloc(page->objects, GFP_ATOMIC);

	if (!map)
		return;
	slab_err(s, page, text, s->name);
	slab_lock(page);

	get_map(s, page, map);
	p = fixup_red_left(s, addr);
	for (unsigned int i = 0; i < page->objects; i++, p = (char *)p + s->size) {
		if (!test_bit(i, map)) {
			pr_err("INFO: Object 0x%p @offset=%tu\n", p, (char *)p - (char *)addr);
			print_tracking(s, p);
		}
	}
	slab_unlock(page);
	bitmap_free(map);
}

/*
 * Empty slabs of a node are discarded; a slab with live objects is
 * reported. The interrupt state is saved: caches are also destroyed
 * during start-up, while interrupts are still off.
 */
static void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct page *page, *h;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe (page, h, &n->partial, slab_list) {
		if (!page->inuse) {
			remove_partial(n, page);
			list_add(&page->slab_list, &discard);
		} else {
			list_slab_objects(s, page, "Objects remaining in %s on __kmem_cache_shutdown()");
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe (page, h, &discard, slab_list)
		discard_slab(s, page);
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node (s, node, n)
		if (node_nr_partial(n) || atomic_long_read(&n->nr_slabs))
			return false;
	return true;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	flush_all(s);
	for_each_kmem_cache_node (s, node, n) {
		free_partial(s, n);
		if (node_nr_partial(n) || atomic_long_read(&n->nr_slabs))
			return 1;
	}
	sysfs_slab_remove(s);
	return 0;
}

#define SHRINK_PROMOTE_MAX 32

/* Discards empty slabs and sorts each partial list from the fullest slabs to the emptiest. */
int __kmem_cache_shrink(struct kmem_cache *s)
{
	int node, i;
	struct kmem_cache_node *n;
	struct page *page, *t;
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	unsigned long flags;
	int ret = 0;

	flush_all(s);
	for_each_kmem_cache_node (s, node, n) {
		INIT_LIST_HEAD(&discard);
		for (i = 0; i < SHRINK_PROMOTE_MAX; i++)
			INIT_LIST_HEAD(promote + i);

		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry_safe (page, t, &n->partial, slab_list) {
			int free = page->objects - page->inuse;

			/* A partial slab without free objects is a broken invariant. */
			BUG_ON(free <= 0);

			if (free == page->objects) {
				list_move(&page->slab_list, &discard);
				n->nr_partial--;
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&page->slab_list, promote + free - 1);
			}
		}
		/* Fewest free objects first; the rest keep their order behind them. */
		for (i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock_irqrestore(&n->list_lock, flags);

		list_for_each_entry_safe (page, t, &discard, slab_list)
			discard_slab(s, page);

		if (atomic_long_read(&n->nr_slabs))
			ret = 1;
	}
	return ret;
}

/* A control-group copy whose group went away keeps no empty or parked slabs. */
void __kmemcg_cache_deactivate(struct kmem_cache *s)
{
	s->cpu_partial = 0;
	s->min_partial = 0;
}

void __kmemcg_cache_deactivate_after_rcu(struct kmem_cache *s)
{
	if (!__kmem_cache_shrink(s))
		sysfs_slab_remove(s);
}

int slab_memory_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	struct memory_notify *marg = (struct memory_notify *)arg;
	struct kmem_cache *s;
	int nid = marg->status_change_nid_normal;
	int ret = 0;

	switch (action) {
	case MEM_GOING_ONLINE:
		if (nid < 0)
			break;
		/* The node's memory is not usable yet: the records come from anywhere. */
		mutex_lock(&slab_mutex);
		list_for_each_entry (s, &slab_caches, list) {
			struct kmem_cache_node *n;

			n = (struct kmem_cache_node *)kmem_cache_alloc(kmem_cache_node, GFP_KERNEL);
			if (!n) {
				ret = -ENOMEM;
				break;
			}
			init_kmem_cache_node(n);
			s->node[nid] = n;
		}
		mutex_unlock(&slab_mutex);
		break;
	case MEM_GOING_OFFLINE:
		mutex_lock(&slab_mutex);
		list_for_each_entry (s, &slab_caches, list)
			__kmem_cache_shrink(s);
		mutex_unlock(&slab_mutex);
		break;
	case MEM_OFFLINE:
	case MEM_CANCEL_ONLINE:
		if (nid < 0)
			break;
		mutex_lock(&slab_mutex);
		list_for_each_entry (s, &slab_caches, list) {
			struct kmem_cache_node *n = get_node(s, nid);

			if (n) {
				/* The offline path shrank every cache first. */
				BUG_ON(atomic_long_read(&n->nr_slabs));
				s->node[nid] = nullptr;
				kmem_cache_free(kmem_cache_node, n);
			}
		}
		mutex_unlock(&slab_mutex);
		break;
	case MEM_ONLINE:
	case MEM_CANCEL_OFFLINE:
		break;
	}
	return ret ? notifier_from_errno(ret) : NOTIFY_OK;
}

/* ---- bootstrap ---- */

/*
 * Moves a static cache record into slab memory: the copy takes over the
 * slabs, which all sit on node lists once the boot CPU has flushed.
 */
static struct kmem_cache *__init bootstrap(struct kmem_cache *static_cache)
{
	int node;
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	struct kmem_cache_node *n;

	if (!s)
		panic("SLUB: no memory for the record of %s\n", static_cache->name);
	memcpy(s, static_cache, kmem_cache->object_size);

	/* Only the boot CPU runs, with interrupts off. */
	__flush_cpu_slab(s, smp_processor_id());
	for_each_kmem_cache_node (s, node, n) {
		struct page *p;
		spin_guard guard(&n->list_lock);

		list_for_each_entry (p, &n->partial, slab_list)
			p->slab_cache = s;
		list_for_each_entry (p, &n->full, slab_list)
			p->slab_cache = s;
	}
	slab_init_memcg_params(s);
	mutex_guard guard(&slab_mutex);
	list_add(&s->list, &slab_caches);
	memcg_link_cache(s, nullptr);
	return s;
}

void __init kmem_cache_init(void)
{
	static __initdata struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;

	slub_cpu_cx16 = system_has_cmpxchg_double();

	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node),
			  SLABF_HWCACHE_ALIGN, 0, 0);

	register_memory_notifier(&slab_memory_callback_nb);

	/* The node-record cache works: later per-node records come from it. */
	slab_state = PARTIAL;

	create_boot_cache(kmem_cache, "kmem_cache",
			  __builtin_offsetof(struct kmem_cache, node) +
				  nr_node_ids * sizeof(struct kmem_cache_node *),
			  SLABF_HWCACHE_ALIGN, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);

	init_freelist_randomization();

	cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead);

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n",
		cache_line_size(), slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids,
		nr_node_ids);
}

void __init kmem_cache_init_late(void)
{
}
