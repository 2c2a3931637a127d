/*
 * The per-CPU allocator in the running image: every possible CPU's copy
 * of an allocation, sizes and alignments, atomic allocations and the
 * populated reserve, and chunks made and released by the balance work.
 * Chunks beyond the first need the general allocator and vmalloc, both
 * up before the suites run.
 */
#include <vtest.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/string.h>
#include <vemro/slab.h>
#include <vemro/workqueue.h>
#include <vemro/kernel.h>
#include <asm/page_types.h>
#include <vemro/mm.h>
#include "../../mm/percpu-internal.h"

static DEFINE_PER_CPU(int, pcpu_test_static);

namespace {

const gfp_t QUIET = GFP_KERNEL | __GFP_NOWARN;

bool in_chunk(const struct pcpu_chunk *chunk, const void *ptr)
{
	/* ptr is a per-CPU pointer: unit 0's address less the first chunk's base. */
	unsigned long addr = (unsigned long)ptr + (unsigned long)pcpu_base_addr;
	unsigned long start = (unsigned long)chunk->base_addr + chunk->start_offset;
	unsigned long end = (unsigned long)chunk->base_addr + chunk->nr_pages * PAGE_SIZE - chunk->end_offset;

	return addr >= start && addr < end;
}

bool zero_on_every_cpu(const void *ptr, size_t size)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		const unsigned char *p = per_cpu_addr((const unsigned char *)ptr, (unsigned int)cpu);
		for (size_t i = 0; i < size; i++)
			if (p[i])
				return false;
	}
	return true;
}

void fill_every_cpu(void *ptr, size_t size)
{
	int cpu;

	for_each_possible_cpu(cpu)
		memset(per_cpu_addr((char *)ptr, (unsigned int)cpu), 0x5a + cpu, size);
}

/* Chunks in the slots from first_slot up (the last slot: the wholly free ones). */
int chunks_from_slot(int first_slot)
{
	struct pcpu_chunk *chunk;
	unsigned long flags;
	int n = 0;

	raw_spin_lock_irqsave(&pcpu_lock, flags);
	for (int slot = first_slot; slot < pcpu_nr_slots; slot++)
		list_for_each_entry (chunk, &pcpu_slot[slot], list)
			n++;
	raw_spin_unlock_irqrestore(&pcpu_lock, flags);
	return n;
}

int chunks_wholly_free(void) { return chunks_from_slot(pcpu_nr_slots - 1); }
int chunks(void) { return chunks_from_slot(0); }

/* A request larger than the first chunk's dynamic region: it needs a chunk of its own. */
void *alloc_beyond_the_first_chunk(void)
{
	return __alloc_percpu_gfp(PCPU_MIN_UNIT_SIZE, PAGE_SIZE, QUIET);
}

} // namespace

VTEST(percpu_alloc, copies_are_distinct_and_come_back_zeroed)
{
	const size_t size = 256;
	char *p = (char *)__alloc_percpu(size, 8);
	VASSERT_TRUE(p != nullptr);
	VEXPECT_TRUE(zero_on_every_cpu(p, size));

	/* Each CPU's copy is its own memory, a unit apart. */
	int cpu, prev = -1;
	for_each_possible_cpu(cpu) {
		if (prev >= 0) {
			VEXPECT_EQ(pcpu_unit_offsets[cpu] - pcpu_unit_offsets[prev],
				   (unsigned long)(per_cpu_addr(p, (unsigned int)cpu) - per_cpu_addr(p, (unsigned int)prev)));
		}
		prev = cpu;
	}
	fill_every_cpu(p, size);
	for_each_possible_cpu(cpu)
		VEXPECT_EQ((char)(0x5a + cpu), per_cpu_addr(p, (unsigned int)cpu)[size - 1]) << "cpu " << cpu;

	/* The same space again: zeroed in every copy. */
	free_percpu(p);
	char *q = (char *)__alloc_percpu(size, 8);
	VASSERT_TRUE(q != nullptr);
	VEXPECT_EQ(p, q);
	VEXPECT_TRUE(zero_on_every_cpu(q, size));
	free_percpu(q);
	free_percpu(nullptr);
}

VTEST(percpu_alloc, physical_addresses_reach_each_copy)
{
	int *dynamic = (int *)__alloc_percpu(64, 64);
	VASSERT_TRUE(dynamic != nullptr);
	void *big = alloc_beyond_the_first_chunk();
	VASSERT_TRUE(big != nullptr);
	int *const ptrs[] = {&pcpu_test_static, dynamic, (int *)big + 100};
	int cpu;

	/* Static, first-chunk and later-chunk copies, whatever the first chunk's builder. */
	for (int *ptr : ptrs) {
		for_each_possible_cpu(cpu) {
			int *copy = per_cpu_addr(ptr, (unsigned int)cpu);
			*copy = 0x1234 + cpu;
			VEXPECT_EQ(0x1234 + cpu, *(int *)__va(per_cpu_ptr_to_phys(copy))) << "cpu " << cpu;
		}
	}
	free_percpu(big);
	free_percpu(dynamic);
}

VTEST(percpu_alloc, sizes_and_alignments)
{
	const struct {
		size_t size, align;
	} cases[] = {
		{1, 1}, {3, 2}, {4, 4}, {12, 8}, {60, 16}, {100, 64}, {1000, 256},
		{4096, 4096}, {4097, 8}, {8192, 4096}, {12000, 1024},
		/* Beyond what the first chunk's dynamic region holds in one run. */
		{20000, 64}, {PCPU_MIN_UNIT_SIZE - 4, 4}, {PCPU_MIN_UNIT_SIZE, 4096},
	};
	for (const auto &c : cases) {
		void *p = __alloc_percpu_gfp(c.size, c.align, QUIET);
		VASSERT_TRUE(p != nullptr) << "size " << c.size << " align " << c.align;
		VEXPECT_EQ(0ul, (unsigned long)per_cpu_addr((char *)p, 0) % c.align) << "size " << c.size;
		VEXPECT_TRUE(zero_on_every_cpu(p, c.size)) << "size " << c.size;
		fill_every_cpu(p, c.size);
		free_percpu(p);
	}

	const struct {
		size_t size, align;
	} refused[] = {
		{0, 4}, {PCPU_MIN_UNIT_SIZE + 1, 4}, {4, 8192}, {4, 12}, {4, 24},
	};
	for (const auto &c : refused)
		VEXPECT_TRUE(__alloc_percpu_gfp(c.size, c.align, QUIET) == nullptr)
			<< "size " << c.size << " align " << c.align;
}

VTEST(percpu_alloc, atomic_allocations_use_populated_pages)
{
	void *p = __alloc_percpu_gfp(64, 8, GFP_ATOMIC);
	VASSERT_TRUE(p != nullptr);
	VEXPECT_TRUE(zero_on_every_cpu(p, 64));
	free_percpu(p);

	/* A chunk beyond the first, so that unpopulated pages exist. */
	void *big = alloc_beyond_the_first_chunk();
	VASSERT_TRUE(big != nullptr);
	free_percpu(big);
	flush_scheduled_work();

	/*
	 * Atomic requests take populated free pages and populate none: once
	 * those are gone they fail, and the failure asks the balance work
	 * for the reserve.
	 */
	static void *taken[4096];
	const unsigned long populated0 = pcpu_nr_populated;
	int n = 0;
	void *a;
	while (n < (int)ARRAY_SIZE(taken) && (a = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, GFP_ATOMIC)))
		taken[n++] = a;
	VASSERT_LT(n, (int)ARRAY_SIZE(taken));
	VEXPECT_EQ(populated0, pcpu_nr_populated);
	VEXPECT_TRUE(pcpu_atomic_alloc_failed);

	flush_scheduled_work();
	VEXPECT_FALSE(pcpu_atomic_alloc_failed);
	VEXPECT_GE(pcpu_nr_empty_pop_pages, 4);
	a = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, GFP_ATOMIC);
	VEXPECT_TRUE(a != nullptr);
	VEXPECT_TRUE(zero_on_every_cpu(a, PAGE_SIZE));
	free_percpu(a);
	while (n)
		free_percpu(taken[--n]);
	flush_scheduled_work();
}

VTEST(percpu_alloc, many_allocations_make_chunks_and_the_balance_work_releases_them)
{
	void *big = alloc_beyond_the_first_chunk();
	VASSERT_TRUE(big != nullptr);
	VEXPECT_FALSE(in_chunk(pcpu_first_chunk, big));
	VEXPECT_TRUE(zero_on_every_cpu(big, PCPU_MIN_UNIT_SIZE));
	free_percpu(big);
	flush_scheduled_work();
	const unsigned long populated0 = pcpu_nr_populated;
	const int chunks0 = chunks();

	/*
	 * Page-sized allocations until more than a unit's worth lies outside
	 * the first chunk: the spare wholly free chunk fills, then another
	 * one is made.
	 */
	static void *ptrs[2048];
	int n = 0, outside = 0;
	const int want = pcpu_unit_pages + 1;
	while (outside < want && n < (int)ARRAY_SIZE(ptrs)) {
		void *p = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, QUIET);
		VASSERT_TRUE(p != nullptr) << "allocation " << n;
		VEXPECT_TRUE(zero_on_every_cpu(p, PAGE_SIZE)) << "allocation " << n;
		*per_cpu_addr((int *)p, 0) = n;
		outside += !in_chunk(pcpu_first_chunk, p);
		ptrs[n++] = p;
	}
	VASSERT_EQ(want, outside);
	VEXPECT_EQ(chunks0 + 1, chunks());
	VEXPECT_GT(pcpu_nr_populated, populated0 + pcpu_unit_pages / 2);
	for (int i = 0; i < n; i++)
		VEXPECT_EQ(i, *per_cpu_addr((int *)ptrs[i], 0)) << "allocation " << i;

	/* Freed from the chunk found through the page behind each address. */
	for (int i = 0; i < n; i++)
		free_percpu(ptrs[i]);
	VEXPECT_EQ(2, chunks_wholly_free());

	/* One wholly free chunk stays, with a few populated pages for atomic callers. */
	flush_scheduled_work();
	VEXPECT_EQ(1, chunks_wholly_free());
	VEXPECT_EQ(chunks0, chunks());
	VEXPECT_LT(pcpu_nr_populated, populated0 + pcpu_unit_pages);
	VEXPECT_GE(pcpu_nr_empty_pop_pages, 4);
}
