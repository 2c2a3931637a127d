/*
 * Host stand-in for the per-CPU areas and allocator. Every possible CPU
 * id has a unit of PCPU_HOST_UNIT bytes in one reserved range. A unit
 * starts with that CPU's copy of the static per-CPU variables (the
 * section "vemro_percpu", copied in at start-up); allocations follow, at
 * the same offset in every unit. As in the image, a per-CPU pointer is
 * not the memory of any CPU: __per_cpu_offset[cpu] turns it into CPU
 * cpu's copy.
 *
 * Under AddressSanitizer every dynamic byte outside a live allocation is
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
/* The address sanitizer's granule: allocations start on it. */
#define PCPU_HOST_MIN_ALIGN 8UL

/* Bounds of the static per-CPU section, from the linker; one dummy keeps it present. */
extern "C" char __start_vemro_percpu[], __stop_vemro_percpu[];
static DEFINE_PER_CPU(char, pcpu_host_section_present);

unsigned long __per_cpu_offset[NR_CPUS];

namespace {

struct arena {
	char *base;
	unsigned long dyn_start; /* the first offset after the static copy */
	std::mutex lock;
	std::map<unsigned long, unsigned long> free_runs; /* offset -> length */
	std::map<unsigned long, unsigned long> live;      /* offset -> length */

	arena();
	char *copy(unsigned int cpu, unsigned long off) { return base + cpu * PCPU_HOST_UNIT + off; }
};

/*
 * Before every other initialiser: anything run at start-up may use a
 * per-CPU variable.
 */
arena pcpu __attribute__((init_priority(101)));

arena::arena()
{
	unsigned long static_size = (unsigned long)(__stop_vemro_percpu - __start_vemro_percpu);
	void *p = mmap(nullptr, NR_CPUS * PCPU_HOST_UNIT, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	if (p == MAP_FAILED || static_size > PCPU_HOST_UNIT / 2) {
		std::perror("per-CPU arena");
		std::abort();
	}
	base = (char *)p;
	/* Past the static copy, and never at offset 0: a per-CPU pointer is never null. */
	dyn_start = (static_size + 4096) & ~4095UL;
	PCPU_POISON(base, NR_CPUS * PCPU_HOST_UNIT);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		__per_cpu_offset[cpu] = (unsigned long)copy(cpu, 0) - (unsigned long)__start_vemro_percpu;
		PCPU_UNPOISON(copy(cpu, 0), static_size);
		__builtin_memcpy(copy(cpu, 0), __start_vemro_percpu, static_size);
	}
	free_runs[dyn_start] = PCPU_HOST_UNIT - dyn_start;
	(void)&pcpu_host_section_present;
}

void *host_alloc(size_t size, size_t align)
{
	if (!size || size > PCPU_MIN_UNIT_SIZE || align > 4096 || (align & (align - 1)))
		return nullptr;
	if (vemro_host_injected_failure())
		return nullptr;
	if (align < PCPU_HOST_MIN_ALIGN)
		align = PCPU_HOST_MIN_ALIGN;

	std::lock_guard<std::mutex> g(pcpu.lock);
	unsigned long off = 0;
	auto it = pcpu.free_runs.begin();
	for (; it != pcpu.free_runs.end(); ++it) {
		off = (it->first + align - 1) & ~(align - 1);
		if (off + size <= it->first + it->second)
			break;
	}
	if (it == pcpu.free_runs.end())
		return nullptr;
	unsigned long start = it->first, end = it->first + it->second;
	unsigned long stop = (off + size + PCPU_HOST_MIN_ALIGN - 1) & ~(PCPU_HOST_MIN_ALIGN - 1);
	pcpu.free_runs.erase(it);
	if (start < off)
		pcpu.free_runs[start] = off - start;
	if (stop < end)
		pcpu.free_runs[stop] = end - stop;
	pcpu.live[off] = stop - off;
	/* Under the lock: a free of a neighbour poisons next to it. */
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		PCPU_UNPOISON(pcpu.copy(cpu, off), size);
		__builtin_memset(pcpu.copy(cpu, off), 0, size);
	}
	return __start_vemro_percpu + off;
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

void free_percpu(void *ptr)
{
	if (!ptr)
		return;

	unsigned long off = (unsigned long)((char *)ptr - __start_vemro_percpu);
	std::lock_guard<std::mutex> g(pcpu.lock);
	auto it = pcpu.live.find(off);
	if (it == pcpu.live.end()) {
		std::fprintf(stderr, "free_percpu: %p is not a live per-CPU allocation\n", ptr);
		std::abort();
	}
	unsigned long len = it->second, start = off, end = off + len;

	pcpu.live.erase(it);
	/* Merge with the free neighbours. */
	auto next = pcpu.free_runs.lower_bound(off);
	if (next != pcpu.free_runs.end() && next->first == end) {
		end += next->second;
		next = pcpu.free_runs.erase(next);
	}
	if (next != pcpu.free_runs.begin()) {
		auto prev = std::prev(next);
		if (prev->first + prev->second == start) {
			start = prev->first;
			pcpu.free_runs.erase(prev);
		}
	}
	pcpu.free_runs[start] = end - start;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		PCPU_POISON(pcpu.copy(cpu, off), len);
}
