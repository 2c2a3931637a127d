/*
 * The stacks a CPU can be on, and how a stack walker tells them apart.
 * Shared by the trace printer and the unwinder; any context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct task_struct;
struct pt_regs;

enum stack_type {
	STACK_TYPE_UNKNOWN,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_SOFTIRQ,	/* not used here: soft interrupts run on the interrupt stack */
	STACK_TYPE_ENTRY,
	STACK_TYPE_EXCEPTION,	/* #DF, NMI, #DB2, #DB1, #DB, #MC */
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 5,
};

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end;	/* end is exclusive */
	unsigned long *next_sp;		/* where the interrupted stack goes on, or null */
};

__BEGIN_DECLS
/*
 * Classifies @stack for @task (null: the current one). With @visit_mask a
 * stack type seen before counts as unknown, so a corrupt chain cannot
 * loop. 0, or -EINVAL with info->type STACK_TYPE_UNKNOWN.
 */
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask);
const char *stack_type_name(enum stack_type type);
bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info);
bool in_entry_stack(unsigned long *stack, struct stack_info *info);

void show_stack(struct task_struct *task, unsigned long *sp);
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl);
void show_iret_regs(struct pt_regs *regs);
void show_ip(struct pt_regs *regs, const char *loglvl);
void show_opcodes(struct pt_regs *regs, const char *loglvl);

/*
 * The stack the current task runs on: the one whose top the CPU's
 * task-state segment holds. Tasks come with the scheduler; until then
 * every task pointer is the current task.
 */
unsigned long *task_stack_page(struct task_struct *task);
__END_DECLS

static inline bool on_stack(const struct stack_info *info, const void *addr, size_t len)
{
	const void *begin = info->begin, *end = info->end;

	return info->type != STACK_TYPE_UNKNOWN && addr >= begin && addr < end &&
	       (const char *)addr + len > (const char *)addr && (const char *)addr + len <= (const char *)end;
}

enum show_regs_mode {
	SHOW_REGS_SHORT,
	SHOW_REGS_USER,
	SHOW_REGS_ALL,
};

__BEGIN_DECLS
void __show_regs(struct pt_regs *regs, enum show_regs_mode mode);
__END_DECLS
