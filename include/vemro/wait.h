/*
 * Wait queues. Nothing can sleep yet, so a queue is only its lock and its
 * list of waiters; the sleeping and waking operations come with the
 * scheduler.
 */
#pragma once

#include <vemro/spinlock.h>
#include <vemro/list.h>

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

static inline void init_waitqueue_head(struct wait_queue_head *wq)
{
	spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}
