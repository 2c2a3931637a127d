/*
 * The per-CPU allocator.
 *
 * A chunk holds one unit per possible CPU, all at the distances the first
 * chunk fixed; an allocation at offset off occupies [off, off + size) in
 * every unit. Inside a chunk, one bit of the allocation map stands for 4
 * bytes; a boundary map marks where allocations start and end, and hints
 * per page (block) and per chunk keep the search from scanning bitmaps.
 * Chunks sit in slots by the power of two of their largest free run.
 *
 * The first chunk is built at start-up from boot memory (embedded in the
 * direct map, or page by page in vmalloc space) and is fully populated.
 * Later chunks take congruent vm areas and get pages on demand: sleeping
 * allocations populate what they use, and the balance work keeps a few
 * empty populated pages for atomic callers and frees surplus empty chunks.
 *
 * Locks: pcpu_alloc_mutex (population, chunk creation and destruction)
 * before pcpu_lock (maps, hints, slots and counters, interrupts off).
 */
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/string.h>
#include <vemro/bitmap.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/workqueue.h>
#include <vemro/slab.h>
#include <vemro/mm.h>
#include <vemro/vmalloc.h>
#include <vemro/kvmalloc.h>
#include <vemro/topology.h>
#include <vemro/cache.h>
#include <asm/tlbflush.h>
#include <vemro/cpumask.h>
#include <vemro/memblock.h>
#include <vemro/percpu.h>
#include <asm/page_types.h>
#include <asm/percpu.h>
#include <asm/sections.h>
#include <asm/pgtable_64_types.h>

#include "percpu-internal.h"

#define PCPU_SLOT_BASE_SHIFT 5
/* Chunks in slots below this that fail a search go to slot 0. */
#define PCPU_SLOT_FAIL_THRESHOLD 3
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

int pcpu_unit_pages __ro_after_init;
int pcpu_unit_size __ro_after_init;
static int pcpu_nr_groups __ro_after_init;
int pcpu_nr_units __ro_after_init;
static size_t pcpu_atom_size __ro_after_init;
int pcpu_nr_slots __ro_after_init;
static size_t pcpu_chunk_struct_size __ro_after_init;

static unsigned int pcpu_low_unit_cpu __ro_after_init;
static unsigned int pcpu_high_unit_cpu __ro_after_init;

void *pcpu_base_addr __ro_after_init;
static const int *pcpu_unit_map __ro_after_init;
const unsigned long *pcpu_unit_offsets __ro_after_init;

static const unsigned long *pcpu_group_offsets __ro_after_init;
static const size_t *pcpu_group_sizes __ro_after_init;

struct pcpu_chunk *pcpu_first_chunk __ro_after_init;
struct pcpu_chunk *pcpu_reserved_chunk __ro_after_init;

DEFINE_RAW_SPINLOCK(pcpu_lock);
/* Serialises population, chunk creation and the balance work; before pcpu_lock. */
static DEFINE_MUTEX(pcpu_alloc_mutex);

struct list_head *pcpu_slot __ro_after_init;
int pcpu_nr_empty_pop_pages;
unsigned long pcpu_nr_populated;

bool pcpu_async_enabled __read_mostly;
bool pcpu_atomic_alloc_failed;

enum pcpu_fc pcpu_chosen_fc __initdata = PCPU_FC_AUTO;
const char *const pcpu_fc_names[PCPU_FC_NR] __initconst = {"auto", "embed", "page"};

/* ---- chunk geometry ---- */

static int pcpu_chunk_nr_blocks(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PAGE_SIZE / PCPU_BITMAP_BLOCK_SIZE;
}

static int pcpu_nr_pages_to_map_bits(int pages)
{
	return pages * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE;
}

static int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return pcpu_nr_pages_to_map_bits(chunk->nr_pages);
}

static int pcpu_off_to_block_index(int off)
{
	return off / PCPU_BITMAP_BLOCK_BITS;
}

static int pcpu_off_to_block_off(int off)
{
	return off & (PCPU_BITMAP_BLOCK_BITS - 1);
}

static int pcpu_block_off_to_off(int index, int off)
{
	return index * PCPU_BITMAP_BLOCK_BITS + off;
}

static unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + (index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG);
}

static bool pcpu_region_overlap(int a, int b, int x, int y)
{
	return (a < y) && (x < b);
}

static int __pcpu_size_to_slot(int size)
{
	int highbit = fls((unsigned int)size);

	return max(highbit - PCPU_SLOT_BASE_SHIFT + 2, 1);
}

static int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_nr_slots - 1;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *chunk_md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk_md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk_md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

static unsigned long pcpu_unit_page_offset(unsigned int cpu, int page_idx)
{
	return pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

static unsigned long pcpu_chunk_addr(struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_page_offset(cpu, page_idx);
}

static void *__addr_to_pcpu_ptr(void *addr)
{
	return (void *)((unsigned long)addr - (unsigned long)pcpu_base_addr +
			(unsigned long)__per_cpu_start);
}

static void *__pcpu_ptr_to_addr(void *ptr)
{
	return (void *)((unsigned long)ptr + (unsigned long)pcpu_base_addr -
			(unsigned long)__per_cpu_start);
}

/* ---- slots ---- */

void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_slot[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_slot[slot]);
}

static void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot) __requires(pcpu_lock)
{
	__pcpu_chunk_move(chunk, slot, true);
}

void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

static void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr) __requires(pcpu_lock)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk)
		pcpu_nr_empty_pop_pages += nr;
}

/* ---- populated pages ---- */

void pcpu_next_unpop(const unsigned long *bitmap, int *rs, int *re, int end)
{
	*rs = (int)find_next_zero_bit(bitmap, end, *rs);
	*re = (int)find_next_bit(bitmap, end, *rs + 1);
}

void pcpu_next_pop(const unsigned long *bitmap, int *rs, int *re, int end)
{
	*rs = (int)find_next_bit(bitmap, end, *rs);
	*re = (int)find_next_zero_bit(bitmap, end, *rs + 1);
}

#define pcpu_for_each_unpop_region(bitmap, rs, re, start, end)                       \
	for ((rs) = (start), pcpu_next_unpop((bitmap), &(rs), &(re), (end)); (rs) < (re); \
	     (rs) = (re) + 1, pcpu_next_unpop((bitmap), &(rs), &(re), (end)))
#define pcpu_for_each_pop_region(bitmap, rs, re, start, end)                         \
	for ((rs) = (start), pcpu_next_pop((bitmap), &(rs), &(re), (end)); (rs) < (re); \
	     (rs) = (re) + 1, pcpu_next_pop((bitmap), &(rs), &(re), (end)))

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, page_start, nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, page_start, nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(chunk, -nr);
}

/* ---- block hints ---- */

static void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->scan_hint_start = 0;
	block->contig_hint = nr_bits;
	block->contig_hint_start = 0;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(&chunk->md_blocks[i], PCPU_BITMAP_BLOCK_BITS);
}

/* Where a search for alloc_bits cells starts: past the scan hint when that cannot serve it. */
static int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start &&
	    alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

/* Feeds the whole free run [start, end) to a block's hints. */
static void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		/* The old contig hint may live on as the scan hint. */
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (block->contig_hint_start &&
		    (!start || __ffs(start) > __ffs(block->contig_hint_start))) {
			/* The better-aligned start wins. */
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint ||
		     (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

/* A free run skipped by an allocation, within one block, still counts for the hints. */
static void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;
	int s_index, l_bit;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;

	s_index = pcpu_off_to_block_index(bit_off);
	l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), s_off);
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;
	pcpu_block_update(chunk->md_blocks + s_index, s_off, e_off);
}

/* The next free run of the chunk, assembled from block hints. */
static void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}

		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;

		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

/* The next region that may hold alloc_bits cells at the alignment, or the map's end. */
static void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, int align, int *bit_off,
				 int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		*bits = ALIGN(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		*bit_off = ALIGN(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

#define pcpu_for_each_md_free_region(chunk, bit_off, bits)                    \
	for (pcpu_next_md_free_region((chunk), &(bit_off), &(bits));          \
	     (bit_off) < pcpu_chunk_map_bits((chunk));                        \
	     (bit_off) += (bits) + 1, pcpu_next_md_free_region((chunk), &(bit_off), &(bits)))

#define pcpu_for_each_fit_region(chunk, alloc_bits, align, bit_off, bits)      \
	for (pcpu_next_fit_region((chunk), (alloc_bits), (align), &(bit_off), &(bits)); \
	     (bit_off) < pcpu_chunk_map_bits((chunk)); (bit_off) += (bits),    \
	    pcpu_next_fit_region((chunk), (alloc_bits), (align), &(bit_off), &(bits)))

static void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits;

	if (!full_scan && chunk_md->scan_hint) {
		bit_off = chunk_md->scan_hint_start + chunk_md->scan_hint;
		chunk_md->contig_hint_start = chunk_md->scan_hint_start;
		chunk_md->contig_hint = chunk_md->scan_hint;
		chunk_md->scan_hint = 0;
	} else {
		bit_off = chunk_md->first_free;
		chunk_md->contig_hint = 0;
	}

	bits = 0;
	pcpu_for_each_md_free_region(chunk, bit_off, bits)
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

static void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	int rs, re, start;

	if (block->scan_hint) {
		start = block->scan_hint_start + block->scan_hint;
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = block->first_free;
		block->contig_hint = 0;
	}
	block->right_free = 0;

	pcpu_for_each_unpop_region(alloc_map, rs, re, start, PCPU_BITMAP_BLOCK_BITS)
		pcpu_block_update(block, rs, re);
}

static void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
	__requires(pcpu_lock)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;
	struct pcpu_block_md *s_block, *e_block, *block;
	int s_index, e_index, s_off, e_off;

	s_index = pcpu_off_to_block_index(bit_off);
	e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	s_off = pcpu_off_to_block_off(bit_off);
	e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;

	s_block = chunk->md_blocks + s_index;
	e_block = chunk->md_blocks + e_index;

	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;

	if (s_off == s_block->first_free)
		s_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
							   PCPU_BITMAP_BLOCK_BITS, s_off + bits);

	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint,
				s_off, s_off + bits))
		s_block->scan_hint = 0;

	if (pcpu_region_overlap(s_block->contig_hint_start,
				s_block->contig_hint_start + s_block->contig_hint, s_off, s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	if (s_index != e_index) {
		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;

		e_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
							   PCPU_BITMAP_BLOCK_BITS, e_off);

		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			/* Wholly covered: reset with the blocks in between. */
			e_block++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}

		nr_empty_pages += (e_index - s_index - 1);
		for (block = s_block + 1; block < e_block; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint,
				bit_off, bit_off + bits))
		chunk_md->scan_hint = 0;

	/* Only a broken chunk contig hint needs a scan. */
	if (pcpu_region_overlap(chunk_md->contig_hint_start,
				chunk_md->contig_hint_start + chunk_md->contig_hint, bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

static void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
	__requires(pcpu_lock)
{
	int nr_empty_pages = 0;
	struct pcpu_block_md *s_block, *e_block, *block;
	int s_index, e_index, s_off, e_off;
	int start, end;

	s_index = pcpu_off_to_block_index(bit_off);
	e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	s_off = pcpu_off_to_block_off(bit_off);
	e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;

	s_block = chunk->md_blocks + s_index;
	e_block = chunk->md_blocks + e_index;

	/* The whole free run: extend to the neighbouring free cells. */
	start = s_off;
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), start);

		start = (start == l_bit) ? 0 : l_bit + 1;
	}

	end = e_off;
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = (int)find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, end);

	e_off = (s_index == e_index) ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && e_off == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, e_off);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);

		nr_empty_pages += (e_index - s_index - 1);
		for (block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
			block->left_free = PCPU_BITMAP_BLOCK_BITS;
			block->right_free = PCPU_BITMAP_BLOCK_BITS;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	/*
	 * A run that reaches an edge of its block may continue in the
	 * neighbour: only a scan of the block hints finds its true length.
	 * Otherwise it lies within block s_index (both ends as chunk offsets).
	 */
	if ((end - start) >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index || start == 0 ||
	    end == PCPU_BITMAP_BLOCK_BITS)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

static bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	int page_start, page_end, rs, re;

	page_start = (int)PFN_DOWN((unsigned long)bit_off * PCPU_MIN_ALLOC_SIZE);
	page_end = (int)PFN_UP((unsigned long)(bit_off + bits) * PCPU_MIN_ALLOC_SIZE);

	rs = page_start;
	pcpu_next_unpop(chunk->populated, &rs, &re, page_end);
	if (rs >= page_end)
		return true;
	*next_off = re * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE;
	return false;
}

int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits, next_off;

	/* A request the largest run cannot hold is refused without scanning. */
	bit_off = ALIGN(chunk_md->contig_hint_start, (int)align) - chunk_md->contig_hint_start;
	if (bit_off + alloc_bits > chunk_md->contig_hint)
		return -1;

	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	bits = 0;
	pcpu_for_each_fit_region(chunk, alloc_bits, (int)align, bit_off, bits) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}

	if (bit_off == pcpu_chunk_map_bits(chunk))
		return -1;
	return bit_off;
}

/* First fit at an aligned index from start; remembers the largest free run skipped. */
static unsigned long pcpu_find_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned long nr, unsigned long align_mask,
					 unsigned long *largest_off, unsigned long *largest_bits)
{
	unsigned long index, end, i, area_off, area_bits;
again:
	index = find_next_zero_bit(map, size, start);
	index = __ALIGN_MASK(index, align_mask);
	area_off = index;

	end = index + nr;
	if (end > size)
		return end;
	i = find_next_bit(map, end, index);
	if (i < end) {
		area_bits = i - area_off;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off &&
		     (!area_off || __ffs(area_off) > __ffs(*largest_off)))) {
			*largest_off = area_off;
			*largest_bits = area_bits;
		}
		start = i + 1;
		goto again;
	}
	return index;
}

int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	size_t align_mask = align ? align - 1 : 0;
	unsigned long area_off = 0, area_bits = 0;
	int bit_off, end, oslot;

	oslot = pcpu_chunk_slot(chunk);

	end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, pcpu_chunk_map_bits(chunk));
	bit_off = (int)pcpu_find_zero_area(chunk->alloc_map, (unsigned long)end, (unsigned long)start,
					   (unsigned long)alloc_bits, align_mask, &area_off, &area_bits);
	if (bit_off >= end)
		return -1;

	if (area_bits)
		pcpu_block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, bit_off, alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	bitmap_clear(chunk->bound_map, bit_off + 1, alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;

	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = (int)find_next_zero_bit(chunk->alloc_map, pcpu_chunk_map_bits(chunk),
							    bit_off + alloc_bits);

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

void pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits, end, oslot;

	oslot = pcpu_chunk_slot(chunk);

	bit_off = off / PCPU_MIN_ALLOC_SIZE;
	end = (int)find_next_bit(chunk->bound_map, pcpu_chunk_map_bits(chunk), bit_off + 1);
	bits = end - bit_off;
	bitmap_clear(chunk->alloc_map, bit_off, bits);

	chunk->free_bytes += bits * PCPU_MIN_ALLOC_SIZE;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
}

/* ---- first chunk ---- */

static void *__init pcpu_boot_alloc(size_t size, const char *who)
{
	void *p = memblock_alloc(size, SMP_CACHE_BYTES);

	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", who, size);
	return p;
}

static struct pcpu_chunk *__init pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	struct pcpu_chunk *chunk;
	unsigned long aligned_addr;
	int start_offset, offset_bits, region_size, region_bits;
	size_t alloc_size;

	aligned_addr = tmp_addr & PAGE_MASK;
	start_offset = (int)(tmp_addr - aligned_addr);
	/* The end is aligned to both the page and the block size (both 4096). */
	region_size = ALIGN(start_offset + map_size, (int)PAGE_SIZE);

	alloc_size = sizeof(struct pcpu_chunk) +
		     BITS_TO_LONGS(region_size >> PAGE_SHIFT) * sizeof(unsigned long);
	chunk = (struct pcpu_chunk *)pcpu_boot_alloc(alloc_size, __func__);

	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - chunk->start_offset - map_size;
	chunk->nr_pages = region_size >> PAGE_SHIFT;
	region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = (unsigned long *)pcpu_boot_alloc(
		BITS_TO_LONGS(region_bits) * sizeof(chunk->alloc_map[0]), __func__);
	chunk->bound_map = (unsigned long *)pcpu_boot_alloc(
		BITS_TO_LONGS(region_bits + 1) * sizeof(chunk->bound_map[0]), __func__);
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_boot_alloc(
		pcpu_chunk_nr_blocks(chunk) * sizeof(chunk->md_blocks[0]), __func__);
	pcpu_init_md_blocks(chunk);

	/* The first chunk is never depopulated: every page is populated and empty. */
	chunk->immutable = true;
	bitmap_set(chunk->populated, 0, chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;

	chunk->free_bytes = map_size;

	/* The parts before and after the region look like allocations that are never freed. */
	raw_spin_irqsave_guard guard(&pcpu_lock);	/* the hints move the global page counts */
	if (chunk->start_offset) {
		offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit(offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}

	if (chunk->end_offset) {
		offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, pcpu_chunk_map_bits(chunk) - offset_bits, offset_bits);
		__set_bit((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE, chunk->bound_map);
		__set_bit(region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, pcpu_chunk_map_bits(chunk) - offset_bits, offset_bits);
	}
	return chunk;
}

struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	struct pcpu_alloc_info *ai;
	size_t base_size, ai_size;
	unsigned int *ptr;
	int unit;

	base_size = ALIGN(sizeof(*ai) + nr_groups * sizeof(ai->groups[0]), __alignof__(ai->groups[0].cpu_map[0]));
	ai_size = base_size + nr_units * sizeof(ai->groups[0].cpu_map[0]);

	ai = (struct pcpu_alloc_info *)memblock_alloc(ALIGN(ai_size, PAGE_SIZE), PAGE_SIZE);
	if (!ai)
		return nullptr;
	ptr = (unsigned int *)((char *)ai + base_size);

	ai->groups[0].cpu_map = ptr;
	for (unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = PCPU_NO_CPU;

	ai->nr_groups = nr_groups;
	ai->__ai_size = ALIGN(ai_size, PAGE_SIZE);
	return ai;
}

void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(__pa(ai), ai->__ai_size);
}

static int decimal_width(int v)
{
	int w = 1;

	while (v >= 10) {
		v /= 10;
		w++;
	}
	return w;
}

void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1, width;
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;
	int group, v;
	int upa, apl;

	v = ai->nr_groups;
	group_width = decimal_width(v);
	v = (int)cpumask_weight(cpu_possible_mask);
	cpu_width = decimal_width(v);
	empty_str[min((int)sizeof(empty_str) - 1, cpu_width)] = '\0';

	upa = (int)(ai->alloc_size / ai->unit_size);
	width = upa * (cpu_width + 1) + group_width + 3;
	apl = 1;
	/* The largest power of two that fits. */
	while (apl * 2 <= max(60 / width, 1))
		apl *= 2;

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);

	for (group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);

			for (unit_end += upa; unit < unit_end; unit++)
				if (gi->cpu_map[unit] != PCPU_NO_CPU)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
		}
	}
	pr_cont("\n");
}

#define PCPU_SETUP_BUG_ON(cond)                                                \
	do {                                                                   \
		if (unlikely(cond)) {                                          \
			pr_emerg("percpu: failed to initialize, %s\n", #cond); \
			pr_emerg("percpu: cpu_possible_mask=%lx\n",            \
				 cpu_possible_mask->bits[0]);                  \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                  \
			BUG();                                                 \
		}                                                              \
	} while (0)

void __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t static_size, dyn_size;
	struct pcpu_chunk *chunk;
	unsigned long *group_offsets;
	size_t *group_sizes;
	unsigned long *unit_off;
	unsigned int cpu;
	int *unit_map;
	int group, unit, i;
	int map_size;
	unsigned long tmp_addr;

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED((size_t)ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	group_offsets = (unsigned long *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_offsets[0]), __func__);
	group_sizes = (size_t *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_sizes[0]), __func__);
	unit_map = (int *)pcpu_boot_alloc(nr_cpu_ids * sizeof(unit_map[0]), __func__);
	unit_off = (unsigned long *)pcpu_boot_alloc(nr_cpu_ids * sizeof(unit_off[0]), __func__);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = (int)UINT_MAX;

	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	for (group = 0, unit = 0; group < ai->nr_groups; group++, unit += i) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;

		for (i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_NO_CPU)
				continue;

			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != (int)UINT_MAX);

			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;

			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	for (cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpu_possible(cpu))
			PCPU_SETUP_BUG_ON(unit_map[cpu] == (int)UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	pcpu_nr_slots = __pcpu_size_to_slot(pcpu_unit_size) + 2;
	pcpu_slot = (struct list_head *)pcpu_boot_alloc(pcpu_nr_slots * sizeof(pcpu_slot[0]), __func__);
	for (i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_slot[i]);

	/* The region after the static data: reserved first when there is one. */
	static_size = ALIGN((size_t)ai->static_size, PCPU_MIN_ALLOC_SIZE);
	dyn_size = ai->dyn_size - (static_size - ai->static_size);

	tmp_addr = (unsigned long)base_addr + static_size;
	map_size = ai->reserved_size ? (int)ai->reserved_size : (int)dyn_size;
	chunk = pcpu_alloc_first_chunk(tmp_addr, map_size);

	if (ai->reserved_size) {
		pcpu_reserved_chunk = chunk;
		tmp_addr = (unsigned long)base_addr + static_size + ai->reserved_size;
		map_size = (int)dyn_size;
		chunk = pcpu_alloc_first_chunk(tmp_addr, map_size);
	}

	pcpu_first_chunk = chunk;
	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	{
		raw_spin_irqsave_guard guard(&pcpu_lock);
		pcpu_chunk_relocate(pcpu_first_chunk, -1);
	}

	pcpu_nr_populated += PFN_DOWN(size_sum);

	pcpu_base_addr = base_addr;
}

static int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("percpu: unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

/* Group tables of the layout builder; it may run more than once. */
static int group_map[NR_CPUS] __initdata;
static int group_cnt[NR_CPUS] __initdata;

struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size,
						     size_t atom_size,
						     pcpu_fc_cpu_distance_fn_t cpu_distance_fn)
{
	const size_t static_size = (size_t)(__per_cpu_end - __per_cpu_start);
	int nr_groups = 1, nr_units = 0;
	size_t size_sum, min_unit_size, alloc_size;
	int upa, max_upa, best_upa;
	int last_allocs, group, unit;
	unsigned int cpu, tcpu;
	struct pcpu_alloc_info *ai;
	unsigned int *cpu_map;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	size_sum = ALIGN(static_size + reserved_size + max<size_t>(dyn_size, PERCPU_DYNAMIC_EARLY_SIZE), PAGE_SIZE);
	dyn_size = size_sum - static_size - reserved_size;

	min_unit_size = max<size_t>(size_sum, PCPU_MIN_UNIT_SIZE);

	/* Units per allocation: as many as divide the allocation into page-multiple units. */
	alloc_size = ALIGN(min_unit_size, atom_size);
	upa = (int)(alloc_size / min_unit_size);
	while (alloc_size % upa || (offset_in_page(alloc_size / upa)))
		upa--;
	max_upa = upa;

	/* CPUs farther apart than the local distance go to different groups. */
	for (cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		group = 0;
	next_group:
		for (tcpu = 0; tcpu < cpu; tcpu++) {
			if (!cpu_possible(tcpu))
				continue;
			if (group == group_map[tcpu] && cpu_distance_fn &&
			    (cpu_distance_fn(cpu, tcpu) > LOCAL_DISTANCE_PCPU ||
			     cpu_distance_fn(tcpu, cpu) > LOCAL_DISTANCE_PCPU)) {
				group++;
				nr_groups = max(nr_groups, group + 1);
				goto next_group;
			}
		}
		group_map[cpu] = group;
		group_cnt[group]++;
	}

	last_allocs = INT_MAX;
	best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (alloc_size % upa || (offset_in_page(alloc_size / upa)))
			continue;

		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);

			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}

		/* Waste up to a third of the possible CPUs' units. */
		if (wasted > (int)cpumask_weight(cpu_possible_mask) / 3)
			continue;
		/* Then the fewest allocations. */
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += roundup(group_cnt[group], upa);

	ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (struct pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	cpu_map = ai->groups[0].cpu_map;

	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	for (group = 0, unit = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		/* As if the groups were back to back; the builders set the real offsets. */
		gi->base_offset = unit * ai->unit_size;

		for (cpu = 0; cpu < NR_CPUS; cpu++)
			if (cpu_possible(cpu) && group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
				  pcpu_fc_cpu_distance_fn_t cpu_distance_fn, pcpu_fc_alloc_fn_t alloc_fn,
				  pcpu_fc_free_fn_t free_fn)
{
	void *base = (void *)ULONG_MAX;
	void **areas = nullptr;
	struct pcpu_alloc_info *ai;
	size_t size_sum, areas_size;
	unsigned long max_distance;
	int group, i, highest_group, rc = 0;

	ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);

	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = ALIGN(ai->nr_groups * sizeof(void *), PAGE_SIZE);

	areas = (void **)memblock_alloc(areas_size, SMP_CACHE_BYTES);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	/* One allocation per group, near its first CPU. */
	highest_group = 0;
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		void *ptr;

		for (i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		ptr = alloc_fn(cpu, gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;

		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}
	max_distance = (unsigned long)((char *)areas[highest_group] - (char *)base);
	max_distance += ai->unit_size * ai->groups[highest_group].nr_units;

	/* The later chunks' units must fit in vmalloc space at the same distances. */
	if (max_distance > (VMALLOC_END - VMALLOC_START) * 3 / 4) {
		pr_warn("percpu: max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
			VMALLOC_END - VMALLOC_START);
		rc = -EINVAL;
		goto out_free_areas;
	}

	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = (char *)areas[group];

		for (i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == PCPU_NO_CPU) {
				free_fn(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			free_fn(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)((char *)areas[group] - (char *)base);

	pr_info("percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", PFN_DOWN(size_sum),
		ai->static_size, ai->reserved_size, ai->dyn_size, ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			free_fn(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(__pa(areas), areas_size);
	return rc;
}

static int __pcpu_map_pages(unsigned long addr, struct page **pages, int nr_pages);

/*
 * The page builder: one group of every possible CPU, each unit's pages
 * allocated one by one and mapped into a vm area registered early in the
 * vmalloc space.
 */
int __init pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_alloc_fn_t alloc_fn,
				 pcpu_fc_free_fn_t free_fn, pcpu_fc_populate_pte_fn_t populate_pte_fn)
{
	static struct vm_struct vm;
	struct pcpu_alloc_info *ai;
	char psize_str[16];
	int unit_pages, nr_cpus = (int)cpumask_weight(cpu_possible_mask);
	size_t pages_size;
	struct page **pages;
	int unit, i, j, rc = 0;
	int upa, nr_g0_units;

	snprintf(psize_str, sizeof(psize_str), "%luK", PAGE_SIZE >> 10);

	ai = pcpu_build_alloc_info(reserved_size, 0, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	BUG_ON(ai->nr_groups != 1);
	upa = (int)(ai->alloc_size / ai->unit_size);
	nr_g0_units = roundup(nr_cpus, upa);
	if (WARN_ON(ai->groups[0].nr_units != nr_g0_units)) {
		pcpu_free_alloc_info(ai);
		return -EINVAL;
	}

	unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);

	/* Freed whole: a page-rounded array. */
	pages_size = ALIGN((size_t)unit_pages * nr_cpus * sizeof(pages[0]), PAGE_SIZE);
	pages = (struct page **)pcpu_boot_alloc(pages_size, __func__);

	j = 0;
	for (unit = 0; unit < nr_cpus; unit++) {
		unsigned int cpu = ai->groups[0].cpu_map[unit];

		for (i = 0; i < unit_pages; i++) {
			void *ptr = alloc_fn(cpu, PAGE_SIZE, PAGE_SIZE);

			if (!ptr) {
				pr_warn("percpu: failed to allocate %s page for cpu%u\n", psize_str, cpu);
				goto enomem;
			}
			pages[j++] = virt_to_page(ptr);
		}
	}

	vm.flags = VM_AREA_ALLOC;
	vm.size = (unsigned long)nr_cpus * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (unit = 0; unit < nr_cpus; unit++) {
		unsigned long unit_addr = (unsigned long)vm.addr + unit * ai->unit_size;

		for (i = 0; i < unit_pages; i++)
			populate_pte_fn(unit_addr + ((unsigned long)i << PAGE_SHIFT));

		/* The page tables exist now: this cannot fail for want of memory. */
		rc = __pcpu_map_pages(unit_addr, &pages[unit * unit_pages], unit_pages);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);

		memcpy((void *)unit_addr, __per_cpu_load, ai->static_size);
	}

	pr_info("percpu: %d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, psize_str, ai->static_size,
		ai->reserved_size, ai->dyn_size);

	pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--j >= 0)
		free_fn(page_address(pages[j]), PAGE_SIZE);
	rc = -ENOMEM;
out_free_ar:
	memblock_free(__pa(pages), pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}

/* ---- chunk records ---- */

/* Records for chunks after the first: from the general allocator, large ones from vmalloc. */
static void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO, PAGE_KERNEL);
}

static void pcpu_mem_free(void *ptr)
{
	kvfree(ptr);
}

/* A chunk record with all its cells free and no page populated. */
static struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk;
	int region_bits;

	chunk = (struct pcpu_chunk *)pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp);
	if (!chunk)
		return nullptr;

	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = (unsigned long *)pcpu_mem_zalloc(
		BITS_TO_LONGS(region_bits) * sizeof(chunk->alloc_map[0]), gfp);
	if (!chunk->alloc_map)
		goto alloc_map_fail;
	chunk->bound_map = (unsigned long *)pcpu_mem_zalloc(
		BITS_TO_LONGS(region_bits + 1) * sizeof(chunk->bound_map[0]), gfp);
	if (!chunk->bound_map)
		goto bound_map_fail;
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_mem_zalloc(
		pcpu_chunk_nr_blocks(chunk) * sizeof(chunk->md_blocks[0]), gfp);
	if (!chunk->md_blocks)
		goto md_blocks_fail;

	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * (int)PAGE_SIZE;
	return chunk;

md_blocks_fail:
	pcpu_mem_free(chunk->bound_map);
bound_map_fail:
	pcpu_mem_free(chunk->alloc_map);
alloc_map_fail:
	pcpu_mem_free(chunk);
	return nullptr;
}

static void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

/* ---- chunk back-end ---- */

/*
 * Chunks after the first: congruent vm areas, one per group, at the
 * distances of the first chunk's groups, with pages allocated per CPU and
 * mapped on demand. Each populated page records its chunk in its index.
 */

static void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *chunk)
{
	page->index = (unsigned long)chunk;
}

/* The page behind an address of a chunk of the vm back-end. */
static struct page *pcpu_addr_to_page(void *addr)
{
	return vmalloc_to_page(addr);
}

static int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

/* The array for the pages of one region of all units; only used under pcpu_alloc_mutex. */
static struct page **pcpu_get_pages(void) __requires(pcpu_alloc_mutex)
{
	static struct page **pages;

	if (!pages)
		pages = (struct page **)pcpu_mem_zalloc(
			(size_t)pcpu_nr_units * pcpu_unit_pages * sizeof(pages[0]), GFP_KERNEL);
	return pages;
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx((unsigned int)cpu, i)];

			if (page)
				__free_page(page);
		}
	}
}

/* One page per CPU and page of the region, on the CPU's node; all or none. */
static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	int cpu, tcpu, i;

	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu(cpu) {
		int nid = cpu_to_node(cpu);

		if (nid < 0)
			nid = numa_node_id();
		for (i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx((unsigned int)cpu, i)];

			*pagep = __alloc_pages_node(nid, gfp, 0);
			if (!*pagep)
				goto err;
		}
	}
	return 0;

err:
	while (--i >= page_start)
		__free_page(pages[pcpu_page_idx((unsigned int)cpu, i)]);
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		for (i = page_start; i < page_end; i++)
			__free_page(pages[pcpu_page_idx((unsigned int)tcpu, i)]);
	}
	return -ENOMEM;
}

static int __pcpu_map_pages(unsigned long addr, struct page **pages, int nr_pages)
{
	int ret = map_kernel_range_noflush(addr, (unsigned long)nr_pages << PAGE_SHIFT, PAGE_KERNEL, pages);

	return ret < 0 ? ret : 0;
}

static void __pcpu_unmap_pages(unsigned long addr, int nr_pages)
{
	unmap_kernel_range_noflush(addr, (unsigned long)nr_pages << PAGE_SHIFT);
}

/* From the lowest unit's first page of the region to the highest unit's last. */
static void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	int cpu, tcpu, err;

	for_each_possible_cpu(cpu) {
		err = __pcpu_map_pages(pcpu_chunk_addr(chunk, (unsigned int)cpu, page_start),
				       &pages[pcpu_page_idx((unsigned int)cpu, page_start)], page_end - page_start);
		if (err < 0)
			goto err;
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx((unsigned int)cpu, i)], chunk);
	}
	return 0;

err:
	/* The failing CPU's range may be partly mapped too. */
	for_each_possible_cpu(tcpu) {
		__pcpu_unmap_pages(pcpu_chunk_addr(chunk, (unsigned int)tcpu, page_start), page_end - page_start);
		if (tcpu == cpu)
			break;
	}
	pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
	return err;
}

/*
 * Backs [page_start, page_end) of every unit with fresh pages. New
 * mappings need no TLB flush. The caller holds pcpu_alloc_mutex.
 */
static int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
	__requires(pcpu_alloc_mutex)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	return 0;
}

/*
 * Unmaps and frees the region's pages. The TLB is left alone: the vm areas
 * are flushed when they are released. The caller holds pcpu_alloc_mutex.
 */
static void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
	__requires(pcpu_alloc_mutex)
{
	struct page **pages = pcpu_get_pages();
	int cpu;

	BUG_ON(!pages);
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pcpu_addr_to_page((void *)pcpu_chunk_addr(chunk, (unsigned int)cpu, i));

			WARN_ON(!page);
			pages[pcpu_page_idx((unsigned int)cpu, i)] = page;
		}
		__pcpu_unmap_pages(pcpu_chunk_addr(chunk, (unsigned int)cpu, page_start), page_end - page_start);
	}
	pcpu_free_pages(pages, page_start, page_end);
}

static struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk;
	struct vm_struct **vms;

	chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;

	vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups, pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	return chunk;
}

static void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	if (chunk->data)
		pcpu_free_vm_areas((struct vm_struct **)chunk->data, pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

/* ---- allocation ---- */

static void pcpu_balance_workfn(struct work_struct *work);
static DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

/* The balance work runs on the system workqueue, once the start-up levels have reached it. */
static void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		schedule_work(&pcpu_balance_work);
}

static void pcpu_warn_failure(size_t size, size_t align, bool is_atomic, const char *err)
	__requires(pcpu_alloc_mutex)
{
	static int warn_limit = 10;

	if (!warn_limit)
		return;
	pr_warn("percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic,
		err);
	WARN_ON(true);
	if (!--warn_limit)
		pr_info("percpu: limit reached, disable warning\n");
}

/*
 * Takes an area of bits map bits from the reserved chunk, or from the
 * slots' chunks; its offset and *chunkp, or -1. A miss in the reserved
 * chunk sets *err; a miss in the slots leaves it null, for the caller
 * to add a chunk and look again.
 */
static int pcpu_search_area(bool reserved, size_t size, int bits, size_t bit_align, bool pop_only,
			    struct pcpu_chunk **chunkp, const char **err) __requires(pcpu_lock)
{
	struct pcpu_chunk *chunk, *next;
	int slot, off;

	*err = nullptr;
	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, pop_only);
		if (off >= 0)
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off < 0) {
			*err = "alloc from reserved chunk failed";
			return -1;
		}
		*chunkp = chunk;
		return off;
	}

	for (slot = pcpu_size_to_slot((int)size); slot < pcpu_nr_slots; slot++) {
		list_for_each_entry_safe (chunk, next, &pcpu_slot[slot], list) {
			off = pcpu_find_block_fit(chunk, bits, bit_align, pop_only);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
			if (off >= 0) {
				*chunkp = chunk;
				return off;
			}
		}
	}
	return -1;
}

/*
 * The sleeping allocation: an area, from a new chunk if none has room,
 * with every page it covers populated. Its offset and *chunkp, or -1
 * with *err.
 */
static int pcpu_alloc_populated(bool reserved, size_t size, int bits, size_t bit_align, gfp_t gfp,
				struct pcpu_chunk **chunkp, const char **err) __requires(pcpu_alloc_mutex)
{
	struct pcpu_chunk *chunk;
	int off, ret, page_start, page_end, rs, re;
	unsigned long flags;

	raw_spin_lock_irqsave(&pcpu_lock, flags);
	while ((off = pcpu_search_area(reserved, size, bits, bit_align, false, chunkp, err)) < 0 &&
	       !*err) {
		raw_spin_unlock_irqrestore(&pcpu_lock, flags);
		/* Keep one wholly free chunk: make it if there is none. */
		if (list_empty(&pcpu_slot[pcpu_nr_slots - 1])) {
			chunk = pcpu_create_chunk(gfp);
			if (!chunk) {
				*err = "failed to allocate new chunk";
				return -1;
			}
			raw_spin_lock_irqsave(&pcpu_lock, flags);
			pcpu_chunk_relocate(chunk, -1);
		} else {
			raw_spin_lock_irqsave(&pcpu_lock, flags);
		}
	}
	raw_spin_unlock_irqrestore(&pcpu_lock, flags);
	if (off < 0)
		return -1;

	chunk = *chunkp;
	page_start = (int)PFN_DOWN((unsigned long)off);
	page_end = (int)PFN_UP((unsigned long)off + size);
	pcpu_for_each_unpop_region(chunk->populated, rs, re, page_start, page_end) {
		WARN_ON(chunk->immutable);

		ret = pcpu_populate_chunk(chunk, rs, re, gfp);

		raw_spin_irqsave_guard guard(&pcpu_lock);
		if (ret) {
			pcpu_free_area(chunk, off);
			*err = "failed to populate";
			return -1;
		}
		pcpu_chunk_populated(chunk, rs, re);
	}
	return off;
}

static void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	gfp_t pcpu_gfp;
	bool is_atomic, do_warn;
	struct pcpu_chunk *chunk = nullptr;
	const char *err;
	int off, cpu;
	size_t bits, bit_align;

	/* Only these flags reach the page and record allocators. */
	pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	do_warn = !(gfp & __GFP_NOWARN);

	if (unlikely(align < PCPU_MIN_ALLOC_SIZE))
		align = PCPU_MIN_ALLOC_SIZE;

	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	bits = size >> PCPU_MIN_ALLOC_SHIFT;
	bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (is_atomic) {
		/* Population and chunk creation sleep; atomic callers take only what is populated. */
		{
			raw_spin_irqsave_guard guard(&pcpu_lock);
			off = pcpu_search_area(reserved, size, (int)bits, bit_align, true, &chunk, &err);
		}
		if (off < 0) {
			/* The balance work refills the populated reserve. */
			pcpu_atomic_alloc_failed = true;
			pcpu_schedule_balance_work();
			return nullptr;
		}
	} else {
		if (gfp & __GFP_NOFAIL)
			mutex_lock(&pcpu_alloc_mutex);
		else if (mutex_lock_killable(&pcpu_alloc_mutex))
			return nullptr;
		off = pcpu_alloc_populated(reserved, size, (int)bits, bit_align, pcpu_gfp, &chunk, &err);
		if (off < 0 && do_warn)
			pcpu_warn_failure(size, align, is_atomic, err);
		mutex_unlock(&pcpu_alloc_mutex);
		if (off < 0)
			return nullptr;
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	for_each_possible_cpu(cpu)
		memset((char *)pcpu_chunk_addr(chunk, (unsigned int)cpu, 0) + off, 0, size);

	return __addr_to_pcpu_ptr((char *)chunk->base_addr + off);
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

/*
 * The balance work: destroys every wholly free chunk but one, then
 * populates pages until PCPU_EMPTY_POP_PAGES_HIGH empty ones are ready
 * for atomic callers (all of them if an atomic allocation failed),
 * creating a chunk when no chunk has unpopulated pages left.
 */
static void pcpu_balance_workfn(struct work_struct *work)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_slot[pcpu_nr_slots - 1];
	struct pcpu_chunk *chunk, *next;
	int slot, nr_to_pop, ret;

	mutex_guard mutex(&pcpu_alloc_mutex);
	{
		raw_spin_irqsave_guard guard(&pcpu_lock);
		list_for_each_entry_safe (chunk, next, free_head, list) {
			WARN_ON(chunk->immutable);
			/* The first one stays. */
			if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
				continue;
			list_move(&chunk->list, &to_free);
		}
	}

	list_for_each_entry_safe (chunk, next, &to_free, list) {
		int rs, re;

		pcpu_for_each_pop_region(chunk->populated, rs, re, 0, chunk->nr_pages) {
			pcpu_depopulate_chunk(chunk, rs, re);
			raw_spin_irqsave_guard guard(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, rs, re);
		}
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
	}

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0,
				  PCPU_EMPTY_POP_PAGES_HIGH);
	}

	/* The fullest chunks that can still serve a page-sized request first. */
	for (slot = pcpu_size_to_slot((int)PAGE_SIZE); slot < pcpu_nr_slots && nr_to_pop; slot++) {
		struct pcpu_chunk *target = nullptr;
		int rs, re;

		{
			raw_spin_irqsave_guard guard(&pcpu_lock);
			list_for_each_entry (chunk, &pcpu_slot[slot], list) {
				if (chunk->nr_pages - chunk->nr_populated) {
					target = chunk;
					break;
				}
			}
		}
		if (!target)
			continue;

		/* The chunk cannot go away: only this work destroys chunks. */
		pcpu_for_each_unpop_region(target->populated, rs, re, 0, target->nr_pages) {
			int nr = min(re - rs, nr_to_pop);

			ret = pcpu_populate_chunk(target, rs, rs + nr, gfp);
			if (!ret) {
				nr_to_pop -= nr;
				raw_spin_irqsave_guard guard(&pcpu_lock);
				pcpu_chunk_populated(target, rs, rs + nr);
			} else {
				nr_to_pop = 0;
			}
			if (!nr_to_pop)
				break;
		}
	}

	if (nr_to_pop) {
		/* Nothing left to populate: a new chunk, then again. */
		chunk = pcpu_create_chunk(gfp);
		if (chunk) {
			{
				raw_spin_irqsave_guard guard(&pcpu_lock);
				pcpu_chunk_relocate(chunk, -1);
			}
			goto retry_pop;
		}
	}
}

static bool pcpu_addr_in_chunk(struct pcpu_chunk *chunk, void *addr)
{
	char *start, *end;

	if (!chunk)
		return false;
	start = (char *)chunk->base_addr + chunk->start_offset;
	end = (char *)chunk->base_addr + chunk->nr_pages * PAGE_SIZE - chunk->end_offset;
	return (char *)addr >= start && (char *)addr < end;
}

/* The chunk of a per-CPU address (unit 0's copy); the caller holds pcpu_lock. */
static struct pcpu_chunk *pcpu_chunk_addr_search(void *addr) __requires(pcpu_lock)
{
	struct page *page;

	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;

	/* Unit 0 may belong to no CPU and be unmapped: look through this CPU's unit. */
	addr = (char *)addr + pcpu_unit_offsets[raw_smp_processor_id()];
	page = pcpu_addr_to_page(addr);
	return page ? (struct pcpu_chunk *)page->index : nullptr;
}

void free_percpu(void *ptr)
{
	void *addr;
	struct pcpu_chunk *chunk;
	int off;
	bool need_balance = false;

	if (!ptr)
		return;

	addr = __pcpu_ptr_to_addr(ptr);

	{
		raw_spin_irqsave_guard guard(&pcpu_lock);

		chunk = pcpu_chunk_addr_search(addr);
		if (WARN_ON(!chunk))
			return;
		off = (int)((char *)addr - (char *)chunk->base_addr);

		pcpu_free_area(chunk, off);

		/* A second wholly free chunk is surplus. */
		if (chunk->free_bytes == pcpu_unit_size) {
			struct pcpu_chunk *pos;

			list_for_each_entry (pos, &pcpu_slot[pcpu_nr_slots - 1], list)
				if (pos != chunk) {
					need_balance = true;
					break;
				}
		}
	}

	if (need_balance)
		pcpu_schedule_balance_work();
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = (size_t)(__per_cpu_end - __per_cpu_start);
	void *base = __addr_to_pcpu_ptr(pcpu_base_addr);

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		/* Per-CPU addresses are offsets added modulo 2^64: compute them as integers. */
		unsigned long start = (unsigned long)base + per_cpu_offset(cpu);
		if (addr >= start && addr < start + static_size) {
			if (can_addr) {
				*can_addr = addr - start;
				*can_addr += (unsigned long)per_cpu_addr((char *)base, __boot_cpu_id);
			}
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	void *base = __addr_to_pcpu_ptr(pcpu_base_addr);
	bool in_first_chunk = false;
	unsigned long first_low, first_high;
	int cpu;

	/* A unit of the first chunk: within the span of its units, then within one of them. */
	first_low = (unsigned long)pcpu_base_addr + pcpu_unit_page_offset(pcpu_low_unit_cpu, 0);
	first_high = (unsigned long)pcpu_base_addr + pcpu_unit_page_offset(pcpu_high_unit_cpu, pcpu_unit_pages);
	if ((unsigned long)addr >= first_low && (unsigned long)addr < first_high) {
		for_each_possible_cpu(cpu) {
			unsigned long start = (unsigned long)per_cpu_addr((char *)base, (unsigned int)cpu);

			if ((unsigned long)addr >= start && (unsigned long)addr < start + pcpu_unit_size) {
				in_first_chunk = true;
				break;
			}
		}
	}

	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	return page_to_phys(pcpu_addr_to_page(addr)) + offset_in_page(addr);
}

unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * pcpu_nr_units;
}

/* From the subsystem level on, the balance work may be queued. */
extern "C" int __init percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);
