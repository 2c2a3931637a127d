/* The task running on this CPU, read through the per-CPU segment in one load. */
#pragma once

#include <vemro/compiler.h>

struct task_struct;

__BEGIN_DECLS
#ifdef VEMRO_HOST
/* Host tests: each thread has its own task, made on first use (tests/host/shim). */
struct task_struct *vemro_host_current(void);
#else
extern struct task_struct *current_task __section(".data..percpu");
#endif
__END_DECLS

#ifdef VEMRO_HOST
static inline struct task_struct *get_current(void) { return vemro_host_current(); }
#else
static __always_inline struct task_struct *get_current(void)
{
	struct task_struct *t;
	asm volatile("movq %%gs:(%1), %0" : "=r"(t) : "r"(&current_task));
	return t;
}
#endif

#define current get_current()
