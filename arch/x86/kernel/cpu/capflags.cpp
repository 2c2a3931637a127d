/* The names /proc/cpuinfo gives the feature and bug bits, by number; null is never shown. */
#include <asm/cpufeatures.h>

const char *const x86_cap_flags[NCAPINTS * 32] = {
	/* word 0 */
	"fpu", "vme", "de", "pse", "tsc", "msr", "pae", "mce",
	"cx8", "apic", nullptr, "sep", "mtrr", "pge", "mca", "cmov",
	"pat", "pse36", "pn", "clflush", nullptr, "dts", "acpi", "mmx",
	"fxsr", "sse", "sse2", "ss", "ht", "tm", "ia64", "pbe",
	/* word 1 */
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "syscall", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "mp", "nx", nullptr, "mmxext", nullptr,
	nullptr, "fxsr_opt", "pdpe1gb", "rdtscp", nullptr, "lm", "3dnowext", "3dnow",
	/* word 2 */
	"recovery", "longrun", nullptr, "lrti", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 3 */
	"cxmmx", "k6_mtrr", "cyrix_arr", "centaur_mcr", nullptr, nullptr, nullptr, nullptr,
	"constant_tsc", "up", "art", "arch_perfmon", "pebs", "bts", nullptr, nullptr,
	"rep_good", nullptr, nullptr, "acc_power", "nopl", nullptr, "xtopology", "tsc_reliable",
	"nonstop_tsc", "cpuid", "extd_apicid", "amd_dcm", "aperfmperf", nullptr, "nonstop_tsc_s3", "tsc_known_freq",
	/* word 4 */
	"pni", "pclmulqdq", "dtes64", "monitor", "ds_cpl", "vmx", "smx", "est",
	"tm2", "ssse3", "cid", "sdbg", "fma", "cx16", "xtpr", "pdcm",
	nullptr, "pcid", "dca", "sse4_1", "sse4_2", "x2apic", "movbe", "popcnt",
	"tsc_deadline_timer", "aes", "xsave", nullptr, "avx", "f16c", "rdrand", "hypervisor",
	/* word 5 */
	nullptr, nullptr, "rng", "rng_en", nullptr, nullptr, "ace", "ace_en",
	"ace2", "ace2_en", "phe", "phe_en", "pmm", "pmm_en", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 6 */
	"lahf_lm", "cmp_legacy", "svm", "extapic", "cr8_legacy", "abm", "sse4a", "misalignsse",
	"3dnowprefetch", "osvw", "ibs", "xop", "skinit", "wdt", nullptr, "lwp",
	"fma4", "tce", nullptr, "nodeid_msr", nullptr, "tbm", "topoext", "perfctr_core",
	"perfctr_nb", nullptr, "bpext", "ptsc", "perfctr_llc", "mwaitx", nullptr, nullptr,
	/* word 7 */
	"ring3mwait", "cpuid_fault", "cpb", "epb", "cat_l3", "cat_l2", "cdp_l3", "invpcid_single",
	"hw_pstate", "proc_feedback", "sme", "pti", nullptr, nullptr, "intel_ppin", "cdp_l2",
	nullptr, "ssbd", "mba", nullptr, "sev", nullptr, nullptr, nullptr,
	nullptr, "ibrs", "ibpb", "stibp", nullptr, nullptr, "ibrs_enhanced", nullptr,
	/* word 8 */
	"tpr_shadow", "vnmi", "flexpriority", "ept", "vpid", nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "vmmcall",
	nullptr, "ept_ad", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 9 */
	"fsgsbase", "tsc_adjust", nullptr, "bmi1", "hle", "avx2", nullptr, "smep",
	"bmi2", "erms", "invpcid", "rtm", "cqm", nullptr, "mpx", "rdt_a",
	"avx512f", "avx512dq", "rdseed", "adx", "smap", "avx512ifma", nullptr, "clflushopt",
	"clwb", "intel_pt", "avx512pf", "avx512er", "avx512cd", "sha_ni", "avx512bw", "avx512vl",
	/* word 10 */
	"xsaveopt", "xsavec", "xgetbv1", "xsaves", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 11 */
	"cqm_llc", "cqm_occup_llc", "cqm_mbm_total", "cqm_mbm_local", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 12 */
	nullptr, nullptr, nullptr, nullptr, nullptr, "avx512_bf16", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 13 */
	"clzero", "irperf", "xsaveerptr", nullptr, "rdpru", nullptr, nullptr, nullptr,
	nullptr, "wbnoinvd", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, "virt_ssbd", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 14 */
	"dtherm", "ida", "arat", nullptr, "pln", nullptr, "pts", "hwp",
	"hwp_notify", "hwp_act_window", "hwp_epp", "hwp_pkg_req", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 15 */
	"npt", "lbrv", "svm_lock", "nrip_save", "tsc_scale", "vmcb_clean", "flushbyasid", "decodeassists",
	nullptr, nullptr, "pausefilter", nullptr, "pfthreshold", "avic", nullptr, "v_vmsave_vmload",
	"vgif", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 16 */
	nullptr, "avx512vbmi", "umip", "pku", "ospke", "waitpkg", "avx512_vbmi2", nullptr,
	"gfni", "vaes", "vpclmulqdq", "avx512_vnni", "avx512_bitalg", "tme", "avx512_vpopcntdq", nullptr,
	"la57", nullptr, nullptr, nullptr, nullptr, nullptr, "rdpid", nullptr,
	nullptr, "cldemote", nullptr, "movdiri", "movdir64b", nullptr, nullptr, nullptr,
	/* word 17 */
	"overflow_recov", "succor", nullptr, "smca", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	/* word 18 */
	nullptr, nullptr, "avx512_4vnniw", "avx512_4fmaps", nullptr, nullptr, nullptr, nullptr,
	"avx512_vp2intersect", nullptr, "md_clear", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, "pconfig", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, "flush_l1d", "arch_capabilities", nullptr, nullptr,
};

const char *const x86_bug_flags[NBUGINTS * 32] = {
	"f00f", "fdiv", "coma", "tlb_mmatch", "apic_c1e", "11ap",
	"fxsave_leak", "clflush_monitor", "sysret_ss_attrs", nullptr, "null_seg", "swapgs_fence",
	"monitor", "amd_e400", "cpu_meltdown", "spectre_v1", "spectre_v2", "spec_store_bypass",
	"l1tf", "mds", "msbds_only", "swapgs", "taa", "itlb_multihit",
};
