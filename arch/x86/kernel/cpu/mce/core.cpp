/*
 * Machine-check core, as start-up needs it: each CPU's banks are found,
 * errors left over from before the reset are reported and cleared, the
 * banks are enabled and CR4.MCE is set. Until the exception handler
 * exists, a machine check is reported as unexpected.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/smp.h>
#include <vemro/init.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/processor-flags.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>

#define MAX_NR_BANKS 32
#define MCI_STATUS_VAL (1ULL << 63)

struct mce_bank {
	u64 ctl;
	bool init;
};

static struct mce_bank mce_banks[NR_CPUS > 64 ? 64 : NR_CPUS][MAX_NR_BANKS];
static unsigned int mce_num_banks[NR_CPUS > 64 ? 64 : NR_CPUS];

struct mca_config {
	bool disabled;
	bool ser;
	bool overflow_recov;
	bool succor;
	bool smca;
	int bootlog;
	int monarch_timeout;
};
static struct mca_config mca_cfg = {false, false, false, false, false, -1, -1};

static void unexpected_machine_check(struct pt_regs *regs, long error_code)
{
	pr_err("mce: CPU#%d: Unexpected int18 (Machine Check)\n", smp_processor_id());
}

static void (*machine_check_vector)(struct pt_regs *, long) = unexpected_machine_check;

void do_mce(struct pt_regs *regs, long error_code)
{
	machine_check_vector(regs, error_code);
}

static bool mce_available(const struct cpuinfo_x86 *c)
{
	return cpu_has(c, X86_FEATURE_MCE) && cpu_has(c, X86_FEATURE_MCA);
}

static void mce_cap_init(unsigned int cpu)
{
	u64 cap;
	unsigned int b;

	rdmsrl(MSR_IA32_MCG_CAP, cap);
	b = (unsigned int)(cap & MCG_BANKCNT_MASK);
	if (b > MAX_NR_BANKS) {
		pr_warn("mce: CPU%d: Using only %u machine check banks out of %u\n", cpu, MAX_NR_BANKS, b);
		b = MAX_NR_BANKS;
	}
	mce_num_banks[cpu] = b;
	for (unsigned int i = 0; i < b; i++) {
		mce_banks[cpu][i].ctl = ~0ULL;
		mce_banks[cpu][i].init = true;
	}
	if (cap & MCG_SER_P)
		mca_cfg.ser = true;
}

/* false when the vendor is unknown and MCE stays off. */
static bool mce_cpu_quirks(const struct cpuinfo_x86 *c, unsigned int cpu)
{
	struct mce_bank *banks = mce_banks[cpu];
	unsigned int n = mce_num_banks[cpu];

	switch (c->x86_vendor) {
	case X86_VENDOR_UNKNOWN:
		pr_info("mce: unknown CPU type - not enabling MCE support\n");
		return false;
	case X86_VENDOR_AMD:
		if (c->x86 == 15 && n > 4)
			banks[4].ctl &= ~(1ULL << 10);
		if (c->x86 < 0x11 && mca_cfg.bootlog < 0)
			mca_cfg.bootlog = 0;
		if (c->x86 == 6 && n > 0)
			banks[0].ctl = 0;
		if (c->x86 == 0x15 && c->x86_model <= 0xf)
			mca_cfg.overflow_recov = true;
		break;
	case X86_VENDOR_INTEL:
		if (c->x86 == 6 && c->x86_model < 0x1a && n > 0)
			banks[0].init = false;
		if ((c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xe)) && mca_cfg.monarch_timeout < 0)
			mca_cfg.monarch_timeout = 1000000;
		if (c->x86 == 6 && c->x86_model <= 13 && mca_cfg.bootlog < 0)
			mca_cfg.bootlog = 0;
		break;
	case X86_VENDOR_ZHAOXIN:
		if ((c->x86 > 6 || c->x86_model == 0x19 || c->x86_model == 0x1f) && mca_cfg.monarch_timeout < 0)
			mca_cfg.monarch_timeout = 1000000;
		break;
	}
	if (mca_cfg.monarch_timeout < 0)
		mca_cfg.monarch_timeout = 0;
	return true;
}

/* Errors left from before the reset: reported unless boot logging is off, then cleared. */
static void mce_poll_boot_banks(unsigned int cpu)
{
	for (unsigned int i = 0; i < mce_num_banks[cpu]; i++) {
		u64 status;

		if (rdmsrl_safe(MSR_IA32_MCx_STATUS(i), &status) || !(status & MCI_STATUS_VAL))
			continue;
		if (mca_cfg.bootlog != 0)
			pr_emerg("mce: [Hardware Error]: CPU %d: Machine Check: 0 Bank %d: %016llx\n", cpu, i,
				 (unsigned long long)status);
		wrmsrl_safe(MSR_IA32_MCx_STATUS(i), 0);
	}
}

void mcheck_cpu_init(struct cpuinfo_x86 *c)
{
	unsigned int cpu = (unsigned int)smp_processor_id() % ARRAY_SIZE(mce_num_banks);
	u64 cap;

	if (mca_cfg.disabled)
		return;
	if (c->x86 == 5 && (c->x86_vendor == X86_VENDOR_INTEL || c->x86_vendor == X86_VENDOR_CENTAUR))
		return;
	if (!mce_available(c))
		return;
	mce_cap_init(cpu);
	if (!mce_cpu_quirks(c, cpu)) {
		mca_cfg.disabled = true;
		return;
	}
	if (c->x86_vendor == X86_VENDOR_AMD || c->x86_vendor == X86_VENDOR_HYGON) {
		mca_cfg.overflow_recov = cpu_has(c, X86_FEATURE_OVERFLOW_RECOV);
		mca_cfg.succor = cpu_has(c, X86_FEATURE_SUCCOR);
		mca_cfg.smca = cpu_has(c, X86_FEATURE_SMCA);
	}

	mce_poll_boot_banks(cpu);
	cr4_set_bits(X86_CR4_MCE);
	rdmsrl(MSR_IA32_MCG_CAP, cap);
	if (cap & MCG_CTL_P)
		wrmsrl(MSR_IA32_MCG_CTL, ~0ULL);

	for (unsigned int i = 0; i < mce_num_banks[cpu]; i++) {
		struct mce_bank *b = &mce_banks[cpu][i];

		if (!b->init)
			continue;
		wrmsrl_safe(MSR_IA32_MCx_CTL(i), b->ctl);
		wrmsrl_safe(MSR_IA32_MCx_STATUS(i), 0);
	}
	for (unsigned int i = 0; i < mce_num_banks[cpu]; i++) {
		struct mce_bank *b = &mce_banks[cpu][i];
		u64 ctl;

		if (!b->init)
			continue;
		rdmsrl_safe(MSR_IA32_MCx_CTL(i), &ctl);
		b->init = ctl != 0;
	}
}
