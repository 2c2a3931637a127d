/*
 * Per-CPU data before the per-CPU areas exist: a per-CPU variable is an
 * array with one slot per possible CPU, and a per-CPU pointer points at
 * slot 0 of such an array. The accessors keep their usual names, so only
 * this header changes when the real per-CPU areas take over.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

#define __percpu

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name[NR_CPUS]
#define DEFINE_PER_CPU(type, name) __typeof__(type) name[NR_CPUS]

/* A variable defined with DEFINE_PER_CPU, on one CPU. */
#define per_cpu(var, cpu) ((var)[(cpu)])
#define this_cpu_var(var) per_cpu(var, smp_processor_id())
/* A per-CPU pointer (slot 0 of its array), on one CPU. */
#define per_cpu_ptr(ptr, cpu) (&(ptr)[(cpu)])
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
#define raw_cpu_ptr(ptr) this_cpu_ptr(ptr)

__BEGIN_DECLS
/*
 * Zeroed per-CPU memory of @size bytes for every possible CPU, taken from
 * the page allocator; null when there is none. May not be called before
 * the page allocator has memory.
 */
void *pcpu_array_alloc(size_t size);
void pcpu_array_free(void *ptr);
__END_DECLS

#define alloc_percpu(type) ((type *)pcpu_array_alloc(sizeof(type)))
#define free_percpu(ptr) pcpu_array_free(ptr)
