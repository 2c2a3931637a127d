/*
 * Completions: one side announces that something is done, the other
 * waits for the announcement. A completion counts the announcements not
 * yet consumed; complete_all() makes it done for every waiter until it is
 * re-initialised. Waiters are served in the order they arrived.
 */
#pragma once

#include <vemro/wait.h>

struct completion {
	/* Announcements not yet consumed; COMPLETION_ALL_DONE for everyone, never decremented. */
	unsigned int done __guarded_by(wait.lock);
	/* Its lock guards done as well. */
	wait_queue_head_t wait;
};

#define COMPLETION_ALL_DONE UINT_MAX

#define COMPLETION_INITIALIZER(work) {0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait)}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) DECLARE_COMPLETION(work)

/* Nothing announced, nobody waiting. */
static inline void init_completion(struct completion *x)
{
	init_waitqueue_head(&x->wait);
	spin_guard guard(&x->wait.lock);
	x->done = 0;
}

/* Before reuse, with no waiter left: the count only. */
static inline void reinit_completion(struct completion *x)
{
	spin_irqsave_guard guard(&x->wait.lock);
	x->done = 0;
}

__BEGIN_DECLS
/*
 * The waits sleep until an announcement is there and consume it. Task
 * context, interrupts enabled. Timeouts are in jiffies.
 */
void wait_for_completion(struct completion *x);
void wait_for_completion_io(struct completion *x);
/* 0 on timeout, else the jiffies left (at least 1). */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
/* -ERESTARTSYS when a signal ended the wait, else 0. */
int wait_for_completion_interruptible(struct completion *x);
/* -ERESTARTSYS on a signal, 0 on timeout, else the jiffies left (at least 1). */
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
/* As the interruptible forms, but only a fatal signal ends the wait. */
int wait_for_completion_killable(struct completion *x);
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);

/* Consumes an announcement if there is one; never sleeps. Any context. */
bool try_wait_for_completion(struct completion *x);
/*
 * Whether an announcement is there (consumes nothing). True also means a
 * complete() is no longer touching x, so its owner may free it. Any context.
 */
bool completion_done(struct completion *x);

/* One announcement, waking the oldest waiter. Any context. */
void complete(struct completion *x);
/* Done for every present and future waiter, until re-initialised. Any context. */
void complete_all(struct completion *x);
__END_DECLS
