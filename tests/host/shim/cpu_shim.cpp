/*
 * The host processor of tests/host/cpu_host.h, and stand-ins for the
 * parts of identification that act on the running CPU (control
 * registers, machine-check banks, the idle routine).
 */
#include <map>
#include <string>
#include <tuple>
#include <cstdio>
#include <cstring>
#include "host_names.h"
#include "cpu_host.h"
#include <vemro/string.h>
#include <vemro/init.h>
#include <vemro/jump_label.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/msr.h>
#include <asm/spec-ctrl.h>
#include <asm/msr-index.h>
#include <asm/pci-direct.h>

static std::map<std::pair<u32, u32>, host_cpuid_leaf> cpuid_table;
static std::map<u32, u64> msrs;
static u64 ram_above = ~0ULL;
/* The revision CPUID leaf 1 loads into the microcode MSR, as the processor does. */
static u64 ucode_rev;
static bool ucode_rev_set;

char boot_command_line[COMMAND_LINE_SIZE];

void host_cpuid_load(const struct host_cpuid_leaf *leaves, unsigned int n)
{
	cpuid_table.clear();
	for (unsigned int i = 0; i < n; i++)
		cpuid_table[{leaves[i].leaf, leaves[i].subleaf}] = leaves[i];
}

void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	if (*eax == 1 && ucode_rev_set)
		msrs[MSR_IA32_UCODE_REV] = ucode_rev;
	auto it = cpuid_table.find({*eax, *ecx});
	if (it == cpuid_table.end())
		it = cpuid_table.find({*eax, 0xffffffffu}); /* a leaf without sub-leaves */
	if (it == cpuid_table.end()) {
		*eax = *ebx = *ecx = *edx = 0;
		return;
	}
	*eax = it->second.eax;
	*ebx = it->second.ebx;
	*ecx = it->second.ecx;
	*edx = it->second.edx;
}

void host_msr_reset(void)
{
	msrs.clear();
	ucode_rev_set = false;
}
void host_msr_set(u32 msr, u64 val)
{
	msrs[msr] = val;
	if (msr == MSR_IA32_UCODE_REV) {
		ucode_rev = val;
		ucode_rev_set = true;
	}
}
bool host_msr_get(u32 msr, u64 *val)
{
	auto it = msrs.find(msr);
	if (it == msrs.end())
		return false;
	*val = it->second;
	return true;
}

u64 native_read_msr_safe(unsigned int msr, int *err)
{
	auto it = msrs.find(msr);
	*err = it == msrs.end() ? -EIO : 0;
	return it == msrs.end() ? 0 : it->second;
}

int native_write_msr_safe(unsigned int msr, u32 lo, u32 hi)
{
	auto it = msrs.find(msr);
	if (it == msrs.end())
		return -EIO;
	it->second = ((u64)hi << 32) | lo;
	return 0;
}

static int msr_change_bit(u32 msr, u8 bit, bool set)
{
	auto it = msrs.find(msr);
	if (bit > 63)
		return -EINVAL;
	if (it == msrs.end())
		return -EIO;
	u64 old = it->second, val = set ? old | (1ULL << bit) : old & ~(1ULL << bit);
	if (val == old)
		return 0;
	it->second = val;
	return 1;
}
int msr_set_bit(u32 msr, u8 bit) { return msr_change_bit(msr, bit, true); }
int msr_clear_bit(u32 msr, u8 bit) { return msr_change_bit(msr, bit, false); }

int rdmsr_safe_regs(u32 regs[8])
{
	int err;
	u64 v = native_read_msr_safe(regs[1], &err);
	regs[0] = (u32)v;
	regs[2] = (u32)(v >> 32);
	return err;
}
int wrmsr_safe_regs(u32 regs[8]) { return native_write_msr_safe(regs[1], regs[0], regs[2]); }

u32 read_pci_config(u8 bus, u8 slot, u8 func, u8 offset) { return 0xffffffffu; }

void host_set_command_line(const char *line)
{
	strlcpy(boot_command_line, line, sizeof(boot_command_line));
}

void host_set_ram_above(u64 boundary) { ram_above = boundary; }

bool ram_at_or_above(u64 addr)
{
	return ram_above != ~0ULL && ram_above >= addr;
}

void cpu_setup_protections(struct cpuinfo_x86 *c) {}
void cpu_setup_pku(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_PKU) && !pku_disabled)
		set_cpu_cap(c, X86_FEATURE_OSPKE);
}
bool cpu_null_seg_clears_base(void) { return true; }
void mcheck_cpu_init(struct cpuinfo_x86 *c) {}
void x86_init_rdrand(struct cpuinfo_x86 *c) {}
void select_idle_routine(const struct cpuinfo_x86 *c) {}

void host_cpu_state_reset(void)
{
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	memset(cpu_caps_set, 0, sizeof(cpu_caps_set));
	memset(cpu_caps_cleared, 0, sizeof(cpu_caps_cleared));
	smp_num_siblings = 1;
	tlb_lli_4k = tlb_lli_2m = tlb_lli_4m = tlb_lld_4k = tlb_lld_2m = tlb_lld_4m = tlb_lld_1g = 0;
	x86_spec_ctrl_base = 0;
	x86_spec_ctrl_mask = SPEC_CTRL_IBRS;
	spectre_v1_mitigation = SPECTRE_V1_MITIGATION_AUTO;
	spectre_v2_enabled = SPECTRE_V2_NONE;
	spectre_v2_user = SPECTRE_V2_USER_NONE;
	ssb_mode = SPEC_STORE_BYPASS_NONE;
	l1tf_mitigation = L1TF_MITIGATION_FLUSH;
	mds_mitigation = MDS_MITIGATION_FULL;
	taa_mitigation = TAA_MITIGATION_VERW;
	tsx_ctrl_state = TSX_CTRL_NOT_SUPPORTED;
	spectre_v2_bad_module = false;
	for (struct static_key_false *k : {&switch_to_cond_stibp, &switch_mm_cond_ibpb, &switch_mm_always_ibpb,
					   &mds_user_clear, &mds_idle_clear})
		static_key_disable(&k->key);
	boot_command_line[0] = '\0';
	ram_above = ~0ULL;
	host_msr_reset();
}
