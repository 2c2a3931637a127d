/*
 * Intel processors: the CPUID limit, microcode revision, broken
 * speculation-control microcode, model errata, TLB sizes from leaf 2,
 * virtualization capabilities, memory encryption and CPUID faulting.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/bitops.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/msr-index.h>

static int forcempx;
static bool ring3mwait_disabled;

/* Family 6 model, stepping and the last microcode revision whose speculation control is broken. */
static constexpr struct sku_microcode {
	u8 model;
	u8 stepping;
	u32 microcode;
} spectre_bad_microcodes[] = {
	{0x9e, 0x0b, 0x80}, {0x9e, 0x0a, 0x80}, {0x9e, 0x09, 0x80}, {0x8e, 0x0a, 0x80},
	{0x8e, 0x09, 0x80}, {0x55, 0x03, 0x0100013e}, {0x55, 0x04, 0x0200003c}, {0x3d, 0x04, 0x28},
	{0x47, 0x01, 0x1b}, {0x56, 0x02, 0x14}, {0x56, 0x03, 0x07000011}, {0x4f, 0x01, 0x0b000025},
	{0x45, 0x01, 0x21}, {0x46, 0x01, 0x18}, {0x3c, 0x03, 0x23}, {0x3f, 0x02, 0x3b},
	{0x3f, 0x04, 0x10}, {0x3e, 0x04, 0x42a}, {0x2d, 0x06, 0x61b}, {0x2d, 0x07, 0x712},
};

static bool bad_spectre_microcode(const struct cpuinfo_x86 *c)
{
	/* A hypervisor may report a revision that is not the real one. */
	if (cpu_has(c, X86_FEATURE_HYPERVISOR) || c->x86 != 6)
		return false;
	for (const auto &m : spectre_bad_microcodes)
		if (c->x86_model == m.model && c->x86_stepping == m.stepping)
			return c->microcode <= m.microcode;
	return false;
}

void check_mpx_erratum(struct cpuinfo_x86 *c)
{
	if (forcempx)
		return;
	if (cpu_has(c, X86_FEATURE_MPX) && !cpu_has(c, X86_FEATURE_SMEP)) {
		setup_clear_cpu_cap(X86_FEATURE_MPX);
		pr_warn("x86/mpx: Disabling MPX since SMEP not present\n");
	}
}

static u32 intel_get_microcode_revision(void)
{
	u32 lo, hi;

	wrmsr(MSR_IA32_UCODE_REV, 0, 0);
	/* The revision is only reported after a CPUID. */
	(void)cpuid_eax(1);
	rdmsr(MSR_IA32_UCODE_REV, lo, hi);
	return hi;
}

static void early_init_intel(struct cpuinfo_x86 *c)
{
	u64 misc_enable;

	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		if (msr_clear_bit(MSR_IA32_MISC_ENABLE, MSR_IA32_MISC_ENABLE_LIMIT_CPUID_BIT) > 0) {
			c->cpuid_level = (int)cpuid_eax(0);
			get_cpu_cap(c);
		}
	}
	if ((c->x86 == 0xf && c->x86_model >= 0x03) || (c->x86 == 0x6 && c->x86_model >= 0x0e))
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	if (c->x86 >= 6 && !cpu_has(c, X86_FEATURE_IA64))
		c->microcode = intel_get_microcode_revision();

	if ((cpu_has(c, X86_FEATURE_CPUID_SPEC_CTRL) || cpu_has(c, X86_FEATURE_CPUID_STIBP) ||
	     cpu_has(c, X86_FEATURE_IBRS) || cpu_has(c, X86_FEATURE_IBPB) || cpu_has(c, X86_FEATURE_STIBP)) &&
	    bad_spectre_microcode(c)) {
		pr_warn("Intel Spectre v2 broken microcode detected; disabling Speculation Control\n");
		setup_clear_cpu_cap(X86_FEATURE_IBRS);
		setup_clear_cpu_cap(X86_FEATURE_IBPB);
		setup_clear_cpu_cap(X86_FEATURE_STIBP);
		setup_clear_cpu_cap(X86_FEATURE_CPUID_SPEC_CTRL);
		setup_clear_cpu_cap(X86_FEATURE_SPEC_CTRL_MSR);
		setup_clear_cpu_cap(X86_FEATURE_CPUID_STIBP);
		setup_clear_cpu_cap(X86_FEATURE_SSBD);
		setup_clear_cpu_cap(X86_FEATURE_CPUID_SSBD);
	}

	if (c->x86 == 6 && c->x86_model == 0x1c && c->x86_stepping <= 2 && c->microcode < 0x20e) {
		pr_warn("Atom PSE erratum detected, BIOS microcode update recommended\n");
		clear_cpu_cap(c, X86_FEATURE_PSE);
	}
	set_cpu_cap(c, X86_FEATURE_SYSENTER32_USABLE);
	if (c->x86 == 15 && c->x86_model == 3 && (c->x86_stepping == 3 || c->x86_stepping == 4))
		c->x86_phys_bits = 36;
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->x86 == 6) {
		switch (c->x86_model) {
		case 0x27: case 0x35: case 0x4a: case 0x75:
			set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC_S3);
			break;
		}
	}
	if (c->x86 == 6 && c->x86_model < 15)
		clear_cpu_cap(c, X86_FEATURE_PAT);

	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		rdmsrl(MSR_IA32_MISC_ENABLE, misc_enable);
		if (!(misc_enable & (1ULL << MSR_IA32_MISC_ENABLE_FAST_STRING_BIT))) {
			pr_info("Disabled fast string operations\n");
			setup_clear_cpu_cap(X86_FEATURE_REP_GOOD);
			setup_clear_cpu_cap(X86_FEATURE_ERMS);
		}
	}
	if (c->x86 == 5 && c->x86_model == 9) {
		pr_info("Disabling PGE capability bit\n");
		setup_clear_cpu_cap(X86_FEATURE_PGE);
	}
	if (c->cpuid_level >= 0x00000001) {
		unsigned int eax, ebx, ecx, edx;

		cpuid(0x00000001, &eax, &ebx, &ecx, &edx);
		if (edx & (1U << 28))
			c->x86_coreid_bits = (u8)get_count_order((ebx >> 16) & 0xff);
	}
	check_mpx_erratum(c);

	/* Models whose self-snoop is broken. */
	switch (c->x86_model) {
	case 0x0e: case 0x0f: case 0x16: case 0x17: case 0x1a: case 0x1d:
	case 0x1e: case 0x1f: case 0x25: case 0x2a: case 0x2c: case 0x2e:
		setup_clear_cpu_cap(X86_FEATURE_SS);
		break;
	}
	if (detect_extended_topology_early(c) < 0)
		detect_ht_early(c);
}

static void detect_vmx_virtcap(struct cpuinfo_x86 *c)
{
	u32 lo, hi, ctl, ctl2 = 0, ept_lo;

	clear_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	clear_cpu_cap(c, X86_FEATURE_VNMI);
	clear_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
	clear_cpu_cap(c, X86_FEATURE_EPT);
	clear_cpu_cap(c, X86_FEATURE_VPID);
	clear_cpu_cap(c, X86_FEATURE_EPT_AD);

	rdmsr(MSR_IA32_VMX_PROCBASED_CTLS, lo, hi);
	ctl = lo | hi;
	if (ctl & (1U << 21))
		set_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	if (ctl & (1U << 22))
		set_cpu_cap(c, X86_FEATURE_VNMI);
	if (ctl & (1U << 31)) {
		rdmsr(MSR_IA32_VMX_PROCBASED_CTLS2, lo, hi);
		ctl2 = lo | hi;
		if ((ctl2 & 1) && (ctl & (1U << 21)))
			set_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
		if (ctl2 & 2) {
			set_cpu_cap(c, X86_FEATURE_EPT);
			rdmsr(MSR_IA32_VMX_EPT_VPID_CAP, ept_lo, hi);
			if (ept_lo & (1U << 21))
				set_cpu_cap(c, X86_FEATURE_EPT_AD);
		}
		if (ctl2 & (1U << 5))
			set_cpu_cap(c, X86_FEATURE_VPID);
	}
}

enum { MKTME_ENABLED = 0, MKTME_DISABLED = 1, MKTME_UNINITIALIZED = 2 };
static int mktme_status = MKTME_UNINITIALIZED;
static u64 tme_activate_cpu0;

static void detect_tme(struct cpuinfo_x86 *c)
{
	static bool inconsistent_printed, off_printed, mk_printed;
	u64 tme_activate, tme_policy, tme_crypto_algs;
	int keyid_bits, nr_keyids;

	rdmsrl(MSR_IA32_TME_ACTIVATE, tme_activate);
	if (mktme_status != MKTME_UNINITIALIZED) {
		if (tme_activate != tme_activate_cpu0 && !inconsistent_printed) {
			inconsistent_printed = true;
			pr_err("x86/tme: configuration is inconsistent between CPUs\n");
			pr_err("x86/tme: MKTME is not usable\n");
		}
		if (tme_activate != tme_activate_cpu0)
			mktme_status = MKTME_DISABLED;
	} else {
		tme_activate_cpu0 = tme_activate;
	}
	if ((tme_activate & 3) != 3) {
		if (!off_printed) {
			off_printed = true;
			pr_info("x86/tme: not enabled by BIOS\n");
		}
		mktme_status = MKTME_DISABLED;
		return;
	}
	if (mktme_status == MKTME_UNINITIALIZED) {
		pr_info("x86/tme: enabled by BIOS\n");
		tme_policy = (tme_activate >> 4) & 0xf;
		if (tme_policy)
			pr_warn("x86/tme: Unknown policy is active: %#llx\n", (unsigned long long)tme_policy);
		tme_crypto_algs = tme_activate >> 48;
		if (!(tme_crypto_algs & 1)) {
			pr_err("x86/mktme: No known encryption algorithm is supported: %#llx\n",
			       (unsigned long long)tme_crypto_algs);
			mktme_status = MKTME_DISABLED;
		}
	}
	keyid_bits = (int)((tme_activate >> 32) & 0xf);
	nr_keyids = (1 << keyid_bits) - 1;
	if (!mk_printed) {
		mk_printed = true;
		if (nr_keyids) {
			pr_info("x86/mktme: enabled by BIOS\n");
			pr_info("x86/mktme: %d KeyIDs available\n", nr_keyids);
		} else {
			pr_info("x86/mktme: disabled by BIOS\n");
		}
	}
	if (mktme_status == MKTME_UNINITIALIZED)
		mktme_status = MKTME_ENABLED;
	c->x86_phys_bits = (u8)(c->x86_phys_bits - keyid_bits);
}

static void init_intel_misc_features(struct cpuinfo_x86 *c)
{
	u64 msr, shadow = 0;

	if (rdmsrl_safe(MSR_MISC_FEATURES_ENABLES, &msr))
		return;
	if (!rdmsrl_safe(MSR_PLATFORM_INFO, &msr) && (msr & (1ULL << MSR_PLATFORM_INFO_CPUID_FAULT_BIT)))
		set_cpu_cap(c, X86_FEATURE_CPUID_FAULT);
	if (c->x86 == 6 && (c->x86_model == 0x57 || c->x86_model == 0x85) && !ring3mwait_disabled) {
		set_cpu_cap(c, X86_FEATURE_RING3MWAIT);
		shadow |= 1ULL << MSR_MISC_FEATURES_ENABLES_RING3MWAIT_BIT;
	}
	wrmsrl(MSR_MISC_FEATURES_ENABLES, shadow);
}

static void init_intel(struct cpuinfo_x86 *c)
{
	early_init_intel(c);
	if (detect_extended_topology(c) < 0 || !cpu_has(c, X86_FEATURE_XTOPOLOGY))
		detect_num_cpu_cores(c);
	if (c->cpuid_level > 9) {
		unsigned int eax = cpuid_eax(10);

		if ((eax & 0xff) && (((eax >> 8) & 0xff) > 1))
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}
	set_cpu_cap(c, X86_FEATURE_LFENCE_SERIALIZING);
	if (boot_cpu_has(X86_FEATURE_DTS)) {
		u64 misc;

		rdmsrl(MSR_IA32_MISC_ENABLE, misc);
		if (!(misc & (1ULL << MSR_IA32_MISC_ENABLE_BTS_UNAVAIL_BIT)))
			set_cpu_cap(c, X86_FEATURE_BTS);
		if (!(misc & (1ULL << MSR_IA32_MISC_ENABLE_PEBS_UNAVAIL_BIT)))
			set_cpu_cap(c, X86_FEATURE_PEBS);
	}
	if (c->x86 == 6) {
		if (boot_cpu_has(X86_FEATURE_CLFLUSH) &&
		    (c->x86_model == 0x1d || c->x86_model == 0x2e || c->x86_model == 0x2f))
			set_cpu_bug(c, X86_BUG_CLFLUSH_MONITOR);
		if (boot_cpu_has(X86_FEATURE_MONITOR) && c->x86_model == 0x5c)
			set_cpu_bug(c, X86_BUG_MONITOR);
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	if (c->x86 == 15)
		c->x86_cache_alignment = c->x86_clflush_size * 2;
	if (cpu_has(c, X86_FEATURE_VMX))
		detect_vmx_virtcap(c);
	if (cpu_has(c, X86_FEATURE_TME))
		detect_tme(c);
	init_intel_misc_features(c);
	if (tsx_ctrl_state == TSX_CTRL_ENABLE)
		tsx_enable();
	else if (tsx_ctrl_state == TSX_CTRL_DISABLE)
		tsx_disable();
}

/* TLB descriptor types of CPUID leaf 2. */
enum {
	STLB_4K = 0x41, STLB_4K_2M = 0x42,
	TLB_INST_4K = 0x01, TLB_INST_4M = 0x02, TLB_INST_2M_4M = 0x03, TLB_INST_ALL = 0x05,
	TLB_DATA_4K = 0x11, TLB_DATA_4M = 0x12, TLB_DATA_2M_4M = 0x13, TLB_DATA_4K_4M = 0x14,
	TLB_DATA_1G = 0x16,
	TLB_DATA0_4K = 0x21, TLB_DATA0_4M = 0x22, TLB_DATA0_2M_4M = 0x23,
};

static constexpr struct _tlb_table {
	u8 descriptor;
	u8 tlb_type;
	u16 entries;
} intel_tlb_table[] = {
	{0x01, TLB_INST_4K, 32}, {0x02, TLB_INST_4M, 2}, {0x03, TLB_DATA_4K, 64},
	{0x04, TLB_DATA_4M, 8}, {0x05, TLB_DATA_4M, 32}, {0x0b, TLB_INST_4M, 4},
	{0x4f, TLB_INST_4K, 32}, {0x50, TLB_INST_ALL, 64}, {0x51, TLB_INST_ALL, 128},
	{0x52, TLB_INST_ALL, 256}, {0x55, TLB_INST_2M_4M, 7}, {0x56, TLB_DATA0_4M, 16},
	{0x57, TLB_DATA0_4K, 16}, {0x59, TLB_DATA0_4K, 16}, {0x5a, TLB_DATA0_2M_4M, 32},
	{0x5b, TLB_DATA_4K_4M, 64}, {0x5c, TLB_DATA_4K_4M, 128}, {0x5d, TLB_DATA_4K_4M, 256},
	{0x61, TLB_INST_4K, 48}, {0x63, TLB_DATA_1G, 4}, {0x6b, TLB_DATA_4K, 256},
	{0x6c, TLB_DATA_2M_4M, 128}, {0x6d, TLB_DATA_1G, 16}, {0x76, TLB_INST_2M_4M, 8},
	{0xb0, TLB_INST_4K, 128}, {0xb1, TLB_INST_2M_4M, 4}, {0xb2, TLB_INST_4K, 64},
	{0xb3, TLB_DATA_4K, 128}, {0xb4, TLB_DATA_4K, 256}, {0xb5, TLB_INST_4K, 64},
	{0xb6, TLB_INST_4K, 128}, {0xba, TLB_DATA_4K, 64}, {0xc0, TLB_DATA_4K_4M, 8},
	{0xc1, STLB_4K_2M, 1024}, {0xc2, TLB_DATA_2M_4M, 16}, {0xca, STLB_4K, 512},
	{0x00, 0, 0},
};

static void raise(u16 *size, u16 entries)
{
	if (*size < entries)
		*size = entries;
}

static void intel_tlb_lookup(u8 desc)
{
	const struct _tlb_table *t;

	if (desc == 0)
		return;
	for (t = intel_tlb_table; t->descriptor; t++)
		if (t->descriptor == desc)
			break;
	if (!t->descriptor || !t->tlb_type)
		return;
	switch (t->tlb_type) {
	case STLB_4K:
		raise(&tlb_lli_4k, t->entries);
		raise(&tlb_lld_4k, t->entries);
		break;
	case STLB_4K_2M:
		raise(&tlb_lli_4k, t->entries);
		raise(&tlb_lld_4k, t->entries);
		raise(&tlb_lli_2m, t->entries);
		raise(&tlb_lld_2m, t->entries);
		raise(&tlb_lli_4m, t->entries);
		raise(&tlb_lld_4m, t->entries);
		break;
	case TLB_INST_ALL:
		raise(&tlb_lli_4k, t->entries);
		raise(&tlb_lli_2m, t->entries);
		raise(&tlb_lli_4m, t->entries);
		break;
	case TLB_INST_4K:
		raise(&tlb_lli_4k, t->entries);
		break;
	case TLB_INST_4M:
		raise(&tlb_lli_4m, t->entries);
		break;
	case TLB_INST_2M_4M:
		raise(&tlb_lli_2m, t->entries);
		raise(&tlb_lli_4m, t->entries);
		break;
	case TLB_DATA_4K:
	case TLB_DATA0_4K:
		raise(&tlb_lld_4k, t->entries);
		break;
	case TLB_DATA_4M:
	case TLB_DATA0_4M:
		raise(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_2M_4M:
	case TLB_DATA0_2M_4M:
		raise(&tlb_lld_2m, t->entries);
		raise(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_4K_4M:
		raise(&tlb_lld_4k, t->entries);
		raise(&tlb_lld_4m, t->entries);
		break;
	case TLB_DATA_1G:
		raise(&tlb_lld_1g, t->entries);
		break;
	}
}

static void intel_detect_tlb(struct cpuinfo_x86 *c)
{
	unsigned int regs[4], n;
	u8 *desc = (u8 *)regs;

	if (c->cpuid_level < 2)
		return;
	n = cpuid_eax(2) & 0xff;
	for (unsigned int i = 0; i < n; i++) {
		cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);
		for (unsigned int &r : regs)
			if (r & (1U << 31))
				r = 0;
		/* Byte 0 of EAX is the count, not a descriptor. */
		for (unsigned int j = 1; j < 16; j++)
			intel_tlb_lookup(desc[j]);
	}
}

constinit const struct cpu_dev intel_cpu_dev = {
	.c_vendor = "Intel",
	.c_ident = {"GenuineIntel", nullptr},
	.c_early_init = early_init_intel,
	.c_bsp_init = nullptr,
	.c_init = init_intel,
	.c_identify = nullptr,
	.c_detect_tlb = intel_detect_tlb,
	.c_x86_vendor = X86_VENDOR_INTEL,
};

static int __init forcempx_setup(char *str)
{
	if (str && !strcmp(str, "disable"))
		forcempx = 1;
	return 1;
}
__setup("intel-skd-046-workaround=", forcempx_setup);

static int __init ring3mwait_disable(char *str)
{
	if (str && !strcmp(str, "disable"))
		ring3mwait_disabled = true;
	return 0;
}
__setup("ring3mwait=", ring3mwait_disable);
