/* Kernel threads. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

__BEGIN_DECLS
/* In a kernel thread: whether it has been asked to stop (it should return soon). */
bool kthread_should_stop(void);
struct task_struct;
/* Frees the kernel-thread record of a task being freed. */
void free_kthread_struct(struct task_struct *k);
__END_DECLS
