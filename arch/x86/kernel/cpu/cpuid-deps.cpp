/* Clearing a feature clears every feature that cannot work without it. */
#include <vemro/types.h>
#include <vemro/bug.h>
#include <vemro/bitmap.h>
#include <asm/cpufeature.h>

struct cpuid_dep {
	unsigned int feature;
	unsigned int depends;
};

/* feature, then the feature it needs; ends with a zero feature. */
static constexpr struct cpuid_dep cpuid_deps[] = {
	{X86_FEATURE_FXSR, X86_FEATURE_FPU},
	{X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVE},
	{X86_FEATURE_XSAVEC, X86_FEATURE_XSAVE},
	{X86_FEATURE_XSAVES, X86_FEATURE_XSAVE},
	{X86_FEATURE_AVX, X86_FEATURE_XSAVE},
	{X86_FEATURE_PKU, X86_FEATURE_XSAVE},
	{X86_FEATURE_MPX, X86_FEATURE_XSAVE},
	{X86_FEATURE_XGETBV1, X86_FEATURE_XSAVE},
	{X86_FEATURE_CMOV, X86_FEATURE_FXSR},
	{X86_FEATURE_MMX, X86_FEATURE_FXSR},
	{X86_FEATURE_MMXEXT, X86_FEATURE_MMX},
	{X86_FEATURE_FXSR_OPT, X86_FEATURE_FXSR},
	{X86_FEATURE_XSAVE, X86_FEATURE_FXSR},
	{X86_FEATURE_XMM, X86_FEATURE_FXSR},
	{X86_FEATURE_XMM2, X86_FEATURE_XMM},
	{X86_FEATURE_XMM3, X86_FEATURE_XMM2},
	{X86_FEATURE_XMM4_1, X86_FEATURE_XMM2},
	{X86_FEATURE_XMM4_2, X86_FEATURE_XMM2},
	{X86_FEATURE_PCLMULQDQ, X86_FEATURE_XMM2},
	{X86_FEATURE_SSSE3, X86_FEATURE_XMM2},
	{X86_FEATURE_F16C, X86_FEATURE_XMM2},
	{X86_FEATURE_AES, X86_FEATURE_XMM2},
	{X86_FEATURE_SHA_NI, X86_FEATURE_XMM2},
	{X86_FEATURE_FMA, X86_FEATURE_AVX},
	{X86_FEATURE_AVX2, X86_FEATURE_AVX},
	{X86_FEATURE_AVX512F, X86_FEATURE_AVX},
	{X86_FEATURE_AVX512IFMA, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512PF, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512ER, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512CD, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512BW, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512VL, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512VBMI, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512_VBMI2, X86_FEATURE_AVX512VL},
	{X86_FEATURE_GFNI, X86_FEATURE_AVX512VL},
	{X86_FEATURE_VAES, X86_FEATURE_AVX512VL},
	{X86_FEATURE_VPCLMULQDQ, X86_FEATURE_AVX512VL},
	{X86_FEATURE_AVX512_VNNI, X86_FEATURE_AVX512VL},
	{X86_FEATURE_AVX512_BITALG, X86_FEATURE_AVX512VL},
	{X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512_4FMAPS, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512_VPOPCNTDQ, X86_FEATURE_AVX512F},
	{X86_FEATURE_AVX512_VP2INTERSECT, X86_FEATURE_AVX512VL},
	{X86_FEATURE_CQM_OCCUP_LLC, X86_FEATURE_CQM_LLC},
	{X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC},
	{X86_FEATURE_CQM_MBM_LOCAL, X86_FEATURE_CQM_LLC},
	{X86_FEATURE_AVX512_BF16, X86_FEATURE_AVX512VL},
	{0, 0},
};

#define MAX_FEATURE_BITS ((NCAPINTS + NBUGINTS) * 32)

static void clear_feature(struct cpuinfo_x86 *c, unsigned int feature)
{
	if (!c) {
		/* For every CPU: the boot record with its dependents, and the forced-clear set. */
		do_clear_cpu_cap(&boot_cpu_data, feature);
		__atomic_fetch_or(&cpu_caps_cleared[feature / 32], 1U << (feature % 32), __ATOMIC_RELAXED);
	} else {
		__clear_cpu_cap_bit(c->x86_capability, feature);
	}
}

void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	DECLARE_BITMAP(disable, MAX_FEATURE_BITS);
	bool changed;

	if (WARN_ON(feature >= MAX_FEATURE_BITS))
		return;
	clear_feature(c, feature);
	bitmap_zero(disable, MAX_FEATURE_BITS);
	__set_bit(feature, disable);
	do {
		changed = false;
		for (const struct cpuid_dep *d = cpuid_deps; d->feature; d++) {
			if (!test_bit(d->depends, disable) || test_bit(d->feature, disable))
				continue;
			changed = true;
			__set_bit(d->feature, disable);
			clear_feature(c, d->feature);
		}
	} while (changed);
}

void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	do_clear_cpu_cap(c, bit);
}

void setup_clear_cpu_cap(unsigned int bit)
{
	do_clear_cpu_cap(nullptr, bit);
}
