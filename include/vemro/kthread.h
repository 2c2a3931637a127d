/*
 * Kernel threads: every one is forked by kthreadd on behalf of whoever
 * asks, starts stopped, and is then bound, named and woken by its
 * creator. Per-CPU threads park while their CPU is away.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/cpumask.h>
#include <vemro/err.h>
#include <vemro/nodemask.h>

struct task_struct;

__BEGIN_DECLS
/*
 * A new kernel thread running threadfn(data), named from namefmt (cut to
 * 15 characters). It is returned stopped: wake_up_process() starts it,
 * kthread_stop() before that ends it without threadfn ever running.
 * -ENOMEM, -EINTR (the caller got a fatal signal while waiting) or the
 * fork error. May sleep.
 */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
/* The same on cpu's memory node, named with cpu as namefmt's one argument, bound to cpu. */
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);

/* Binds a thread still waiting for its first wake-up to a CPU or a mask, for good. */
void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);

/*
 * Asks k to stop, unparks and wakes it, and waits until it has exited:
 * its thread function's result, or -EINTR if it never ran. The caller
 * must hold a reference on k if the thread may exit on its own first.
 */
int kthread_stop(struct task_struct *k);
/* In a kernel thread: whether it has been asked to stop (it should return soon). */
bool kthread_should_stop(void);
/* Whether a park has been asked of the calling thread, or of k. */
bool kthread_should_park(void);
bool __kthread_should_park(struct task_struct *k);
/* kthread_should_stop(), after entering the freezer if the system freezes tasks. */
bool kthread_freezable_should_stop(bool *was_frozen);

/*
 * Parks k: 0 once it sits in kthread_parkme() (at once if k is the
 * caller), -ENOSYS if k is exiting, -EBUSY if a park is already asked.
 */
int kthread_park(struct task_struct *k);
/* Lets a parked thread go on, on its own CPU again if it is a per-CPU thread. */
void kthread_unpark(struct task_struct *k);
/* Parks the calling thread for as long as a park is asked of it. */
void kthread_parkme(void);

/* The data given to the thread function of a kernel thread. */
void *kthread_data(struct task_struct *k);
/* The same, read safely from a task whose record may be gone: null then. */
void *kthread_probe_data(struct task_struct *k);
/* The thread function of a kernel thread, or null for a task not created here. */
void *kthread_func(struct task_struct *k);

/* The memory node the fork code allocates a new task's structures on (-1: any). */
int tsk_fork_get_node(struct task_struct *tsk);
/* Frees the kernel-thread record of a task being freed (none is fine). */
void free_kthread_struct(struct task_struct *k);

/* The body of the thread that forks all others. */
int kthreadd(void *unused);
extern struct task_struct *kthreadd_task;
__END_DECLS

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)

/* A kernel thread created and woken at once. */
#define kthread_run(threadfn, data, namefmt, ...)                                        \
	({                                                                               \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                        \
			wake_up_process(__k);                                            \
		__k;                                                                     \
	})
