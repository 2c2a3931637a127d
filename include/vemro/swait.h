/*
 * Simple wait queues: tasks only, no wake functions or keys, queued in
 * arrival order and woken one at a time from the front or all together.
 * Every wait is exclusive, so swake_up_one() wakes exactly the oldest
 * waiter. A wake-up is bounded work per waiter, so it may run under raw
 * spin locks.
 */
#pragma once

#include <vemro/wait.h>

struct swait_queue_head {
	raw_spinlock_t lock;
	struct list_head task_list __guarded_by(lock);
};

/* One waiter, usually on its stack. */
struct swait_queue {
	struct task_struct *task;
	struct list_head task_list;	/* empty while not queued */
};

#define __SWAITQUEUE_INITIALIZER(name) {current, LIST_HEAD_INIT((name).task_list)}
#define DECLARE_SWAITQUEUE(name) struct swait_queue name = __SWAITQUEUE_INITIALIZER(name)

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) \
	{__RAW_SPIN_LOCK_UNLOCKED((name).lock), LIST_HEAD_INIT((name).task_list)}
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)
#define DECLARE_SWAIT_QUEUE_HEAD_ONSTACK(name) DECLARE_SWAIT_QUEUE_HEAD(name)

__BEGIN_DECLS
/* Lock free, list empty; the name and key are accepted for the callers' sake. */
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);

/* Queues the entry at the back unless queued, and sets the task state with a full barrier. */
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
/*
 * As above, but a signal that interrupts a sleep in state takes the entry
 * off the queue and returns -ERESTARTSYS instead; 0 otherwise.
 */
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
/* Back to running, and off the queue unless a waker took the entry off. */
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait) __requires(q->lock);

/* Wakes the oldest waiter, if any. Any context. */
void swake_up_one(struct swait_queue_head *q);
void swake_up_locked(struct swait_queue_head *q) __requires(q->lock);
/*
 * Wakes every waiter queued at the call, one at a time with the lock
 * dropped in between; waiters that queue meanwhile are left. Interrupts
 * must be enabled.
 */
void swake_up_all(struct swait_queue_head *q);
__END_DECLS

#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

/* Whether anyone waits, without the lock: see waitqueue_active() for the barrier it needs. */
static inline bool swait_active(struct swait_queue_head *q)
{
	return !list_empty(&q->task_list);
}

static inline bool swq_has_sleeper(struct swait_queue_head *q)
{
	smp_mb();
	return swait_active(q);
}

/* The wait loop behind the swait_event*() macros, with an entry of the current task on its stack. */
#define ___swait_event(wq, condition, state, ret, cmd)                                            \
	({                                                                                        \
		struct swait_queue __wait = {current, LIST_HEAD_INIT(__wait.task_list)};         \
		___wait_loop(prepare_to_swait_event, finish_swait, &(wq), &__wait, condition, state, \
			     ret, cmd);                                                           \
	})

#define __swait_event_timed(wq, condition, state, timeout) \
	___swait_event(wq, ___wait_cond_timeout(condition), state, timeout, __ret = schedule_timeout(__ret))

#define swait_event_exclusive(wq, condition) \
	___wait_void(condition, ___swait_event(wq, condition, TASK_UNINTERRUPTIBLE, 0, schedule()))

/* 0 if the time ran out with condition false, else the jiffies left (at least 1). */
#define swait_event_timeout_exclusive(wq, condition, timeout) \
	___wait_timed(condition, timeout, __swait_event_timed(wq, condition, TASK_UNINTERRUPTIBLE, timeout))

/* 0, or -ERESTARTSYS when a signal ends the wait. */
#define swait_event_interruptible_exclusive(wq, condition) \
	___wait_int(condition, ___swait_event(wq, condition, TASK_INTERRUPTIBLE, 0, schedule()))

/* -ERESTARTSYS on a signal, 0 if the time ran out, else the jiffies left (at least 1). */
#define swait_event_interruptible_timeout_exclusive(wq, condition, timeout) \
	___wait_timed(condition, timeout, __swait_event_timed(wq, condition, TASK_INTERRUPTIBLE, timeout))

/* Not counted as load: kernel threads waiting for work. */
#define swait_event_idle_exclusive(wq, condition) \
	___wait_void(condition, ___swait_event(wq, condition, TASK_IDLE, 0, schedule()))
#define swait_event_idle_timeout_exclusive(wq, condition, timeout) \
	___wait_timed(condition, timeout, __swait_event_timed(wq, condition, TASK_IDLE, timeout))
