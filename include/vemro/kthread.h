/* Kernel threads. */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

struct task_struct;

__BEGIN_DECLS
/* In a kernel thread: whether it has been asked to stop (it should return soon). */
bool kthread_should_stop(void);
/*
 * A new thread, not yet woken, bound to cpu and named from namefmt with
 * the CPU number as its one argument: the task, or an ERR_PTR.
 */
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);
/* Asks k to park and waits until it has: 0, -ENOSYS (exiting) or -EBUSY (already asked). */
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
/* In a kernel thread: whether it has been asked to park; kthread_parkme parks it. */
bool kthread_should_park(void);
void kthread_parkme(void);
/* Asks k to stop, wakes it and waits for its result. */
int kthread_stop(struct task_struct *k);
__END_DECLS
