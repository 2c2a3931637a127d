/*
 * CPU identification: vendor, family, model, name, address widths and the
 * feature words, the dispatch to the vendor drivers, and the forced
 * feature sets every later identification applies. The control-register
 * and unit set-up it calls is the CPU's own (common.cpp).
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/bitops.h>
#include <vemro/ctype.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/msr-index.h>

struct cpuinfo_x86 boot_cpu_data;
u32 cpu_caps_set[NCAPINTS + NBUGINTS];
u32 cpu_caps_cleared[NCAPINTS + NBUGINTS];
int smp_num_siblings = 1;
u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m, tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;
bool pku_disabled;

static void default_init(struct cpuinfo_x86 *c)
{
	cpu_detect_cache_sizes(c);
}

static constinit const struct cpu_dev default_cpu = {
	.c_vendor = "Unknown",
	.c_ident = {nullptr, nullptr},
	.c_early_init = nullptr,
	.c_bsp_init = nullptr,
	.c_init = default_init,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_UNKNOWN,
};

/* The vendor drivers in their search order. */
static const struct cpu_dev *const cpu_dev_table[] = {
	&intel_cpu_dev, &amd_cpu_dev, &hygon_cpu_dev, &centaur_cpu_dev, &zhaoxin_cpu_dev,
};

const struct cpu_dev *cpu_devs[X86_VENDOR_NUM];
const struct cpu_dev *this_cpu = &default_cpu;

void cpu_detect(struct cpuinfo_x86 *c)
{
	unsigned int a, b, cx, d;

	cpuid(0, &a, &b, &cx, &d);
	c->cpuid_level = (int)a;
	memcpy(c->x86_vendor_id, &b, 4);
	memcpy(c->x86_vendor_id + 4, &d, 4);
	memcpy(c->x86_vendor_id + 8, &cx, 4);
	c->x86_vendor_id[12] = 0;

	c->x86 = 4;
	if (c->cpuid_level >= 1) {
		unsigned int tfms, misc, junk, cap0;

		cpuid(1, &tfms, &misc, &junk, &cap0);
		c->x86 = (u8)((tfms >> 8) & 0xf);
		c->x86_model = (u8)((tfms >> 4) & 0xf);
		c->x86_stepping = (u8)(tfms & 0xf);
		if (c->x86 == 0xf)
			c->x86 = (u8)(c->x86 + ((tfms >> 20) & 0xff));
		if (c->x86 >= 6)
			c->x86_model = (u8)(c->x86_model + (((tfms >> 16) & 0xf) << 4));
		if (cap0 & (1U << 19)) {
			c->x86_clflush_size = (u16)(((misc >> 8) & 0xff) * 8);
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

void get_cpu_vendor(struct cpuinfo_x86 *c)
{
	static bool warned;

	for (const struct cpu_dev *dev : cpu_devs) {
		if (!dev)
			break;
		if (!strcmp(c->x86_vendor_id, dev->c_ident[0]) ||
		    (dev->c_ident[1] && !strcmp(c->x86_vendor_id, dev->c_ident[1]))) {
			this_cpu = dev;
			c->x86_vendor = (u8)dev->c_x86_vendor;
			return;
		}
	}
	if (!warned) {
		warned = true;
		pr_err("CPU: vendor_id '%s' unknown, using generic init.\n"
		       "CPU: Your system may be unstable.\n", c->x86_vendor_id);
	}
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	this_cpu = &default_cpu;
}

void apply_forced_caps(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS + NBUGINTS; i++) {
		c->x86_capability[i] &= ~cpu_caps_cleared[i];
		c->x86_capability[i] |= cpu_caps_set[i];
	}
}

/* The speculation-control bits the kernel tests, from the vendors' own enumerations. */
static void init_speculation_control(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_CPUID_SPEC_CTRL)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_IBPB);
		set_cpu_cap(c, X86_FEATURE_SPEC_CTRL_MSR);
	}
	if (cpu_has(c, X86_FEATURE_CPUID_STIBP))
		set_cpu_cap(c, X86_FEATURE_STIBP);
	if (cpu_has(c, X86_FEATURE_CPUID_SSBD) || cpu_has(c, X86_FEATURE_VIRT_SSBD))
		set_cpu_cap(c, X86_FEATURE_SSBD);
	if (cpu_has(c, X86_FEATURE_AMD_CPUID_IBRS)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_SPEC_CTRL_MSR);
	}
	if (cpu_has(c, X86_FEATURE_AMD_CPUID_IBPB))
		set_cpu_cap(c, X86_FEATURE_IBPB);
	if (cpu_has(c, X86_FEATURE_AMD_CPUID_STIBP)) {
		set_cpu_cap(c, X86_FEATURE_STIBP);
		set_cpu_cap(c, X86_FEATURE_SPEC_CTRL_MSR);
	}
	if (cpu_has(c, X86_FEATURE_AMD_CPUID_SSBD)) {
		set_cpu_cap(c, X86_FEATURE_SSBD);
		set_cpu_cap(c, X86_FEATURE_SPEC_CTRL_MSR);
		clear_cpu_cap(c, X86_FEATURE_VIRT_SSBD);
	}
}

void get_cpu_cap(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx;

	if (c->cpuid_level >= 1) {
		cpuid(1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_1_ECX] = ecx;
		c->x86_capability[CPUID_1_EDX] = edx;
	}
	if (c->cpuid_level >= 6)
		c->x86_capability[CPUID_6_EAX] = cpuid_eax(6);
	if (c->cpuid_level >= 7) {
		cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_7_0_EBX] = ebx;
		c->x86_capability[CPUID_7_ECX] = ecx;
		c->x86_capability[CPUID_7_EDX] = edx;
		if (eax) {
			cpuid_count(7, 1, &eax, &ebx, &ecx, &edx);
			c->x86_capability[CPUID_7_1_EAX] = eax;
		}
	}
	if (c->cpuid_level >= 0xd) {
		cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_D_1_EAX] = eax;
	}

	eax = cpuid_eax(0x80000000);
	c->extended_cpuid_level = eax;
	if ((eax & 0xffff0000) == 0x80000000 && eax >= 0x80000001) {
		cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0001_ECX] = ecx;
		c->x86_capability[CPUID_8000_0001_EDX] = edx;
	}
	if (c->extended_cpuid_level >= 0x80000007) {
		cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0007_EBX] = ebx;
		c->x86_power = (int)edx;
	}
	if (c->extended_cpuid_level >= 0x80000008)
		c->x86_capability[CPUID_8000_0008_EBX] = cpuid_ebx(0x80000008);
	if (c->extended_cpuid_level >= 0x8000000a)
		c->x86_capability[CPUID_8000_000A_EDX] = cpuid_edx(0x8000000a);

	init_scattered_cpuid_features(c);
	init_speculation_control(c);

	if (cpu_has(c, X86_FEATURE_CQM_LLC)) {
		cpuid_count(0xf, 0, &eax, &ebx, &ecx, &edx);
		c->x86_cache_max_rmid = (int)ebx;
		if (cpu_has(c, X86_FEATURE_CQM_OCCUP_LLC) || cpu_has(c, X86_FEATURE_CQM_MBM_TOTAL) ||
		    cpu_has(c, X86_FEATURE_CQM_MBM_LOCAL)) {
			cpuid_count(0xf, 1, &eax, &ebx, &ecx, &edx);
			c->x86_cache_max_rmid = (int)ecx;
			c->x86_cache_occ_scale = (int)ebx;
		}
	} else {
		c->x86_cache_max_rmid = -1;
		c->x86_cache_occ_scale = -1;
	}

	apply_forced_caps(c);
}

void get_cpu_address_sizes(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level >= 0x80000008) {
		unsigned int eax = cpuid_eax(0x80000008);

		c->x86_phys_bits = (u8)(eax & 0xff);
		c->x86_virt_bits = (u8)((eax >> 8) & 0xff);
	}
	c->x86_cache_bits = c->x86_phys_bits;
}

/* Features that need a CPUID leaf some CPUs set the bit without. */
static const struct {
	unsigned int feature;
	u32 level;
} cpuid_dependent_features[] = {
	{X86_FEATURE_MONITOR, 0x00000005},
	{X86_FEATURE_DCA, 0x00000009},
	{X86_FEATURE_XSAVE, 0x0000000d},
};

void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn)
{
	for (const auto &df : cpuid_dependent_features) {
		if (!cpu_has(c, df.feature))
			continue;
		/* A "negative" level is an extended leaf, compared without sign. */
		if ((s32)df.level < 0 ? df.level <= c->extended_cpuid_level
				      : (s32)df.level <= c->cpuid_level)
			continue;
		clear_cpu_cap(c, df.feature);
		if (warn)
			pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n",
				x86_cap_flags[df.feature], df.level);
	}
}

int detect_ht_early(struct cpuinfo_x86 *c)
{
	static bool printed;

	if (!cpu_has(c, X86_FEATURE_HT) || cpu_has(c, X86_FEATURE_CMP_LEGACY) ||
	    cpu_has(c, X86_FEATURE_XTOPOLOGY))
		return -1;
	smp_num_siblings = (int)((cpuid_ebx(1) >> 16) & 0xff);
	if (smp_num_siblings == 1 && !printed) {
		printed = true;
		pr_info("CPU0: Hyper-Threading is disabled\n");
	}
	return 0;
}

/* The package id the APIC driver derives from an APIC id. */
static u16 phys_pkg_id(unsigned int apicid, int index_msb)
{
	return (u16)(apicid >> index_msb);
}

void detect_ht(struct cpuinfo_x86 *c)
{
	int index_msb, core_bits;

	if (detect_ht_early(c) < 0)
		return;
	index_msb = get_count_order((unsigned int)smp_num_siblings);
	c->phys_proc_id = phys_pkg_id(c->initial_apicid, index_msb);
	smp_num_siblings = smp_num_siblings / (c->x86_max_cores ? c->x86_max_cores : 1);
	index_msb = get_count_order((unsigned int)smp_num_siblings);
	core_bits = get_count_order(c->x86_max_cores);
	c->cpu_core_id = (u16)(phys_pkg_id(c->initial_apicid, index_msb) & ((1U << core_bits) - 1));
}

void detect_num_cpu_cores(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx;

	c->x86_max_cores = 1;
	if (c->cpuid_level < 4)
		return;
	cpuid_count(4, 0, &eax, &ebx, &ecx, &edx);
	if (eax & 0x1f)
		c->x86_max_cores = (u16)((eax >> 26) + 1);
}

void cpu_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	unsigned int n = c->extended_cpuid_level, dummy, ebx, ecx, edx;

	if (n >= 0x80000005) {
		cpuid(0x80000005, &dummy, &ebx, &ecx, &edx);
		c->x86_cache_size = (ecx >> 24) + (edx >> 24);
		c->x86_tlbsize = 0;
	}
	if (n < 0x80000006)
		return;
	cpuid(0x80000006, &dummy, &ebx, &ecx, &edx);
	c->x86_cache_size = ecx >> 16;
	c->x86_tlbsize += (int)(((ebx >> 16) & 0xfff) + (ebx & 0xfff));
}

/* Threads per core from the extended topology leaf; -1 when the CPU lacks it. */
int detect_extended_topology_early(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx;

	if (c->cpuid_level < 0xb)
		return -1;
	cpuid_count(0xb, 0, &eax, &ebx, &ecx, &edx);
	/* Sub-leaf 0 must describe the SMT level with a non-zero count. */
	if (ebx == 0 || ((ecx >> 8) & 0xff) != 1)
		return -1;
	set_cpu_cap(c, X86_FEATURE_XTOPOLOGY);
	c->initial_apicid = (u16)edx;
	smp_num_siblings = (int)(ebx & 0xff);
	return 0;
}

int detect_extended_topology(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx, sub = 1, threads, core_shift, smt_shift;

	if (detect_extended_topology_early(c) < 0)
		return -1;
	cpuid_count(0xb, 0, &eax, &ebx, &ecx, &edx);
	smt_shift = eax & 0x1f;
	threads = ebx & 0xff;
	core_shift = smt_shift;
	for (;;) {
		cpuid_count(0xb, sub, &eax, &ebx, &ecx, &edx);
		unsigned int type = (ecx >> 8) & 0xff;
		if (type == 0 || sub > 8)
			break;
		if (type == 2)
			core_shift = eax & 0x1f;
		sub++;
	}
	c->cpu_core_id = (u16)((c->initial_apicid >> smt_shift) & ((1U << (core_shift - smt_shift)) - 1));
	c->phys_proc_id = (u16)(c->initial_apicid >> core_shift);
	c->x86_max_cores = (u16)((1U << core_shift) >> smt_shift);
	(void)threads;
	return 0;
}

u64 x86_read_arch_cap_msr(void)
{
	u64 ia32_cap = 0;

	if (boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		rdmsrl(MSR_IA32_ARCH_CAPABILITIES, ia32_cap);
	return ia32_cap;
}

/* The brand string, without the blanks before it and the white space after it. */
static void get_model_name(struct cpuinfo_x86 *c)
{
	unsigned int *v;
	char *p, *q, *s;

	if (c->extended_cpuid_level < 0x80000004)
		return;
	v = (unsigned int *)c->x86_model_id;
	cpuid(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	c->x86_model_id[48] = 0;

	p = q = s = &c->x86_model_id[0];
	while (*p == ' ')
		p++;
	while (*p) {
		/* s marks one past the last character that is not white space. */
		if (!isspace((unsigned char)*p))
			s = q + 1;
		*q++ = *p++;
	}
	*s = '\0';
}

static void identify_cpu_reset(struct cpuinfo_x86 *c)
{
	c->loops_per_jiffy = 0;
	c->x86_cache_size = 0;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = c->x86_stepping = 0;
	c->x86_vendor_id[0] = '\0';
	c->x86_model_id[0] = '\0';
	c->x86_max_cores = 1;
	c->x86_coreid_bits = 0;
	c->cu_id = 0xff;
	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
}

void identify_cpu(struct cpuinfo_x86 *c)
{
	identify_cpu_reset(c);
	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);

	if (c->cpuid_level >= 1) {
		c->initial_apicid = (u16)((cpuid_ebx(1) >> 24) & 0xff);
		c->phys_proc_id = c->initial_apicid;
	}
	get_model_name(c);
	if (cpu_null_seg_clears_base() == false)
		set_cpu_bug(c, X86_BUG_NULL_SEG);
	if (this_cpu->c_identify)
		this_cpu->c_identify(c);
	apply_forced_caps(c);
	c->apicid = phys_pkg_id(c->initial_apicid, 0);

	if (this_cpu->c_init)
		this_cpu->c_init(c);

	cpu_setup_protections(c);
	filter_cpuid_features(c, true);

	if (!c->x86_model_id[0])
		snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86, c->x86_model);

	detect_ht(c);
	x86_init_rdrand(c);

	if (c != &boot_cpu_data && boot_cpu_data.x86_cache_max_rmid > c->x86_cache_max_rmid)
		boot_cpu_data.x86_cache_max_rmid = c->x86_cache_max_rmid;

	cpu_setup_pku(c);
	apply_forced_caps(c);

	/* Every CPU reports at least the boot CPU's bugs; boot_cpu_data keeps the common features. */
	if (c != &boot_cpu_data) {
		for (int i = 0; i < NCAPINTS; i++)
			__atomic_fetch_and(&boot_cpu_data.x86_capability[i], c->x86_capability[i],
					   __ATOMIC_RELAXED);
		for (int i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->x86_capability[i] |= boot_cpu_data.x86_capability[i];
	}

	mcheck_cpu_init(c);
	select_idle_routine(c);
}

/* The linked drivers, then the boot CPU as far as memory management needs it. */
void early_identify_cpu(struct cpuinfo_x86 *c)
{
	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);
	setup_force_cpu_cap(X86_FEATURE_CPUID);

	if (this_cpu->c_early_init)
		this_cpu->c_early_init(c);
	c->cpu_index = 0;
	filter_cpuid_features(c, false);
	if (this_cpu->c_bsp_init)
		this_cpu->c_bsp_init(c);

	setup_force_cpu_cap(X86_FEATURE_ALWAYS_PRESENT);
	cpu_set_bug_bits(c);
}

void early_cpu_devs_init(void)
{
	unsigned int count = 0;

	for (const struct cpu_dev *dev : cpu_dev_table) {
		if (count >= X86_VENDOR_NUM)
			break;
		cpu_devs[count++] = dev;
	}
}

void print_cpu_info(struct cpuinfo_x86 *c)
{
	const char *vendor = nullptr;

	if (c->x86_vendor < X86_VENDOR_NUM)
		vendor = this_cpu->c_vendor;
	else if (c->cpuid_level >= 0)
		vendor = c->x86_vendor_id;

	if (vendor && !strstr(c->x86_model_id, vendor))
		pr_cont("%s ", vendor);
	if (c->x86_model_id[0])
		pr_cont("%s", c->x86_model_id);
	else
		pr_cont("%d86", c->x86);
	pr_cont(" (family: 0x%x, model: 0x%x", c->x86, c->x86_model);
	if (c->x86_stepping || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->x86_stepping);
	else
		pr_cont(")\n");
}
