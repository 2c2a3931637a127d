/*
 * Simple wait queues.
 */
#include <vemro/swait.h>

void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key)
{
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

/*
 * The entry is re-initialised last, with a release: finish_swait() of the
 * woken task, which looks at it without the lock, may then free it.
 */
void swake_up_locked(struct swait_queue_head *q)
{
	struct swait_queue *curr;

	if (list_empty(&q->task_list))
		return;

	curr = list_first_entry(&q->task_list, struct swait_queue, task_list);
	wake_up_process(curr->task);
	list_del_init_careful(&curr->task_list);
}

void swake_up_one(struct swait_queue_head *q)
{
	raw_spin_irqsave_guard guard(&q->lock);
	swake_up_locked(q);
}

/*
 * The queue is taken over whole, so waiters that arrive while the lock is
 * dropped between two wake-ups wait for the next call. Waiters still on
 * the private list that leave on their own (a signal, a timeout) unlink
 * themselves under the lock, as from the queue.
 */
void swake_up_all(struct swait_queue_head *q)
{
	struct swait_queue *curr;
	LIST_HEAD(tmp);

	raw_spin_lock_irq(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		curr = list_first_entry(&tmp, struct swait_queue, task_list);

		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init_careful(&curr->task_list);

		if (list_empty(&tmp))
			break;

		raw_spin_unlock_irq(&q->lock);
		raw_spin_lock_irq(&q->lock);
	}
	raw_spin_unlock_irq(&q->lock);
}

static void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait) __requires(q->lock)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_irqsave_guard guard(&q->lock);
	__prepare_to_swait(q, wait);
	set_current_state(state);
}

long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_irqsave_guard guard(&q->lock);

	if (signal_pending_state(state, current)) {
		/* Off the queue, so that a wake-up goes to a waiter that stays. */
		list_del_init(&wait->task_list);
		return -ERESTARTSYS;
	}
	__prepare_to_swait(q, wait);
	set_current_state(state);
	return 0;
}

void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		raw_spin_irqsave_guard guard(&q->lock);
		list_del_init(&wait->task_list);
	}
}
