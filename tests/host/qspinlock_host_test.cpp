/*
 * Queued spin locks and reader-writer locks on real threads, each playing
 * its own CPU so that the per-CPU queue nodes differ: mutual exclusion
 * under contention on every slow path, the pending and queue transitions
 * of the lock word staged step by step, readers together, writers alone,
 * and a writer that waits for the readers to drain while new readers
 * queue behind it.
 */
#include <atomic>
#include <chrono>
#include <sched.h>
#include <thread>
#include <vector>
#include <vtest.h>
#include <vemro/preempt.h>
#include "host_hooks.h"
#include "../cases/qspinlock_modes.h"

namespace {

u32 word(const struct qspinlock *l) { return (u32)__atomic_load_n(&l->val.counter, __ATOMIC_ACQUIRE); }
u32 rw_word(const rwlock_t *l) { return (u32)__atomic_load_n(&l->raw_lock.cnts.counter, __ATOMIC_ACQUIRE); }
int node_count(int cpu) { return __atomic_load_n(&per_cpu_ptr(qnodes, cpu)[0].mcs.count, __ATOMIC_ACQUIRE); }

/* Waits (a few seconds at most) until cond holds; false if it never did. */
template <typename F> bool eventually(F cond)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);

	while (!cond()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		sched_yield();
	}
	return true;
}

/* Halting is yielding here; the kicks need do nothing, the waiter re-checks. */
void yield_wait(u8 *ptr, u8 val)
{
	if (__atomic_load_n(ptr, __ATOMIC_ACQUIRE) == val)
		sched_yield();
}
std::atomic<int> kicks;
void count_kick(int cpu) { kicks++; }

/* A thread that plays CPU cpu. */
template <typename F> std::thread on_cpu(int cpu, F fn)
{
	return std::thread([cpu, fn] {
		vemro_host_set_cpu(cpu);
		fn();
	});
}

class QspinlockThreads : public ::testing::Test {
protected:
	void SetUp() override { vemro_host_percpu_startup(); }
};

} // namespace

TEST_F(QspinlockThreads, MutualExclusionOnEverySlowPath)
{
	static const struct {
		const char *what;
		lock_slowpath mode;
	} cases[] = {
		{"test-and-set", lock_slowpath::test_and_set},
		{"native queue", lock_slowpath::native},
		{"paravirtual", lock_slowpath::paravirt},
	};
	const int threads = 6, rounds = 20000;

	for (const auto &c : cases) {
		slowpath_scope scope(c.mode, yield_wait, count_kick);
		DEFINE_SPINLOCK(lock);
		long counter = 0;
		std::atomic<int> inside{0}, overlaps{0};
		std::vector<std::thread> ts;

		for (int t = 0; t < threads; t++)
			ts.push_back(on_cpu(t + 1, [&] {
				for (int i = 0; i < rounds; i++) {
					spin_lock(&lock);
					if (inside.fetch_add(1) != 0)
						overlaps++;
					counter++;
					inside.fetch_sub(1);
					spin_unlock(&lock);
				}
			}));
		for (auto &t : ts)
			t.join();
		EXPECT_EQ(0, overlaps.load()) << c.what;
		EXPECT_EQ((long)threads * rounds, counter) << c.what;
		EXPECT_EQ(0u, word(&lock.rlock.raw_lock)) << c.what;
		for (int t = 0; t < threads; t++)
			EXPECT_EQ(0, node_count(t + 1)) << c.what << ": CPU " << t + 1 << " kept a node";
		EXPECT_FALSE(slowpath_scope::hashed(&lock.rlock.raw_lock)) << c.what;
	}
}

/*
 * Owner on CPU 0; A (CPU 1) sets pending without a node; B (CPU 2) queues
 * as head; C (CPU 3) queues behind B. Released, the lock goes A, B, C: A
 * sees C's tail, B hands headship to C (tail stays), C alone empties it.
 */
TEST_F(QspinlockThreads, PendingThenQueueTransitions)
{
	slowpath_scope scope(lock_slowpath::native);
	DEFINE_RAW_SPINLOCK(lock);
	struct qspinlock *q = &lock.raw_lock;
	std::atomic<int> order{0};
	u32 seen[3] = {};
	int place[3] = {};
	const u32 tail_b = encode_tail(2, 0), tail_c = encode_tail(3, 0);

	raw_spin_lock(&lock);
	std::vector<std::thread> ts;
	auto waiter = [&](int who) {
		return [&, who] {
			raw_spin_lock(&lock);
			seen[who] = word(q);
			place[who] = order++;
			raw_spin_unlock(&lock);
		};
	};
	ts.push_back(on_cpu(1, waiter(0)));
	ASSERT_TRUE(eventually([&] { return word(q) == (_Q_PENDING_VAL | _Q_LOCKED_VAL); }))
		<< std::hex << word(q);
	EXPECT_EQ(0, node_count(1)) << "the pending waiter took a queue node";

	ts.push_back(on_cpu(2, waiter(1)));
	ASSERT_TRUE(eventually([&] { return word(q) == (tail_b | _Q_PENDING_VAL | _Q_LOCKED_VAL); }))
		<< std::hex << word(q);
	EXPECT_EQ(1, node_count(2));
	ts.push_back(on_cpu(3, waiter(2)));
	ASSERT_TRUE(eventually([&] { return word(q) == (tail_c | _Q_PENDING_VAL | _Q_LOCKED_VAL); }))
		<< std::hex << word(q);
	struct mcs_spinlock *node_b = &per_cpu_ptr(qnodes, 2)[0].mcs;
	ASSERT_TRUE(eventually([&] { return __atomic_load_n(&node_b->next, __ATOMIC_ACQUIRE) != nullptr; }));

	raw_spin_unlock(&lock);
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(0, place[0]);
	EXPECT_EQ(1, place[1]);
	EXPECT_EQ(2, place[2]);
	EXPECT_EQ(tail_c | _Q_LOCKED_VAL, seen[0]) << "A: locked, pending dropped, queue kept";
	EXPECT_EQ(tail_c | _Q_LOCKED_VAL, seen[1]) << "B: a successor keeps the tail";
	EXPECT_EQ(_Q_LOCKED_VAL, seen[2]) << "C: alone, it empties the queue";
	EXPECT_EQ(0u, word(q));
	for (int cpu = 1; cpu <= 3; cpu++)
		EXPECT_EQ(0, node_count(cpu));
}

/* A word stuck at pending-only is watched a bounded while, then the caller queues. */
TEST_F(QspinlockThreads, PendingOnlyWordIsWaitedOnThenQueued)
{
	slowpath_scope scope(lock_slowpath::native);
	DEFINE_RAW_SPINLOCK(lock);
	struct qspinlock *q = &lock.raw_lock;

	__atomic_store_n(&q->val.counter, (int)_Q_PENDING_VAL, __ATOMIC_RELEASE);
	std::thread a = on_cpu(1, [&] {
		raw_spin_lock(&lock);
		raw_spin_unlock(&lock);
	});
	EXPECT_TRUE(eventually([&] { return word(q) == (encode_tail(1, 0) | _Q_PENDING_VAL); }))
		<< std::hex << word(q);
	/* The pending waiter goes without taking the lock; the queue head takes it. */
	__atomic_store_n(&q->pending, (u8)0, __ATOMIC_RELEASE);
	a.join();
	EXPECT_EQ(0u, word(q));
}

TEST_F(QspinlockThreads, ReadersTogetherWritersAlone)
{
	slowpath_scope scope(lock_slowpath::native);
	DEFINE_RWLOCK(lock);
	const int readers = 4, writers = 2, rounds = 20000;
	std::atomic<int> inside{0};
	std::atomic<bool> all_in{true};
	std::vector<std::thread> ts;

	/* Every reader inside at once: none waits for another to leave. */
	for (int r = 0; r < readers; r++)
		ts.push_back(on_cpu(r + 1, [&] {
			read_lock(&lock);
			inside++;
			if (!eventually([&] { return inside.load() == readers; }))
				all_in = false;
			read_unlock(&lock);
		}));
	for (auto &t : ts)
		t.join();
	ts.clear();
	EXPECT_TRUE(all_in.load()) << "readers excluded each other";
	EXPECT_EQ(0u, rw_word(&lock));

	long a = 0, b = 0;
	std::atomic<int> torn{0}, writing{0}, overlaps{0};
	for (int w = 0; w < writers; w++)
		ts.push_back(on_cpu(w + 1, [&] {
			for (int i = 0; i < rounds; i++) {
				write_guard guard(&lock);
				if (writing.fetch_add(1) != 0)
					overlaps++;
				a++;
				b++;
				writing.fetch_sub(1);
			}
		}));
	for (int r = 0; r < readers; r++)
		ts.push_back(on_cpu(writers + r + 1, [&] {
			for (int i = 0; i < rounds; i++) {
				read_guard guard(&lock);
				if (writing.load() != 0 || a != b)
					torn++;
			}
		}));
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(0, overlaps.load()) << "two writers inside";
	EXPECT_EQ(0, torn.load()) << "a reader saw a writer's half-done update";
	EXPECT_EQ((long)writers * rounds, a);
	EXPECT_EQ(0u, rw_word(&lock));
}

/*
 * A reader holds the lock; a writer waits for it (waiting bit, wait_lock
 * held); a new task-context reader queues on wait_lock, a softirq reader
 * goes in at once. The writer gets the lock only when the count is
 * exactly the waiting bit, and the queued reader only after the writer.
 */
TEST_F(QspinlockThreads, WriterWaitsForReadersToDrain)
{
	slowpath_scope scope(lock_slowpath::native);
	DEFINE_RWLOCK(lock);
	std::atomic<int> order{0};
	int writer_at = -1, reader_at = -1;
	u32 writer_saw = 0, softirq_saw = 0;

	read_lock(&lock);
	std::thread w = on_cpu(1, [&] {
		write_lock(&lock);
		writer_saw = rw_word(&lock);
		writer_at = order++;
		write_unlock(&lock);
	});
	ASSERT_TRUE(eventually([&] { return rw_word(&lock) == (_QR_BIAS | _QW_WAITING); }))
		<< std::hex << rw_word(&lock);
	EXPECT_EQ(_Q_LOCKED_VAL, word(&lock.raw_lock.wait_lock)) << "the writer waits holding wait_lock";

	std::thread r = on_cpu(2, [&] {
		read_lock(&lock);
		reader_at = order++;
		read_unlock(&lock);
	});
	/* Queued behind the writer: spinning on wait_lock, its bias given back. */
	ASSERT_TRUE(eventually([&] { return word(&lock.raw_lock.wait_lock) != _Q_LOCKED_VAL; }));
	EXPECT_TRUE(eventually([&] { return rw_word(&lock) == (_QR_BIAS | _QW_WAITING); }));

	std::thread s = on_cpu(3, [&] {
		__preempt_count_add(SOFTIRQ_OFFSET);
		read_lock(&lock);
		softirq_saw = rw_word(&lock);
		read_unlock(&lock);
		__preempt_count_sub(SOFTIRQ_OFFSET);
	});
	s.join();
	EXPECT_EQ(2 * _QR_BIAS | _QW_WAITING, softirq_saw) << "the softirq reader did not go in at once";
	EXPECT_EQ(0, order.load()) << "someone got in while a reader held the lock";

	read_unlock(&lock);
	w.join();
	r.join();
	/* The queued reader may have added its bias by then; it waits for the writer byte. */
	EXPECT_EQ(_QW_LOCKED, writer_saw & _QW_WMASK) << std::hex << writer_saw;
	EXPECT_EQ(0, writer_at);
	EXPECT_EQ(1, reader_at);
	EXPECT_EQ(0u, rw_word(&lock));
	EXPECT_EQ(0u, word(&lock.raw_lock.wait_lock));
}
