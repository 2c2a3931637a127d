/*
 * Capturing stack traces into caller-provided arrays, and printing them.
 * Each save returns the number of entries stored. Any context.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct task_struct;
struct pt_regs;

__BEGIN_DECLS
/* The current stack from the caller on; @skipnr more entries are dropped. */
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr);
/* A trace the unwinder guarantees complete, or its negative error. */
int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size);
unsigned int stack_trace_save_user(unsigned long *store, unsigned int size);
void stack_trace_print(const unsigned long *trace, unsigned int nr_entries, int spaces);
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
			int spaces);
__END_DECLS
