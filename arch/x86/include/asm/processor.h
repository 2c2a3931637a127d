/* CPU identification helpers and the boot CPU's description. */
#pragma once

#include <vemro/types.h>
#include <asm/special_insns.h>

static __always_inline void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx,
					 unsigned int *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}

static __always_inline void cpuid_count(unsigned int op, unsigned int count, unsigned int *eax,
					unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	*eax = op;
	*ecx = count;
	native_cpuid(eax, ebx, ecx, edx);
}

static __always_inline void cpuid(unsigned int op, unsigned int *eax, unsigned int *ebx,
				  unsigned int *ecx, unsigned int *edx)
{
	cpuid_count(op, 0, eax, ebx, ecx, edx);
}

static __always_inline unsigned int cpuid_eax(unsigned int op)
{
	unsigned int a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return a;
}
static __always_inline unsigned int cpuid_ebx(unsigned int op)
{
	unsigned int a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return b;
}
static __always_inline unsigned int cpuid_ecx(unsigned int op)
{
	unsigned int a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return c;
}
static __always_inline unsigned int cpuid_edx(unsigned int op)
{
	unsigned int a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return d;
}

/* What the kernel knows of a CPU; the identification code fills in the rest. */
struct cpuinfo_x86 {
	u8 x86;
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	u8 x86_phys_bits;
	u8 x86_virt_bits;
	int cpuid_level;
};

__BEGIN_DECLS
extern struct cpuinfo_x86 boot_cpu_data;
__END_DECLS
