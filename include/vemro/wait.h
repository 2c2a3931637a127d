/*
 * Wait queues. Nothing can sleep yet, so a queue is only its lock and its
 * list of waiters; the sleeping and waking operations come with the
 * scheduler.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/list.h>
#include <asm/processor.h>

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head __guarded_by(lock);
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {{0}, {&(name).head, &(name).head}}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

static inline void init_waitqueue_head(struct wait_queue_head *wq)
{
	spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}

/*
 * Waiters and sleeping, before the scheduler: an entry is queued and taken off
 * again, and wakers call each queued entry's function. There is no other
 * task to run while a caller waits, so a timed wait returns at once, as
 * if its time had passed (kernel/sched/wait.cpp); callers that loop on
 * their condition stay correct.
 */
#define TASK_INTERRUPTIBLE   0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_NORMAL          (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

#define WQ_FLAG_EXCLUSIVE 0x01

struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags,
				 void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_;		/* the waiting task */
	wait_queue_func_t func;
	struct list_head entry;
};

__BEGIN_DECLS
/* Wakes the waiter and takes the entry off its queue. */
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
/* Queues the entry (non-exclusive) unless it is queued already, and sets the task state. */
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Back to running; takes the entry off the queue if a waker has not. */
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/* Calls the functions of the queued entries, at most nr_exclusive exclusive ones (0: all). */
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
/* Sleeps up to timeout ticks, counted as waiting for I/O; the ticks left. */

__END_DECLS

#define DEFINE_WAIT(name) \
	struct wait_queue_entry name = {0, nullptr, autoremove_wake_function, LIST_HEAD_INIT((name).entry)}
#define wake_up(x) __wake_up((x), TASK_NORMAL, 1, nullptr)
#define wake_up_all(x) __wake_up((x), TASK_NORMAL, 0, nullptr)

static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

/*
 * Returns once condition holds; process context. Without a scheduler it
 * polls the condition and queues no entry: what it waits for must be
 * brought about by another CPU or by the condition's own evaluation.
 */
#define wait_event(wq_head, condition)          \
	do {                                    \
		while (!(condition))            \
			cpu_relax();            \
	} while (0)
