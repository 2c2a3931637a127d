/*
 * Object-cache arithmetic: slot layout, slab orders, per-cache tuning,
 * alignment and the kmalloc class lookup, each against a table worked
 * out by hand.
 */
#include "slab_test_helpers.h"
#include <vemro/string.h>
#include "../../mm/slab.h"

namespace {

void ctor_nop(void *) {}

/* Orders depend on the CPU count unless the minimum object count is given. */
struct min_objects_override {
	unsigned int saved = slub_min_objects;
	explicit min_objects_override(unsigned int n) { slub_min_objects = n; }
	~min_objects_override() { slub_min_objects = saved; }
};

struct layout_case {
	unsigned int object_size, align;
	slab_flags_t flags;
	bool ctor;
	unsigned int size, inuse, offset, red_left_pad;
	bool object_poison;
};

const layout_case layouts[] = {
	{8, 8, 0, false, 8, 8, 0, 0, false},
	{20, 8, 0, false, 24, 24, 0, 0, false},
	/* A right red zone needs its own word only when rounding left no gap. */
	{24, 8, SLABF_RED_ZONE, false, 48, 32, 0, 8, false},
	{20, 8, SLABF_RED_ZONE, false, 40, 24, 0, 8, false},
	{24, 64, SLABF_RED_ZONE, false, 128, 32, 0, 64, false},
	/* The free pointer leaves the object for constructors, poisoning and RCU. */
	{20, 8, 0, true, 32, 24, 24, 0, false},
	{20, 8, SLAB_POISON, false, 32, 24, 24, 0, true},
	{20, 8, SLAB_POISON, true, 32, 24, 24, 0, false},
	{20, 8, SLAB_POISON | SLABF_DESTROY_BY_RCU, false, 32, 24, 24, 0, false},
	{20, 8, SLABF_DESTROY_BY_RCU, false, 32, 24, 24, 0, false},
	{32, 8, SLABF_STORE_USER, false, 336, 32, 0, 0, false},
	{100, 64, 0, false, 128, 104, 0, 0, false},
	{24, 8, SLABF_RED_ZONE | SLAB_POISON | SLABF_STORE_USER, false, 360, 32, 32, 8, true},
};

VTEST(slab_layout, slot_layout_table)
{
	min_objects_override mo(8);
	static struct kmem_cache s;

	for (const layout_case &c : layouts) {
		memset(&s, 0, sizeof(s));
		s.object_size = s.size = c.object_size;
		s.align = c.align;
		s.flags = c.flags;
		s.ctor = c.ctor ? ctor_nop : nullptr;
		VEXPECT_EQ(1, calculate_sizes(&s, -1)) << c.object_size;
		VEXPECT_EQ(c.size, s.size) << c.object_size << " flags " << c.flags;
		VEXPECT_EQ(c.inuse, s.inuse) << c.object_size << " flags " << c.flags;
		VEXPECT_EQ(c.offset, s.offset) << c.object_size << " flags " << c.flags;
		VEXPECT_EQ(c.red_left_pad, s.red_left_pad) << c.object_size << " flags " << c.flags;
		VEXPECT_EQ(c.object_poison, !!(s.flags & SLABF_OBJECT_POISON)) << c.object_size;
	}
}

struct order_case {
	unsigned int size, min_objects;
	unsigned int order, objects, min_order;
};

/* slub_max_order 3, slub_min_order 0. */
const order_case orders[] = {
	{8, 8, 0, 512, 0},
	{96, 8, 0, 42, 0},
	{192, 8, 0, 21, 0},
	{700, 8, 1, 11, 0},	/* 492 bytes left of 8192: within 1/16 */
	{1024, 8, 1, 8, 0},
	{2048, 8, 2, 8, 0},
	/* Ten fit in order 3; the leftover passes only at 1/8. */
	{3000, 8, 3, 10, 0},
	{4096, 8, 3, 8, 0},
	{8192, 8, 3, 4, 1},
	{8192, 16, 3, 4, 1},	/* at most the objects order 3 holds */
	{64, 44, 0, 64, 0},
	{1024, 44, 3, 32, 0},
	/* No object of order 3 or less: one object, any order. */
	{3 << 20, 8, 10, 1, 10},
};

VTEST(slab_layout, slab_orders_table)
{
	REQUIRE_DEFAULT_SLAB_ORDERS();
	static struct kmem_cache s;

	for (const order_case &c : orders) {
		min_objects_override mo(c.min_objects);

		memset(&s, 0, sizeof(s));
		s.object_size = s.size = c.size;
		s.align = 8;
		VASSERT_EQ(1, calculate_sizes(&s, -1)) << c.size;
		VEXPECT_EQ(c.order, oo_order(s.oo)) << c.size << "/" << c.min_objects;
		VEXPECT_EQ(c.objects, oo_objects(s.oo)) << c.size << "/" << c.min_objects;
		VEXPECT_EQ(c.min_order, oo_order(s.min)) << c.size;
		VEXPECT_EQ(c.order ? __GFP_COMP : 0u, s.allocflags & __GFP_COMP) << c.size;
	}

	/* Even order 10 holds no 5 MiB object: the layout fails. */
	memset(&s, 0, sizeof(s));
	s.object_size = 5 << 20;
	s.align = 8;
	VEXPECT_EQ(-ENOSYS, calculate_order(5 << 20));
	VEXPECT_EQ(0, calculate_sizes(&s, -1));

	/* A slot of no bytes cannot hold its free pointer. */
	memset(&s, 0, sizeof(s));
	s.align = 8;
	VEXPECT_EQ(0, calculate_sizes(&s, -1));

	/* Objects larger than the largest slab fail too, also where rounding and metadata would wrap. */
	static const struct {
		unsigned int size, align;
		slab_flags_t flags;
	} unfit[] = {
		{(4u << 20) + 1, 8, 0},
		{0xfffffff9u, 8, 0},		/* rounded to a word: 0 */
		{0xffffffc1u, 64, 0},		/* aligned: 0 */
		{0xffffff00u, 8, SLABF_STORE_USER},	/* with the tracking records: 48 */
	};
	for (const auto &u : unfit) {
		memset(&s, 0, sizeof(s));
		s.object_size = s.size = u.size;
		s.align = u.align;
		s.flags = u.flags;
		VEXPECT_EQ(0, calculate_sizes(&s, -1)) << u.size << " flags " << u.flags;
	}
}

VTEST(slab_layout, forced_orders_and_allocation_flags)
{
	min_objects_override mo(8);
	static struct kmem_cache s;

	memset(&s, 0, sizeof(s));
	s.object_size = 256;
	s.align = 8;
	s.flags = SLABF_CACHE_DMA32 | SLABF_RECLAIM_ACCOUNT;
	VASSERT_EQ(1, calculate_sizes(&s, 2));
	VEXPECT_EQ(2u, oo_order(s.oo));
	VEXPECT_EQ(64u, oo_objects(s.oo));
	VEXPECT_EQ(__GFP_COMP | GFP_DMA32 | __GFP_RECLAIMABLE, s.allocflags);

	/* A smaller forced order drops the objects per slab, never the largest count seen. */
	VASSERT_EQ(1, calculate_sizes(&s, 0));
	VEXPECT_EQ(16u, oo_objects(s.oo));
	VEXPECT_EQ(64u, oo_objects(s.max));
	VEXPECT_EQ(GFP_DMA32 | __GFP_RECLAIMABLE, s.allocflags);

	s.flags = SLABF_CACHE_DMA;
	VASSERT_EQ(1, calculate_sizes(&s, 1));
	VEXPECT_EQ(__GFP_COMP | GFP_DMA, s.allocflags);
}

VTEST(slab_layout, order_search_bounds)
{
	REQUIRE_DEFAULT_SLAB_ORDERS();
	/* Objects so small that the slab would count more than fits in `objects`. */
	unsigned int saved = slub_min_order;
	slub_min_order = 9;
	VEXPECT_EQ(5u, slab_order(8, 1, 10, 16)) << "order 6 would hold 32768 objects of 8 bytes";
	slub_min_order = saved;

	/*
	 * However many objects per slab are asked for, a slab counts no more
	 * than its 15-bit `objects` holds, and the order word stays whole.
	 */
	unsigned int saved_max = slub_max_order;
	slub_max_order = 10;
	{
		min_objects_override mo(40000);
		static struct kmem_cache s;
		static const unsigned int sizes[] = {8, 24, 64, 4096};

		for (unsigned int size : sizes) {
			memset(&s, 0, sizeof(s));
			s.object_size = s.size = size;
			s.align = 8;
			VASSERT_EQ(1, calculate_sizes(&s, -1)) << size;
			VEXPECT_LE(oo_objects(s.oo), 32767u) << size;
			VEXPECT_LE(oo_order(s.oo), 10u) << size;
			VEXPECT_EQ(((unsigned int)PAGE_SIZE << oo_order(s.oo)) / size, oo_objects(s.oo)) << size;
		}
	}
	slub_max_order = saved_max;

	/* No order up to the limit passes: the limit plus one. */
	VEXPECT_EQ(4u, slab_order(3000, 8, 3, 16));
	VEXPECT_EQ(3u, slab_order(3000, 8, 3, 8));
	VEXPECT_EQ(0u, slab_order(4096, 1, 3, 1));
}

VTEST(slab_layout, partial_limits)
{
	static const struct {
		unsigned int size;
		slab_flags_t flags;
		unsigned long min_partial;
		unsigned int cpu_partial;
	} cases[] = {
		{8, 0, 5, 30},	   {255, 0, 5, 30},	  {256, 0, 5, 13},	{1024, 0, 5, 6},
		{2047, 0, 5, 6},   {4096, 0, 6, 2},	  {1 << 20, 0, 10, 2},	{1 << 22, 0, 10, 2},
		{64, SLABF_RED_ZONE, 5, 0},	{64, SLABF_STORE_USER, 5, 0},
	};
	static struct kmem_cache s;

	for (const auto &c : cases) {
		memset(&s, 0, sizeof(s));
		s.size = c.size;
		s.flags = c.flags;
		set_min_partial(&s, __fls(c.size) / 2);
		set_cpu_partial(&s);
		VEXPECT_EQ(c.min_partial, s.min_partial) << c.size;
		VEXPECT_EQ(c.cpu_partial, s.cpu_partial) << c.size << " flags " << c.flags;
	}
	set_min_partial(&s, 0);
	VEXPECT_EQ(5UL, s.min_partial);
	set_min_partial(&s, 1000);
	VEXPECT_EQ(10UL, s.min_partial);
}

VTEST(slab_layout, alignment_table)
{
	static const struct {
		slab_flags_t flags;
		unsigned int align, size, want;
	} cases[] = {
		{SLABF_HWCACHE_ALIGN, 0, 20, 32}, {SLABF_HWCACHE_ALIGN, 0, 8, 8},
		{SLABF_HWCACHE_ALIGN, 0, 100, 64}, {SLABF_HWCACHE_ALIGN, 0, 33, 64},
		{SLABF_HWCACHE_ALIGN, 128, 20, 128}, {SLABF_HWCACHE_ALIGN, 0, 0, 8},
		{0, 0, 100, 8}, {0, 4, 100, 8}, {0, 12, 100, 16}, {0, 256, 8, 256},
	};

	for (const auto &c : cases)
		VEXPECT_EQ(c.want, calculate_alignment(c.flags, c.align, c.size))
			<< c.flags << " " << c.align << " " << c.size;
}

VTEST(slab_layout, kmalloc_class_lookup)
{
	REQUIRE_SLAB();

	static const struct {
		size_t size;
		unsigned int cache_size;
	} cases[] = {
		{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {64, 64}, {65, 96}, {96, 96},
		{97, 128}, {128, 128}, {129, 192}, {192, 192}, {193, 256}, {256, 256}, {257, 512},
		{1000, 1024}, {2049, 4096}, {4097, 8192}, {8192, 8192},
	};
	for (const auto &c : cases) {
		struct kmem_cache *s = kmalloc_slab(c.size, GFP_KERNEL);

		VASSERT_TRUE(s != nullptr) << c.size;
		VEXPECT_EQ(c.cache_size, s->object_size) << c.size;
	}
	VEXPECT_TRUE(kmalloc_slab(0, GFP_KERNEL) == (struct kmem_cache *)ZERO_SIZE_PTR);
	/* Above the classes: a warning (once) and no cache. */
	VEXPECT_TRUE(kmalloc_slab(8193, GFP_KERNEL) == nullptr);

	/* The constant-size index agrees with the lookup for every class size. */
	for (size_t size = 1; size <= KMALLOC_MAX_CACHE_SIZE; size++) {
		if (kmalloc_caches[KMALLOC_NORMAL][kmalloc_index(size)] != kmalloc_slab(size, 0)) {
			VEXPECT_TRUE(false) << "size " << size;
			break;
		}
	}

	/* Kinds: DMA wins over reclaimable. */
	VEXPECT_EQ(KMALLOC_NORMAL, kmalloc_type(GFP_KERNEL | __GFP_ZERO));
	VEXPECT_EQ(KMALLOC_RECLAIM, kmalloc_type(GFP_KERNEL | __GFP_RECLAIMABLE));
	VEXPECT_EQ(KMALLOC_DMA, kmalloc_type(GFP_KERNEL | GFP_DMA));
	VEXPECT_EQ(KMALLOC_DMA, kmalloc_type(GFP_DMA | __GFP_RECLAIMABLE));
	VEXPECT_STREQ("kmalloc-rcl-96", kmalloc_slab(90, __GFP_RECLAIMABLE)->name);
	VEXPECT_STREQ("dma-kmalloc-1k", kmalloc_slab(1000, GFP_DMA | __GFP_RECLAIMABLE)->name);
	VEXPECT_STREQ("kmalloc-8k", kmalloc_slab(8192, 0)->name);
	VEXPECT_STREQ("kmalloc-192", kmalloc_slab(150, GFP_KERNEL)->name);
}

VTEST(slab_layout, kmalloc_caches_as_created)
{
	REQUIRE_SLAB();

	for (int t = 0; t < NR_KMALLOC_TYPES; t++) {
		VEXPECT_TRUE(kmalloc_caches[t][0] == nullptr) << t;
		for (int i = 1; i <= KMALLOC_SHIFT_HIGH; i++) {
			struct kmem_cache *s = kmalloc_caches[t][i];
			unsigned int size = i == 1 ? 96 : i == 2 ? 192 : 1u << i;

			VASSERT_TRUE(s != nullptr) << t << "/" << i;
			VEXPECT_EQ(size, s->object_size);
			VEXPECT_EQ(1, s->refcount);
			/* Natural alignment for powers of two; 96 and 192 take 8. */
			VEXPECT_EQ(i <= 2 ? 8u : size, s->align) << size;
			VEXPECT_EQ(t == KMALLOC_DMA ? 0u : size, s->usersize) << t << "/" << i;
			VEXPECT_EQ(t == KMALLOC_RECLAIM, !!(s->flags & SLABF_RECLAIM_ACCOUNT));
			VEXPECT_EQ(t == KMALLOC_DMA, !!(s->flags & SLABF_CACHE_DMA));
			VEXPECT_TRUE(s->flags & SLABF_CMPXCHG_DOUBLE) << "both machines have CMPXCHG16B";
		}
	}
	VEXPECT_STREQ("kmalloc-1k", kmalloc_caches[KMALLOC_NORMAL][10]->name);
	VEXPECT_STREQ("kmalloc-rcl-2k", kmalloc_caches[KMALLOC_RECLAIM][11]->name);
	VEXPECT_STREQ("dma-kmalloc-8", kmalloc_caches[KMALLOC_DMA][3]->name);
	VEXPECT_TRUE(slab_state >= UP);
}

} // namespace
