/*
 * Wait queues. Nothing can sleep yet, so a queue is only its lock and its
 * list of waiters; the sleeping and waking operations come with the
 * scheduler. Until then wait_event polls its condition and a wake-up has
 * nobody to wake.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/list.h>
#include <asm/processor.h>

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {{0}, {&(name).head, &(name).head}}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

static inline void init_waitqueue_head(struct wait_queue_head *wq)
{
	spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}

/* Returns once condition holds; process context. */
#define wait_event(wq_head, condition)          \
	do {                                    \
		while (!(condition))            \
			cpu_relax();            \
	} while (0)

static inline void wake_up_all(struct wait_queue_head *wq_head) {}
