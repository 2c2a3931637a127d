/*
 * The way into a system call and every way back to user mode. Each runs
 * on the current task's stack with its user frame at the top.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <asm/processor.h>

struct pt_regs;

/* The user address limit of a task that may touch only user memory. */
#define USER_DS TASK_SIZE_MAX

__BEGIN_DECLS
/* Dispatches call @nr of the 64-bit (or, when enabled, x32) table; interrupts off on return. */
void do_syscall_64(unsigned long nr, struct pt_regs *regs);
/* The number to dispatch after tracing and seccomp, or -1 to skip the call. Interrupts on. */
long syscall_trace_enter(struct pt_regs *regs);
void syscall_slow_exit_work(struct pt_regs *regs, u32 cached_flags);
/* The exit work of a call: interrupts on at entry, off on return. */
void syscall_return_slowpath(struct pt_regs *regs);
/* Runs the pending work before user mode; interrupts off at entry and on return. */
void prepare_exit_to_usermode(struct pt_regs *regs);
void entry_SYSCALL_64(void);
void entry_SYSCALL_compat(void);
void entry_INT80_compat(void);
/* Dispatches the 32-bit call in orig_ax through the 32-bit table, then the exit work. */
void do_int80_syscall_32(struct pt_regs *regs);
/* Programs this CPU's system-call registers. */
void syscall_init(void);
__END_DECLS
