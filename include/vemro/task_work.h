/*
 * Work a task runs in its own context on its way back to user mode or at
 * exit, queued by anyone; and callbacks on the return to user mode of any
 * task on a CPU.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>

struct task_struct;

static inline void init_task_work(struct callback_head *twork, void (*func)(struct callback_head *))
{
	twork->func = func;
}

__BEGIN_DECLS
/* Queues @twork (newest first); -ESRCH once the task has run its last task work. Lock-free. */
int task_work_add(struct task_struct *task, struct callback_head *twork, bool notify);
/* Removes the newest pending item with @func; null if there is none. */
struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *));
/* Runs the current task's work until none is left; at exit it also closes the list. */
void task_work_run(void);
__END_DECLS

struct user_return_notifier {
	void (*on_user_return)(struct user_return_notifier *urn);
	struct hlist_node link;
};

__BEGIN_DECLS
/* Both act on this CPU and the current task: the caller keeps preemption off. */
void user_return_notifier_register(struct user_return_notifier *urn);
void user_return_notifier_unregister(struct user_return_notifier *urn);
/* On the way to user mode with the notify bit set. */
void fire_user_return_notifiers(void);
__END_DECLS
