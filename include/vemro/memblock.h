/*
 * The boot-time memory allocator: two sorted tables of physical ranges,
 * "memory" (RAM the firmware reported) and "reserved" (ranges taken).
 * Free memory is memory minus reserved.
 *
 * The table operations, iterators and queries stay resident for memory
 * hot-plug (callers then hold the hot-plug lock); allocation and the
 * hand-over to the page allocator are start-up code. No locking: during
 * start-up only the boot CPU runs these.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/nodemask.h>

#define INIT_MEMBLOCK_REGIONS 128
#define PHYS_ADDR_MAX (~(phys_addr_t)0)

/* As an end of a search or allocation: anywhere, or up to the current limit. */
#define MEMBLOCK_ALLOC_ANYWHERE   (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0
#define MEMBLOCK_ALLOC_KASAN      1
#define MEMBLOCK_LOW_LIMIT        0

enum memblock_flags {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,
	MEMBLOCK_MIRROR = 0x2,
	MEMBLOCK_NOMAP = 0x4,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
	int nid;
};

struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

struct zone;

__BEGIN_DECLS

extern struct memblock memblock;
extern int memblock_debug;
/* Movable-node memory hot-plug: hot-pluggable regions are then kept out of allocations. */
extern bool movable_node_enabled;
/* Page-frame limits of the memory the kernel manages (set by the architecture). */
extern unsigned long max_low_pfn;
extern unsigned long min_low_pfn;
extern unsigned long max_possible_pfn;

/* Region tables: 0 or -ENOMEM. A size is cut so that base + size cannot wrap. */
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid);
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int nid,
		       enum memblock_flags flags);
int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
			   int *start_rgn, int *end_rgn);
int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, int set, int flag);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_mirror(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid);
void memblock_allow_resize(void);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);

/*
 * Iterators. The 64-bit cursor starts at 0 (all ones for the reverse walk)
 * and reads all ones when the walk is over; output pointers may be null.
 */
void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags,
			  struct memblock_type *type_a, struct memblock_type *type_b,
			  phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);
void __next_mem_pfn_range_in_zone(u64 *idx, struct zone *zone, unsigned long *out_spfn,
				  unsigned long *out_epfn);
void __next_reserved_mem_region(u64 *idx, phys_addr_t *out_start, phys_addr_t *out_end);

/* Free space: the address found, or 0 (address 0 is never a result). */
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, enum memblock_flags flags);
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align);
void memblock_trim_memory(phys_addr_t align);
phys_addr_t memblock_mem_size(unsigned long limit_pfn);

/* Queries. */
phys_addr_t memblock_phys_mem_size(void);
phys_addr_t memblock_reserved_size(void);
phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn);
void __memblock_dump_all(void);
void memblock_dump(struct memblock_type *type);

/*
 * Allocation. The phys forms return a physical address or 0; the others a
 * direct-map address or null (zeroed unless _raw). A request whose lower
 * limit cannot be met is retried from address 0; a node-bound one falls
 * back to any node unless exact.
 */
phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid);
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end);
phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			      phys_addr_t max_addr, int nid, bool exact_nid);
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid);
void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid);
void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);

/*
 * Hand-over: every free range goes to the page allocator in the largest
 * naturally aligned blocks; returns the pages handed over. From then on
 * boot allocations are served (with a warning) by the slab allocator.
 */
unsigned long memblock_free_all(void);
bool memblock_handed_over(void);
void memblock_set_handed_over(void);
void __memblock_free_late(phys_addr_t base, phys_addr_t size);
void memblock_discard(void);
void reset_all_zones_managed_pages(void);

/* The early memory test over the free ranges in [start, end) ("memtest"). */
void early_memtest(phys_addr_t start, phys_addr_t end);

/* Memory-size limits that cut the tables. */
void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_mem_limit_remove_map(phys_addr_t limit);

__END_DECLS

struct pglist_data;
__BEGIN_DECLS
void reset_node_managed_pages(struct pglist_data *pgdat);
__END_DECLS

static inline void memblock_set_bottom_up(bool enable)
{
	memblock.bottom_up = enable;
}
static inline bool memblock_bottom_up(void)
{
	return memblock.bottom_up;
}

static inline bool memblock_is_hotpluggable(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_HOTPLUG;
}
static inline bool memblock_is_mirror(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_MIRROR;
}
static inline bool memblock_is_nomap(const struct memblock_region *m)
{
	return m->flags & MEMBLOCK_NOMAP;
}
static inline int memblock_get_region_node(const struct memblock_region *r)
{
	return r->nid;
}

static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}
static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT,
					  MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}
static inline void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr)
{
	return memblock_alloc_try_nid(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}
static inline void *memblock_alloc_low(phys_addr_t size, phys_addr_t align)
{
	/* Below 4 GiB. */
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, (phys_addr_t)1 << 32,
				      NUMA_NO_NODE);
}
static inline void *memblock_alloc_node(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      nid);
}
static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

/*
 * Order of the hand-over block at pfn: the largest naturally aligned block
 * of at most order 10 that ends by end_pfn. Frame 0 is aligned to every
 * order (its trailing-zero count is undefined, not 64).
 */
static inline unsigned int memblock_block_order(unsigned long pfn, unsigned long end_pfn)
{
	unsigned int order = 10;

	if (pfn && (unsigned int)__builtin_ctzl(pfn) < order)
		order = (unsigned int)__builtin_ctzl(pfn);
	while (order && pfn + (1UL << order) > end_pfn)
		order--;
	return order;
}

/* Page frames of a region: its first whole page and the end of its last. */
static inline unsigned long memblock_region_memory_base_pfn(const struct memblock_region *reg)
{
	return (reg->base + 4095) >> 12;
}
static inline unsigned long memblock_region_memory_end_pfn(const struct memblock_region *reg)
{
	return (reg->base + reg->size) >> 12;
}
static inline unsigned long memblock_region_reserved_base_pfn(const struct memblock_region *reg)
{
	return reg->base >> 12;
}
static inline unsigned long memblock_region_reserved_end_pfn(const struct memblock_region *reg)
{
	return (reg->base + reg->size + 4095) >> 12;
}

#define for_each_memblock(memblock_type, region)                                  \
	for (region = memblock.memblock_type.regions;                             \
	     region < (memblock.memblock_type.regions + memblock.memblock_type.cnt); \
	     region++)

#define for_each_memblock_type(i, memblock_type, rgn)                             \
	for (i = 0, rgn = &memblock_type->regions[0]; (unsigned long)i < memblock_type->cnt; \
	     i++, rgn = &memblock_type->regions[i])

#define __for_each_mem_range(i, type_a, type_b, nid, flags, p_start, p_end, p_nid)  \
	for (i = 0, __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)~0ULL;                                                      \
	     __next_mem_range(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

#define __for_each_mem_range_rev(i, type_a, type_b, nid, flags, p_start, p_end, p_nid) \
	for (i = (u64)~0ULL,                                                       \
	    __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid); \
	     i != (u64)~0ULL;                                                      \
	     __next_mem_range_rev(&i, nid, flags, type_a, type_b, p_start, p_end, p_nid))

/* Whole memory regions (no reserved ranges cut out). */
#define for_each_mem_range(i, nid, flags, p_start, p_end, p_nid)                    \
	__for_each_mem_range(i, &memblock.memory, nullptr, nid, flags, p_start, p_end, p_nid)

/* Free ranges: memory minus reserved, ascending or descending. */
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid)               \
	__for_each_mem_range(i, &memblock.memory, &memblock.reserved, nid, flags,   \
			     p_start, p_end, p_nid)
#define for_each_free_mem_range_reverse(i, nid, flags, p_start, p_end, p_nid)       \
	__for_each_mem_range_rev(i, &memblock.memory, &memblock.reserved, nid, flags, \
				 p_start, p_end, p_nid)

/* Memory regions holding at least one whole page, as page frames (nid MAX_NUMNODES: all). */
#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                       \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0;  \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

/* Reserved regions with an inclusive end. */
#define for_each_reserved_mem_region(i, p_start, p_end)                             \
	for (i = 0UL, __next_reserved_mem_region(&i, p_start, p_end); i != (u64)~0ULL; \
	     __next_reserved_mem_region(&i, p_start, p_end))

/* Free ranges of a zone's node clipped to the zone (page frames). */
#define for_each_free_mem_pfn_range_in_zone(i, zone, p_start, p_end)                \
	for (i = 0, __next_mem_pfn_range_in_zone(&i, zone, p_start, p_end);         \
	     i != (u64)~0ULL; __next_mem_pfn_range_in_zone(&i, zone, p_start, p_end))
