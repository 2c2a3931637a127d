/*
 * Per-CPU addressing: a per-CPU pointer names no memory itself; the copy
 * that belongs to a CPU lies at the pointer plus that CPU's offset. The
 * architecture's <asm/percpu.h> sets the offsets and adds the operations
 * on the current CPU's copy.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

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
