/*
 * Per-CPU variables: the kernel's static per-CPU section is linked at 0
 * and loaded inside the image; each CPU's copy lies at the variable's
 * address plus the CPU's offset. Until the per-CPU areas are set up every
 * offset names the load copy in the image.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/percpu-defs.h>

__BEGIN_DECLS
extern char __per_cpu_load[], __per_cpu_start[], __per_cpu_end[];
__END_DECLS

/*
 * Adds to (subtracts from) this CPU's copy of a per-CPU object in one
 * instruction through the per-CPU segment base, so that an interrupt on
 * this CPU cannot split the update. 32- and 64-bit objects.
 */
template <typename T> static inline void __pcpu_add_this(T *var, T val)
{
	static_assert(sizeof(T) == 4 || sizeof(T) == 8, "per-CPU add of 4 or 8 bytes");
	if constexpr (sizeof(T) == 8)
		__asm__ __volatile__("addq %1, %%gs:(%0)" : : "r"(var), "er"((u64)val) : "memory");
	else
		__asm__ __volatile__("addl %1, %%gs:(%0)" : : "r"(var), "ir"((u32)val) : "memory");
}
template <typename T> static inline void __pcpu_sub_this(T *var, T val)
{
	static_assert(sizeof(T) == 4 || sizeof(T) == 8, "per-CPU subtract of 4 or 8 bytes");
	if constexpr (sizeof(T) == 8)
		__asm__ __volatile__("subq %1, %%gs:(%0)" : : "r"(var), "er"((u64)val) : "memory");
	else
		__asm__ __volatile__("subl %1, %%gs:(%0)" : : "r"(var), "ir"((u32)val) : "memory");
}
#define this_cpu_add(pcp, val) __pcpu_add_this(&(pcp), (__typeof__(pcp))(val))
#define this_cpu_sub(pcp, val) __pcpu_sub_this(&(pcp), (__typeof__(pcp))(val))
