/*
 * What the kernel knows of each processor, the per-vendor drivers that
 * fill it in, and the identification steps they share.
 */
#pragma once

#include <vemro/types.h>
#include <asm/cpufeatures.h>

/* What the kernel knows of a CPU; the identification code fills it in. */
struct cpuinfo_x86 {
	u8 x86;			/* family; 4 before CPUID is read */
	u8 x86_vendor;		/* X86_VENDOR_*; 0xff = unknown */
	u8 x86_model;
	u8 x86_stepping;
	int x86_tlbsize;
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u8 x86_coreid_bits;	/* width of the core id in the APIC id */
	u8 cu_id;		/* AMD compute unit; 0xff = none */
	u32 extended_cpuid_level;
	int cpuid_level;
	/* Feature words, then the bug word; aligned so it can serve as a bitmap. */
	u32 x86_capability[NCAPINTS + NBUGINTS] __aligned(sizeof(unsigned long));
	char x86_vendor_id[16];
	char x86_model_id[64];
	unsigned int x86_cache_size;	/* KB */
	int x86_cache_alignment;
	int x86_cache_max_rmid;
	int x86_cache_occ_scale;
	int x86_power;			/* CPUID 0x80000007 EDX */
	unsigned long loops_per_jiffy;
	u16 x86_max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 phys_proc_id;
	u16 logical_proc_id;
	u16 cpu_core_id;
	u16 cpu_die_id;
	u16 logical_die_id;
	u16 cpu_index;
	u32 microcode;
	u8 x86_cache_bits;	/* physical address bits the L1 data cache uses */
	unsigned initialized : 1;
};

#define X86_VENDOR_INTEL    0
#define X86_VENDOR_CYRIX    1
#define X86_VENDOR_AMD      2
#define X86_VENDOR_UMC      3
#define X86_VENDOR_CENTAUR  5
#define X86_VENDOR_TRANSMETA 7
#define X86_VENDOR_NSC      8
#define X86_VENDOR_HYGON    9
#define X86_VENDOR_ZHAOXIN  10
#define X86_VENDOR_NUM      11
#define X86_VENDOR_UNKNOWN  0xff

/* The words of the capability array, by the CPUID leaf that fills them. */
enum cpuid_leafs {
	CPUID_1_EDX = 0,
	CPUID_8000_0001_EDX,
	CPUID_8086_0001_EDX,
	CPUID_ZQV_1,
	CPUID_1_ECX,
	CPUID_C000_0001_EDX,
	CPUID_8000_0001_ECX,
	CPUID_ZQV_2,
	CPUID_ZQV_3,
	CPUID_7_0_EBX,
	CPUID_D_1_EAX,
	CPUID_ZQV_4,
	CPUID_7_1_EAX,
	CPUID_8000_0008_EBX,
	CPUID_6_EAX,
	CPUID_8000_000A_EDX,
	CPUID_7_ECX,
	CPUID_8000_0007_EBX,
	CPUID_7_EDX,
};

enum cpuid_regs_idx { CPUID_EAX = 0, CPUID_EBX, CPUID_ECX, CPUID_EDX };

/* A vendor driver; every operation is optional. */
struct cpu_dev {
	const char *c_vendor;
	const char *c_ident[2];
	void (*c_early_init)(struct cpuinfo_x86 *c);
	void (*c_bsp_init)(struct cpuinfo_x86 *c);
	void (*c_init)(struct cpuinfo_x86 *c);
	void (*c_identify)(struct cpuinfo_x86 *c);
	void (*c_detect_tlb)(struct cpuinfo_x86 *c);
	int c_x86_vendor;
};

/* Matching the boot CPU against tables; X86_VENDOR_ANY and 0 fields match anything. */
#define X86_VENDOR_ANY 0xffff
struct x86_cpu_id {
	u16 vendor;
	u16 family;
	u16 model;
	u16 feature;
	unsigned long driver_data;
};

struct x86_cpu_desc {
	u8 x86_family;
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	u32 x86_microcode_rev;
};

enum tsx_ctrl_states { TSX_CTRL_ENABLE, TSX_CTRL_DISABLE, TSX_CTRL_NOT_SUPPORTED };

__BEGIN_DECLS
extern struct cpuinfo_x86 boot_cpu_data;
extern enum tsx_ctrl_states tsx_ctrl_state;
extern u64 x86_amd_ls_cfg_base, x86_amd_ls_cfg_ssbd_mask;
/* Features forced on and off for every CPU, in the numbering of x86_capability. */
extern u32 cpu_caps_set[NCAPINTS + NBUGINTS];
extern u32 cpu_caps_cleared[NCAPINTS + NBUGINTS];
extern const struct cpu_dev *cpu_devs[X86_VENDOR_NUM];
extern const struct cpu_dev *this_cpu;
extern const struct cpu_dev intel_cpu_dev, amd_cpu_dev, hygon_cpu_dev, centaur_cpu_dev, zhaoxin_cpu_dev;
extern int smp_num_siblings;
extern u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m, tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;
extern bool pku_disabled;

/* Start-up only: identifies the boot CPU far enough for the early decisions. */
void early_cpu_init(void);
/* Start-up only, from check_bugs: the boot CPU's full identification. */
void identify_boot_cpu(void);
/* On a newly started CPU, with its own record (never boot_cpu_data). */
void identify_secondary_cpu(struct cpuinfo_x86 *c);
void identify_cpu(struct cpuinfo_x86 *c);
/* The first identification steps of early_cpu_init, before the FPU set-up. */
void early_cpu_devs_init(void);
void early_identify_cpu(struct cpuinfo_x86 *c);
/* Chooses the mitigations for the boot CPU, then patches the image's alternatives. */
void check_bugs(void);

/* The identification steps, also used by the vendor drivers. */
void cpu_detect(struct cpuinfo_x86 *c);
void get_cpu_vendor(struct cpuinfo_x86 *c);
void get_cpu_cap(struct cpuinfo_x86 *c);
void get_cpu_address_sizes(struct cpuinfo_x86 *c);
void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn);
void apply_forced_caps(struct cpuinfo_x86 *c);
void init_scattered_cpuid_features(struct cpuinfo_x86 *c);
void cpu_set_bug_bits(struct cpuinfo_x86 *c);
int detect_ht_early(struct cpuinfo_x86 *c);
void detect_ht(struct cpuinfo_x86 *c);
void detect_num_cpu_cores(struct cpuinfo_x86 *c);
void cpu_detect_cache_sizes(struct cpuinfo_x86 *c);
/* Threads per core from CPUID 0xb: 0, or -1 when the leaf is absent. */
int detect_extended_topology_early(struct cpuinfo_x86 *c);
int detect_extended_topology(struct cpuinfo_x86 *c);
void print_cpu_info(struct cpuinfo_x86 *c);
u64 x86_read_arch_cap_msr(void);

/* Clear a feature and every feature that depends on it: on one record, or (null) for all CPUs. */
void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature);
void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit);
void setup_clear_cpu_cap(unsigned int bit);

const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match);
bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table);

/* AMD errata descriptors: an OSVW id, model ranges, then 0. */
bool cpu_has_amd_erratum(struct cpuinfo_x86 *c, const int *erratum);
void check_mpx_erratum(struct cpuinfo_x86 *c);
/* Cores per package and core-id width from CPUID 0x80000008 (AMD and Hygon). */
void early_init_amd_mc(struct cpuinfo_x86 *c);

/* The parts of identification that touch this CPU's control registers and units. */
void cpu_setup_protections(struct cpuinfo_x86 *c);
void cpu_setup_pku(struct cpuinfo_x86 *c);
bool cpu_null_seg_clears_base(void);
void mcheck_cpu_init(struct cpuinfo_x86 *c);
void x86_init_rdrand(struct cpuinfo_x86 *c);
void select_idle_routine(const struct cpuinfo_x86 *c);
/* Whether the memory map has RAM at or above @addr. */
bool ram_at_or_above(u64 addr);
void tsx_init(void);
void tsx_enable(void);
void tsx_disable(void);
__END_DECLS
