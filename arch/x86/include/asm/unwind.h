/*
 * The stack unwinder: walks kernel stacks frame by frame with the unwind
 * tables the build generates. Lock-free; may run in any context, NMI
 * included. Another task's stack is not walked while that task runs.
 */
#pragma once

#include <asm/stacktrace.h>
#include <asm/ptrace.h>

struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask;	/* bit per stack type visited */
	struct task_struct *task;
	int graph_idx;
	bool error;		/* ended abnormally, or a guess was used */
	bool signal;		/* ip is an interrupted instruction, not a return address */
	bool full_regs;		/* regs is a whole pt_regs, not only the interrupt frame */
	unsigned long sp, bp, ip;
	struct pt_regs *regs;	/* the entry registers the walk is at, or null */
};

__BEGIN_DECLS
/* Start-up: checks, sorts and indexes the image's tables. */
void unwind_init(void);
void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
/* True when it moved to a new frame; false at the end of the walk. */
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
unsigned long *unwind_get_return_address_ptr(struct unwind_state *state);

/* Consumers of the stack-trace back ends: false stops the walk. */
typedef bool (*stack_trace_consume_fn)(void *cookie, unsigned long addr, bool reliable);
void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs);
int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie,
			     struct task_struct *task);
void arch_stack_walk_user(stack_trace_consume_fn consume_entry, void *cookie,
			  const struct pt_regs *regs);
__END_DECLS

static inline bool unwind_done(struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

static inline bool unwind_error(struct unwind_state *state)
{
	return state->error;
}

/* Where a walk of @task starts when the caller names no frame: inlined into the caller. */
static __always_inline unsigned long *get_stack_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return (unsigned long *)regs->sp;
	if (!task)
		return (unsigned long *)__builtin_frame_address(0);
	return nullptr;
}

static __always_inline void unwind_start(struct unwind_state *state, struct task_struct *task,
					 struct pt_regs *regs, unsigned long *first_frame)
{
	first_frame = first_frame ?: get_stack_pointer(task, regs);
	__unwind_start(state, task, regs, first_frame);
}

/* The entry registers the walk is at; *partial set when only the interrupt frame is valid. */
static inline struct pt_regs *unwind_get_entry_regs(struct unwind_state *state, bool *partial)
{
	if (unwind_done(state))
		return nullptr;
	if (partial)
		*partial = !state->full_regs;
	return state->regs;
}
