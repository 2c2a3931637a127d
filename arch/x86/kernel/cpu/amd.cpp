/*
 * AMD processors: core counts, errata by OSVW or model range, the SSBD
 * method, memory encryption, topology and the TLB sizes.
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
#include <asm/pci-direct.h>
#include <vemro/smp.h>
#include <vemro/errno.h>

/* Family, first model/stepping, last model/stepping packed into one word. */
#define AMD_MODEL_RANGE(f, m_start, s_start, m_end, s_end) \
	(((f) << 24) | ((m_start) << 16) | ((s_start) << 12) | ((m_end) << 4) | (s_end))
#define AMD_MODEL_RANGE_FAMILY(range) (((range) >> 24) & 0xff)
#define AMD_MODEL_RANGE_START(range) (((range) >> 12) & 0xfff)
#define AMD_MODEL_RANGE_END(range) ((range) & 0xfff)

static constexpr int amd_erratum_400[] = {
	1, AMD_MODEL_RANGE(0xf, 0x41, 0x2, 0xff, 0xf), AMD_MODEL_RANGE(0x10, 0x2, 0x1, 0xff, 0xf), 0};
static constexpr int amd_erratum_383[] = {3, AMD_MODEL_RANGE(0x10, 0, 0, 0xff, 0xf), 0};
/* No OSVW id: above 0xffff. */
static constexpr int amd_erratum_1054[] = {0x10000, AMD_MODEL_RANGE(0x17, 0, 0, 0x2f, 0xf), 0};

static unsigned int nodes_per_socket = 1;
/* The last-level-cache id of each CPU. */
static u16 cpu_llc_id[NR_CPUS];
static bool rdrand_force;
u64 x86_amd_ls_cfg_base, x86_amd_ls_cfg_ssbd_mask;

bool cpu_has_amd_erratum(struct cpuinfo_x86 *c, const int *erratum)
{
	int osvw_id = *erratum++;
	u32 range, ms;

	if (osvw_id >= 0 && osvw_id < 65536 && cpu_has(c, X86_FEATURE_OSVW)) {
		u64 osvw_len, status;

		rdmsrl(MSR_AMD64_OSVW_ID_LENGTH, osvw_len);
		if ((u64)osvw_id < osvw_len) {
			rdmsrl(MSR_AMD64_OSVW_STATUS + (osvw_id >> 6), status);
			return (status >> (osvw_id & 0x3f)) & 1;
		}
	}
	ms = ((u32)c->x86_model << 4) | c->x86_stepping;
	while ((range = (u32)*erratum++))
		if (c->x86 == AMD_MODEL_RANGE_FAMILY(range) && ms >= AMD_MODEL_RANGE_START(range) &&
		    ms <= AMD_MODEL_RANGE_END(range))
			return true;
	return false;
}

void early_init_amd_mc(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level < 0x80000008)
		return;
	unsigned int ecx = cpuid_ecx(0x80000008);

	c->x86_max_cores = (u16)((ecx & 0xff) + 1);
	c->x86_coreid_bits = (u8)((ecx >> 12) & 0xf);
	if (!c->x86_coreid_bits)
		c->x86_coreid_bits = (u8)get_count_order(c->x86_max_cores);
}

static void early_init_amd(struct cpuinfo_x86 *c)
{
	u64 value;

	early_init_amd_mc(c);
	if (c->x86 >= 0xf)
		set_cpu_cap(c, X86_FEATURE_AMD_K8_OR_LATER);
	if (!rdmsrl_safe(MSR_IA32_UCODE_REV, &value))
		c->microcode = (u32)value;
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->x86_power & (1 << 12))
		set_cpu_cap(c, X86_FEATURE_ACC_POWER);
	set_cpu_cap(c, X86_FEATURE_SYSCALL32_USABLE);

	if (boot_cpu_has(X86_FEATURE_APIC)) {
		if (c->x86 > 0x16) {
			set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		} else if (c->x86 >= 0xf) {
			/* The northbridge says whether APIC ids are 8 bits wide. */
			u32 val = read_pci_config(0, 24, 0, 0x68);

			if ((val >> 17 & 0x3) == 0x3)
				set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		}
	}
	set_cpu_cap(c, X86_FEATURE_VMMCALL);
	if (c->x86 == 0x16 && c->x86_model <= 0xf)
		msr_set_bit(MSR_AMD64_LS_CFG, 15);
	if (cpu_has_amd_erratum(c, amd_erratum_400))
		set_cpu_bug(c, X86_BUG_AMD_E400);

	if (cpu_has(c, X86_FEATURE_SME) || cpu_has(c, X86_FEATURE_SEV)) {
		u64 msr;

		rdmsrl(MSR_K8_SYSCFG, msr);
		if (!(msr & (1ULL << MSR_K8_SYSCFG_MEM_ENCRYPT_BIT))) {
			setup_clear_cpu_cap(X86_FEATURE_SME);
			setup_clear_cpu_cap(X86_FEATURE_SEV);
		} else {
			c->x86_phys_bits = (u8)(c->x86_phys_bits - ((cpuid_ebx(0x8000001f) >> 6) & 0x3f));
			rdmsrl(MSR_K7_HWCR, msr);
			if (!(msr & (1ULL << MSR_K7_HWCR_SMMLOCK_BIT)))
				setup_clear_cpu_cap(X86_FEATURE_SEV);
		}
	}

	if (c->x86 == 0x15 && c->x86_model >= 0x10 && c->x86_model <= 0x6f &&
	    !cpu_has(c, X86_FEATURE_TOPOEXT)) {
		static bool printed;

		if (msr_set_bit(MSR_F15H_EXT_CPUID_OVR, 54) > 0) {
			rdmsrl(MSR_F15H_EXT_CPUID_OVR, value);
			if (value & (1ULL << 54)) {
				set_cpu_cap(c, X86_FEATURE_TOPOEXT);
				if (!printed) {
					printed = true;
					pr_info("[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
				}
			}
		}
	}
	if (cpu_has(c, X86_FEATURE_TOPOEXT))
		smp_num_siblings = (int)(((cpuid_ebx(0x8000001e) >> 8) & 0xff) + 1);
}

static void bsp_init_amd(struct cpuinfo_x86 *c)
{
	if (c->x86 >= 0xf) {
		u64 tseg;

		if (!rdmsrl_safe(MSR_K8_TSEG_ADDR, &tseg))
			pr_debug("tseg: %010llx\n", (unsigned long long)tseg);
	}
	if (cpu_has(c, X86_FEATURE_CONSTANT_TSC) && (c->x86 > 0x10 || (c->x86 == 0x10 && c->x86_model >= 0x2))) {
		u64 val;

		rdmsrl(MSR_K7_HWCR, val);
		if (!(val & (1ULL << MSR_K7_HWCR_P0_TSC_BIT)))
			pr_warn("[Firmware Bug]: TSC doesn't count with P0 frequency!\n");
	}
	if (cpu_has(c, X86_FEATURE_TOPOEXT))
		nodes_per_socket = ((cpuid_ecx(0x8000001e) >> 8) & 7) + 1;
	else if (cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value;

		rdmsrl(MSR_FAM10H_NODE_ID, value);
		nodes_per_socket = (unsigned int)(((value >> 3) & 7) + 1);
	}

	if (!boot_cpu_has(X86_FEATURE_AMD_CPUID_SSBD) && !boot_cpu_has(X86_FEATURE_VIRT_SSBD) &&
	    c->x86 >= 0x15 && c->x86 <= 0x17) {
		unsigned int bit = c->x86 == 0x15 ? 54 : c->x86 == 0x16 ? 33 : 10;

		if (!rdmsrl_safe(MSR_AMD64_LS_CFG, &x86_amd_ls_cfg_base)) {
			setup_force_cpu_cap(X86_FEATURE_AMD_LS_CFG_SSBD);
			setup_force_cpu_cap(X86_FEATURE_SSBD);
			x86_amd_ls_cfg_ssbd_mask = 1ULL << bit;
		}
	}
}

static void clear_rdrand_cpuid_bit(struct cpuinfo_x86 *c)
{
	static bool printed_a, printed_b;

	if (!(cpuid_ecx(1) & (1U << 30)) || rdrand_force)
		return;
	msr_clear_bit(MSR_AMD64_CPUID_FN_1, 62);
	if (cpuid_ecx(1) & (1U << 30)) {
		if (!printed_a) {
			printed_a = true;
			pr_info("BIOS may not properly restore RDRAND after suspend, but hypervisor does not support hiding RDRAND via CPUID.\n");
		}
		return;
	}
	clear_cpu_cap(c, X86_FEATURE_RDRAND);
	if (!printed_b) {
		printed_b = true;
		pr_info("BIOS may not properly restore RDRAND after suspend, hiding RDRAND via CPUID. Use rdrand=force to reenable.\n");
	}
}

static void init_amd_k8(struct cpuinfo_x86 *c)
{
	u32 level = cpuid_eax(1);

	if ((level >= 0x0f48 && level < 0x0f50) || level >= 0x0f58)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	if (c->x86_model < 0x14 && cpu_has(c, X86_FEATURE_LAHF_LM)) {
		clear_cpu_cap(c, X86_FEATURE_LAHF_LM);
		/* Registers EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI; AMD's access value goes in EDI. */
		u32 regs[8] = {0, 0xc001100d, 0, 0, 0, 0, 0, 0x9c5a203a};

		if (!rdmsr_safe_regs(regs)) {
			regs[2] &= ~1U; /* bit 32 is bit 0 of EDX */
			regs[1] = 0xc001100d;
			regs[7] = 0x9c5a203a;
			(void)wrmsr_safe_regs(regs);
		}
	}
	if (!c->x86_model_id[0])
		strcpy(c->x86_model_id, "Hammer");
	msr_set_bit(MSR_K7_HWCR, MSR_K7_HWCR_TLB_FILTER_OFF_BIT);
	set_cpu_bug(c, X86_BUG_SWAPGS_FENCE);
}

static void amd_detect_topology(struct cpuinfo_x86 *c)
{
	unsigned int node_id = 0;
	bool have_node = false;

	c->cpu_core_id = (u16)(c->initial_apicid & ((1U << c->x86_coreid_bits) - 1));
	c->phys_proc_id = (u16)(c->initial_apicid >> c->x86_coreid_bits);
	cpu_llc_id[c->cpu_index % NR_CPUS] = c->phys_proc_id;

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		unsigned int eax, ebx, ecx, edx;

		cpuid(0x8000001e, &eax, &ebx, &ecx, &edx);
		node_id = ecx & 0xff;
		if (c->x86 == 0x15)
			c->cu_id = (u8)(ebx & 0xff);
		if (c->x86 >= 0x17) {
			c->cpu_core_id = (u16)(ebx & 0xff);
			if (smp_num_siblings > 1)
				c->x86_max_cores = (u16)(c->x86_max_cores / smp_num_siblings);
		}
		if (!detect_extended_topology(c))
			c->x86_coreid_bits = (u8)get_count_order(c->x86_max_cores);
		have_node = true;
	} else if (cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value;

		rdmsrl(MSR_FAM10H_NODE_ID, value);
		node_id = (unsigned int)(value & 7);
		cpu_llc_id[c->cpu_index % NR_CPUS] = (u16)node_id;
		have_node = true;
	}
	if (have_node && nodes_per_socket > 1) {
		set_cpu_cap(c, X86_FEATURE_AMD_DCM);
		if (c->x86 <= 0x16) {
			unsigned int cus_per_node = c->x86_max_cores / nodes_per_socket;

			if (cus_per_node)
				c->cpu_core_id = (u16)(c->cpu_core_id % cus_per_node);
		}
	}
}

static void init_amd(struct cpuinfo_x86 *c)
{
	early_init_amd(c);
	/* Bit 31 of CPUID 0x80000001 EDX is 3DNow on AMD and means nothing in word 0. */
	clear_cpu_cap(c, 0 * 32 + 31);
	if (c->x86 >= 0x10)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	if (c->x86 < 6)
		clear_cpu_cap(c, X86_FEATURE_MCE);

	switch (c->x86) {
	case 0xf:
		init_amd_k8(c);
		break;
	case 0x10:
		msr_set_bit(0xc0010048, 10);
		msr_clear_bit(MSR_AMD64_BU_CFG2, 24);
		if (cpu_has_amd_erratum(c, amd_erratum_383))
			set_cpu_bug(c, X86_BUG_TLB_MMATCH);
		break;
	case 0x12:
		msr_set_bit(MSR_AMD64_DE_CFG, 31);
		break;
	case 0x15:
		if (c->x86_model >= 0x02 && c->x86_model < 0x20) {
			u64 value;

			if (!rdmsrl_safe(MSR_AMD64_IC_CFG, &value) && !(value & 0x1e))
				wrmsrl_safe(MSR_AMD64_IC_CFG, value | 0x1e);
		}
		clear_rdrand_cpuid_bit(c);
		break;
	case 0x16:
		clear_rdrand_cpuid_bit(c);
		break;
	case 0x17:
		set_cpu_cap(c, X86_FEATURE_AMD_ZEN);
		if (!cpu_has(c, X86_FEATURE_HYPERVISOR) && !cpu_has(c, X86_FEATURE_CPB))
			set_cpu_cap(c, X86_FEATURE_CPB);
		break;
	}
	if (c->x86 >= 6 && !cpu_has(c, X86_FEATURE_XSAVEERPTR))
		set_cpu_bug(c, X86_BUG_FXSAVE_LEAK);
	cpu_detect_cache_sizes(c);
	amd_detect_topology(c);

	msr_set_bit(MSR_AMD64_DE_CFG, MSR_AMD64_DE_CFG_LFENCE_SERIALIZE_BIT);
	set_cpu_cap(c, X86_FEATURE_LFENCE_SERIALIZING);

	if (c->x86 > 0x11)
		set_cpu_cap(c, X86_FEATURE_ARAT);
	if (!cpu_has(c, X86_FEATURE_3DNOWPREFETCH))
		set_cpu_cap(c, X86_FEATURE_3DNOWPREFETCH);
	if (!cpu_has(c, X86_FEATURE_XEN_PV_GUEST))
		set_cpu_bug(c, X86_BUG_SYSRET_SS_ATTRS);
	if (cpu_has(c, X86_FEATURE_IRPERF) && !cpu_has_amd_erratum(c, amd_erratum_1054))
		msr_set_bit(MSR_K7_HWCR, MSR_K7_HWCR_IRPERF_EN_BIT);
}

static void cpu_detect_tlb_amd(struct cpuinfo_x86 *c)
{
	u32 ebx, eax, ecx, edx;
	u16 mask = 0xfff;

	if (c->x86 < 0xf || c->extended_cpuid_level < 0x80000006)
		return;
	cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
	tlb_lld_4k = (u16)((ebx >> 16) & mask);
	tlb_lli_4k = (u16)(ebx & mask);
	/* Family 0xf gives the large-page sizes in the L1 leaf. */
	if (c->x86 == 0xf) {
		cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
		mask = 0xff;
	}
	if (!((eax >> 16) & mask))
		tlb_lld_2m = (u16)((cpuid_eax(0x80000005) >> 16) & 0xff);
	else
		tlb_lld_2m = (u16)((eax >> 16) & mask);
	tlb_lld_4m = tlb_lld_2m >> 1;
	if (!(eax & mask)) {
		if (c->x86 == 0x15 && c->x86_model <= 0x1f)
			tlb_lli_2m = 1024;
		else
			tlb_lli_2m = (u16)(cpuid_eax(0x80000005) & 0xff);
	} else {
		tlb_lli_2m = (u16)(eax & mask);
	}
	tlb_lli_4m = tlb_lli_2m >> 1;
}

constinit const struct cpu_dev amd_cpu_dev = {
	.c_vendor = "AMD",
	.c_ident = {"AuthenticAMD", nullptr},
	.c_early_init = early_init_amd,
	.c_bsp_init = bsp_init_amd,
	.c_init = init_amd,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_amd,
	.c_x86_vendor = X86_VENDOR_AMD,
};

unsigned int amd_get_nodes_per_socket(void)
{
	return nodes_per_socket;
}

static int __init rdrand_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (strcmp(str, "force"))
		return -EINVAL;
	rdrand_force = true;
	return 0;
}
early_param("rdrand", rdrand_cmdline);
