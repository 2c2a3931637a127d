/*
 * Blocking and waking of host threads for the scheduler shim: keyed by the
 * task's address, one mutex and condition variable per hash bucket. The
 * sleeper tests its condition under the bucket's mutex and the waker
 * notifies under it, so a wake-up between the test and the wait is never
 * lost. Only standard headers here: the kernel's would clash with them.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>

namespace {
struct bucket {
	std::mutex lock;
	std::condition_variable cv;
};
bucket buckets[64];

bucket &bucket_of(const void *key)
{
	return buckets[(reinterpret_cast<std::uintptr_t>(key) >> 6) % 64];
}
} // namespace

extern "C" bool vemro_host_block(const void *key, long timeout_ms, bool (*done)(void *), void *arg)
{
	bucket &b = bucket_of(key);
	std::unique_lock<std::mutex> guard(b.lock);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);

	while (!done(arg)) {
		if (timeout_ms < 0)
			b.cv.wait(guard);
		else if (b.cv.wait_until(guard, deadline) == std::cv_status::timeout)
			return done(arg);
	}
	return true;
}

extern "C" void vemro_host_wake(const void *key)
{
	bucket &b = bucket_of(key);
	std::lock_guard<std::mutex> guard(b.lock);
	b.cv.notify_all();
}

extern "C" void vemro_host_yield(void)
{
	std::this_thread::yield();
}

extern "C" long vemro_host_now_ms(void)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}
