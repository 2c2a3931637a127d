/*
 * Wait queues: queue membership, the prepare/finish protocol of sleeping
 * waiters, the standard wake functions and the wake-up walk.
 */
#include <vemro/wait.h>
#include <vemro/kthread.h>
#include "sched.h"

void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard guard(&wq_head->lock);
	__add_wait_queue(wq_head, wq_entry);
}

void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard guard(&wq_head->lock);
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	spin_irqsave_guard guard(&wq_head->lock);
	__remove_wait_queue(wq_head, wq_entry);
}

/*
 * The walk, with the head's lock held: calls each entry's function until
 * nr_exclusive exclusive entries were woken (0 never counts down to the
 * end) or a function returns negative. With a bookmark, stops after
 * WAITQUEUE_WALK_BREAK_CNT + 1 calls, leaving the bookmark before the
 * next entry, so the caller can drop the lock and resume there. Returns
 * the exclusive count left.
 */
static int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			    void *key, struct wait_queue_entry *bookmark) __requires(wq_head->lock)
{
	struct wait_queue_entry *curr, *next;
	int cnt = 0;

	lockdep_assert_held(&wq_head->lock);

	if (bookmark && (bookmark->flags & WQ_FLAG_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, struct wait_queue_entry, entry);
	}

	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	list_for_each_entry_safe_from(curr, next, &wq_head->head, entry) {
		/* Read first: a woken entry may be gone (and its memory reused) after its call. */
		unsigned int flags = curr->flags;
		int ret;

		if (flags & WQ_FLAG_BOOKMARK)
			continue;

		ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;

		if (bookmark && ++cnt > WAITQUEUE_WALK_BREAK_CNT && &next->entry != &wq_head->head) {
			bookmark->flags = WQ_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}

	return nr_exclusive;
}

/* The walk in batches, with the lock (and interrupts, if they were on) released between them. */
static void __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
				  int wake_flags, void *key)
{
	struct wait_queue_entry bookmark;

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	do {
		spin_irqsave_guard guard(&wq_head->lock);
		nr_exclusive = __wake_up_common(wq_head, mode, nr_exclusive, wake_flags, key, &bookmark);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
}

void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	__wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr)
{
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

/*
 * A synchronous wake-up tells the scheduler that the waker is about to
 * sleep, so the woken task need not be moved to another CPU.
 */
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	__wake_up_common_lock(wq_head, mode, 1, WAKE_F_SYNC, key);
}

void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WAKE_F_SYNC, key, nullptr);
}

void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

/*
 * The task state is set after the entry is queued, with a full barrier,
 * and before the caller tests its condition: a waker that makes the
 * condition true and then walks the queue either finds the entry or has
 * made the condition visible to the test.
 */
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state(state);
}

void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				       int state)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_irqsave_guard guard(&wq_head->lock);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	set_current_state(state);
}

void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = (unsigned int)flags;
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

/*
 * A waiter that gives up on a signal leaves the queue here, under the
 * lock: a later wake-up then goes to another exclusive waiter instead of
 * being spent on one that is leaving. One that was woken for its
 * condition before the signal still finds the condition true, since the
 * caller tests it before giving up.
 */
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	spin_irqsave_guard guard(&wq_head->lock);

	if (signal_pending_state(state, current)) {
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQ_FLAG_EXCLUSIVE)
			__add_wait_queue_entry_tail(wq_head, wq_entry);
		else
			__add_wait_queue(wq_head, wq_entry);
	}
	set_current_state(state);
	return 0;
}

/*
 * The link is read without the lock: only a waker, under the lock, can
 * take the entry off meanwhile, and it re-initialises the link last, so
 * an empty link means the waker is done with the entry.
 */
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wq_entry->entry)) {
		spin_irqsave_guard guard(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

static int __sched __do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, bool irq)
	__requires(wq_head->lock)
{
	if (list_empty(&wq_entry->entry))
		__add_wait_queue_entry_tail(wq_head, wq_entry);

	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;

	if (irq)
		spin_unlock_irq(&wq_head->lock);
	else
		spin_unlock(&wq_head->lock);
	schedule();
	if (irq)
		spin_lock_irq(&wq_head->lock);
	else
		spin_lock(&wq_head->lock);
	return 0;
}

int __sched do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	return __do_wait_intr(wq_head, wq_entry, false);
}

int __sched do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	return __do_wait_intr(wq_head, wq_entry, true);
}

/*
 * The entry leaves the queue only once its task is woken, and its link is
 * re-initialised last: finish_wait() of the woken task may then free it.
 */
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	int ret = default_wake_function(wq_entry, mode, wake_flags, key);

	if (ret)
		list_del_init_careful(&wq_entry->entry);
	return ret;
}

/*
 * The woken flag pairs with wait_woken(): a wake-up that comes between two
 * of its calls, while the task is running, is not lost but makes the next
 * call return at once.
 *
 *   waiter                         waker
 *   set_current_state()            condition = true
 *   if (!(flags & WOKEN))          smp_mb()
 *       schedule()                 flags |= WOKEN
 *   flags &= ~WOKEN (full barrier) try_to_wake_up()
 *   test condition
 */
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	smp_mb();
	__atomic_fetch_or(&wq_entry->flags, WQ_FLAG_WOKEN, __ATOMIC_RELAXED);
	return default_wake_function(wq_entry, mode, wake_flags, key);
}

long __sched wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(__atomic_load_n(&wq_entry->flags, __ATOMIC_RELAXED) & WQ_FLAG_WOKEN) &&
	    !((current->flags & PF_KTHREAD) && kthread_should_stop()))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);

	/* Cleared with a full barrier, before the caller tests its condition again. */
	__atomic_fetch_and(&wq_entry->flags, ~WQ_FLAG_WOKEN, __ATOMIC_SEQ_CST);
	return timeout;
}
