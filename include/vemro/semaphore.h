/*
 * Counting semaphores: up to count holders at once, released by any task
 * or from interrupt context. Strictly FIFO: up() passes the semaphore to
 * the longest waiter directly, without touching the count.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>

struct semaphore {
	raw_spinlock_t lock; /* taken with interrupts off: up() may run in an interrupt */
	unsigned int count __guarded_by(lock);
	struct list_head wait_list __guarded_by(lock);
};

#define __SEMAPHORE_INITIALIZER(name, n) \
	{__RAW_SPIN_LOCK_UNLOCKED((name).lock), (n), LIST_HEAD_INIT((name).wait_list)}
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	raw_spin_guard guard(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}

__BEGIN_DECLS
/* The down calls but the trylock may sleep: task context only. */
void down(struct semaphore *sem);
/* 0 once held, or -EINTR when a signal ended the wait. */
[[nodiscard]] int down_interruptible(struct semaphore *sem);
/* 0 once held, or -EINTR when a fatal signal ended the wait. */
[[nodiscard]] int down_killable(struct semaphore *sem);
/* 0 once held, or -ETIME when @jiffies ticks passed first (at once for 0). */
[[nodiscard]] int down_timeout(struct semaphore *sem, long jiffies);
/* 0 when taken, 1 when not (the reverse of the other trylocks). Never sleeps; any context. */
int down_trylock(struct semaphore *sem);
/* Releases one hold; any context, any task. */
void up(struct semaphore *sem);
__END_DECLS
