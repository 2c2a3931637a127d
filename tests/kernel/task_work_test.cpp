/*
 * Task work runs newest first in its task's context, may queue more of
 * itself, can be cancelled while pending, and is refused once its task
 * has run its final task work at exit. User-return notifiers keep the
 * task's notify bit while any is registered on the CPU.
 */
#include <vtest.h>
#include <vemro/task_work.h>
#include <vemro/sched/task.h>
#include <vemro/signal.h>
#include <vemro/errno.h>
#include "sched_test_helpers.h"

namespace {

struct tw_log {
	char order[8];
	int len;
};
struct tw_item {
	struct callback_head head;
	char name;
	struct tw_item *then;
};
struct tw_log twlog;

void tw_record(struct callback_head *head)
{
	struct tw_item *item = container_of(head, struct tw_item, head);

	twlog.order[twlog.len++] = item->name;
	/* Queued from inside a callback: it runs in the same drain. */
	if (item->then) {
		VEXPECT_EQ(0, task_work_add(current, &item->then->head, false));
	}
}

void tw_other(struct callback_head *head)
{
	twlog.order[twlog.len++] = '?';
}

} // namespace

VTEST(task_work, order_cancel_and_requeue)
{
	static struct tw_item a, b, c, d;

	twlog = {};
	a = {{nullptr, tw_record}, 'A', nullptr};
	b = {{nullptr, tw_record}, 'B', nullptr};
	c = {{nullptr, tw_record}, 'C', nullptr};
	d = {{nullptr, tw_record}, 'D', nullptr};

	VEXPECT_TRUE(task_work_cancel(current, tw_record) == nullptr) << "nothing queued";
	VEXPECT_EQ(0, task_work_add(current, &a.head, false));
	VEXPECT_EQ(0, task_work_add(current, &b.head, false));
	VEXPECT_TRUE(task_work_cancel(current, tw_other) == nullptr);
	/* Two items of the same callback: the newest goes. */
	VEXPECT_TRUE(task_work_cancel(current, tw_record) == &b.head);
	c.then = &d;
	VEXPECT_EQ(0, task_work_add(current, &b.head, true));
	VEXPECT_EQ(0, task_work_add(current, &c.head, false));
	VEXPECT_TRUE(test_and_clear_tsk_thread_flag(current, TF_RESUME_WORK)) << "notify asks for the resume work";
	task_work_run();
	twlog.order[twlog.len] = 0;
	VEXPECT_STREQ("CBAD", twlog.order);
	VEXPECT_TRUE(current->task_works == nullptr);
}

namespace {

int tw_exit_quickly(void *arg)
{
	do_exit(0);
}

} // namespace

VTEST(task_work, refused_after_the_final_run)
{
	static struct tw_item late;

	late = {{nullptr, tw_record}, 'L', nullptr};
	struct task_struct *p = kernel_thread_task(tw_exit_quickly, nullptr, SIGCHLD, "tw_exit");
	VASSERT_FALSE(IS_ERR(p));
	VEXPECT_EQ(p->pid, kernel_wait4(p->pid, nullptr, 0, nullptr));
	VEXPECT_EQ(-ESRCH, task_work_add(p, &late.head, false));
	VEXPECT_TRUE(task_work_cancel(p, tw_record) == nullptr);
	put_task_struct(p);
}

namespace {

int urn_calls;
void urn_fire(struct user_return_notifier *urn)
{
	urn_calls++;
	/* Unregistering from inside the callback is allowed. */
	user_return_notifier_unregister(urn);
}

} // namespace

VTEST(task_work, user_return_notifiers)
{
	static struct user_return_notifier a, b;

	urn_calls = 0;
	a.on_user_return = urn_fire;
	b.on_user_return = urn_fire;
	user_return_notifier_register(&a);
	user_return_notifier_register(&b);
	VEXPECT_TRUE(test_tsk_thread_flag(current, TF_USER_RETURN_NOTIFY));
	fire_user_return_notifiers();
	VEXPECT_EQ(2, urn_calls);
	VEXPECT_FALSE(test_tsk_thread_flag(current, TF_USER_RETURN_NOTIFY)) << "the last one out clears the bit";
}
