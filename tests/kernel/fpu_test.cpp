/*
 * FPU state: two user processes with different x87 control words and XMM
 * contents yield to each other and to a kernel thread that takes the FPU
 * with kernel_fpu_begin and resets every register; each must find its
 * own registers unchanged. And the signal codes of FPU exceptions.
 */
#include <vtest.h>
#include <vemro/kernel.h>
#include <vemro/kthread.h>
#include <vemro/sched.h>
#include "user_space.h"
#include <asm/cpufeature.h>
#include <asm/fpu/api.h>
#include <asm/fpu/internal.h>
#include <asm/traps.h>

extern "C" const char user_fpu_start[], user_fpu_end[];
/* Loads the control word (low 16 bits of the argument) and XMM3 (all of it), yields 1000 times, checks both. */
asm(".pushsection .rodata\n"
    "user_fpu_start:\n"
    "	subq	$16, %rsp\n"
    "	movw	%di, (%rsp)\n"
    "	fldcw	(%rsp)\n"
    "	movq	%rdi, %xmm3\n"
    "	movl	$1000, %r12d\n"
    "1:	movl	$24, %eax\n"
    "	syscall\n"
    "	decl	%r12d\n"
    "	jnz	1b\n"
    "	xorl	%ebx, %ebx\n"
    "	fnstcw	2(%rsp)\n"
    "	movzwl	2(%rsp), %eax\n"
    "	movzwl	%di, %edx\n"
    "	cmpl	%edx, %eax\n"
    "	je	2f\n"
    "	orl	$1, %ebx\n"
    "2:	movq	%xmm3, %rax\n"
    "	cmpq	%rdi, %rax\n"
    "	je	3f\n"
    "	orl	$2, %ebx\n"
    "3:	movl	%ebx, %edi\n"
    "	movl	$60, %eax\n"
    "	syscall\n"
    "user_fpu_end:\n"
    ".popsection\n");

namespace {

/* Takes the FPU from whoever had it and leaves every register in its initial state. */
int fpu_clobber(void *arg)
{
	unsigned long *rounds = (unsigned long *)arg;

	while (!kthread_should_stop()) {
		kernel_fpu_begin();
		if (boot_cpu_has(X86_FEATURE_XSAVE))
			xrstor_from(&init_fpstate.xsave, ~0ULL);
		else
			fxrstor_from(&init_fpstate.fxsave);
		kernel_fpu_end();
		(*rounds)++;
		yield();
	}
	return 0;
}

} // namespace

VTEST(fpu, user_registers_survive_switches_and_kernel_use)
{
	static const struct user_code a = {user_fpu_start, user_fpu_end, 0x123400000000027fUL};
	static const struct user_code b = {user_fpu_start, user_fpu_end, 0x567800000000007fUL};
	unsigned long rounds = 0;
	struct task_struct *clobber = kthread_run(fpu_clobber, &rounds, "fpu_clobber");
	VASSERT_FALSE(IS_ERR(clobber));

	pid_t pa = kernel_thread(become_user, (void *)&a, SIGCHLD);
	pid_t pb = kernel_thread(become_user, (void *)&b, SIGCHLD);
	int sa = -1, sb = -1;
	VEXPECT_EQ(pa, kernel_wait4(pa, &sa, 0, nullptr));
	VEXPECT_EQ(pb, kernel_wait4(pb, &sb, 0, nullptr));
	kthread_stop(clobber);
	/* Exit code 0: both the control word and XMM3 were as the task left them. */
	VEXPECT_EQ(0, sa);
	VEXPECT_EQ(0, sb);
	/* The kernel thread ran while they did; how often depends on the scheduler. */
	VEXPECT_GT(rounds, 0UL);
}

VTEST(fpu, kernel_use_is_a_pair)
{
	VEXPECT_TRUE(irq_fpu_usable());
	kernel_fpu_begin();
	kernel_fpu_end();
	VEXPECT_TRUE(irq_fpu_usable());
	/* The record sizes follow the CPU: 512 bytes for FXSAVE, more with XSAVE. */
	if (boot_cpu_has(X86_FEATURE_XSAVE))
		VEXPECT_GT(fpu_kernel_xstate_size, 576U);
	else
		VEXPECT_EQ(512U, fpu_kernel_xstate_size);
	VEXPECT_EQ(0x37f, init_fpstate.fxsave.cwd);
	VEXPECT_EQ(0x1f80U, init_fpstate.fxsave.mxcsr);
}

VTEST(fpu, exception_codes)
{
	static const struct {
		int trap;
		u16 cwd, swd;
		u32 mxcsr;
		int code;
	} rows[] = {
		{X86_TRAP_MF, 0x0000, 0x0041, 0, FPE_FLTINV}, /* stack fault with invalid operation */
		{X86_TRAP_MF, 0x0000, 0x0044, 0, FPE_FLTDIV},
		{X86_TRAP_MF, 0x0000, 0x0008, 0, FPE_FLTOVF},
		{X86_TRAP_MF, 0x0000, 0x0010, 0, FPE_FLTUND},
		{X86_TRAP_MF, 0x0000, 0x0020, 0, FPE_FLTRES},
		{X86_TRAP_MF, 0x003f, 0x003f, 0, 0}, /* every flag masked */
		{X86_TRAP_XF, 0, 0, 0x1f82, 0},	     /* denormal flagged but masked */
		{X86_TRAP_XF, 0, 0, 0x1c82, FPE_FLTUND},          /* denormal unmasked */
		{X86_TRAP_XF, 0, 0, 0x1d84, FPE_FLTDIV},          /* divide by zero unmasked */
	};
	static struct fpu f;
	for (const auto &r : rows) {
		f.state.fxsave.cwd = r.cwd;
		f.state.fxsave.swd = r.swd;
		f.state.fxsave.mxcsr = r.mxcsr;
		VEXPECT_EQ(r.code, fpu__exception_code(&f, r.trap)) << r.swd << " " << r.mxcsr;
	}
}
