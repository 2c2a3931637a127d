/*
 * Wait queues before the scheduler: entries are queued and woken under
 * the queue's lock; a waiter does not sleep, because no other task could
 * run meanwhile, so its timed wait ends at once.
 */
#include <vemro/wait.h>

int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	list_del_init(&wq_entry->entry);
	return 1;
}

void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		list_add(&wq_entry->entry, &wq_head->head);
}

void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	if (!list_empty(&wq_entry->entry)) {
		spin_irqsave_guard guard(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	struct wait_queue_entry *curr, *next;
	spin_irqsave_guard guard(&wq_head->lock);

	list_for_each_entry_safe (curr, next, &wq_head->head, entry) {
		unsigned int wflags = curr->flags;

		if (curr->func(curr, mode, 0, key) && (wflags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}
