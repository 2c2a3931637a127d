/* The per-CPU allocator's chunk records, shared with its tests. */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>

#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)
/* CPUs farther apart than this go to different groups of the first chunk. */
#define LOCAL_DISTANCE_PCPU 10

/* Hints of one block (a page of the map) or of the whole chunk, in map bits. */
struct pcpu_block_md {
	int scan_hint;
	int scan_hint_start;
	int contig_hint;
	int contig_hint_start;
	int left_free;
	int right_free;
	int first_free;
	int nr_bits;
};

struct pcpu_chunk {
	struct list_head list;
	int free_bytes;
	struct pcpu_block_md chunk_md;
	void *base_addr;
	unsigned long *alloc_map;
	unsigned long *bound_map;
	struct pcpu_block_md *md_blocks;
	void *data;
	bool immutable;
	int start_offset;
	int end_offset;
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[];
};

__BEGIN_DECLS
extern raw_spinlock_t pcpu_lock;
extern struct list_head *pcpu_slot;
extern int pcpu_nr_slots;
extern int pcpu_nr_empty_pop_pages;
extern unsigned long pcpu_nr_populated;
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
/* Set at the subsystem start-up level: the balance work may be queued from then on. */
extern bool pcpu_async_enabled;
/* An atomic allocation failed since the last balance run. */
extern bool pcpu_atomic_alloc_failed;

/* Map operations on a chunk others may see; the caller holds pcpu_lock. */
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
	__requires(pcpu_lock);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
	__requires(pcpu_lock);
void pcpu_free_area(struct pcpu_chunk *chunk, int off) __requires(pcpu_lock);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot) __requires(pcpu_lock);
void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front) __requires(pcpu_lock);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
	__requires(pcpu_lock);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
	__requires(pcpu_lock);
/* The chunk's slot, from its free space; stable while pcpu_lock is held. */
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
/* Hints of a chunk nobody else sees yet. */
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
/* Runs of unpopulated and populated pages of a page bitmap. */
void pcpu_next_unpop(const unsigned long *bitmap, int *rs, int *re, int end);
void pcpu_next_pop(const unsigned long *bitmap, int *rs, int *re, int end);
__END_DECLS
