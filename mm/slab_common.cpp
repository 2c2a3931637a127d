/*
 * The allocator-independent part of the slab allocator: the registry of
 * caches, creation with merging into compatible caches, destruction and
 * shrinking, the start-up state, and the kmalloc size classes with their
 * helpers.
 *
 * Creation and destruction sleep; they take the CPU hot-plug read lock,
 * the memory hot-plug read lock and slab_mutex, in this order.
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/cpu.h>
#include <vemro/memory_hotplug.h>
#include <vemro/random.h>
#include <vemro/prandom.h>
#include <vemro/rcupdate.h>
#include <vemro/workqueue.h>
#include <vemro/cache.h>
#include "slab.h"

enum slab_state slab_state;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
LIST_HEAD(slab_root_caches);
bool slab_nomerge;

/* Destroy-by-RCU caches waiting for the grace period of their last slab pages. */
static struct list_head slab_caches_to_rcu_destroy __guarded_by(slab_mutex) =
	LIST_HEAD_INIT(slab_caches_to_rcu_destroy);
static void slab_caches_to_rcu_destroy_workfn(struct work_struct *work);
static DECLARE_WORK(slab_caches_to_rcu_destroy_work, slab_caches_to_rcu_destroy_workfn);

/* Guards the control-group part's `dying` mark. */
static DEFINE_SPINLOCK(memcg_kmem_wq_lock);

static int __init setup_slab_nomerge(char *str)
{
	slab_nomerge = true;
	return 1;
}
__setup_param("slab_nomerge", slab_nomerge_opt, setup_slab_nomerge, 0);
__setup_param("slub_nomerge", slub_nomerge_opt, setup_slab_nomerge, 0);

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

bool slab_is_available(void)
{
	return slab_state >= UP;
}

void __kmem_cache_free_bulk(struct kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		if (s)
			kmem_cache_free(s, p[i]);
		else
			kfree(p[i]);
	}
}

int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		void *x = p[i] = kmem_cache_alloc(s, flags);

		if (!x) {
			__kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)nr;
}

/* ---- random object order ---- */

static void freelist_randomize(struct rnd_state *state, unsigned int *list, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		list[i] = i;
	/* Fisher-Yates from the last entry down. */
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int rand = prandom_u32_state(state) % (i + 1);
		unsigned int t = list[i];

		list[i] = list[rand];
		list[rand] = t;
	}
}

int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	struct rnd_state state;

	if (count < 2 || cachep->random_seq)
		return 0;
	cachep->random_seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!cachep->random_seq)
		return -ENOMEM;
	prandom_seed_state(&state, get_random_u64());
	freelist_randomize(&state, cachep->random_seq, count);
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

/* ---- the control-group part: root caches only ---- */

void slab_init_memcg_params(struct kmem_cache *s)
{
	s->memcg_params.root_cache = nullptr;
	INIT_LIST_HEAD(&s->memcg_params.children);
	INIT_LIST_HEAD(&s->memcg_params.__root_caches_node);
	s->memcg_params.dying = false;
}

static int init_memcg_params(struct kmem_cache *s, struct kmem_cache *root_cache)
{
	slab_init_memcg_params(s);
	s->memcg_params.root_cache = root_cache;
	return 0;
}

void memcg_link_cache(struct kmem_cache *s, struct mem_cgroup *memcg)
{
	if (is_root_cache(s))
		list_add(&s->memcg_params.__root_caches_node, &slab_root_caches);
}

/* ---- merging ---- */

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLABF_HWCACHE_ALIGN) {
		unsigned int ralign = (unsigned int)cache_line_size();

		/* Small objects share a line; the floor only matters for size 0. */
		while (ralign > sizeof(void *) && size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	if (align < sizeof(void *))
		align = sizeof(void *);
	return ALIGN(align, sizeof(void *));
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLABF_NEVER_MERGE_MASK))
		return 1;
	if (!is_root_cache(s))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	/* A boot cache, not yet open to merging. */
	if (s->refcount < 0)
		return 1;
	return 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
				  const char *name, void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge)
		return nullptr;
	if (ctor)
		return nullptr;

	size = ALIGN(size, sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name, nullptr);

	if (flags & SLABF_NEVER_MERGE_MASK)
		return nullptr;

	/* The oldest cache first. */
	list_for_each_entry_reverse (s, &slab_root_caches, memcg_params.__root_caches_node) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLABF_MERGE_SAME_MASK) != (s->flags & SLABF_MERGE_SAME_MASK))
			continue;
		/* The existing objects must already be aligned enough. */
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		/* And waste less than a pointer each. */
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

/* ---- creation ---- */

static struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				       slab_flags_t flags, unsigned int useroffset,
				       unsigned int usersize, void (*ctor)(void *),
				       struct mem_cgroup *memcg, struct kmem_cache *root_cache)
	__requires(slab_mutex)
{
	struct kmem_cache *s;
	int err;

	if (WARN_ON((unsigned long)useroffset + usersize > object_size))
		useroffset = usersize = 0;

	err = -ENOMEM;
	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s)
		goto out;

	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;

	err = init_memcg_params(s, root_cache);
	if (err)
		goto out_free_cache;

	err = __kmem_cache_create(s, flags);
	if (err)
		goto out_free_cache;

	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	memcg_link_cache(s, memcg);
out:
	if (err)
		return (struct kmem_cache *)ERR_PTR(err);
	return s;

out_free_cache:
	destroy_memcg_params(s);
	kmem_cache_free(kmem_cache, s);
	goto out;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	cpus_read_lock();
	get_online_mems();
	mutex_lock(&slab_mutex);

	if (flags & ~SLABF_PERMITTED_MASK) {
		err = -EINVAL;
		goto out_unlock;
	}

	/* Accepted, but without effect here. */
	flags &= SLABF_CREATE_MASK;

	/* One region inside the object, or none. */
	if (WARN_ON((!usersize && useroffset) || size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;

	if (!usersize)
		s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}

	s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags, useroffset,
			 usersize, ctor, nullptr, nullptr);
	if (IS_ERR(s)) {
		err = (int)PTR_ERR(s);
		kfree_const(cache_name);
	}

out_unlock:
	mutex_unlock(&slab_mutex);
	put_online_mems();
	cpus_read_unlock();

	if (err) {
		if (flags & SLABF_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, err);
		pr_warn("kmem_cache_create(%s) failed with error %d\n", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

/* ---- destruction ---- */

static void slab_caches_to_rcu_destroy_workfn(struct work_struct *work)
{
	LIST_HEAD(to_destroy);
	struct kmem_cache *s, *s2;

	{
		mutex_guard guard(&slab_mutex);
		list_splice_init(&slab_caches_to_rcu_destroy, &to_destroy);
	}

	if (list_empty(&to_destroy))
		return;

	/* The RCU callbacks freeing their slab pages still use the records. */
	rcu_barrier();

	list_for_each_entry_safe (s, s2, &to_destroy, list)
		sysfs_slab_release(s);
}

static int shutdown_cache(struct kmem_cache *s) __requires(slab_mutex)
{
	if (__kmem_cache_shutdown(s) != 0)
		return -EBUSY;

	memcg_unlink_cache(s);
	list_del(&s->list);

	if (s->flags & SLABF_DESTROY_BY_RCU) {
		sysfs_slab_unlink(s);
		list_add_tail(&s->list, &slab_caches_to_rcu_destroy);
		schedule_work(&slab_caches_to_rcu_destroy_work);
	} else {
		sysfs_slab_unlink(s);
		sysfs_slab_release(s);
	}
	return 0;
}

/* Per-group copies are not made yet: a root cache has none to shut down. */
static int shutdown_memcg_caches(struct kmem_cache *s) __requires(slab_mutex)
{
	return list_empty(&s->memcg_params.children) ? 0 : -EBUSY;
}

/* Lets the deferred work of the cache's groups finish before it goes. */
static void flush_memcg_workqueue(struct kmem_cache *s)
{
	{
		spin_irqsave_guard guard(&memcg_kmem_wq_lock);
		s->memcg_params.dying = true;
	}

	rcu_barrier();
	if (!list_empty(&s->memcg_params.children))
		rcu_barrier();
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	destroy_memcg_params(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	int err;

	if (unlikely(!s))
		return;

	flush_memcg_workqueue(s);

	cpus_read_lock();
	get_online_mems();
	mutex_lock(&slab_mutex);

	s->refcount--;
	if (s->refcount)
		goto out_unlock;

	err = shutdown_memcg_caches(s);
	if (!err)
		err = shutdown_cache(s);
	if (err) {
		pr_err("kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
		dump_stack();
	}
out_unlock:
	mutex_unlock(&slab_mutex);
	put_online_mems();
	cpus_read_unlock();
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	int ret;

	cpus_read_lock();
	get_online_mems();
	ret = __kmem_cache_shrink(s);
	put_online_mems();
	cpus_read_unlock();
	return ret;
}

int kmem_cache_shrink_all(struct kmem_cache *s)
{
	struct kmem_cache *c;

	if (!is_root_cache(s))
		return kmem_cache_shrink(s);

	cpus_read_lock();
	get_online_mems();
	__kmem_cache_shrink(s);
	{
		mutex_guard guard(&slab_mutex);
		list_for_each_entry (c, &s->memcg_params.children, memcg_params.children) {
			if (!(c->flags & SLABF_DEACTIVATED))
				__kmem_cache_shrink(c);
		}
	}
	put_online_mems();
	cpus_read_unlock();
	return 0;
}

/* ---- start-up caches ---- */

void __init create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size,
			      slab_flags_t flags, unsigned int useroffset, unsigned int usersize)
{
	int err;
	unsigned int align = sizeof(unsigned long long);

	s->name = name;
	s->size = s->object_size = size;

	/* Power-of-two sizes are aligned naturally, whatever debugging adds. */
	if (is_power_of_2(size))
		align = max(align, size);
	s->align = calculate_alignment(flags, align, size);

	s->useroffset = useroffset;
	s->usersize = usersize;

	slab_init_memcg_params(s);

	err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);

	/* Not open to merging for now. */
	s->refcount = -1;
}

struct kmem_cache *__init create_kmalloc_cache(const char *name, unsigned int size,
					       slab_flags_t flags, unsigned int useroffset,
					       unsigned int usersize)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);

	if (!s)
		panic("Out of memory when creating slab %s\n", name);

	create_boot_cache(s, name, size, flags, useroffset, usersize);
	mutex_guard guard(&slab_mutex);
	list_add(&s->list, &slab_caches);
	memcg_link_cache(s, nullptr);
	s->refcount = 1;
	return s;
}

/* ---- kmalloc classes ---- */

struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1] __ro_after_init;

/* Class index of sizes 1 ... 192, looked up at (size - 1) / 8. */
static u8 size_index[24] __ro_after_init = {
	3, /* 8 */
	4, /* 16 */
	5, /* 24 */
	5, /* 32 */
	6, /* 40 */
	6, /* 48 */
	6, /* 56 */
	6, /* 64 */
	1, /* 72 */
	1, /* 80 */
	1, /* 88 */
	1, /* 96 */
	7, /* 104 */
	7, /* 112 */
	7, /* 120 */
	7, /* 128 */
	2, /* 136 */
	2, /* 144 */
	2, /* 152 */
	2, /* 160 */
	2, /* 168 */
	2, /* 176 */
	2, /* 184 */
	2, /* 192 */
};

static inline unsigned int size_index_elem(unsigned int bytes)
{
	return (bytes - 1) / 8;
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	unsigned int index;

	if (size <= 192) {
		if (!size)
			return (struct kmem_cache *)ZERO_SIZE_PTR;
		index = size_index[size_index_elem((unsigned int)size)];
	} else {
		if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
			return nullptr;
		index = (unsigned int)fls((unsigned int)(size - 1));
	}
	return kmalloc_caches[kmalloc_type(flags)][index];
}

#define INIT_KMALLOC_INFO(__size, __short_size)                                          \
	{                                                                                \
		{"kmalloc-" #__short_size, "kmalloc-rcl-" #__short_size,                 \
		 "dma-kmalloc-" #__short_size},                                          \
			__size                                                           \
	}

/* Start-up data; the names are constant strings the caches keep. */
static const struct kmalloc_info_struct kmalloc_info_table[] __initconst = {
	INIT_KMALLOC_INFO(0, 0),	 INIT_KMALLOC_INFO(96, 96),	  INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),	 INIT_KMALLOC_INFO(16, 16),	  INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),	 INIT_KMALLOC_INFO(128, 128),	  INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),	 INIT_KMALLOC_INFO(1024, 1k),	  INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),	 INIT_KMALLOC_INFO(8192, 8k),
};
static_assert(sizeof(kmalloc_info_table) / sizeof(kmalloc_info_table[0]) == KMALLOC_SHIFT_HIGH + 1,
	      "one row per class index");

/* With a minimum kmalloc size of 8 the table is right as it stands. */
void __init setup_kmalloc_cache_index_table(void)
{
}

static void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM)
		flags |= SLABF_RECLAIM_ACCOUNT;

	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info_table[idx].name[type],
							 kmalloc_info_table[idx].size, flags, 0,
							 kmalloc_info_table[idx].size);
}

void __init create_kmalloc_caches(slab_flags_t flags)
{
	for (int t = KMALLOC_NORMAL; t <= KMALLOC_RECLAIM; t++) {
		enum kmalloc_cache_type type = (enum kmalloc_cache_type)t;

		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, type, flags);
			/* 96 after 64 and 192 after 128, so that creation follows size. */
			if (i == 6 && !kmalloc_caches[type][1])
				new_kmalloc_cache(1, type, flags);
			if (i == 7 && !kmalloc_caches[type][2])
				new_kmalloc_cache(2, type, flags);
		}
	}

	/* kmalloc works from here on. */
	slab_state = UP;

	for (int i = 0; i <= KMALLOC_SHIFT_HIGH; i++) {
		struct kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][i];

		if (s)
			kmalloc_caches[KMALLOC_DMA][i] =
				create_kmalloc_cache(kmalloc_info_table[i].name[KMALLOC_DMA],
						     kmalloc_info_table[i].size,
						     SLABF_CACHE_DMA | flags, 0, 0);
	}
}

/* ---- page-backed blocks and helpers ---- */

void *kmalloc_order(size_t size, gfp_t flags, unsigned int order)
{
	void *ret = nullptr;
	struct page *page;

	/* A compound page, so that kfree and ksize find the order from the head page. */
	flags |= __GFP_COMP;
	page = alloc_pages(flags, order);
	if (likely(page)) {
		ret = page_address(page);
		mod_node_page_state(page_pgdat(page), NR_SLAB_UNRECLAIMABLE, 1L << order);
	}
	return ret;
}

void *kmalloc_order_trace(size_t size, gfp_t flags, unsigned int order)
{
	return kmalloc_order(size, flags, order);
}

static __always_inline void *__do_krealloc(const void *p, size_t new_size, gfp_t flags,
					   unsigned long caller)
{
	void *ret;
	size_t ks = p ? ksize(p) : 0;

	/* The object has room already: shrinking never moves. */
	if (ks >= new_size)
		return (void *)p;

	ret = __kmalloc_track_caller(new_size, flags, caller);
	if (ret && ks)
		memcpy(ret, p, ks);
	return ret;
}

void *__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size))
		return ZERO_SIZE_PTR;
	return __do_krealloc(p, new_size, flags, (unsigned long)__builtin_return_address(0));
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;

	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}

	ret = __do_krealloc(p, new_size, flags, (unsigned long)__builtin_return_address(0));
	if (ret && p != ret)
		kfree(p);
	return ret;
}

void kzfree(const void *p)
{
	void *mem = (void *)p;

	if (unlikely(ZERO_OR_NULL_PTR(mem)))
		return;
	memset(mem, 0, ksize(mem));
	kfree(mem);
}

size_t ksize(const void *objp)
{
	if (WARN_ON_ONCE(!objp))
		return 0;
	/* Every value up to the zero-size pointer is no allocation. */
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return __ksize(objp);
}
