/*
 * Per-CPU variables: the kernel's static per-CPU section is linked at 0
 * and loaded inside the image; each CPU's copy lies at the variable's
 * address plus the CPU's offset. Until the per-CPU areas are set up every
 * offset names the load copy in the image.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

/* Places a definition in the per-CPU section (sub: "", "..page_aligned", ...). */
#define PER_CPU_SECTION(sub) __section(".data..percpu" sub)

__BEGIN_DECLS
extern unsigned long __per_cpu_offset[NR_CPUS];
extern char __per_cpu_load[], __per_cpu_start[], __per_cpu_end[];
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
