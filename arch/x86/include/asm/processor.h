/* CPU identification helpers and the boot CPU's description. */
#pragma once

#include <vemro/types.h>
#include <asm/special_insns.h>
#include <asm/cpufeatures.h>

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
	u32 extended_cpuid_level;
	int cpuid_level;
	/* Feature words, then the bug word; aligned so it can serve as a bitmap. */
	u32 x86_capability[NCAPINTS + NBUGINTS] __aligned(sizeof(unsigned long));
};

#define X86_VENDOR_INTEL   0
#define X86_VENDOR_AMD     2
#define X86_VENDOR_HYGON   9
#define X86_VENDOR_UNKNOWN 0xff

__BEGIN_DECLS
extern struct cpuinfo_x86 boot_cpu_data;
/* Identifies the boot CPU: vendor, family, model and the feature words. */
void early_cpu_init(void);
/* Chooses the mitigations for the boot CPU, then patches the image's alternatives. */
void check_bugs(void);
__END_DECLS
