/*
 * Host stand-in for the per-CPU allocator. Every possible CPU id has a
 * unit of PCPU_HOST_UNIT bytes in one reserved range; an allocation takes
 * the same offset in every unit, and its per-CPU pointer is that offset
 * plus PCPU_HOST_BIAS, a low address that faults when dereferenced
 * directly, as per-CPU pointers in the image do not name memory either.
 * __per_cpu_offset[cpu] turns a pointer into CPU cpu's copy.
 *
 * Under AddressSanitizer every byte outside a live allocation is
 * poisoned, so overruns and uses after free_percpu are reported.
 */
#include <sys/mman.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include "host_names.h"
#include <vemro/percpu.h>
#include <asm/percpu.h>
#include "host_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PCPU_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PCPU_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PCPU_POISON(p, n) ((void)(p), (void)(n))
#define PCPU_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#define PCPU_HOST_UNIT (256UL << 10)
#define PCPU_HOST_BIAS 4096UL
/* The address sanitizer's granule: allocations start on it. */
#define PCPU_HOST_MIN_ALIGN 8UL

unsigned long __per_cpu_offset[NR_CPUS];

namespace {
char *arena;
std::mutex lock;
std::map<unsigned long, unsigned long> free_runs; /* offset -> length */
std::map<unsigned long, unsigned long> live;      /* offset -> length */

/* Runs after the maps above are constructed: one translation unit keeps its order. */
struct arena_setup {
	arena_setup();
} setup;

arena_setup::arena_setup()
{
	void *p = mmap(nullptr, NR_CPUS * PCPU_HOST_UNIT, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	if (p == MAP_FAILED) {
		std::perror("per-CPU arena");
		std::abort();
	}
	arena = (char *)p;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		__per_cpu_offset[cpu] = (unsigned long)arena + cpu * PCPU_HOST_UNIT - PCPU_HOST_BIAS;
	PCPU_POISON(arena, NR_CPUS * PCPU_HOST_UNIT);
	free_runs[0] = PCPU_HOST_UNIT;
}

void *host_alloc(size_t size, size_t align)
{
	if (!size || size > PCPU_MIN_UNIT_SIZE || align > 4096 || (align & (align - 1)))
		return nullptr;
	if (vemro_host_injected_failure())
		return nullptr;
	if (align < PCPU_HOST_MIN_ALIGN)
		align = PCPU_HOST_MIN_ALIGN;

	unsigned long off = 0;
	{
		std::lock_guard<std::mutex> g(lock);
		auto it = free_runs.begin();
		for (; it != free_runs.end(); ++it) {
			off = (it->first + align - 1) & ~(align - 1);
			if (off + size <= it->first + it->second)
				break;
		}
		if (it == free_runs.end())
			return nullptr;
		unsigned long start = it->first, end = it->first + it->second;
		unsigned long stop = (off + size + PCPU_HOST_MIN_ALIGN - 1) & ~(PCPU_HOST_MIN_ALIGN - 1);
		free_runs.erase(it);
		if (start < off)
			free_runs[start] = off - start;
		if (stop < end)
			free_runs[stop] = end - stop;
		live[off] = stop - off;
		/* Under the lock: a free of a neighbour poisons next to it. */
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
			char *copy = arena + cpu * PCPU_HOST_UNIT + off;

			PCPU_UNPOISON(copy, size);
			__builtin_memset(copy, 0, size);
		}
	}
	return (void *)(off + PCPU_HOST_BIAS);
}
} // namespace

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return host_alloc(size, align);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return host_alloc(size, align);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return host_alloc(size, align);
}

void(free_percpu)(void *ptr)
{
	if (!ptr)
		return;

	unsigned long off = (unsigned long)ptr - PCPU_HOST_BIAS;
	{
		std::lock_guard<std::mutex> g(lock);
		auto it = live.find(off);
		if (it == live.end()) {
			std::fprintf(stderr, "free_percpu: %p is not a live per-CPU allocation\n", ptr);
			std::abort();
		}
		unsigned long len = it->second, start = off, end = off + len;

		live.erase(it);
		/* Merge with the free neighbours. */
		auto next = free_runs.lower_bound(off);
		if (next != free_runs.end() && next->first == end) {
			end += next->second;
			next = free_runs.erase(next);
		}
		if (next != free_runs.begin()) {
			auto prev = std::prev(next);
			if (prev->first + prev->second == start) {
				start = prev->first;
				free_runs.erase(prev);
			}
		}
		free_runs[start] = end - start;
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			PCPU_POISON(arena + cpu * PCPU_HOST_UNIT + off, len);
	}
}
