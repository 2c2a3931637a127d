/* The FPU save and restore instructions, kept out of line so that no other code carries them. */
#include <vemro/types.h>
#include <asm/cpufeature.h>
#include <asm/fpu/internal.h>

void fxsave_to(struct fxregs_state *fx)
{
	asm volatile("fxsave64 %[fx]" : [fx] "=m"(*fx));
}

void fxrstor_from(const struct fxregs_state *fx)
{
	asm volatile("fxrstor64 %[fx]" : : [fx] "m"(*fx));
}

void xsave_to(struct xregs_state *xs, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		asm volatile("xsaves64 %[xs]" : [xs] "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
	else if (boot_cpu_has(X86_FEATURE_XSAVEOPT))
		asm volatile("xsaveopt64 %[xs]" : [xs] "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
	else
		asm volatile("xsave64 %[xs]" : [xs] "+m"(*xs) : "a"(lo), "d"(hi) : "memory");
}

void xrstor_from(const struct xregs_state *xs, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		asm volatile("xrstors64 %[xs]" : : [xs] "m"(*xs), "a"(lo), "d"(hi) : "memory");
	else
		asm volatile("xrstor64 %[xs]" : : [xs] "m"(*xs), "a"(lo), "d"(hi) : "memory");
}

void fpu_fninit(void)
{
	asm volatile("fninit");
}

void fpu_flush_x87_pointers(void)
{
	static const u32 zero = 0;

	asm volatile("fnclex\n\temms\n\tfildl %[addr]" : : [addr] "m"(zero));
}
