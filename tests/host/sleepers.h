/*
 * Host tests of sleeping code: threads that each play one task through the
 * scheduler shim, stand-in tasks that are only ever woken, and the
 * signals that end interruptible sleeps.
 */
#pragma once

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include "host_names.h"
#include <vemro/sched.h>
#include <vemro/wait.h>

/* Polls pred for up to ms milliseconds; whether it came to hold. */
template <typename F> bool eventually(F pred, int ms = 10000)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return true;
}

/* Long enough for a thread that was wrongly woken to have returned. */
inline void settle()
{
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

/* A thread running fn as a task of its own; joined by the destructor. */
class sleeper {
public:
	explicit sleeper(std::function<void()> fn) : fn_(std::move(fn))
	{
		thread_ = std::thread([this] {
			task_.store(current);
			fn_();
			done_.store(true);
		});
		while (!task_.load())
			std::this_thread::yield();
	}
	~sleeper() { join(); }
	sleeper(const sleeper &) = delete;
	sleeper &operator=(const sleeper &) = delete;

	struct task_struct *task() const { return task_.load(); }
	bool done() const { return done_.load(); }
	/* In a sleeping state (it may be just about to block). */
	bool asleep() const { return __atomic_load_n(&task()->state, __ATOMIC_SEQ_CST) != TASK_RUNNING; }
	void join()
	{
		if (thread_.joinable())
			thread_.join();
	}

private:
	std::function<void()> fn_;
	std::atomic<struct task_struct *> task_{nullptr};
	std::atomic<bool> done_{false};
	std::thread thread_;
};

/* SIGKILL's bit in a pending set. */
inline constexpr unsigned long sigkill_bit = 1UL << (SIGKILL - 1);

/* Delivers a signal (SIGKILL when fatal) the way a sender wakes its target. */
inline void send_signal(struct task_struct *t, bool fatal)
{
	if (fatal)
		__atomic_fetch_or(&t->pending.signal.sig[0], sigkill_bit, __ATOMIC_SEQ_CST);
	set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	wake_up_state(t, TASK_INTERRUPTIBLE | (fatal ? TASK_WAKEKILL : 0));
}

inline void clear_signals(struct task_struct *t)
{
	clear_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	__atomic_store_n(&t->pending.signal.sig[0], 0UL, __ATOMIC_SEQ_CST);
}

/* The entries on a queue, counted under its lock. */
inline int queued(struct wait_queue_head *wq)
{
	spin_irqsave_guard guard(&wq->lock);
	int n = 0;
	for (struct list_head *p = wq->head.next; p != &wq->head; p = p->next)
		n++;
	return n;
}

/* A task that never runs: a wake-up only changes its state, which the test reads. */
struct stand_in_task {
	std::unique_ptr<struct task_struct> t{new task_struct()};
	explicit stand_in_task(long state = TASK_UNINTERRUPTIBLE) { t->state = state; }
	struct task_struct *get() { return t.get(); }
	bool woken() const { return t->state == TASK_RUNNING; }
};

/*
 * Runs wait on a thread until it sleeps (waiters() counts it), then ends
 * it with SIGKILL; a killable wait must first sleep through a plain
 * signal. Returns the wait's result.
 */
inline long result_after_signal(const std::function<long()> &wait, const std::function<int()> &waiters, bool killable)
{
	long r = 1;
	sleeper s([&] { r = wait(); });
	EXPECT_TRUE(eventually([&] { return waiters() == 1 && s.asleep(); }));
	if (killable) {
		send_signal(s.task(), false);
		settle();
		EXPECT_FALSE(s.done()) << "a killable sleep ignores other signals";
	}
	send_signal(s.task(), true);
	s.join();
	EXPECT_EQ(TASK_RUNNING, s.task()->state);
	return r;
}
