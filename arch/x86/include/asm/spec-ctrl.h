/* The mitigation modes chosen at boot for the speculative-execution bugs, and their reports. */
#pragma once

#include <vemro/types.h>
#include <vemro/jump_label.h>

enum spectre_v1_mitigation { SPECTRE_V1_MITIGATION_NONE, SPECTRE_V1_MITIGATION_AUTO };
enum spectre_v2_mitigation {
	SPECTRE_V2_NONE,
	SPECTRE_V2_RETPOLINE_GENERIC,
	SPECTRE_V2_RETPOLINE_AMD,
	SPECTRE_V2_IBRS_ENHANCED,
};
enum spectre_v2_user_mitigation {
	SPECTRE_V2_USER_NONE,
	SPECTRE_V2_USER_STRICT,
	SPECTRE_V2_USER_STRICT_PREFERRED,
	SPECTRE_V2_USER_PRCTL,
	SPECTRE_V2_USER_SECCOMP,
};
enum ssb_mitigation {
	SPEC_STORE_BYPASS_NONE,
	SPEC_STORE_BYPASS_DISABLE,
	SPEC_STORE_BYPASS_PRCTL,
	SPEC_STORE_BYPASS_SECCOMP,
};
enum l1tf_mitigations {
	L1TF_MITIGATION_OFF,
	L1TF_MITIGATION_FLUSH_NOWARN,
	L1TF_MITIGATION_FLUSH,
	L1TF_MITIGATION_FLUSH_NOSMT,
	L1TF_MITIGATION_FULL,
	L1TF_MITIGATION_FULL_FORCE,
};
enum mds_mitigations { MDS_MITIGATION_OFF, MDS_MITIGATION_FULL, MDS_MITIGATION_VMWERV };
enum taa_mitigations {
	TAA_MITIGATION_OFF,
	TAA_MITIGATION_UCODE_NEEDED,
	TAA_MITIGATION_VERW,
	TAA_MITIGATION_TSX_DISABLED,
};

__BEGIN_DECLS
extern u64 x86_spec_ctrl_base, x86_spec_ctrl_mask;
extern enum spectre_v1_mitigation spectre_v1_mitigation;
extern enum spectre_v2_mitigation spectre_v2_enabled;
extern enum spectre_v2_user_mitigation spectre_v2_user;
extern enum ssb_mitigation ssb_mode;
extern enum l1tf_mitigations l1tf_mitigation;
extern enum mds_mitigations mds_mitigation;
extern enum taa_mitigations taa_mitigation;
extern bool spectre_v2_bad_module;
extern struct static_key_false switch_to_cond_stibp, switch_mm_cond_ibpb, switch_mm_always_ibpb;
extern struct static_key_false mds_user_clear, mds_idle_clear;
extern const char *const spectre_v1_strings[], *const spectre_v2_strings[], *const spectre_v2_user_strings[];
extern const char *const ssb_strings[], *const mds_strings[], *const taa_strings[];

/* Boot CPU, from check_bugs: every mitigation in its order, with its report line. */
void cpu_select_mitigations(void);
void cpu_bugs_smt_update(void);
void x86_spec_ctrl_setup_ap(void);
void x86_amd_ssb_disable(void);
/* Whether a module without retpolines may load silently. */
bool retpoline_module_ok(bool has_retpoline);

/* The texts of the files under /sys/devices/system/cpu/vulnerabilities; each returns its length. */
ssize_t cpu_show_meltdown(char *buf);
ssize_t cpu_show_spectre_v1(char *buf);
ssize_t cpu_show_spectre_v2(char *buf);
ssize_t cpu_show_spec_store_bypass(char *buf);
ssize_t cpu_show_l1tf(char *buf);
ssize_t cpu_show_mds(char *buf);
ssize_t cpu_show_tsx_async_abort(char *buf);
ssize_t cpu_show_itlb_multihit(char *buf);
__END_DECLS
