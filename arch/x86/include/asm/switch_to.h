/* The processor side of a context switch: the frames a switched-out or new task leaves on its stack. */
#pragma once

#include <vemro/types.h>
#include <asm/ptrace.h>

struct task_struct;

/* What __switch_to_asm leaves below the caller's return address; the saved sp points here. */
struct inactive_task_frame {
	unsigned long r15;
	unsigned long r14;
	unsigned long r13;
	unsigned long r12;
	unsigned long bx;
	unsigned long bp;
	unsigned long ret_addr;
};

/* A new task's stack top: the switch frame, then its registers, the last thing on the stack. */
struct fork_frame {
	struct inactive_task_frame frame;
	struct pt_regs regs;
};

__BEGIN_DECLS
/* Switches stacks and callee-saved registers; returns the task switched away from (on the new stack). */
struct task_struct *__switch_to_asm(struct task_struct *prev, struct task_struct *next);
struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);
void ret_from_fork(void);
int copy_thread_tls(unsigned long clone_flags, unsigned long sp, unsigned long arg, struct task_struct *p,
		    unsigned long tls);
/* The processor state the exiting current task @tsk gives back. */
void exit_thread(struct task_struct *tsk);
__END_DECLS

#define switch_to(prev, next, last) ((last) = __switch_to_asm((prev), (next)))

/* The registers a task saved at its top of stack when it entered the kernel. */
#define task_pt_regs(task) ((struct pt_regs *)((unsigned long)task_stack_page(task) + THREAD_SIZE) - 1)
