/*
 * Page allocator tables and tests that need only crafted zones: zone and
 * migrate type of allocation flags, batch sizes, watermark edges, the
 * statistics thresholds and folding, flag names.
 */
#include <vtest.h>
#include <vemro/mm.h>
#include <vemro/mmdebug.h>
#include <vemro/vmstat.h>
#include <vemro/string.h>
#include <vemro/percpu.h>
#include <vemro/bug.h>
#include "../../mm/internal.h"

namespace {

/* A zone with empty free lists and no counters, not linked into any node. */
struct zone *crafted_zone(unsigned long managed)
{
	static struct zone z;

	memset(&z, 0, sizeof(z));
	for (int o = 0; o < MAX_ORDER; o++)
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&z.free_area[o].free_list[t]);
	atomic_long_set(&z.managed_pages, (long)managed);
	return &z;
}

VTEST(gfp_flags, zone_table)
{
	static const struct {
		gfp_t flags;
		enum zone_type zone;
	} cases[] = {
		{0, ZONE_NORMAL},
		{__GFP_DMA, ZONE_DMA},
		{__GFP_HIGHMEM, ZONE_NORMAL},
		{__GFP_DMA32, ZONE_DMA32},
		{__GFP_MOVABLE, ZONE_NORMAL},
		{__GFP_DMA | __GFP_MOVABLE, ZONE_DMA},
		{__GFP_HIGHMEM | __GFP_MOVABLE, ZONE_MOVABLE},
		{__GFP_DMA32 | __GFP_MOVABLE, ZONE_DMA32},
		{GFP_KERNEL, ZONE_NORMAL},
		{GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE},
		{GFP_DMA32 | GFP_KERNEL, ZONE_DMA32},
		/* Two zones named at once: invalid, and the table yields DMA. */
		{__GFP_DMA | __GFP_DMA32, ZONE_DMA},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.zone, gfp_zone(c.flags)) << "flags " << c.flags;
}

VTEST(gfp_flags, migratetype_and_zonelist)
{
	int saved = page_group_by_mobility_disabled;

	page_group_by_mobility_disabled = 0;
	VEXPECT_EQ(MIGRATE_UNMOVABLE, gfpflags_to_migratetype(0));
	VEXPECT_EQ(MIGRATE_MOVABLE, gfpflags_to_migratetype(GFP_HIGHUSER_MOVABLE));
	VEXPECT_EQ(MIGRATE_RECLAIMABLE, gfpflags_to_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE));
	page_group_by_mobility_disabled = 1;
	VEXPECT_EQ(MIGRATE_UNMOVABLE, gfpflags_to_migratetype(GFP_HIGHUSER_MOVABLE));
	page_group_by_mobility_disabled = saved;

	VEXPECT_EQ(ZONELIST_FALLBACK, gfp_zonelist(0));
	VEXPECT_EQ(ZONELIST_NOFALLBACK, gfp_zonelist(GFP_KERNEL | __GFP_THISNODE));
}

VTEST(gfp_flags, printed_names)
{
	static const struct {
		unsigned long flags;
		const struct trace_print_flags *names;
		const char *text;
	} cases[] = {
		{GFP_KERNEL, gfpflag_names, "GFP_KERNEL"},
		{GFP_ATOMIC | __GFP_NOWARN | __GFP_COMP, gfpflag_names, "GFP_ATOMIC|__GFP_NOWARN|__GFP_COMP"},
		{GFP_HIGHUSER_MOVABLE, gfpflag_names, "GFP_HIGHUSER_MOVABLE"},
		{GFP_TRANSHUGE, gfpflag_names, "GFP_TRANSHUGE"},
		{__GFP_DIRECT_RECLAIM, gfpflag_names, "__GFP_DIRECT_RECLAIM"},
		{GFP_NOWAIT | __GFP_ZERO, gfpflag_names, "GFP_NOWAIT|__GFP_ZERO"},
		{0, gfpflag_names, ""},
		{0x800000 | __GFP_DMA, gfpflag_names, "GFP_DMA|0x800000"},
		{0x10028, pageflag_names, "dirty|active|head"},
		{1UL << PG_lru, pageflag_names, "lru"},
	};
	char buf[256];

	for (const auto &c : cases) {
		format_flag_names(buf, sizeof(buf), c.flags, c.names);
		VEXPECT_STREQ(c.text, buf);
	}
}

VTEST(page_alloc_sizes, get_order)
{
	static const struct {
		unsigned long size;
		int order;
	} cases[] = {
		{1, 0}, {4096, 0}, {4097, 1}, {8192, 1}, {12288, 2}, {12289, 2}, {20000, 3},
		{1UL << 22, 10}, {(1UL << 22) + 1, 11},
	};
	for (const auto &c : cases)
		VEXPECT_EQ(c.order, get_order(c.size)) << "size " << c.size;
}

VTEST(page_alloc_sizes, zone_batchsize)
{
	static const struct {
		unsigned long managed;
		int fraction;
		int batch, high;
	} cases[] = {
		{1048576, 0, 63, 378},	/* 4 GiB */
		{1048576, 8, 96, 131072},
		{176128, 0, 63, 378},	/* from 688 MiB on: the maximum */
		{176127, 0, 31, 186},
		{8192, 0, 1, 6},	/* 32 MiB: the smallest nonzero batch */
		{8191, 0, 1, 0},	/* batch 0 gives high 0 and batch 1 */
		{0, 0, 1, 0},
	};
	static struct per_cpu_pageset p;
	int saved = percpu_pagelist_fraction;

	for (const auto &c : cases) {
		struct zone *z = crafted_zone(c.managed);

		percpu_pagelist_fraction = c.fraction;
		pageset_init(&p);
		pageset_set_high_and_batch(z, &p);
		VEXPECT_EQ(c.batch, p.pcp.batch) << "managed " << c.managed << " fraction " << c.fraction;
		VEXPECT_EQ(c.high, p.pcp.high) << "managed " << c.managed << " fraction " << c.fraction;
	}
	percpu_pagelist_fraction = saved;
	VEXPECT_EQ(63, zone_batchsize(crafted_zone(1048576)));
	VEXPECT_EQ(0, zone_batchsize(crafted_zone(8191)));
}

/* Puts one block of @order on @mt's list of the crafted zone (a descriptor that is never freed). */
void put_block(struct zone *z, struct page *page, unsigned int order, int mt)
{
	spin_irqsave_guard guard(&z->lock);
	list_add(&page->lru, &z->free_area[order].free_list[mt]);
	z->free_area[order].nr_free++;
}

VTEST(watermark_check, order0_edges)
{
	struct zone *z = crafted_zone(100000);
	static const struct {
		long free;
		unsigned long mark;
		long reserve;
		unsigned long highatomic;
		unsigned int alloc_flags;
		bool ok;
	} cases[] = {
		{1000, 1000, 0, 0, 0, false},		/* equal to the mark fails */
		{1001, 1000, 0, 0, 0, true},
		{1100, 1000, 100, 0, 0, false},		/* the lowmem reserve is added */
		{1101, 1000, 100, 0, 0, true},
		{1200, 1000, 0, 512, 0, false},		/* 688 <= 1000 */
		{1200, 1000, 0, 512, ALLOCF_HARDER, true},	/* min 750, reserve kept */
		{751, 1000, 0, 0, ALLOCF_HARDER, true},
		{750, 1000, 0, 0, ALLOCF_HARDER, false},
		{501, 1000, 0, 0, ALLOCF_HIGH, true},	/* half the mark */
		{500, 1000, 0, 0, ALLOCF_HIGH, false},
		{251, 1000, 0, 0, ALLOCF_HIGH | ALLOCF_OOM, true},	/* a quarter */
		{250, 1000, 0, 0, ALLOCF_HIGH | ALLOCF_OOM, false},
		{376, 1000, 0, 0, ALLOCF_HIGH | ALLOCF_HARDER, true},	/* 3/8 */
		{375, 1000, 0, 0, ALLOCF_HIGH | ALLOCF_HARDER, false},
		{-5, 0, 0, 0, 0, false},		/* negative free counts fail */
		{100, 200, 0, 0, ALLOCF_CMA, false},	/* the reserved bit changes nothing */
	};
	for (const auto &c : cases) {
		z->lowmem_reserve[ZONE_NORMAL] = c.reserve;
		z->nr_reserved_highatomic = c.highatomic;
		VEXPECT_EQ(c.ok, __zone_watermark_ok(z, 0, c.mark, ZONE_NORMAL, c.alloc_flags, c.free))
			<< "free " << c.free << " mark " << c.mark << " flags " << c.alloc_flags;
	}
}

VTEST(watermark_check, higher_orders_need_a_usable_block)
{
	static struct page blocks[3];
	struct zone *z = crafted_zone(100000);

	/* Enough free pages, but no block of order 3 or more at all. */
	VEXPECT_FALSE(__zone_watermark_ok(z, 3, 100, 0, 0, 10000));

	/* Only high-atomic and isolated blocks: only a privileged caller may use the former. */
	put_block(z, &blocks[0], 5, MIGRATE_HIGHATOMIC);
	put_block(z, &blocks[1], 3, MIGRATE_ISOLATE);
	VEXPECT_FALSE(__zone_watermark_ok(z, 3, 100, 0, 0, 10000));
	VEXPECT_TRUE(__zone_watermark_ok(z, 3, 100, 0, ALLOCF_HARDER, 10000));
	VEXPECT_TRUE(__zone_watermark_ok(z, 3, 100, 0, ALLOCF_OOM, 10000));
	VEXPECT_FALSE(__zone_watermark_ok(z, 6, 100, 0, ALLOCF_HARDER, 10000));

	/* An ordinary block of a higher order serves a lower-order request. */
	put_block(z, &blocks[2], 4, MIGRATE_RECLAIMABLE);
	VEXPECT_TRUE(__zone_watermark_ok(z, 3, 100, 0, 0, 10000));
	VEXPECT_FALSE(__zone_watermark_ok(z, 5, 100, 0, 0, 10000));
	/* The block's own pages beyond the first do not count: 100 + 7 free pages are not enough. */
	VEXPECT_FALSE(__zone_watermark_ok(z, 3, 100, 0, 0, 107));
	VEXPECT_TRUE(__zone_watermark_ok(z, 3, 100, 0, 0, 108));
	/* Orders above 10 never pass. */
	VEXPECT_FALSE(__zone_watermark_ok(z, MAX_ORDER, 0, 0, ALLOCF_HARDER, 1L << 20));
}

/* Per-CPU differentials of a crafted zone; only the unused bounce counter is touched. */
struct stat_zone {
	struct zone *z;
	long global_before;

	explicit stat_zone(int threshold)
	{
		z = crafted_zone(0);
		/* Zeroed in every CPU's copy; the per-CPU allocator's first chunk serves it. */
		z->pageset = alloc_percpu(struct per_cpu_pageset);
		BUG_ON(!z->pageset);
		this_cpu_ptr(z->pageset)->stat_threshold = (s8)threshold;
		global_before = atomic_long_read(&vm_zone_stat[NR_BOUNCE]);
	}
	~stat_zone()
	{
		atomic_long_set(&vm_zone_stat[NR_BOUNCE], global_before);
		free_percpu(z->pageset);
		z->pageset = nullptr;
	}
	long total() const { return atomic_long_read(&z->vm_stat[NR_BOUNCE]); }
	long global() const { return atomic_long_read(&vm_zone_stat[NR_BOUNCE]) - global_before; }
	s8 &diff() { return this_cpu_ptr(z->pageset)->vm_stat_diff[NR_BOUNCE]; }
};

VTEST(vmstat_fold, increment_oversteps_by_half_a_threshold)
{
	stat_zone s(14);
	unsigned long flags;

	local_irq_save(flags);
	s.diff() = 14;
	__inc_zone_state(s.z, NR_BOUNCE);
	VEXPECT_EQ(22, s.total());
	VEXPECT_EQ(22, s.global());
	VEXPECT_EQ(-7, s.diff());

	s.diff() = -14;
	__dec_zone_state(s.z, NR_BOUNCE);
	VEXPECT_EQ(22 - 22, s.total());
	VEXPECT_EQ(7, s.diff());
	local_irq_restore(flags);
}

VTEST(vmstat_fold, modify_folds_outside_the_band)
{
	stat_zone s(125);
	unsigned long flags;

	local_irq_save(flags);
	__mod_zone_page_state(s.z, NR_BOUNCE, 125);	/* |125| is inside the band */
	VEXPECT_EQ(0, s.total());
	VEXPECT_EQ(125, s.diff());
	__mod_zone_page_state(s.z, NR_BOUNCE, -300);	/* -175: folds whole */
	VEXPECT_EQ(-175, s.total());
	VEXPECT_EQ(0, s.diff());
	local_irq_restore(flags);

	/* The interrupt-safe form: the same band, no overstep for a plain modification. */
	mod_zone_page_state(s.z, NR_BOUNCE, 100);
	VEXPECT_EQ(100, s.diff());
	mod_zone_page_state(s.z, NR_BOUNCE, 26);
	VEXPECT_EQ(-175 + 126, s.total());
	VEXPECT_EQ(0, s.diff());
	/* A negative total reads as 0. */
	VEXPECT_EQ(0UL, zone_page_state(s.z, NR_BOUNCE));
}

VTEST(vmstat_fold, zero_threshold_goes_straight_to_the_totals)
{
	stat_zone s(0);
	unsigned long flags;

	local_irq_save(flags);
	__inc_zone_state(s.z, NR_BOUNCE);
	__inc_zone_state(s.z, NR_BOUNCE);
	__dec_zone_state(s.z, NR_BOUNCE);
	__mod_zone_page_state(s.z, NR_BOUNCE, 5);
	local_irq_restore(flags);
	mod_zone_page_state(s.z, NR_BOUNCE, 3);
	VEXPECT_EQ(9, s.total());
	VEXPECT_EQ(9, s.global());
	VEXPECT_EQ(0, s.diff());
}

VTEST(vmstat_fold, numa_differentials_and_discarded_sets)
{
	stat_zone s(10);
	long numa_before = atomic_long_read(&vm_numa_stat[NUMA_INTERLEAVE_HIT]);
	struct per_cpu_pageset *p = this_cpu_ptr(s.z->pageset);

	p->vm_numa_stat_diff[NUMA_INTERLEAVE_HIT] = 65533;
	__inc_numa_state(s.z, NUMA_INTERLEAVE_HIT);
	VEXPECT_EQ(65534, atomic_long_read(&s.z->vm_numa_stat[NUMA_INTERLEAVE_HIT]));
	VEXPECT_EQ(0, p->vm_numa_stat_diff[NUMA_INTERLEAVE_HIT]);

	/* A discarded set's differentials reach the zone and the global totals. */
	p->vm_numa_stat_diff[NUMA_INTERLEAVE_HIT] = 6;
	s.diff() = -3;
	drain_zonestat(s.z, p);
	VEXPECT_EQ(65540, atomic_long_read(&s.z->vm_numa_stat[NUMA_INTERLEAVE_HIT]));
	VEXPECT_EQ(-3, s.total());
	VEXPECT_EQ(-3, s.global());
	VEXPECT_EQ(0, s.diff());
	atomic_long_set(&vm_numa_stat[NUMA_INTERLEAVE_HIT], numa_before);
}

VTEST(vmstat_fold, thresholds)
{
	/* One online CPU. */
	static const struct {
		unsigned long managed;
		int normal;
	} cases[] = {
		{1048576, 14},		/* 4 GiB: mem 32, fls 6 */
		{32767, 2},		/* under 128 MiB */
		{1UL << 28, 30},	/* 1 TiB */
	};
	if (num_online_cpus() != 1)
		VSKIP("needs exactly one online CPU");
	for (const auto &c : cases)
		VEXPECT_EQ(c.normal, calculate_normal_threshold(crafted_zone(c.managed))) << c.managed;

	struct zone *z = crafted_zone(1000);
	z->_watermark[WMARK_MIN] = 100;
	z->_watermark[WMARK_LOW] = 140;
	z->watermark_boost = 1000;	/* cancels out */
	VEXPECT_EQ(40, calculate_pressure_threshold(z));
	z->_watermark[WMARK_LOW] = 100;
	VEXPECT_EQ(1, calculate_pressure_threshold(z));
	z->_watermark[WMARK_LOW] = 1000;
	VEXPECT_EQ(125, calculate_pressure_threshold(z));
}

} // namespace
