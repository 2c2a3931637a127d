/*
 * Priority-inheriting mutexes: sleeping locks whose owner runs at the
 * priority of its most important waiter, also through chains of owners
 * that are themselves blocked on such locks. Waiters are served in
 * priority order (first come, first served among equals).
 *
 * The owner word holds the owning task, with bit 0 set while the lock has
 * waiters; an uncontended lock and unlock are one compare-exchange each,
 * and bit 0 sends every lock and unlock to the slow path under wait_lock.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/rbtree.h>
#include <vemro/spinlock.h>
#include <vemro/sched/rt.h>

struct task_struct;
struct hrtimer_sleeper;
struct wake_q_head;
struct lock_class_key;

struct __capability("rt_mutex") rt_mutex {
	raw_spinlock_t wait_lock;
	/* The waiters in priority order; the leftmost is the top waiter. */
	struct rb_root_cached waiters __guarded_by(wait_lock);
	/* The owning task | RT_MUTEX_HAS_WAITERS; null when free. */
	struct task_struct *owner;
};

/* Bit 0 of the owner word: the lock has waiters, or a slow path is at work on it. */
#define RT_MUTEX_HAS_WAITERS 1UL

/*
 * A task blocked on an rt_mutex: on its own stack, or provided by the
 * futex code for a task it queues by proxy.
 */
struct rt_mutex_waiter {
	/* In the lock's waiters; points to itself when not queued. */
	struct rb_node tree_entry;
	/* In the owner's pi_waiters while this is the top waiter of its lock. */
	struct rb_node pi_tree_entry;
	struct task_struct *task;
	struct rt_mutex *lock;
	/* The task's priority and deadline when queued or last requeued. */
	int prio;
	u64 deadline;
};

/* How far a chain walk goes: only while priorities change, or all the way, looking for deadlocks. */
enum rtmutex_chainwalk {
	RT_MUTEX_MIN_CHAINWALK,
	RT_MUTEX_FULL_CHAINWALK,
};

__BEGIN_DECLS
/* The longest lock chain one walk follows before it gives up with -EDEADLK. */
extern int max_lock_depth;

/* Name and key are for a lock validator; this kernel has none. */
void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key);
/* Warns if the lock is still owned; nothing to free. */
void rt_mutex_destroy(struct rt_mutex *lock);

/*
 * The lock calls may sleep: task context only, no spin lock held. A task
 * that would deadlock here is reported and parked for good.
 */
void rt_mutex_lock(struct rt_mutex *lock) __acquires(lock);
/* 0 once held, or -EINTR when a signal ended the wait. */
[[nodiscard]] int rt_mutex_lock_interruptible(struct rt_mutex *lock) __try_acquires(0, lock);
/*
 * As the interruptible lock, and -ETIMEDOUT once the sleeper's absolute
 * expiry passed. The caller has set the sleeper up for itself
 * (hrtimer_init_sleeper, hrtimer_set_expires).
 */
[[nodiscard]] int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout)
	__try_acquires(0, lock);
/* 1 if taken, else 0; never sleeps. Not from hard-interrupt, NMI or softirq context (0, warned once). */
int rt_mutex_trylock(struct rt_mutex *lock) __try_acquires(1, lock);
/* The owner unlocks; the top waiter is woken and the owner's boost ends. */
void rt_mutex_unlock(struct rt_mutex *lock) __releases(lock);

/*
 * The interface of the priority-inheriting futexes, which hold and wait
 * for rt_mutexes on behalf of other tasks.
 */
/* The task of the top waiter, or null. */
struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock) __requires(lock->wait_lock);
void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter);
/* Initialises the lock as owned by @proxy_owner, without waiters. */
void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner);
/* Forgets the ownership of @proxy_owner. */
void rt_mutex_proxy_unlock(struct rt_mutex *lock, struct task_struct *proxy_owner)
	__requires(lock->wait_lock);
/*
 * Takes the lock for @task (1), or queues @waiter for it with full deadlock
 * detection (0, or -EDEADLK with the waiter still queued).
 */
int __rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
	__requires(lock->wait_lock);
/* The same, taking wait_lock; a waiter that failed to queue is removed again. */
int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
/*
 * Waits, interruptibly, as the current task with @waiter already queued
 * for it: 0 once it owns the lock, -EINTR or -ETIMEDOUT (@to, if given,
 * already armed), the waiter left queued.
 */
int rt_mutex_wait_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter);
/* After a failed wait: true if the waiter had to be removed, false if the task owns the lock after all. */
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter);
/* 1 if the current task took the lock, else 0; any context a futex runs in. */
int rt_mutex_futex_trylock(struct rt_mutex *lock);
int __rt_mutex_futex_trylock(struct rt_mutex *lock) __requires(lock->wait_lock);
/* Releases the lock held by the current task; true if a waiter on @wqh must be woken (rt_mutex_postunlock). */
bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wqh) __requires(lock->wait_lock);
void rt_mutex_futex_unlock(struct rt_mutex *lock);
void rt_mutex_postunlock(struct wake_q_head *wqh);
__END_DECLS

#define rt_mutex_init(lock) __rt_mutex_init((lock), #lock, nullptr)
