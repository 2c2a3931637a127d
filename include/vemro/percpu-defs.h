/*
 * Per-CPU data. A per-CPU pointer names no memory itself: the copy that
 * belongs to a CPU lies at the pointer plus that CPU's offset. Static
 * per-CPU variables live in the per-CPU section, of which every possible
 * CPU gets a copy when the per-CPU areas are set up; allocations come
 * from the per-CPU allocator (<vemro/percpu.h>). The architecture's
 * <asm/percpu.h> sets the offsets and adds the operations on the current
 * CPU's copy.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/smp.h>

#ifdef VEMRO_HOST
/* Host tests: one section that the per-CPU stand-in copies into every CPU's unit. */
#define PER_CPU_SECTION(sub) __section("vemro_percpu")
#else
/* Places a definition in the per-CPU section (sub: "", "..page_aligned", ...). */
#define PER_CPU_SECTION(sub) __section(".data..percpu" sub)
#endif

/* Marks per-CPU pointers, which must go through the accessors below. */
#define __percpu

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name PER_CPU_SECTION("")
#define DEFINE_PER_CPU(type, name) __typeof__(type) name PER_CPU_SECTION("")

__BEGIN_DECLS
extern unsigned long __per_cpu_offset[NR_CPUS];
__END_DECLS

#define per_cpu_offset(cpu) (__per_cpu_offset[cpu])

/* The copy of a per-CPU object (static variable or allocation) that belongs to a CPU. */
template <typename T> static inline T *per_cpu_addr(T *var, unsigned int cpu)
{
	return (T *)((unsigned long)var + __per_cpu_offset[cpu]);
}
template <typename T> static inline T *this_cpu_addr(T *var)
{
	return per_cpu_addr(var, smp_processor_id());
}

/* A per-CPU pointer on one CPU, and on the current one. */
#define per_cpu_ptr(ptr, cpu) per_cpu_addr((ptr), (unsigned int)(cpu))
#define this_cpu_ptr(ptr) this_cpu_addr(ptr)
#define raw_cpu_ptr(ptr) this_cpu_ptr(ptr)
/* A per-CPU variable on one CPU, and on the current one. */
#define per_cpu(var, cpu) (*per_cpu_addr(&(var), (unsigned int)(cpu)))
#define this_cpu_var(var) (*this_cpu_addr(&(var)))
