/*
 * The C half of the system-call entry and of every return to user mode:
 * dispatch through the generated tables, the work before and after a
 * call, and the loop that runs pending work (rescheduling, signals,
 * resume notifications) with interrupts on until none is left.
 */
#define MODULE_PARAM_PREFIX "syscall."
#include <asm/fpu/api.h>
#include <vemro/kernel.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/signal.h>
#include <vemro/task_work.h>
#include <vemro/irqflags.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <vemro/jump_label.h>
#include <vemro/kstrtox.h>
#include <vemro/moduleparam.h>
#include <vemro/syscalls.h>
#include <vemro/nospec.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/processor.h>
#include <asm/entry-common.h>
#include <asm/sighandling.h>
#include <asm/io_bitmap.h>

/* Work that sends a call through syscall_trace_enter; work after the call; work of the exit loop. */
#define _TF_WORK_SYSCALL_ENTRY 0x100801c1UL
#define _TF_WORK_SYSCALL_EXIT  0x10000091UL
#define _TF_WORK_EXIT_LOOP     0x380eUL
static_assert(_TF_WORK_SYSCALL_ENTRY == ((1UL << TF_TRACE_SYSCALLS) | (1UL << TF_SYSCALL_EMULATION) |
					 (1UL << TF_AUDIT_SYSCALLS) | (1UL << TF_SECCOMP) |
					 (1UL << TF_CONTEXT_TRACK) | (1UL << TF_SYSCALL_TRACEPOINT)));
static_assert(_TF_WORK_SYSCALL_EXIT == ((1UL << TF_TRACE_SYSCALLS) | (1UL << TF_SINGLE_STEP) |
					(1UL << TF_AUDIT_SYSCALLS) | (1UL << TF_SYSCALL_TRACEPOINT)));
static_assert(_TF_WORK_EXIT_LOOP == ((1UL << TF_RESUME_WORK) | (1UL << TF_SIGNAL_PENDING) |
				     (1UL << TF_RESCHED) | (1UL << TF_USER_RETURN_NOTIFY) |
				     (1UL << TF_UPROBE) | (1UL << TF_LIVEPATCH_PENDING)));

DEFINE_STATIC_KEY_FALSE(x32_enabled_skey);

static unsigned long current_flags(void)
{
	return __atomic_load_n(&task_thread_info(current)->flags, __ATOMIC_RELAXED);
}

/*
 * Before the call, with interrupts on: the number to dispatch, or -1 to
 * skip it. Tracing, seccomp and audit attach here as they arrive; system
 * call emulation (a tracer that answers for the call) skips it.
 */
long syscall_trace_enter(struct pt_regs *regs)
{
	unsigned long work = current_flags();

	if (work & (1UL << TF_SYSCALL_EMULATION))
		return -1L;
	return (long)regs->orig_ax;
}

void syscall_slow_exit_work(struct pt_regs *regs, u32 cached_flags)
{
}

static void exit_to_usermode_loop(struct pt_regs *regs, u32 cached_flags)
{
	for (;;) {
		local_irq_enable();
		if (cached_flags & (1u << TF_RESCHED))
			schedule();
		if (cached_flags & (1u << TF_SIGNAL_PENDING))
			do_signal(regs);
		if (cached_flags & (1u << TF_RESUME_WORK)) {
			clear_thread_flag(TF_RESUME_WORK);
			if (current->task_works)
				task_work_run();
		}
		if (cached_flags & (1u << TF_USER_RETURN_NOTIFY))
			clear_thread_flag(TF_USER_RETURN_NOTIFY);
		local_irq_disable();
		cached_flags = (u32)current_flags();
		if (!(cached_flags & _TF_WORK_EXIT_LOOP))
			break;
	}
}

/* The last step before user mode, interrupts off, so no work flag set from now on goes unseen. */
void prepare_exit_to_usermode(struct pt_regs *regs)
{
	struct thread_info *ti = task_thread_info(current);
	unsigned long cached_flags;

	if (unlikely(test_thread_flag(TF_FS_CHECK))) {
		if (current->thread.addr_limit != USER_DS) {
			pr_err("Invalid address limit on user-mode return");
			BUG();
		}
		clear_thread_flag(TF_FS_CHECK);
	}
	cached_flags = current_flags();
	if (unlikely(cached_flags & _TF_WORK_EXIT_LOOP))
		exit_to_usermode_loop(regs, (u32)cached_flags);
	/* The loop may have switched tasks: the flag is read again. */
	if (unlikely(test_thread_flag(TF_IO_BITMAP)))
		native_tss_update_io_bitmap();
	/* The task's FPU registers, if another task or the kernel used them meanwhile. */
	if (test_thread_flag(TF_FPU_RELOAD))
		switch_fpu_return();
	fpregs_assert_state_consistent();
	/* A restarted 32-bit call needs TST_COMPAT through signal delivery: cleared only now. */
	ti->status &= ~(TST_COMPAT | TST_I386_REGS_POKED);
}

void syscall_return_slowpath(struct pt_regs *regs)
{
	unsigned long cached_flags = current_flags();

	if (unlikely(cached_flags & _TF_WORK_SYSCALL_EXIT))
		syscall_slow_exit_work(regs, (u32)cached_flags);
	local_irq_disable();
	prepare_exit_to_usermode(regs);
}

void do_syscall_64(unsigned long nr, struct pt_regs *regs)
{
	local_irq_enable();
	if (unlikely(current_flags() & _TF_WORK_SYSCALL_ENTRY))
		nr = (unsigned long)syscall_trace_enter(regs);

	if (likely(nr < NR_syscalls)) {
		nr = array_index_nospec(nr, NR_syscalls);
		regs->ax = (unsigned long)sys_call_table[nr](regs);
	} else if (static_branch_unlikely(&x32_enabled_skey) && (nr & __X32_SYSCALL_BIT) &&
		   (nr & ~__X32_SYSCALL_BIT) < X32_NR_syscalls) {
		nr = array_index_nospec(nr & ~__X32_SYSCALL_BIT, X32_NR_syscalls);
		regs->ax = (unsigned long)x32_sys_call_table[nr](regs);
	}
	syscall_return_slowpath(regs);
}

/* A 32-bit call: numbers are 32 bits wide, so a -1 from the trace step skips the call. */
void do_int80_syscall_32(struct pt_regs *regs)
{
	unsigned int nr = (unsigned int)regs->orig_ax;

	local_irq_enable();
	task_thread_info(current)->status |= TST_COMPAT;
	if (unlikely(current_flags() & _TF_WORK_SYSCALL_ENTRY))
		nr = (unsigned int)syscall_trace_enter(regs);
	if (likely(nr < IA32_NR_syscalls)) {
		unsigned long i = array_index_nospec(nr, IA32_NR_syscalls);

		regs->ax = (unsigned long)ia32_sys_call_table[i](regs);
	}
	syscall_return_slowpath(regs);
}

/* "syscall.x32": on only, never off again; only the command line sets it. */
static int x32_param_set(const char *val, const struct kernel_param *p)
{
	bool enabled;
	int ret = kstrtobool(val, &enabled);

	if (ret)
		return ret;
	if (enabled) {
		static_branch_enable(&x32_enabled_skey);
		pr_info("Enabled x32 syscalls\n");
	}
	return 0;
}

static int x32_param_get(char *buffer, const struct kernel_param *p)
{
	return sprintf(buffer, "%c\n", static_key_enabled(&x32_enabled_skey) ? 'Y' : 'N');
}

static const struct kernel_param_ops x32_param_ops = {
	.flags = 0,
	.set = x32_param_set,
	.get = x32_param_get,
	.free = nullptr,
};
module_param_cb(x32, &x32_param_ops, nullptr, 0444);
