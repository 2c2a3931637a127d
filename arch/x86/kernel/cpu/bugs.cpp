/*
 * Speculative-execution vulnerabilities: which the boot CPU has, the
 * mitigation chosen for each from the options and the CPU's abilities,
 * and the reports of those choices.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/cpu.h>
#include <vemro/jump_label.h>
#include <vemro/errno.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/setup.h>
#include <asm/spec-ctrl.h>

#undef pr_fmt
#define pr_fmt(fmt) fmt

u64 x86_spec_ctrl_base;
u64 x86_spec_ctrl_mask = SPEC_CTRL_IBRS;
enum spectre_v1_mitigation spectre_v1_mitigation = SPECTRE_V1_MITIGATION_AUTO;
enum spectre_v2_mitigation spectre_v2_enabled = SPECTRE_V2_NONE;
enum spectre_v2_user_mitigation spectre_v2_user = SPECTRE_V2_USER_NONE;
enum ssb_mitigation ssb_mode = SPEC_STORE_BYPASS_NONE;
enum l1tf_mitigations l1tf_mitigation = L1TF_MITIGATION_FLUSH;
enum mds_mitigations mds_mitigation = MDS_MITIGATION_FULL;
enum taa_mitigations taa_mitigation = TAA_MITIGATION_VERW;
enum tsx_ctrl_states tsx_ctrl_state = TSX_CTRL_NOT_SUPPORTED;
static bool mds_nosmt, taa_nosmt;
bool spectre_v2_bad_module;

DEFINE_STATIC_KEY_FALSE(switch_to_cond_stibp);
DEFINE_STATIC_KEY_FALSE(switch_mm_cond_ibpb);
DEFINE_STATIC_KEY_FALSE(switch_mm_always_ibpb);
DEFINE_STATIC_KEY_FALSE(mds_user_clear);
DEFINE_STATIC_KEY_FALSE(mds_idle_clear);

const char *const spectre_v1_strings[] = {
	"Vulnerable: __user pointer sanitization and usercopy barriers only; no swapgs barriers",
	"Mitigation: usercopy/swapgs barriers and __user pointer sanitization",
};
const char *const spectre_v2_strings[] = {
	"Vulnerable",
	"Mitigation: Full generic retpoline",
	"Mitigation: Full AMD retpoline",
	"Mitigation: Enhanced IBRS",
};
const char *const spectre_v2_user_strings[] = {
	"User space: Vulnerable",
	"User space: Mitigation: STIBP protection",
	"User space: Mitigation: STIBP always-on protection",
	"User space: Mitigation: STIBP via prctl",
	"User space: Mitigation: STIBP via seccomp and prctl",
};
const char *const ssb_strings[] = {
	"Vulnerable",
	"Mitigation: Speculative Store Bypass disabled",
	"Mitigation: Speculative Store Bypass disabled via prctl",
	"Mitigation: Speculative Store Bypass disabled via prctl and seccomp",
};
const char *const mds_strings[] = {
	"Vulnerable",
	"Mitigation: Clear CPU buffers",
	"Vulnerable: Clear CPU buffers attempted, no microcode",
};
const char *const taa_strings[] = {
	"Vulnerable",
	"Vulnerable: Clear CPU buffers attempted, no microcode",
	"Mitigation: Clear CPU buffers",
	"Mitigation: TSX disabled",
};

/* ---- which bugs the CPU has ---- */

#define NO_SPECULATION      0x01
#define NO_MELTDOWN         0x02
#define NO_SSB              0x04
#define NO_L1TF             0x08
#define NO_MDS              0x10
#define MSBDS_ONLY          0x20
#define NO_SWAPGS           0x40
#define NO_ITLB_MULTIHIT    0x80

#define VULNWL(vendor, family, model, flags) {vendor, family, model, 0, flags}

static const struct x86_cpu_id cpu_vuln_whitelist[] = {
	VULNWL(X86_VENDOR_ANY, 4, 0, NO_SPECULATION),
	VULNWL(X86_VENDOR_CENTAUR, 5, 0, NO_SPECULATION),
	VULNWL(X86_VENDOR_INTEL, 5, 0, NO_SPECULATION),
	VULNWL(X86_VENDOR_NSC, 5, 0, NO_SPECULATION),
	VULNWL(X86_VENDOR_INTEL, 6, 0x36, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_INTEL, 6, 0x35, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_INTEL, 6, 0x27, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_INTEL, 6, 0x1c, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_INTEL, 6, 0x26, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_INTEL, 6, 0x37, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x4d, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x4a, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x4c, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x57, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x85, 0xec),
	VULNWL(X86_VENDOR_INTEL, 6, 0x0e, NO_SSB),
	VULNWL(X86_VENDOR_INTEL, 6, 0x5a, 0xe8),
	VULNWL(X86_VENDOR_INTEL, 6, 0x75, 0xc8),
	VULNWL(X86_VENDOR_INTEL, 6, 0x5c, 0xd8),
	VULNWL(X86_VENDOR_INTEL, 6, 0x5f, 0xd8),
	VULNWL(X86_VENDOR_INTEL, 6, 0x7a, 0xd8),
	VULNWL(X86_VENDOR_INTEL, 6, 0x86, NO_ITLB_MULTIHIT),
	VULNWL(X86_VENDOR_AMD, 0x0f, 0, 0xde),
	VULNWL(X86_VENDOR_AMD, 0x10, 0, 0xde),
	VULNWL(X86_VENDOR_AMD, 0x11, 0, 0xde),
	VULNWL(X86_VENDOR_AMD, 0x12, 0, 0xde),
	VULNWL(X86_VENDOR_AMD, 0, 0, 0xda),
	VULNWL(X86_VENDOR_HYGON, 0, 0, 0xda),
	{0, 0, 0, 0, 0},
};

static bool cpu_matches(unsigned long which)
{
	const struct x86_cpu_id *m = x86_match_cpu(cpu_vuln_whitelist);

	return m && (m->driver_data & which);
}

void cpu_set_bug_bits(struct cpuinfo_x86 *c)
{
	u64 ia32_cap = x86_read_arch_cap_msr();

	if (!cpu_matches(NO_ITLB_MULTIHIT) && !(ia32_cap & ARCH_CAP_PSCHANGE_MC_NO))
		setup_force_cpu_bug(X86_BUG_ITLB_MULTIHIT);
	if (cpu_matches(NO_SPECULATION))
		return;
	setup_force_cpu_bug(X86_BUG_SPECTRE_V1);
	setup_force_cpu_bug(X86_BUG_SPECTRE_V2);
	if (!cpu_matches(NO_SSB) && !(ia32_cap & ARCH_CAP_SSB_NO) && !cpu_has(c, X86_FEATURE_AMD_CPUID_SSB_NO))
		setup_force_cpu_bug(X86_BUG_SPEC_STORE_BYPASS);
	if (ia32_cap & ARCH_CAP_IBRS_ALL)
		setup_force_cpu_cap(X86_FEATURE_IBRS_ENHANCED);
	if (!cpu_matches(NO_MDS) && !(ia32_cap & ARCH_CAP_MDS_NO)) {
		setup_force_cpu_bug(X86_BUG_MDS);
		if (cpu_matches(MSBDS_ONLY))
			setup_force_cpu_bug(X86_BUG_MSBDS_ONLY);
	}
	if (!cpu_matches(NO_SWAPGS))
		setup_force_cpu_bug(X86_BUG_SWAPGS);
	if (!(ia32_cap & ARCH_CAP_TAA_NO) && (cpu_has(c, X86_FEATURE_RTM) || (ia32_cap & ARCH_CAP_TSX_CTRL_MSR)))
		setup_force_cpu_bug(X86_BUG_TAA);
	if (cpu_matches(NO_MELTDOWN) || (ia32_cap & ARCH_CAP_RDCL_NO))
		return;
	setup_force_cpu_bug(X86_BUG_CPU_MELTDOWN);
	if (cpu_matches(NO_L1TF))
		return;
	setup_force_cpu_bug(X86_BUG_L1TF);
}

/* ---- option values ---- */

/* The value of option @name (at most @size - 1 characters), or -1 without it. */
static int option_value(const char *name, char *buf, int size)
{
	return cmdline_find_option(boot_command_line, name, buf, size);
}

static bool option_present(const char *name)
{
	return cmdline_find_option_bool(boot_command_line, name) > 0;
}

static bool smt_possible(void)
{
	return cpu_smt_control != CPU_SMT_FORCE_DISABLED && cpu_smt_control != CPU_SMT_NOT_SUPPORTED;
}

/* SMT is on and some core runs more than one thread. */
static bool smt_active(void)
{
	return cpu_smt_control == CPU_SMT_ENABLED && smp_num_siblings > 1;
}

/* ---- Spectre v1 ---- */

static void spectre_v1_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V1) || cpu_mitigations_off()) {
		spectre_v1_mitigation = SPECTRE_V1_MITIGATION_NONE;
		return;
	}
	if (spectre_v1_mitigation == SPECTRE_V1_MITIGATION_AUTO) {
		/* Without SMAP (or with Meltdown) a user pointer can steer the kernel's GS base. */
		if (!boot_cpu_has(X86_FEATURE_SMAP) || boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN)) {
			if (boot_cpu_has_bug(X86_BUG_SWAPGS) && !boot_cpu_has(X86_FEATURE_PTI))
				setup_force_cpu_cap(X86_FEATURE_SWAPGS_FENCE_USER);
			setup_force_cpu_cap(X86_FEATURE_SWAPGS_FENCE_KERNEL);
		}
	}
	pr_info("Spectre V1 : %s\n", spectre_v1_strings[spectre_v1_mitigation]);
}

static int __init nospectre_v1_cmdline(char *str)
{
	spectre_v1_mitigation = SPECTRE_V1_MITIGATION_NONE;
	return 0;
}
early_param("nospectre_v1", nospectre_v1_cmdline);

/* ---- Spectre v2 ---- */

enum spectre_v2_mitigation_cmd {
	SPECTRE_V2_CMD_NONE,
	SPECTRE_V2_CMD_AUTO,
	SPECTRE_V2_CMD_FORCE,
	SPECTRE_V2_CMD_RETPOLINE,
	SPECTRE_V2_CMD_RETPOLINE_GENERIC,
	SPECTRE_V2_CMD_RETPOLINE_AMD,
};

static const struct {
	const char *option;
	enum spectre_v2_mitigation_cmd cmd;
	bool secure;
} mitigation_options[] = {
	{"off", SPECTRE_V2_CMD_NONE, false},
	{"on", SPECTRE_V2_CMD_FORCE, true},
	{"retpoline", SPECTRE_V2_CMD_RETPOLINE, false},
	{"retpoline,amd", SPECTRE_V2_CMD_RETPOLINE_AMD, false},
	{"retpoline,generic", SPECTRE_V2_CMD_RETPOLINE_GENERIC, false},
	{"auto", SPECTRE_V2_CMD_AUTO, false},
};

static enum spectre_v2_mitigation_cmd spectre_v2_parse_cmdline(void)
{
	char arg[20];
	int ret;
	unsigned int i;

	if (option_present("nospectre_v2") || cpu_mitigations_off())
		return SPECTRE_V2_CMD_NONE;
	ret = option_value("spectre_v2", arg, sizeof(arg));
	if (ret < 0)
		return SPECTRE_V2_CMD_AUTO;
	for (i = 0; i < ARRAY_SIZE(mitigation_options); i++)
		if (!strcmp(arg, mitigation_options[i].option))
			break;
	if (i >= ARRAY_SIZE(mitigation_options)) {
		pr_err("Spectre V2 : unknown option (%s). Switching to AUTO select\n", arg);
		return SPECTRE_V2_CMD_AUTO;
	}
	enum spectre_v2_mitigation_cmd cmd = mitigation_options[i].cmd;
	if (cmd == SPECTRE_V2_CMD_RETPOLINE_AMD && boot_cpu_data.x86_vendor != X86_VENDOR_HYGON &&
	    boot_cpu_data.x86_vendor != X86_VENDOR_AMD) {
		pr_err("Spectre V2 : retpoline,amd selected but CPU is not AMD. Switching to AUTO select\n");
		return SPECTRE_V2_CMD_AUTO;
	}
	if (mitigation_options[i].secure != boot_cpu_has_bug(X86_BUG_SPECTRE_V2))
		pr_info("Spectre V2 : %s selected on command line.\n", mitigation_options[i].option);
	return cmd;
}

enum spectre_v2_user_cmd {
	SPECTRE_V2_USER_CMD_NONE,
	SPECTRE_V2_USER_CMD_AUTO,
	SPECTRE_V2_USER_CMD_FORCE,
	SPECTRE_V2_USER_CMD_PRCTL,
	SPECTRE_V2_USER_CMD_PRCTL_IBPB,
	SPECTRE_V2_USER_CMD_SECCOMP,
	SPECTRE_V2_USER_CMD_SECCOMP_IBPB,
};

static const struct {
	const char *option;
	enum spectre_v2_user_cmd cmd;
	bool secure;
} v2_user_options[] = {
	{"auto", SPECTRE_V2_USER_CMD_AUTO, false},
	{"off", SPECTRE_V2_USER_CMD_NONE, false},
	{"on", SPECTRE_V2_USER_CMD_FORCE, true},
	{"prctl", SPECTRE_V2_USER_CMD_PRCTL, false},
	{"prctl,ibpb", SPECTRE_V2_USER_CMD_PRCTL_IBPB, false},
	{"seccomp", SPECTRE_V2_USER_CMD_SECCOMP, false},
	{"seccomp,ibpb", SPECTRE_V2_USER_CMD_SECCOMP_IBPB, false},
};

static enum spectre_v2_user_cmd spectre_v2_parse_user_cmdline(enum spectre_v2_mitigation_cmd v2_cmd)
{
	char arg[20];

	if (v2_cmd == SPECTRE_V2_CMD_FORCE)
		return SPECTRE_V2_USER_CMD_FORCE;
	if (option_value("spectre_v2_user", arg, sizeof(arg)) < 0)
		return SPECTRE_V2_USER_CMD_AUTO;
	for (const auto &o : v2_user_options) {
		if (strcmp(arg, o.option))
			continue;
		if (o.secure != boot_cpu_has_bug(X86_BUG_SPECTRE_V2))
			pr_info("Spectre V2 : spectre_v2_user=%s forced on command line.\n", o.option);
		return o.cmd;
	}
	pr_err("Spectre V2 : Unknown user space protection option (%s). Switching to AUTO select\n", arg);
	return SPECTRE_V2_USER_CMD_AUTO;
}

static void spectre_v2_user_select_mitigation(enum spectre_v2_mitigation_cmd v2_cmd)
{
	enum spectre_v2_user_mitigation mode = SPECTRE_V2_USER_NONE;
	bool smt = smt_possible();
	enum spectre_v2_user_cmd cmd;

	if (!boot_cpu_has(X86_FEATURE_IBPB) && !boot_cpu_has(X86_FEATURE_STIBP))
		return;
	cmd = spectre_v2_parse_user_cmdline(v2_cmd);
	switch (cmd) {
	case SPECTRE_V2_USER_CMD_NONE:
		goto set_mode;
	case SPECTRE_V2_USER_CMD_FORCE:
		mode = SPECTRE_V2_USER_STRICT;
		break;
	case SPECTRE_V2_USER_CMD_PRCTL:
	case SPECTRE_V2_USER_CMD_PRCTL_IBPB:
		mode = SPECTRE_V2_USER_PRCTL;
		break;
	case SPECTRE_V2_USER_CMD_AUTO:
	case SPECTRE_V2_USER_CMD_SECCOMP:
	case SPECTRE_V2_USER_CMD_SECCOMP_IBPB:
		mode = SPECTRE_V2_USER_SECCOMP;
		break;
	}
	if (mode != SPECTRE_V2_USER_STRICT && boot_cpu_has(X86_FEATURE_AMD_STIBP_PREFERRED))
		mode = SPECTRE_V2_USER_STRICT_PREFERRED;

	if (boot_cpu_has(X86_FEATURE_IBPB)) {
		setup_force_cpu_cap(X86_FEATURE_IBPB_IN_USE);
		switch (cmd) {
		case SPECTRE_V2_USER_CMD_FORCE:
		case SPECTRE_V2_USER_CMD_PRCTL_IBPB:
		case SPECTRE_V2_USER_CMD_SECCOMP_IBPB:
			static_branch_enable(&switch_mm_always_ibpb);
			break;
		case SPECTRE_V2_USER_CMD_PRCTL:
		case SPECTRE_V2_USER_CMD_AUTO:
		case SPECTRE_V2_USER_CMD_SECCOMP:
			static_branch_enable(&switch_mm_cond_ibpb);
			break;
		default:
			break;
		}
		pr_info("Spectre V2 : mitigation: Enabling %s Indirect Branch Prediction Barrier\n",
			static_key_enabled(&switch_mm_always_ibpb) ? "always-on" : "conditional");
	}
	/* Enhanced IBRS protects user space across threads already. */
	if (spectre_v2_enabled == SPECTRE_V2_IBRS_ENHANCED)
		return;
	if (!smt || !boot_cpu_has(X86_FEATURE_STIBP))
		mode = SPECTRE_V2_USER_NONE;
set_mode:
	spectre_v2_user = mode;
	if (smt)
		pr_info("Spectre V2 : %s\n", spectre_v2_user_strings[mode]);
}

static void spectre_v2_select_mitigation(void)
{
	enum spectre_v2_mitigation_cmd cmd = spectre_v2_parse_cmdline();
	enum spectre_v2_mitigation mode = SPECTRE_V2_NONE;

	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V2) && (cmd == SPECTRE_V2_CMD_NONE || cmd == SPECTRE_V2_CMD_AUTO))
		return;
	switch (cmd) {
	case SPECTRE_V2_CMD_NONE:
		return;
	case SPECTRE_V2_CMD_FORCE:
	case SPECTRE_V2_CMD_AUTO:
		if (boot_cpu_has(X86_FEATURE_IBRS_ENHANCED)) {
			mode = SPECTRE_V2_IBRS_ENHANCED;
			x86_spec_ctrl_base |= SPEC_CTRL_IBRS;
			wrmsrl(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
			goto specv2_set_mode;
		}
		goto retpoline_auto;
	case SPECTRE_V2_CMD_RETPOLINE_AMD:
		goto retpoline_amd;
	case SPECTRE_V2_CMD_RETPOLINE_GENERIC:
		goto retpoline_generic;
	case SPECTRE_V2_CMD_RETPOLINE:
		goto retpoline_auto;
	}
retpoline_auto:
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86_vendor == X86_VENDOR_HYGON) {
	retpoline_amd:
		if (!boot_cpu_has(X86_FEATURE_LFENCE_SERIALIZING)) {
			pr_err("Spectre V2 : Spectre mitigation: LFENCE not serializing, switching to generic retpoline\n");
			goto retpoline_generic;
		}
		mode = SPECTRE_V2_RETPOLINE_AMD;
		setup_force_cpu_cap(X86_FEATURE_USE_RETPOLINE_AMD);
		setup_force_cpu_cap(X86_FEATURE_USE_RETPOLINE);
	} else {
	retpoline_generic:
		mode = SPECTRE_V2_RETPOLINE_GENERIC;
		setup_force_cpu_cap(X86_FEATURE_USE_RETPOLINE);
	}
specv2_set_mode:
	spectre_v2_enabled = mode;
	pr_info("Spectre V2 : %s\n", spectre_v2_strings[mode]);

	setup_force_cpu_cap(X86_FEATURE_RSB_FILL_ON_SWITCH);
	pr_info("Spectre V2 : Spectre v2 / SpectreRSB mitigation: Filling RSB on context switch\n");

	if (boot_cpu_has(X86_FEATURE_IBRS) && mode != SPECTRE_V2_IBRS_ENHANCED) {
		setup_force_cpu_cap(X86_FEATURE_IBRS_FOR_FIRMWARE);
		pr_info("Spectre V2 : Enabling Restricted Speculation for firmware calls\n");
	}
	spectre_v2_user_select_mitigation(cmd);
}

/* ---- speculative store bypass ---- */

void x86_amd_ssb_disable(void)
{
	u64 msrval = x86_amd_ls_cfg_base | x86_amd_ls_cfg_ssbd_mask;

	if (boot_cpu_has(X86_FEATURE_VIRT_SSBD))
		wrmsrl(MSR_AMD64_VIRT_SPEC_CTRL, SPEC_CTRL_SSBD);
	else if (boot_cpu_has(X86_FEATURE_AMD_LS_CFG_SSBD))
		wrmsrl(MSR_AMD64_LS_CFG, msrval);
}

enum ssb_mitigation_cmd {
	SPEC_STORE_BYPASS_CMD_NONE,
	SPEC_STORE_BYPASS_CMD_AUTO,
	SPEC_STORE_BYPASS_CMD_ON,
	SPEC_STORE_BYPASS_CMD_PRCTL,
	SPEC_STORE_BYPASS_CMD_SECCOMP,
};

static const struct {
	const char *option;
	enum ssb_mitigation_cmd cmd;
} ssb_mitigation_options[] = {
	{"auto", SPEC_STORE_BYPASS_CMD_AUTO},
	{"on", SPEC_STORE_BYPASS_CMD_ON},
	{"off", SPEC_STORE_BYPASS_CMD_NONE},
	{"prctl", SPEC_STORE_BYPASS_CMD_PRCTL},
	{"seccomp", SPEC_STORE_BYPASS_CMD_SECCOMP},
};

static enum ssb_mitigation_cmd ssb_parse_cmdline(void)
{
	char arg[20];

	if (option_present("nospec_store_bypass_disable") || cpu_mitigations_off())
		return SPEC_STORE_BYPASS_CMD_NONE;
	if (option_value("spec_store_bypass_disable", arg, sizeof(arg)) < 0)
		return SPEC_STORE_BYPASS_CMD_AUTO;
	for (const auto &o : ssb_mitigation_options)
		if (!strcmp(arg, o.option))
			return o.cmd;
	pr_err("Speculative Store Bypass: unknown option (%s). Switching to AUTO select\n", arg);
	return SPEC_STORE_BYPASS_CMD_AUTO;
}

static void ssb_select_mitigation(void)
{
	enum ssb_mitigation mode = SPEC_STORE_BYPASS_NONE;
	enum ssb_mitigation_cmd cmd;

	if (!boot_cpu_has(X86_FEATURE_SSBD))
		goto out;
	cmd = ssb_parse_cmdline();
	if (!boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS) &&
	    (cmd == SPEC_STORE_BYPASS_CMD_NONE || cmd == SPEC_STORE_BYPASS_CMD_AUTO))
		goto out;
	switch (cmd) {
	case SPEC_STORE_BYPASS_CMD_AUTO:
	case SPEC_STORE_BYPASS_CMD_SECCOMP:
		mode = SPEC_STORE_BYPASS_SECCOMP;
		break;
	case SPEC_STORE_BYPASS_CMD_ON:
		mode = SPEC_STORE_BYPASS_DISABLE;
		break;
	case SPEC_STORE_BYPASS_CMD_PRCTL:
		mode = SPEC_STORE_BYPASS_PRCTL;
		break;
	case SPEC_STORE_BYPASS_CMD_NONE:
		break;
	}
	if (boot_cpu_has(X86_FEATURE_CPUID_SSBD) || boot_cpu_has(X86_FEATURE_AMD_CPUID_SSBD))
		x86_spec_ctrl_mask |= SPEC_CTRL_SSBD;
	if (mode == SPEC_STORE_BYPASS_DISABLE) {
		setup_force_cpu_cap(X86_FEATURE_SSB_DISABLED_ALL);
		if (!boot_cpu_has(X86_FEATURE_CPUID_SSBD) && !boot_cpu_has(X86_FEATURE_AMD_CPUID_SSBD)) {
			x86_amd_ssb_disable();
		} else {
			x86_spec_ctrl_base |= SPEC_CTRL_SSBD;
			wrmsrl(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
		}
	}
out:
	ssb_mode = mode;
	if (boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS))
		pr_info("Speculative Store Bypass: %s\n", ssb_strings[ssb_mode]);
}

/* ---- L1 terminal fault ---- */

static void override_cache_bits(struct cpuinfo_x86 *c)
{
	if (c->x86 != 6 || c->x86_vendor != X86_VENDOR_INTEL)
		return;
	switch (c->x86_model) {
	case 0x1e: case 0x25: case 0x2a: case 0x3a: case 0x3c: case 0x3d: case 0x45:
	case 0x46: case 0x47: case 0x4e: case 0x5e: case 0x8e: case 0x9e:
		if (c->x86_cache_bits < 44)
			c->x86_cache_bits = 44;
		break;
	}
}

static void l1tf_select_mitigation(void)
{
	u64 half_pa;

	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return;
	if (cpu_mitigations_off())
		l1tf_mitigation = L1TF_MITIGATION_OFF;
	else if (cpu_mitigations_auto_nosmt())
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOSMT;
	override_cache_bits(&boot_cpu_data);

	switch (l1tf_mitigation) {
	case L1TF_MITIGATION_FLUSH_NOSMT:
	case L1TF_MITIGATION_FULL:
		cpu_smt_disable(false);
		break;
	case L1TF_MITIGATION_FULL_FORCE:
		cpu_smt_disable(true);
		break;
	default:
		break;
	}
	half_pa = 1ULL << (boot_cpu_data.x86_cache_bits - 1);
	if (l1tf_mitigation != L1TF_MITIGATION_OFF && ram_at_or_above(half_pa)) {
		pr_warn("L1TF: System has more than MAX_PA/2 memory. L1TF mitigation not effective.\n");
		pr_info("L1TF: You may make it effective by booting the kernel with mem=%llu parameter.\n",
			(unsigned long long)half_pa);
		pr_info("L1TF: However, doing so will make a part of your RAM unusable.\n");
		pr_info("L1TF: Reading doc/cpu-vulnerabilities.md might help you decide.\n");
		return;
	}
	setup_force_cpu_cap(X86_FEATURE_PTE_INVERSION);
}

static int __init l1tf_cmdline(char *str)
{
	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return 0;
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "off"))
		l1tf_mitigation = L1TF_MITIGATION_OFF;
	else if (!strcmp(str, "flush,nowarn"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOWARN;
	else if (!strcmp(str, "flush"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH;
	else if (!strcmp(str, "flush,nosmt"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOSMT;
	else if (!strcmp(str, "full"))
		l1tf_mitigation = L1TF_MITIGATION_FULL;
	else if (!strcmp(str, "full,force"))
		l1tf_mitigation = L1TF_MITIGATION_FULL_FORCE;
	return 0;
}
early_param("l1tf", l1tf_cmdline);

/* ---- MDS and TAA ---- */

static void mds_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_MDS) || cpu_mitigations_off()) {
		mds_mitigation = MDS_MITIGATION_OFF;
		return;
	}
	if (mds_mitigation == MDS_MITIGATION_FULL) {
		if (!boot_cpu_has(X86_FEATURE_MD_CLEAR))
			mds_mitigation = MDS_MITIGATION_VMWERV;
		static_branch_enable(&mds_user_clear);
		if (!boot_cpu_has(X86_BUG_MSBDS_ONLY) && (mds_nosmt || cpu_mitigations_auto_nosmt()))
			cpu_smt_disable(false);
	}
}

static void mds_print_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_MDS) || cpu_mitigations_off())
		return;
	pr_info("MDS: %s\n", mds_strings[mds_mitigation]);
}

static int __init mds_cmdline(char *str)
{
	if (!boot_cpu_has_bug(X86_BUG_MDS))
		return 0;
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "off"))
		mds_mitigation = MDS_MITIGATION_OFF;
	else if (!strcmp(str, "full"))
		mds_mitigation = MDS_MITIGATION_FULL;
	else if (!strcmp(str, "full,nosmt")) {
		mds_mitigation = MDS_MITIGATION_FULL;
		mds_nosmt = true;
	}
	return 0;
}
early_param("mds", mds_cmdline);

static void taa_select_mitigation(void)
{
	u64 ia32_cap;

	if (!boot_cpu_has_bug(X86_BUG_TAA)) {
		taa_mitigation = TAA_MITIGATION_OFF;
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_RTM)) {
		taa_mitigation = TAA_MITIGATION_TSX_DISABLED;
		goto out;
	}
	if (cpu_mitigations_off()) {
		taa_mitigation = TAA_MITIGATION_OFF;
		return;
	}
	if (taa_mitigation == TAA_MITIGATION_OFF && mds_mitigation == MDS_MITIGATION_OFF)
		goto out;
	taa_mitigation = boot_cpu_has(X86_FEATURE_MD_CLEAR) ? TAA_MITIGATION_VERW : TAA_MITIGATION_UCODE_NEEDED;
	ia32_cap = x86_read_arch_cap_msr();
	if ((ia32_cap & ARCH_CAP_MDS_NO) && !(ia32_cap & ARCH_CAP_TSX_CTRL_MSR))
		taa_mitigation = TAA_MITIGATION_UCODE_NEEDED;
	static_branch_enable(&mds_user_clear);
	if (taa_nosmt || cpu_mitigations_auto_nosmt())
		cpu_smt_disable(false);
	if (mds_mitigation == MDS_MITIGATION_OFF && boot_cpu_has_bug(X86_BUG_MDS)) {
		mds_mitigation = MDS_MITIGATION_FULL;
		mds_select_mitigation();
	}
out:
	pr_info("TAA: %s\n", taa_strings[taa_mitigation]);
}

static int __init tsx_async_abort_parse_cmdline(char *str)
{
	if (!boot_cpu_has_bug(X86_BUG_TAA))
		return 0;
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "off"))
		taa_mitigation = TAA_MITIGATION_OFF;
	else if (!strcmp(str, "full"))
		taa_mitigation = TAA_MITIGATION_VERW;
	else if (!strcmp(str, "full,nosmt")) {
		taa_mitigation = TAA_MITIGATION_VERW;
		taa_nosmt = true;
	}
	return 0;
}
early_param("tsx_async_abort", tsx_async_abort_parse_cmdline);

/* ---- TSX control ---- */

void tsx_disable(void)
{
	u64 tsx;

	rdmsrl(MSR_IA32_TSX_CTRL, tsx);
	tsx |= TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR;
	wrmsrl(MSR_IA32_TSX_CTRL, tsx);
}

void tsx_enable(void)
{
	u64 tsx;

	rdmsrl(MSR_IA32_TSX_CTRL, tsx);
	tsx &= ~(TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR);
	wrmsrl(MSR_IA32_TSX_CTRL, tsx);
}

void tsx_init(void)
{
	char arg[5] = {};

	if (!(x86_read_arch_cap_msr() & ARCH_CAP_TSX_CTRL_MSR))
		return;
	if (option_value("tsx", arg, sizeof(arg)) >= 0) {
		if (!strcmp(arg, "on"))
			tsx_ctrl_state = TSX_CTRL_ENABLE;
		else if (!strcmp(arg, "off"))
			tsx_ctrl_state = TSX_CTRL_DISABLE;
		else if (!strcmp(arg, "auto"))
			tsx_ctrl_state = boot_cpu_has_bug(X86_BUG_TAA) ? TSX_CTRL_DISABLE : TSX_CTRL_ENABLE;
		else {
			tsx_ctrl_state = TSX_CTRL_DISABLE;
			pr_err("tsx: invalid option, defaulting to off\n");
		}
	} else {
		tsx_ctrl_state = TSX_CTRL_DISABLE;
	}
	if (tsx_ctrl_state == TSX_CTRL_DISABLE) {
		tsx_disable();
		setup_clear_cpu_cap(X86_FEATURE_RTM);
		setup_clear_cpu_cap(X86_FEATURE_HLE);
	} else if (tsx_ctrl_state == TSX_CTRL_ENABLE) {
		tsx_enable();
		setup_force_cpu_cap(X86_FEATURE_RTM);
		setup_force_cpu_cap(X86_FEATURE_HLE);
	}
}

/* ---- SMT changes ---- */

void cpu_bugs_smt_update(void)
{
	static bool mds_warned, taa_warned;
	bool smt = smt_active();

	switch (spectre_v2_user) {
	case SPECTRE_V2_USER_STRICT:
	case SPECTRE_V2_USER_STRICT_PREFERRED: {
		u64 mask = (x86_spec_ctrl_base & ~SPEC_CTRL_STIBP) | (smt ? SPEC_CTRL_STIBP : 0);

		if (mask != x86_spec_ctrl_base) {
			pr_info("Spectre V2 : Update user space SMT mitigation: STIBP %s\n",
				mask & SPEC_CTRL_STIBP ? "always-on" : "off");
			x86_spec_ctrl_base = mask;
			wrmsrl(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
		}
		break;
	}
	case SPECTRE_V2_USER_PRCTL:
	case SPECTRE_V2_USER_SECCOMP:
		if (smt)
			static_branch_enable(&switch_to_cond_stibp);
		else
			static_branch_disable(&switch_to_cond_stibp);
		break;
	default:
		break;
	}
	if (mds_mitigation == MDS_MITIGATION_FULL || mds_mitigation == MDS_MITIGATION_VMWERV) {
		if (smt && !boot_cpu_has(X86_BUG_MSBDS_ONLY) && !mds_warned) {
			mds_warned = true;
			pr_warn("MDS CPU bug present and SMT on, data leak possible. See doc/cpu-vulnerabilities.md for more details.\n");
		}
		if (boot_cpu_has(X86_BUG_MSBDS_ONLY)) {
			if (smt)
				static_branch_enable(&mds_idle_clear);
			else
				static_branch_disable(&mds_idle_clear);
		}
	}
	if ((taa_mitigation == TAA_MITIGATION_VERW || taa_mitigation == TAA_MITIGATION_UCODE_NEEDED) && smt &&
	    !taa_warned) {
		taa_warned = true;
		pr_warn("TAA CPU bug present and SMT on, data leak possible. See doc/cpu-vulnerabilities.md for more details.\n");
	}
}

/* Boot CPU only, before other CPUs start: selects every mitigation in its order. */
void cpu_select_mitigations(void)
{
	if (boot_cpu_has(X86_FEATURE_SPEC_CTRL_MSR))
		rdmsrl(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
	if (boot_cpu_has(X86_FEATURE_STIBP))
		x86_spec_ctrl_mask |= SPEC_CTRL_STIBP;
	spectre_v1_select_mitigation();
	spectre_v2_select_mitigation();
	ssb_select_mitigation();
	l1tf_select_mitigation();
	mds_select_mitigation();
	taa_select_mitigation();
	mds_print_mitigation();
}

void x86_spec_ctrl_setup_ap(void)
{
	if (boot_cpu_has(X86_FEATURE_SPEC_CTRL_MSR))
		wrmsrl(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
	if (ssb_mode == SPEC_STORE_BYPASS_DISABLE)
		x86_amd_ssb_disable();
}

/* ---- the vulnerability reports ---- */

static const char *stibp_state(void)
{
	if (spectre_v2_enabled == SPECTRE_V2_IBRS_ENHANCED)
		return "";
	switch (spectre_v2_user) {
	case SPECTRE_V2_USER_NONE:
		return ", STIBP: disabled";
	case SPECTRE_V2_USER_STRICT:
		return ", STIBP: forced";
	case SPECTRE_V2_USER_STRICT_PREFERRED:
		return ", STIBP: always-on";
	case SPECTRE_V2_USER_PRCTL:
	case SPECTRE_V2_USER_SECCOMP:
		if (static_key_enabled(&switch_to_cond_stibp))
			return ", STIBP: conditional";
	}
	return "";
}

static const char *ibpb_state(void)
{
	if (!boot_cpu_has(X86_FEATURE_IBPB))
		return "";
	if (static_key_enabled(&switch_mm_always_ibpb))
		return ", IBPB: always-on";
	if (static_key_enabled(&switch_mm_cond_ibpb))
		return ", IBPB: conditional";
	return ", IBPB: disabled";
}


ssize_t cpu_show_spectre_v2(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V2))
		return sprintf(buf, "Not affected\n");
	return sprintf(buf, "%s%s%s%s%s%s\n", spectre_v2_strings[spectre_v2_enabled], ibpb_state(),
		       boot_cpu_has(X86_FEATURE_IBRS_FOR_FIRMWARE) ? ", IBRS_FW" : "", stibp_state(),
		       boot_cpu_has(X86_FEATURE_RSB_FILL_ON_SWITCH) ? ", RSB filling" : "",
		       spectre_v2_bad_module ? " - vulnerable module loaded" : "");
}

ssize_t cpu_show_spectre_v1(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V1))
		return sprintf(buf, "Not affected\n");
	return sprintf(buf, "%s\n", spectre_v1_strings[spectre_v1_mitigation]);
}

ssize_t cpu_show_meltdown(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		return sprintf(buf, "Not affected\n");
	if (boot_cpu_has(X86_FEATURE_PTI))
		return sprintf(buf, "Mitigation: PTI\n");
	return sprintf(buf, "Vulnerable\n");
}

ssize_t cpu_show_spec_store_bypass(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS))
		return sprintf(buf, "Not affected\n");
	return sprintf(buf, "%s\n", ssb_strings[ssb_mode]);
}

ssize_t cpu_show_l1tf(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return sprintf(buf, "Not affected\n");
	if (boot_cpu_has(X86_FEATURE_PTE_INVERSION))
		return sprintf(buf, "Mitigation: PTE Inversion\n");
	return sprintf(buf, "Vulnerable\n");
}

ssize_t cpu_show_mds(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_MDS))
		return sprintf(buf, "Not affected\n");
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return sprintf(buf, "%s; SMT Host state unknown\n", mds_strings[mds_mitigation]);
	if (boot_cpu_has(X86_BUG_MSBDS_ONLY))
		return sprintf(buf, "%s; SMT %s\n", mds_strings[mds_mitigation],
			       mds_mitigation == MDS_MITIGATION_OFF ? "vulnerable"
			       : smt_active()			    ? "mitigated"
								    : "disabled");
	return sprintf(buf, "%s; SMT %s\n", mds_strings[mds_mitigation], smt_active() ? "vulnerable" : "disabled");
}

ssize_t cpu_show_tsx_async_abort(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_TAA))
		return sprintf(buf, "Not affected\n");
	if (taa_mitigation == TAA_MITIGATION_TSX_DISABLED || taa_mitigation == TAA_MITIGATION_OFF)
		return sprintf(buf, "%s\n", taa_strings[taa_mitigation]);
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return sprintf(buf, "%s; SMT Host state unknown\n", taa_strings[taa_mitigation]);
	return sprintf(buf, "%s; SMT %s\n", taa_strings[taa_mitigation], smt_active() ? "vulnerable" : "disabled");
}

ssize_t cpu_show_itlb_multihit(char *buf)
{
	if (!boot_cpu_has_bug(X86_BUG_ITLB_MULTIHIT))
		return sprintf(buf, "Not affected\n");
	return sprintf(buf, "ZYN: Vulnerable\n");
}

bool retpoline_module_ok(bool has_retpoline)
{
	if (spectre_v2_enabled == SPECTRE_V2_NONE || has_retpoline)
		return true;
	pr_err("Spectre V2 : System may be vulnerable to spectre v2\n");
	spectre_v2_bad_module = true;
	return false;
}
