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
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/completion.h>
#include <vemro/hrtimer.h>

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

/*
 * Kernel-thread workers: one thread running the works queued to it, one
 * at a time, in queueing order. A work is used with one worker only.
 */
struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);
struct lock_class_key;

enum {
	KTW_FREEZABLE = 1 << 0, /* the thread takes part in task freezing */
};

struct kthread_worker {
	unsigned int flags;
	/* Taken with interrupts off: works may be queued from interrupt and timer context. */
	raw_spinlock_t lock;
	struct list_head work_list __guarded_by(lock);
	struct list_head delayed_work_list __guarded_by(lock);
	/* The thread running kthread_worker_fn; null before it starts and after it stopped. */
	struct task_struct *task;
	struct kthread_work *current_work __guarded_by(lock);
};

/* node, worker and canceling are guarded by the worker's lock. */
struct kthread_work {
	struct list_head node; /* on a list of the worker while pending, else empty */
	kthread_work_func_t func;
	struct kthread_worker *worker; /* set on the first queueing, never cleared */
	int canceling;                 /* cancels in progress: no queueing meanwhile */
};

/*
 * A work run after a delay in jiffies. Its timer is a high-resolution
 * one: those are the timers that run today.
 */
struct kthread_delayed_work {
	struct kthread_work work;
	struct hrtimer timer;
};

#define KTHREAD_WORK_INIT(work, fn) {.node = LIST_HEAD_INIT((work).node), .func = (fn), .worker = nullptr, .canceling = 0}
#define DEFINE_KTHREAD_WORK(work, fn) struct kthread_work work = KTHREAD_WORK_INIT(work, fn)

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

__BEGIN_DECLS
/* For a worker embedded by its user, who starts kthread_worker_fn itself. */
void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key);
/* The thread function of a worker: runs its works until asked to stop; 0. */
int kthread_worker_fn(void *worker_ptr);

/* A new worker with its thread running: the worker, -ENOMEM or the creation error. May sleep. */
struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...) __printf(2, 3);
/* The same on cpu's node, its thread bound to cpu (the name gets no CPU number by itself). */
struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
	__printf(3, 4);

/* Queues work at the tail: false if it is pending already or being cancelled. Any context. */
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
/* The same after delay jiffies (0: at once). Any context. */
bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				unsigned long delay);
/* Re-queues with a new delay: true if a pending work was cancelled first. Any context. */
bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
			      unsigned long delay);
enum hrtimer_restart kthread_delayed_work_timer_fn(struct hrtimer *timer);

/* Waits until the last queued run of work has finished. May sleep. */
void kthread_flush_work(struct kthread_work *work);
/* Waits until everything queued before the call has run. May sleep. */
void kthread_flush_worker(struct kthread_worker *worker);
/* Takes work off its worker and waits for a running one: true if it was pending. May sleep. */
bool kthread_cancel_work_sync(struct kthread_work *work);
bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork);
/* Flushes the worker, stops its thread and frees it; armed delayed works are the caller's to cancel first. */
void kthread_destroy_worker(struct kthread_worker *worker);
__END_DECLS

#define kthread_init_worker(worker) __kthread_init_worker((worker), "(" #worker ")->lock", nullptr)

static inline void kthread_init_delayed_work(struct kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	hrtimer_init(&dwork->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	dwork->timer.function = kthread_delayed_work_timer_fn;
}
