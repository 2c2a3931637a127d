/*
 * Host tests of the sleeping locks: threads that are tasks of the
 * scheduler shim, each playing its own CPU (the spin queue has one node
 * per CPU), and waits for what another thread has done.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include "host_names.h"
#include <vemro/sched.h>
#include "host_hooks.h"

/* Polls pred until it holds or about ten seconds passed; its last answer. */
template <typename P> bool wait_until(P pred)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > deadline)
			return pred();
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return true;
}

/* A thread that is a task on CPU cpu; the constructor returns once its task exists. */
class task_thread {
public:
	template <typename F> task_thread(int cpu, F fn)
	{
		thread_ = std::thread([this, cpu, fn]() mutable {
			vemro_host_set_cpu(cpu);
			task_.store(current);
			fn();
			done_.store(true);
		});
		wait_until([this] { return task_.load() != nullptr; });
	}
	~task_thread()
	{
		if (thread_.joinable())
			thread_.join();
	}
	task_thread(const task_thread &) = delete;
	task_thread &operator=(const task_thread &) = delete;

	struct task_struct *task() const { return task_.load(); }
	/* It has set a sleeping state: queued on a lock and asleep, or about to be. */
	bool sleeping() const { return __atomic_load_n(&task_.load()->state, __ATOMIC_SEQ_CST) != TASK_RUNNING; }
	bool done() const { return done_.load(); }
	void join() { thread_.join(); }

	/* A signal arrives: the pending flag, and for SIGKILL the fatal bit. */
	void signal(bool kill)
	{
		if (kill)
			__atomic_fetch_or(&task()->pending.signal.sig[0], 1UL << (SIGKILL - 1), __ATOMIC_SEQ_CST);
		set_tsk_thread_flag(task(), TF_SIGNAL_PENDING);
		wake_up_state(task(), TASK_INTERRUPTIBLE | (kill ? TASK_WAKEKILL : 0));
	}

private:
	std::thread thread_;
	std::atomic<struct task_struct *> task_{nullptr};
	std::atomic<bool> done_{false};
};

/* Every test thread also marks itself running on its CPU, so that lock owners can be spun on. */
struct on_cpu_mark {
	on_cpu_mark() { __atomic_store_n(&current->on_cpu, 1, __ATOMIC_SEQ_CST); }
	~on_cpu_mark() { __atomic_store_n(&current->on_cpu, 0, __ATOMIC_SEQ_CST); }
};
