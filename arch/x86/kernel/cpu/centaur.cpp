/*
 * Centaur, Zhaoxin and Hygon processors: the TSC and SYSENTER bits, core
 * counts and cache sizes; their crypto and RNG units stay as firmware left them.
 */
#include <vemro/types.h>
#include <vemro/bitops.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/msr-index.h>

static void early_init_centaur(struct cpuinfo_x86 *c)
{
	if (c->x86 == 6 && c->x86_model >= 0xf)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_SYSENTER32_USABLE);
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
}

static void init_arch_perfmon(struct cpuinfo_x86 *c)
{
	if (c->cpuid_level > 9) {
		unsigned int eax = cpuid_eax(10);

		if ((eax & 0xff) && (((eax >> 8) & 0xff) > 1))
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}
}

static void init_centaur(struct cpuinfo_x86 *c)
{
	early_init_centaur(c);
	detect_num_cpu_cores(c);
	init_arch_perfmon(c);
	if (c->x86 == 6 && c->x86_model >= 0xf) {
		c->x86_cache_alignment = c->x86_clflush_size * 2;
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	cpu_detect_cache_sizes(c);
	set_cpu_cap(c, X86_FEATURE_LFENCE_SERIALIZING);
}

constinit const struct cpu_dev centaur_cpu_dev = {
	.c_vendor = "Centaur",
	.c_ident = {"CentaurHauls", nullptr},
	.c_early_init = early_init_centaur,
	.c_bsp_init = nullptr,
	.c_init = init_centaur,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_CENTAUR,
};

static void early_init_zhaoxin(struct cpuinfo_x86 *c)
{
	if (c->x86 >= 0x6)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_SYSENTER32_USABLE);
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->cpuid_level >= 1 && (cpuid_edx(1) & (1U << 28)))
		c->x86_coreid_bits = (u8)get_count_order((cpuid_ebx(1) >> 16) & 0xff);
}

static void init_zhaoxin(struct cpuinfo_x86 *c)
{
	early_init_zhaoxin(c);
	detect_num_cpu_cores(c);
	init_arch_perfmon(c);
	if (c->x86 >= 6)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	cpu_detect_cache_sizes(c);
	set_cpu_cap(c, X86_FEATURE_LFENCE_SERIALIZING);
}

constinit const struct cpu_dev zhaoxin_cpu_dev = {
	.c_vendor = "zhaoxin",
	.c_ident = {"  Shanghai  ", nullptr},
	.c_early_init = early_init_zhaoxin,
	.c_bsp_init = nullptr,
	.c_init = init_zhaoxin,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_ZHAOXIN,
};

static void early_init_hygon(struct cpuinfo_x86 *c)
{
	early_init_amd_mc(c);
	set_cpu_cap(c, X86_FEATURE_AMD_K8_OR_LATER);
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->x86_power & (1 << 12))
		set_cpu_cap(c, X86_FEATURE_ACC_POWER);
	set_cpu_cap(c, X86_FEATURE_SYSCALL32_USABLE);
	if (boot_cpu_has(X86_FEATURE_APIC))
		set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
	set_cpu_cap(c, X86_FEATURE_VMMCALL);
	if (cpu_has(c, X86_FEATURE_TOPOEXT))
		smp_num_siblings = (int)(((cpuid_ebx(0x8000001e) >> 8) & 0xff) + 1);
}

static void init_hygon(struct cpuinfo_x86 *c)
{
	early_init_hygon(c);
	clear_cpu_cap(c, 0 * 32 + 31);
	set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	set_cpu_cap(c, X86_FEATURE_AMD_ZEN);
	set_cpu_cap(c, X86_FEATURE_CPB);
	cpu_detect_cache_sizes(c);
	c->cpu_core_id = (u16)(c->initial_apicid & ((1U << c->x86_coreid_bits) - 1));
	c->phys_proc_id = (u16)(c->initial_apicid >> c->x86_coreid_bits);
	msr_set_bit(MSR_AMD64_DE_CFG, MSR_AMD64_DE_CFG_LFENCE_SERIALIZE_BIT);
	set_cpu_cap(c, X86_FEATURE_LFENCE_SERIALIZING);
	set_cpu_cap(c, X86_FEATURE_ARAT);
	if (!cpu_has(c, X86_FEATURE_XEN_PV_GUEST))
		set_cpu_bug(c, X86_BUG_SYSRET_SS_ATTRS);
}

constinit const struct cpu_dev hygon_cpu_dev = {
	.c_vendor = "Hygon",
	.c_ident = {"HygonGenuine", nullptr},
	.c_early_init = early_init_hygon,
	.c_bsp_init = nullptr,
	.c_init = init_hygon,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_HYGON,
};
