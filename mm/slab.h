/*
 * The slab allocator's records and the interface between its common layer
 * (slab_common.cpp: cache registry, creation, merging, destruction and the
 * kmalloc classes) and the allocator proper (slub.cpp: object layout, slab
 * pages, allocation, freeing and bootstrap).
 *
 * Lock order: slab_mutex, then a node's list_lock, then a slab page's bit
 * lock (only for caches without SLABF_CMPXCHG_DOUBLE); never two
 * list_locks at once.
 */
#pragma once

#include <vemro/slab.h>
#include <vemro/list.h>
#include <vemro/atomic.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/workqueue.h>
#include <vemro/nodemask.h>
#include <vemro/mm.h>
#include <vemro/bitops.h>
#include <vemro/bug.h>
#include <vemro/vmstat.h>
#include <vemro/notifier.h>
#include <vemro/topology.h>

/* Internal bits kept in a cache's flags beside the creation flags. */
#define SLABF_CMPXCHG_DOUBLE 0x40000000u	/* slab pages change by CMPXCHG16B, else under the bit lock */
#define SLABF_OBJECT_POISON  0x80000000u	/* free objects are poisoned */

#define SLABF_DEBUG_FLAGS \
	(SLABF_SANITY_CHECKS | SLABF_RED_ZONE | SLAB_POISON | SLABF_STORE_USER | SLABF_TRACE)
#define SLABF_NO_CMPXCHG_FLAGS (SLABF_SANITY_CHECKS | SLABF_STORE_USER | SLABF_TRACE)
#define SLABF_DEBUG_METADATA_FLAGS (SLABF_RED_ZONE | SLAB_POISON | SLABF_STORE_USER)
#define SLABF_PERMITTED_MASK                                                                  \
	(SLABF_SANITY_CHECKS | SLABF_RED_ZONE | SLAB_POISON | SLABF_HWCACHE_ALIGN |            \
	 SLABF_CACHE_DMA | SLABF_CACHE_DMA32 | SLABF_STORE_USER | SLABF_RECLAIM_ACCOUNT |      \
	 SLABF_PANIC | SLABF_DESTROY_BY_RCU | SLABF_MEM_SPREAD | SLABF_TRACE | SLABF_NOLEAKTRACE | \
	 SLABF_ACCOUNT)
#define SLABF_CREATE_MASK (SLABF_PERMITTED_MASK & ~SLABF_MEM_SPREAD)
#define SLABF_NEVER_MERGE_MASK                                                        \
	(SLABF_RED_ZONE | SLAB_POISON | SLABF_STORE_USER | SLABF_DESTROY_BY_RCU |      \
	 SLABF_TRACE | SLABF_NOLEAKTRACE)
#define SLABF_MERGE_SAME_MASK \
	(SLABF_CACHE_DMA | SLABF_CACHE_DMA32 | SLABF_RECLAIM_ACCOUNT | SLABF_ACCOUNT)
static_assert(SLABF_DEBUG_FLAGS == 0x00210d00 && SLABF_NO_CMPXCHG_FLAGS == 0x00210100 &&
		      SLABF_DEBUG_METADATA_FLAGS == 0x00010c00,
	      "debug flag sets");
static_assert(SLABF_PERMITTED_MASK == 0x04bfed00 && SLABF_CREATE_MASK == 0x04afed00 &&
		      SLABF_NEVER_MERGE_MASK == 0x00a90c00 && SLABF_MERGE_SAME_MASK == 0x0402c000,
	      "creation flag sets");

/* The widest `objects` count of a slab, and the order word's split. */
#define MAX_OBJS_PER_PAGE 32767
#define OO_SHIFT 16
#define OO_MASK ((1u << OO_SHIFT) - 1)
/* One allocation or free tracking record of the debugging layer. */
#define TRACK_SIZE 152

/* Slab order in the upper half, objects per slab in the lower. */
struct kmem_cache_order_objects {
	unsigned int x;
};

/*
 * Each CPU's part of a cache, touched only by its CPU: freelist and tid
 * change together by a 16-byte exchange on the lock-free paths, page and
 * partial with interrupts disabled (partial also by a single-CPU
 * exchange, so that interrupt handlers on the CPU may interleave).
 */
struct alignas(16) kmem_cache_cpu {
	void **freelist;	/* first object of the CPU's private free list */
	unsigned long tid;	/* transaction id: +1 per operation on the pair */
	struct page *page;	/* the CPU slab (frozen), or null */
	struct page *partial;	/* chain of frozen partial slabs, or null */
};
static_assert(__builtin_offsetof(struct kmem_cache_cpu, tid) == 8, "freelist and tid are one pair");

/* A cache's part on one node with normal memory. */
struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial __guarded_by(list_lock);
	struct list_head partial __guarded_by(list_lock);	/* unfrozen slabs with free objects */
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	struct list_head full __guarded_by(list_lock);		/* full slabs, with SLABF_STORE_USER only */
};

/*
 * The control-group part of a cache. Per-group copies are not made yet:
 * every cache is a root cache with no children.
 */
struct memcg_cache_params {
	struct kmem_cache *root_cache;	/* null for a root cache */
	struct list_head children;	/* per-group copies */
	struct list_head __root_caches_node;	/* link in slab_root_caches */
	bool dying;
};

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab;	/* per-CPU pointer, 16-byte aligned */
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;		/* slot size, metadata and alignment included */
	unsigned int object_size;	/* what the users asked for */
	unsigned int offset;		/* of the free pointer in the object */
	unsigned int cpu_partial;	/* free objects parked per CPU at most */
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects max;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;		/* added to every slab page allocation */
	int refcount;			/* users; -1: a boot cache not open to merging */
	void (*ctor)(void *);
	unsigned int inuse;		/* offset of the metadata after the object */
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;		/* in slab_caches */
	struct work_struct kobj_remove_work;
	struct memcg_cache_params memcg_params;
	unsigned int max_attr_size;
	unsigned long random;		/* secret mixed into every stored free pointer */
	unsigned int remote_node_defrag_ratio;
	unsigned int *random_seq;	/* slot offsets in shuffled order, or null */
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[MAX_NUMNODES];	/* dynamic records hold nr_node_ids entries */
};

enum slab_state {
	DOWN,		/* nothing usable */
	PARTIAL,	/* the per-node record cache works */
	PARTIAL_NODE,	/* not used by this allocator */
	UP,		/* caches and kmalloc work */
	FULL,		/* sysfs is up */
};

/* Where deactivate_slab and friends put a slab on the partial list. */
enum { DEACTIVATE_TO_HEAD, DEACTIVATE_TO_TAIL };

/* Start-up table of the kmalloc classes: one name per kind, and the size. */
struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

__BEGIN_DECLS
extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches __guarded_by(slab_mutex);
extern struct list_head slab_root_caches __guarded_by(slab_mutex);
extern struct kmem_cache *kmem_cache;
extern bool slab_nomerge;
/* Boot options "slub_min_order=", "slub_max_order=", "slub_min_objects=". */
extern unsigned int slub_min_order;
extern unsigned int slub_max_order;
extern unsigned int slub_min_objects;
extern bool disable_higher_order_debug;

/* The allocator's side of the common layer's steps (slub.cpp). */
int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
				      slab_flags_t flags, void (*ctor)(void *)) __requires(slab_mutex);
int __kmem_cache_shrink(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
void __kmemcg_cache_deactivate(struct kmem_cache *s);
void __kmemcg_cache_deactivate_after_rcu(struct kmem_cache *s);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name,
			      void (*ctor)(void *));
int slub_cpu_dead(unsigned int cpu);
void flush_all(struct kmem_cache *s);

/* The common layer (slab_common.cpp). */
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size,
		       slab_flags_t flags, unsigned int useroffset, unsigned int usersize);
struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					unsigned int useroffset, unsigned int usersize);
void create_kmalloc_caches(slab_flags_t flags);
void setup_kmalloc_cache_index_table(void);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
				  const char *name, void (*ctor)(void *)) __requires(slab_mutex);
int slab_unmergeable(struct kmem_cache *s);
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
void slab_kmem_cache_release(struct kmem_cache *s);
int kmem_cache_shrink_all(struct kmem_cache *s);
int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p);
void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);
void slab_init_memcg_params(struct kmem_cache *s);
void memcg_link_cache(struct kmem_cache *s, struct mem_cgroup *memcg) __requires(slab_mutex);

/* Layout, for the tests: lay out the slot of s and choose its order (1: an object fits). */
int calculate_sizes(struct kmem_cache *s, int forced_order);
int calculate_order(unsigned int size);
unsigned int slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			unsigned int fract_leftover);
void set_min_partial(struct kmem_cache *s, unsigned long min);
void set_cpu_partial(struct kmem_cache *s);
/* The memory hot-plug notifier's function. */
int slab_memory_callback(struct notifier_block *self, unsigned long action, void *arg);
__END_DECLS

/* The fault-injection hook of the allocation paths: no failure is injected. */
static inline int should_failslab(struct kmem_cache *s, gfp_t gfpflags) { return 0; }

static inline bool is_root_cache(struct kmem_cache *s) { return !s->memcg_params.root_cache; }
static inline bool slab_equal_or_root(struct kmem_cache *s, struct kmem_cache *p)
{
	return p == s || p == s->memcg_params.root_cache;
}

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node)
{
	return s->node[node];
}
#define for_each_kmem_cache_node(__s, __node, __n)                         \
	for (__node = 0; __node < (int)nr_node_ids; __node++)              \
		if ((__n = get_node(__s, __node)))

static inline bool kmem_cache_debug(struct kmem_cache *s) { return s->flags & SLABF_DEBUG_FLAGS; }
static inline bool kmem_cache_has_cpu_partial(struct kmem_cache *s) { return !kmem_cache_debug(s); }

static inline unsigned int oo_order(struct kmem_cache_order_objects x) { return x.x >> OO_SHIFT; }
static inline unsigned int oo_objects(struct kmem_cache_order_objects x) { return x.x & OO_MASK; }
static inline unsigned int order_objects(unsigned int order, unsigned int size)
{
	return ((unsigned int)PAGE_SIZE << order) / size;
}
static inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return {(order << OO_SHIFT) + order_objects(order, size)};
}

/*
 * Free pointers are stored mixed with the cache's secret and the
 * byte-swapped address of the word that holds them, so that a stray
 * write or a leaked value does not give a usable pointer.
 */
static inline void *freelist_ptr(const struct kmem_cache *s, void *ptr, unsigned long ptr_addr)
{
	return (void *)((unsigned long)ptr ^ s->random ^ __builtin_bswap64(ptr_addr));
}
static inline void *get_freepointer(struct kmem_cache *s, void *object)
{
	unsigned long addr = (unsigned long)object + s->offset;

	return freelist_ptr(s, *(void **)addr, addr);
}
/* An object made to point to itself is the mark of a double free: BUG. */
static inline void set_freepointer(struct kmem_cache *s, void *object, void *fp)
{
	unsigned long addr = (unsigned long)object + s->offset;

	BUG_ON(object == fp);
	*(void **)addr = freelist_ptr(s, fp, addr);
}

/* The first object of a slab: behind the left red zone of debug caches. */
static inline void *fixup_red_left(struct kmem_cache *s, void *p)
{
	if (kmem_cache_debug(s) && (s->flags & SLABF_RED_ZONE))
		p = (char *)p + s->red_left_pad;
	return p;
}

static inline enum node_stat_item cache_vmstat_idx(struct kmem_cache *s)
{
	return (s->flags & SLABF_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE;
}

/*
 * Hooks of the layers that are not built yet: slab debugging (checks,
 * poisoning, tracking), the sysfs directories of the caches, and the
 * per-group caches of memory control groups. Each does the least that
 * keeps the allocator's own steps as they are: checks pass, there is no
 * directory to add or remove, and there are no per-group copies.
 */
static inline void setup_object_debug(struct kmem_cache *s, struct page *page, void *object) {}
static inline int alloc_debug_processing(struct kmem_cache *s, struct page *page, void *object,
					 unsigned long addr)
{
	return 1;
}
static inline int free_debug_processing(struct kmem_cache *s, struct page *page, void *head,
					void *tail, int bulk_cnt, unsigned long addr)
{
	return 1;
}
static inline void init_object(struct kmem_cache *s, void *object, u8 val) {}
static inline void init_tracking(struct kmem_cache *s, void *object) {}
static inline void slab_pad_check(struct kmem_cache *s, struct page *page) {}
static inline int check_object(struct kmem_cache *s, struct page *page, void *object, u8 val)
{
	return 1;
}
static inline void print_tracking(struct kmem_cache *s, void *object) {}
static inline int sysfs_slab_add(struct kmem_cache *s) { return 0; }
static inline int sysfs_slab_alias(struct kmem_cache *s, const char *name) { return 0; }
static inline void sysfs_slab_remove(struct kmem_cache *s) {}
static inline void sysfs_slab_unlink(struct kmem_cache *s) {}
/* Without a sysfs object, its reference is the last one: the record goes at once. */
static inline void sysfs_slab_release(struct kmem_cache *s) { slab_kmem_cache_release(s); }
static inline void memcg_unlink_cache(struct kmem_cache *s) __requires(slab_mutex)
{
	if (is_root_cache(s))
		list_del(&s->memcg_params.__root_caches_node);
}
static inline void destroy_memcg_params(struct kmem_cache *s) {}
static inline struct kmem_cache *memcg_kmem_get_cache(struct kmem_cache *s) { return s; }
static inline void memcg_kmem_put_cache(struct kmem_cache *s) {}
static inline int charge_slab_page(struct page *page, gfp_t gfp, int order, struct kmem_cache *s)
{
	mod_node_page_state(page_pgdat(page), cache_vmstat_idx(s), 1L << order);
	return 0;
}
static inline void uncharge_slab_page(struct page *page, int order, struct kmem_cache *s)
{
	mod_node_page_state(page_pgdat(page), cache_vmstat_idx(s), -(1L << order));
}
/* The node the task's memory policy picks for slab pages: its CPU's node. */
static inline int mempolicy_slab_node(void) { return numa_mem_id(); }
