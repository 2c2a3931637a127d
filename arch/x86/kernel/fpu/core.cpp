/*
 * FPU state: the system and per-CPU set-up, the lazy protocol that keeps
 * a task's registers in the CPU until another task needs them and reloads
 * them only on the way to user mode, fork and exit, and kernel FPU use.
 */
#include <vemro/types.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/string.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/sched.h>
#include <vemro/preempt.h>
#include <vemro/percpu.h>
#include <vemro/interrupt.h>
#include <vemro/jiffies.h>
#include <asm/cpufeature.h>
#include <asm/fpu/api.h>
#include <asm/fpu/internal.h>
#include <asm/processor-flags.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/setup.h>
#include <asm/ptrace.h>
#include <asm/extable.h>
#include <vemro/kstrtox.h>
#include <asm/segment.h>
#include <asm/traps.h>

union fpregs_state init_fpstate;
unsigned int fpu_kernel_xstate_size = sizeof(struct fxregs_state);
unsigned int fpu_user_xstate_size = sizeof(struct fxregs_state);
u32 mxcsr_feature_mask = 0xffffffffU;

static DEFINE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);
static DEFINE_PER_CPU(bool, in_kernel_fpu);

#define NO_CPU 0xffffffffU

/* ---- save and restore ---- */

static void copy_fpregs_to_fpstate(struct fpu *fpu)
{
	if (boot_cpu_has(X86_FEATURE_XSAVE)) {
		xsave_to(&fpu->state.xsave, ~0ULL);
		if (fpu->state.xsave.header.xfeatures & XFEATURE_MASK_AVX512)
			fpu->avx512_timestamp = jiffies;
	} else {
		fxsave_to(&fpu->state.fxsave);
	}
}

static void copy_kernel_to_fpregs(union fpregs_state *state)
{
	/* Stale x87 pointers would survive an FXRSTOR on these CPUs: replace them first. */
	if (boot_cpu_has_bug(X86_BUG_FXSAVE_LEAK))
		fpu_flush_x87_pointers();
	if (boot_cpu_has(X86_FEATURE_XSAVE))
		xrstor_from(&state->xsave, ~0ULL);
	else
		fxrstor_from(&state->fxsave);
}

static void fpregs_lock(void)
{
	preempt_disable();
	local_bh_disable();
}

static void fpregs_unlock(void)
{
	local_bh_enable();
	preempt_enable();
}

static void fpregs_activate(struct fpu *fpu)
{
	this_cpu_var(fpu_fpregs_owner_ctx) = fpu;
}

static void fpregs_deactivate(void)
{
	this_cpu_var(fpu_fpregs_owner_ctx) = nullptr;
}

static bool fpregs_state_valid(struct fpu *fpu, unsigned int cpu)
{
	return fpu == this_cpu_var(fpu_fpregs_owner_ctx) && cpu == fpu->last_cpu;
}

/* ---- set-up ---- */

void fpstate_init(union fpregs_state *state)
{
	memset(state, 0, fpu_kernel_xstate_size);
	if (boot_cpu_has(X86_FEATURE_XSAVES))
		state->xsave.header.xcomp_bv = (1ULL << 63) | xfeatures_mask;
	state->fxsave.cwd = 0x37f;
	state->fxsave.mxcsr = 0x1f80;
}

void fpu__init_cpu(void)
{
	cr4_set_bits(X86_CR4_OSFXSR | X86_CR4_OSXMMEXCPT);
	native_write_cr0(native_read_cr0() & ~(X86_CR0_TS | X86_CR0_EM));
	fpu_fninit();
	fpu__init_cpu_xstate();
}

/* "clearcpuid=N" and the XSAVE switches, read before any option parser runs. */
static void fpu__init_parse_early_param(void)
{
	char arg[32];
	long bit;

	if (cmdline_find_option_bool(boot_command_line, "noxsave"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	if (cmdline_find_option_bool(boot_command_line, "noxsaveopt"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVEOPT);
	if (cmdline_find_option_bool(boot_command_line, "noxsaves"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVES);
	if (cmdline_find_option(boot_command_line, "clearcpuid", arg, sizeof(arg)) >= 0 &&
	    !kstrtol(arg, 0, &bit) && bit >= 0 && bit < NCAPINTS * 32)
		setup_clear_cpu_cap((unsigned int)bit);
}

static void fpu__init_system_mxcsr(void)
{
	static struct fxregs_state fxregs __attribute__((aligned(16)));
	u32 mask;

	memset(&fxregs, 0, sizeof(fxregs));
	fxsave_to(&fxregs);
	mask = fxregs.mxcsr_mask;
	/* Zero means the CPU predates the field: all but denormals-are-zero. */
	if (mask == 0)
		mask = 0x0000ffbf;
	mxcsr_feature_mask &= mask;
}

void fpu__init_system(void)
{
	fpu__init_parse_early_param();
	if (!boot_cpu_has(X86_FEATURE_FPU)) {
		pr_emerg("x86/fpu: Giving up, no FPU found and no math emulation present\n");
		for (;;)
			asm volatile("hlt");
	}
	fpu__init_cpu();
	fpstate_init(&init_fpstate);
	fpu__init_system_mxcsr();
	fpu_kernel_xstate_size = fpu_user_xstate_size = sizeof(struct fxregs_state);
	fpu__init_system_xstate();
}

/* ---- the task protocol ---- */

void fpu__save(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != &current->thread.fpu);
	fpregs_lock();
	if (!test_thread_flag(TF_FPU_RELOAD))
		copy_fpregs_to_fpstate(fpu);
	fpregs_unlock();
}

int fpu__copy(struct task_struct *dst, struct task_struct *src)
{
	struct fpu *dst_fpu = &dst->thread.fpu, *src_fpu = &src->thread.fpu;

	dst_fpu->last_cpu = NO_CPU;
	memset(&dst_fpu->state.xsave, 0, fpu_kernel_xstate_size);
	fpregs_lock();
	if (src->flags & PF_KTHREAD)
		/* A kernel thread owns no state: its children start from the initial values. */
		memcpy(&dst_fpu->state, &init_fpstate, fpu_kernel_xstate_size);
	else if (test_tsk_thread_flag(src, TF_FPU_RELOAD))
		memcpy(&dst_fpu->state, &src_fpu->state, fpu_kernel_xstate_size);
	else
		copy_fpregs_to_fpstate(dst_fpu);
	fpregs_unlock();
	set_tsk_thread_flag(dst, TF_FPU_RELOAD);
	return 0;
}

void fpu__drop(struct fpu *fpu)
{
	preempt_disable();
	if (fpu == &current->thread.fpu) {
		/* A pending x87 exception raised by the wait is of no interest any more. */
		asm volatile("1: fwait\n2:\n" _ASM_EXTABLE(1b, 2b));
		fpregs_deactivate();
	}
	preempt_enable();
}

void fpregs_mark_activate(void)
{
	struct fpu *fpu = &current->thread.fpu;

	fpregs_activate(fpu);
	fpu->last_cpu = smp_processor_id();
	clear_thread_flag(TF_FPU_RELOAD);
}

void fpu__clear(struct fpu *fpu)
{
	WARN_ON_ONCE(fpu != &current->thread.fpu);
	fpu__drop(fpu);
	fpregs_lock();
	fpstate_init(&fpu->state);
	copy_kernel_to_fpregs(&init_fpstate);
	fpregs_mark_activate();
	fpregs_unlock();
}

void switch_fpu_prepare(struct fpu *prev, int cpu)
{
	struct task_struct *prev_p = container_of(prev, struct task_struct, thread.fpu);

	if ((prev_p->flags & PF_KTHREAD) || test_tsk_thread_flag(prev_p, TF_FPU_RELOAD))
		return;
	/* The owner stays: back on this CPU with nobody in between, no restore is needed. */
	copy_fpregs_to_fpstate(prev);
	prev->last_cpu = (unsigned int)cpu;
}

void switch_fpu_return(void)
{
	struct fpu *fpu = &current->thread.fpu;
	unsigned int cpu = smp_processor_id();

	if (WARN_ON_ONCE(current->flags & PF_KTHREAD))
		return;
	if (!fpregs_state_valid(fpu, cpu)) {
		copy_kernel_to_fpregs(&fpu->state);
		fpregs_activate(fpu);
		fpu->last_cpu = cpu;
	}
	clear_thread_flag(TF_FPU_RELOAD);
}

void fpregs_assert_state_consistent(void)
{
	struct fpu *fpu = &current->thread.fpu;

	if (test_thread_flag(TF_FPU_RELOAD))
		return;
	WARN_ON_ONCE(!fpregs_state_valid(fpu, smp_processor_id()));
}

/* ---- kernel use ---- */

bool irq_fpu_usable(void)
{
	/* An interrupt may use the registers unless it interrupted kernel use of them. */
	return !in_interrupt() || !this_cpu_var(in_kernel_fpu);
}

void kernel_fpu_begin(void)
{
	preempt_disable();
	WARN_ON_ONCE(!irq_fpu_usable());
	WARN_ON_ONCE(this_cpu_var(in_kernel_fpu));
	this_cpu_var(in_kernel_fpu) = true;
	if (!(current->flags & PF_KTHREAD) && !test_thread_flag(TF_FPU_RELOAD)) {
		set_thread_flag(TF_FPU_RELOAD);
		copy_fpregs_to_fpstate(&current->thread.fpu);
	}
	fpregs_deactivate();
}

void kernel_fpu_end(void)
{
	WARN_ON_ONCE(!this_cpu_var(in_kernel_fpu));
	this_cpu_var(in_kernel_fpu) = false;
	preempt_enable();
}

int fpu__exception_code(struct fpu *fpu, int trap_nr)
{
	unsigned int err;

	if (trap_nr == X86_TRAP_MF) {
		unsigned short cwd = fpu->state.fxsave.cwd, swd = fpu->state.fxsave.swd;

		err = swd & ~cwd;
	} else {
		unsigned short mxcsr = (unsigned short)fpu->state.fxsave.mxcsr;

		err = ~(mxcsr >> 7) & mxcsr;
	}
	if (err & 0x001)
		return FPE_FLTINV;
	if (err & 0x004)
		return FPE_FLTDIV;
	if (err & 0x008)
		return FPE_FLTOVF;
	if (err & 0x012)
		return FPE_FLTUND;
	if (err & 0x020)
		return FPE_FLTRES;
	return 0;
}
