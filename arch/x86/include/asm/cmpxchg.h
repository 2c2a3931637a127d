/*
 * Exchanges of two adjacent words at once (CMPXCHG16B). The pair must be
 * 16-byte aligned, or the instruction faults.
 */
#pragma once

#include <vemro/types.h>
#include <asm/processor.h>

#define X86_FEATURE_CX16_ECX_BIT 13

/* Whether the processor has CMPXCHG16B (CPUID leaf 1, ECX bit 13). */
static inline bool system_has_cmpxchg_double(void)
{
	return cpuid_ecx(1) & (1u << X86_FEATURE_CX16_ECX_BIT);
}

/* Locked: replaces (p[0], p[1]) by (n1, n2) if it equals (o1, o2); true on success. */
static __always_inline bool cmpxchg_double(void *p, unsigned long o1, unsigned long o2, unsigned long n1,
					   unsigned long n2)
{
	bool ret;

	asm volatile("lock cmpxchg16b (%[p])"
		     : "=@ccz"(ret), "+a"(o1), "+d"(o2)
		     : [p] "r"(p), "b"(n1), "c"(n2)
		     : "memory");
	return ret;
}

/*
 * The same on this CPU's copy of a per-CPU pair (pcp is a per-CPU
 * pointer, addressed through %gs), without the bus lock: only this CPU
 * writes its copy, and one instruction cannot be split by an interrupt.
 */
static __always_inline bool this_cpu_cmpxchg_double_pcp(void *pcp, unsigned long o1, unsigned long o2,
							unsigned long n1, unsigned long n2)
{
	bool ret;

	asm volatile("cmpxchg16b %%gs:(%[p])"
		     : "=@ccz"(ret), "+a"(o1), "+d"(o2)
		     : [p] "r"(pcp), "b"(n1), "c"(n2)
		     : "memory");
	return ret;
}
