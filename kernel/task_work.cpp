/*
 * Task work: a lock-free stack of callbacks on the task, drained by the
 * task itself; and the per-CPU user-return notifiers.
 */
#include <vemro/task_work.h>
#include <vemro/sched.h>
#include <vemro/percpu.h>
#include <vemro/errno.h>
#include <vemro/spinlock.h>

/* Stands at the head of a list that is closed: its owner has run its final task work. */
static struct callback_head work_exited;

int task_work_add(struct task_struct *task, struct callback_head *work, bool notify)
{
	struct callback_head *head = READ_ONCE(task->task_works);

	do {
		if (unlikely(head == &work_exited))
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	if (notify && !test_and_set_ti_thread_flag(&task->thread_info, TF_RESUME_WORK))
		kick_process(task);
	return 0;
}

struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *))
{
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;

	if (likely(!READ_ONCE(task->task_works)))
		return nullptr;
	/* Under pi_lock: an item is either returned here or run by its task, never both. */
	raw_spin_irqsave_guard guard(&task->pi_lock);
	while ((work = READ_ONCE(*pprev))) {
		if (work == &work_exited)
			return nullptr;
		if (work->func != func) {
			pprev = &work->next;
			continue;
		}
		struct callback_head *expected = work;

		if (__atomic_compare_exchange_n(pprev, &expected, work->next, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			break;
		/* Lost to an add at the head: read the same link again. */
	}
	return work;
}

void task_work_run(void)
{
	struct task_struct *task = current;
	struct callback_head *work, *next;

	for (;;) {
		{
			raw_spin_irq_guard guard(&task->pi_lock);
			struct callback_head *head;

			work = READ_ONCE(task->task_works);
			do {
				head = nullptr;
				if (work == &work_exited)
					return;
				if (!work) {
					if (!(task->flags & PF_EXITING))
						break;
					head = &work_exited;
				}
			} while (!__atomic_compare_exchange_n(&task->task_works, &work, head, false, __ATOMIC_SEQ_CST,
							      __ATOMIC_RELAXED));
		}
		if (!work)
			break;
		do {
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}

static DEFINE_PER_CPU(struct hlist_head, return_notifier_list);

void user_return_notifier_register(struct user_return_notifier *urn)
{
	set_tsk_thread_flag(current, TF_USER_RETURN_NOTIFY);
	hlist_add_head(&urn->link, this_cpu_ptr(&return_notifier_list));
}

void user_return_notifier_unregister(struct user_return_notifier *urn)
{
	hlist_del(&urn->link);
	if (hlist_empty(this_cpu_ptr(&return_notifier_list)))
		clear_tsk_thread_flag(current, TF_USER_RETURN_NOTIFY);
}

void fire_user_return_notifiers(void)
{
	struct user_return_notifier *urn;
	struct hlist_node *tmp2;

	/* The next link is read first: a notifier may unregister itself. */
	hlist_for_each_entry_safe(urn, tmp2, this_cpu_ptr(&return_notifier_list), link)
		urn->on_user_return(urn);
}
