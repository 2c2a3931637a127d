/* The save and restore instructions of the FPU state. */
#pragma once

#include <vemro/types.h>
#include <asm/fpu/types.h>
#include <asm/cpufeature.h>

__BEGIN_DECLS
/*
 * The only code that runs FPU instructions (the image check allows these
 * functions and no others): saves and restores of whole state images.
 */
void fxsave_to(struct fxregs_state *fx);
void fxrstor_from(const struct fxregs_state *fx);
/* The best save the CPU has: XSAVES, XSAVEOPT or XSAVE, of the components in @mask. */
void xsave_to(struct xregs_state *xs, u64 mask);
void xrstor_from(const struct xregs_state *xs, u64 mask);
void fpu_fninit(void);
/* Replaces stale x87 pointers, which FXRSTOR keeps on CPUs with the leak erratum. */
void fpu_flush_x87_pointers(void);
__END_DECLS

static inline void xsetbv(u32 index, u64 value)
{
	asm volatile("xsetbv" : : "a"((u32)value), "d"((u32)(value >> 32)), "c"(index));
}

static inline u64 xgetbv(u32 index)
{
	u32 eax, edx;

	asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(index));
	return eax + ((u64)edx << 32);
}
