/*
 * Wait queues: a list of entries, each a task (or a callback) waiting for
 * an event, under a spin lock that is always taken with interrupts
 * disabled, since wake-ups come from interrupt handlers too.
 *
 * A waiter queues its entry and sets its task state before it tests its
 * condition (prepare_to_wait*), sleeps while the condition is false, and
 * ends with finish_wait(). A waker makes the condition true first, then
 * wakes the queue. The wait_event*() macros expand that sequence.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/list.h>
#include <vemro/barrier.h>
#include <vemro/errno.h>
#include <vemro/sched.h>

struct wait_queue_entry;
typedef struct wait_queue_entry wait_queue_entry_t;
/* Negative stops the wake-up walk, 0 means nothing was woken, positive woken. */
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags,
				 void *key);

/* Counted against nr_exclusive when it is woken. */
#define WQ_FLAG_EXCLUSIVE 0x01
/* Set by woken_wake_function(), consumed by wait_woken(). */
#define WQ_FLAG_WOKEN     0x02
/* Not a waiter: where an interrupted wake-up walk resumes. */
#define WQ_FLAG_BOOKMARK  0x04

/* Wake functions a walk calls before it drops the lock and resumes at its bookmark. */
#define WAITQUEUE_WALK_BREAK_CNT 64

struct wait_queue_entry {
	unsigned int flags;
	void *private_;		/* the task, for the standard wake functions */
	wait_queue_func_t func;
	struct list_head entry;	/* empty (self-linked) while not queued */
};

struct wait_queue_head {
	spinlock_t lock;
	/* Non-exclusive entries at the front, exclusive ones at the back. */
	struct list_head head __guarded_by(lock);
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {__SPIN_LOCK_UNLOCKED((name).lock), {&(name).head, &(name).head}}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)
#define DECLARE_WAIT_QUEUE_HEAD_ONSTACK(name) DECLARE_WAIT_QUEUE_HEAD(name)

/* An entry for tsk that wakes it and stays queued (the caller removes it). */
#define __WAITQUEUE_INITIALIZER(name, tsk) {0, (tsk), default_wake_function, LIST_HEAD_INIT((name).entry)}
#define DECLARE_WAITQUEUE(name, tsk) struct wait_queue_entry name = __WAITQUEUE_INITIALIZER(name, tsk)

/* An entry for the current task that leaves the queue when it wakes the task. */
#define DEFINE_WAIT_FUNC(name, function) \
	struct wait_queue_entry name = {0, current, function, LIST_HEAD_INIT((name).entry)}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

__BEGIN_DECLS
/* Wakes entry->private_ (a task) if its state is in mode: 1 if woken, else 0. */
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key);
/* default_wake_function(), then takes the entry off its queue if the task was woken. */
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key);
/* Marks the entry woken for wait_woken(), then wakes its task. */
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key);

/* Lock free, list empty; the name and key are accepted for the callers' sake. */
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key);
/* flags, the current task, autoremove_wake_function, not queued. */
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);

/* Queue membership under the head's lock; any context. */
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/* Leaves the link poisoned: the entry must not be tested for membership afterwards. */
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

/*
 * Sleeping, in task context: queue the entry (unless it is queued) and set
 * the current task's state with a full barrier.
 */
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/*
 * As above, but a signal that interrupts a sleep in state takes the entry
 * off the queue instead and returns -ERESTARTSYS, leaving the task state
 * alone; 0 otherwise.
 */
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Back to running, and off the queue if no waker took the entry off already. */
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/*
 * One interruptible sleep with the head's lock held (plain, or with
 * interrupts disabled for the _irq form): queues the entry at the back,
 * and returns -ERESTARTSYS, lock still held, if a signal is pending;
 * otherwise drops the lock for the sleep and returns 0 with it held again.
 */
int do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry) __requires(wq_head->lock);
int do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry) __requires(wq_head->lock);
/*
 * Sleeps up to timeout jiffies unless the entry (queued, with
 * woken_wake_function) was woken since the last call; the jiffies left.
 */
long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout);

/*
 * Waking: every entry's function is called with (mode, wake flags, key)
 * until nr_exclusive exclusive entries were woken (0: no limit). The
 * forms that take the lock drop it every WAITQUEUE_WALK_BREAK_CNT + 1
 * calls, so a long queue never keeps interrupts off for the whole walk.
 */
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
/* The caller holds the head's lock with interrupts disabled; one walk, no break. */
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr) __requires(wq_head->lock);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key) __requires(wq_head->lock);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
	__requires(wq_head->lock);
/* One batch of a walk resumable at bookmark (flags 0 before the first batch). */
void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark) __requires(wq_head->lock);
__END_DECLS

#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

static inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

#define init_wait(wait) init_wait_entry((wait), 0)

/*
 * Whether anyone waits, without the lock. The waker must have made its
 * condition visible first, with a full barrier (wq_has_sleeper() has it),
 * or it may miss a waiter that is queuing itself right now.
 */
static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	smp_mb();
	return waitqueue_active(wq_head);
}

/* List changes for callers that hold the head's lock. */
static inline void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	__requires(wq_head->lock)
{
	list_add(&wq_entry->entry, &wq_head->head);
}

static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	__requires(wq_head->lock)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

static inline void __add_wait_queue_exclusive_tail(struct wait_queue_head *wq_head,
						   struct wait_queue_entry *wq_entry) __requires(wq_head->lock)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

static inline void __remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	__requires(wq_head->lock)
{
	list_del(&wq_entry->entry);
}

#define wake_up(x)                        __wake_up((x), TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr)                 __wake_up((x), TASK_NORMAL, (nr), nullptr)
#define wake_up_all(x)                    __wake_up((x), TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x)                 __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x)             __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x)          __wake_up((x), TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr)   __wake_up((x), TASK_INTERRUPTIBLE, (nr), nullptr)
#define wake_up_interruptible_all(x)      __wake_up((x), TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x)     __wake_up_sync((x), TASK_INTERRUPTIBLE)

/* Whether a sleep in state can be ended by a signal (a constant for the usual states). */
#define ___wait_is_interruptible(state) (((state) & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) != 0)

/*
 * The wait loop, on the queue wq_head (a pointer) with the entry wq_entry,
 * through a prepare function with the contract of prepare_to_wait_event()
 * and its finish function. ret is the starting value of __ret, which cmd
 * may update (the timed forms keep the time left there). A signal that
 * ends the wait has already taken the entry off the queue, so the loop
 * returns without the finish.
 */
#define ___wait_loop(prepare, finish, wq_head, wq_entry, condition, state, ret, cmd) \
	({                                                                           \
		__label__ __out;                                                     \
		long __ret = (ret);                                                  \
                                                                                     \
		for (;;) {                                                           \
			long __int = prepare((wq_head), (wq_entry), (state));        \
                                                                                     \
			if (condition)                                               \
				break;                                               \
			if (___wait_is_interruptible(state) && __int) {              \
				__ret = __int;                                       \
				goto __out;                                          \
			}                                                            \
			cmd;                                                         \
		}                                                                    \
		finish((wq_head), (wq_entry));                                       \
__out:		__ret;                                                               \
	})

/* The loop behind the wait_event*() macros, with an entry of the current task on its stack. */
#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)                                 \
	({                                                                                            \
		struct wait_queue_entry __wq_entry;                                                   \
		init_wait_entry(&__wq_entry, (exclusive) ? WQ_FLAG_EXCLUSIVE : 0);                    \
		___wait_loop(prepare_to_wait_event, finish_wait, &(wq_head), &__wq_entry, condition, \
			     state, ret, cmd);                                                        \
	})

/*
 * The condition of the timed forms: true also when the time ran out. A
 * condition that holds when the time is up still counts, with 1 left.
 */
#define ___wait_cond_timeout(condition)              \
	({                                           \
		bool __cond = (condition);           \
		if (__cond && !__ret)                \
			__ret = 1;                   \
		__cond || !__ret;                    \
	})

/*
 * The outer forms test the condition before they queue anything: wait is
 * the loop, run only when the condition is false.
 */
#define ___wait_void(condition, wait)   \
	do {                            \
		if (condition)          \
			break;          \
		(void)(wait);           \
	} while (0)
#define ___wait_int(condition, wait)            \
	({                                      \
		int __ret = 0;                  \
		if (!(condition))               \
			__ret = (int)(wait);    \
		__ret;                          \
	})
#define ___wait_timed(condition, timeout, wait)          \
	({                                               \
		long __ret = (timeout);                  \
		if (!___wait_cond_timeout(condition))    \
			__ret = (wait);                  \
		__ret;                                   \
	})

/* The loop of a timed form in state: sleeps with schedule_timeout() for the time left. */
#define __wait_event_timed(wq_head, condition, state, exclusive, timeout) \
	___wait_event(wq_head, ___wait_cond_timeout(condition), state, exclusive, timeout, __ret = schedule_timeout(__ret))

/* Sleeps uninterruptibly until condition holds. Task context. */
#define __wait_event(wq_head, condition) ___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule())
#define wait_event(wq_head, condition) ___wait_void(condition, __wait_event(wq_head, condition))

/* The same, counted as waiting for I/O. */
#define __io_wait_event(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, io_schedule())
#define io_wait_event(wq_head, condition) ___wait_void(condition, __io_wait_event(wq_head, condition))

/* Runs cmd1 before and cmd2 after each sleep (a lock dropped for the sleep, say). */
#define __wait_event_cmd(wq_head, condition, cmd1, cmd2) \
	___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, cmd1; schedule(); cmd2)
#define wait_event_cmd(wq_head, condition, cmd1, cmd2) \
	___wait_void(condition, __wait_event_cmd(wq_head, condition, cmd1, cmd2))

/* With a limit: 0 if the time ran out with condition false, else the jiffies left (at least 1). */
#define wait_event_timeout(wq_head, condition, timeout) \
	___wait_timed(condition, timeout, __wait_event_timed(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, timeout))

/* Ended by any signal: -ERESTARTSYS then, else 0. */
#define __wait_event_interruptible(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule())
#define wait_event_interruptible(wq_head, condition) \
	___wait_int(condition, __wait_event_interruptible(wq_head, condition))

/* -ERESTARTSYS on a signal, 0 if the time ran out, else the jiffies left (at least 1). */
#define wait_event_interruptible_timeout(wq_head, condition, timeout) \
	___wait_timed(condition, timeout, __wait_event_timed(wq_head, condition, TASK_INTERRUPTIBLE, 0, timeout))

/* Exclusive: a wake-up with a count wakes this waiter among its count. */
#define wait_event_interruptible_exclusive(wq_head, condition) \
	___wait_int(condition, ___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 1, 0, schedule()))

/* Ended only by a fatal signal: -ERESTARTSYS then, else 0. */
#define __wait_event_killable(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_KILLABLE, 0, 0, schedule())
#define wait_event_killable(wq_head, condition) ___wait_int(condition, __wait_event_killable(wq_head, condition))

#define wait_event_killable_timeout(wq_head, condition, timeout) \
	___wait_timed(condition, timeout, __wait_event_timed(wq_head, condition, TASK_KILLABLE, 0, timeout))

/* Uninterruptible but not counted as load: for kernel threads that wait for work. */
#define wait_event_idle(wq_head, condition) \
	___wait_void(condition, ___wait_event(wq_head, condition, TASK_IDLE, 0, 0, schedule()))
#define wait_event_idle_exclusive(wq_head, condition) \
	___wait_void(condition, ___wait_event(wq_head, condition, TASK_IDLE, 1, 0, schedule()))
#define wait_event_idle_timeout(wq_head, condition, timeout) \
	___wait_timed(condition, timeout, __wait_event_timed(wq_head, condition, TASK_IDLE, 0, timeout))

/*
 * Interruptible waits for callers that hold the head's lock (plain, or
 * with interrupts disabled for the _irq forms) around the condition: the
 * lock is dropped only for the sleep. 0 when condition holds, or
 * -ERESTARTSYS on a signal; the lock is held on return either way.
 */
#define __wait_event_interruptible_locked(wq_head, condition, exclusive, fn) \
	({                                                                   \
		int __ret;                                                   \
		DEFINE_WAIT(__wait);                                         \
		if (exclusive)                                               \
			__wait.flags |= WQ_FLAG_EXCLUSIVE;                   \
		do {                                                         \
			__ret = fn(&(wq_head), &__wait);                     \
			if (__ret)                                           \
				break;                                       \
		} while (!(condition));                                      \
		__remove_wait_queue(&(wq_head), &__wait);                    \
		__set_current_state(TASK_RUNNING);                           \
		__ret;                                                       \
	})
#define wait_event_interruptible_locked(wq_head, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq_head, condition, 0, do_wait_intr))
#define wait_event_interruptible_locked_irq(wq_head, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq_head, condition, 0, do_wait_intr_irq))
#define wait_event_interruptible_exclusive_locked(wq_head, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq_head, condition, 1, do_wait_intr))
#define wait_event_interruptible_exclusive_locked_irq(wq_head, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq_head, condition, 1, do_wait_intr_irq))
