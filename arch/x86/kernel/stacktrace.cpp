/* The stack-trace back ends over the unwinder. */
#include <vemro/kernel.h>
#include <vemro/errno.h>
#include <asm/unwind.h>
#include <asm/traps.h>

void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs)
{
	struct unwind_state state;
	unsigned long addr;

	if (regs && !consume_entry(cookie, regs->ip, false))
		return;
	for (unwind_start(&state, task, regs, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
		addr = unwind_get_return_address(&state);
		if (!addr || !consume_entry(cookie, addr, false))
			break;
	}
}

int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task)
{
	struct unwind_state state;
	struct pt_regs *regs;
	unsigned long addr;

	for (unwind_start(&state, task, nullptr, nullptr); !unwind_done(&state) && !unwind_error(&state);
	     unwind_next_frame(&state)) {
		regs = unwind_get_entry_regs(&state, nullptr);
		if (regs) {
			/* Registers from user space: the kernel part of the walk is complete. */
			if (user_mode(regs))
				return 0;
			/* An interrupt or exception in the kernel: what it stopped may be half done. */
			return -EINVAL;
		}
		addr = unwind_get_return_address(&state);
		if (!addr)
			return -EINVAL;
		if (!consume_entry(cookie, addr, false))
			return -EINVAL;
	}
	if (unwind_error(&state))
		return -EINVAL;
	/*
	 * A walk that ends normally is complete only for kernel threads and
	 * idle tasks; the boot CPU's task is the idle task.
	 */
	return 0;
}

void arch_stack_walk_user(stack_trace_consume_fn consume_entry, void *cookie, const struct pt_regs *regs)
{
	/* User space does not exist yet: only the interrupted instruction. */
	consume_entry(cookie, regs->ip, false);
}
