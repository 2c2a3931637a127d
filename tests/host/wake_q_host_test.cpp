/* Batched wake-ups on host threads: one queue per task at a time, and its references. */
#include <gtest/gtest.h>
#include <thread>
#include "host_names.h"
#include <vemro/sched.h>

TEST(wake_q, a_task_sits_on_one_queue_and_is_woken_once)
{
	struct task_struct *sleeper = nullptr;
	volatile bool asleep = false;
	std::thread t([&] {
		sleeper = current;
		set_current_state(TASK_UNINTERRUPTIBLE);
		__atomic_store_n(&asleep, true, __ATOMIC_SEQ_CST);
		schedule();
	});
	while (!__atomic_load_n(&asleep, __ATOMIC_SEQ_CST))
		std::this_thread::yield();

	int usage = refcount_read(&sleeper->usage);
	DEFINE_WAKE_Q(first);
	DEFINE_WAKE_Q(second);
	wake_q_add(&first, sleeper);
	EXPECT_EQ(usage + 1, refcount_read(&sleeper->usage));
	/* Already queued: the second queue takes no reference and leaves it where it is. */
	wake_q_add(&second, sleeper);
	EXPECT_EQ(usage + 1, refcount_read(&sleeper->usage));
	EXPECT_EQ(WAKE_Q_TAIL, second.first);
	/* A handed-in reference is dropped when the task is queued already. */
	get_task_struct(sleeper);
	wake_q_add_safe(&second, sleeper);
	EXPECT_EQ(usage + 1, refcount_read(&sleeper->usage));

	wake_up_q(&first);
	t.join();
	EXPECT_EQ(usage, refcount_read(&sleeper->usage));
	EXPECT_EQ(nullptr, sleeper->wake_q.next);
	/* Off every queue again: a new queue takes it. */
	wake_q_add(&second, sleeper);
	EXPECT_EQ(&sleeper->wake_q, second.first);
	wake_up_q(&second);
}
