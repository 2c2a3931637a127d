/*
 * Queued spin locks and reader-writer locks on one CPU: the lock word
 * through the fast paths and the slow paths that need no second CPU (the
 * pending bit, the nesting fallback), the paravirtual slow path with its
 * hash and kick driven through its wait hook, the reader that passes a
 * waiting writer in interrupt context, and the lock-function text range.
 * The slow paths run with the test-and-set fallback switched off.
 */
#include <vtest.h>
#include <vemro/preempt.h>
#include <asm/sections.h>
#include "qspinlock_modes.h"
#ifdef VEMRO_HOST
#include "warn_hook.h"
#endif

namespace {

u32 word(const struct qspinlock *l) { return (u32)atomic_read(&l->val); }
u32 rw_word(const rwlock_t *l) { return (u32)atomic_read(&l->raw_lock.cnts); }
int &node_count(void) { return this_cpu_ptr(qnodes)[0].mcs.count; }

/* What the paravirtual hooks saw; the wait hook may play the lock's owner. */
struct pv_record {
	int waits, kicks, kicked_cpu;
	u8 *wait_ptr;
	u8 wait_val, byte_seen;
	bool hashed_seen;
	struct qspinlock *release; /* released by the first wait, as its owner would */
};
pv_record pv_seen;

void test_wait(u8 *ptr, u8 val)
{
	pv_seen.waits++;
	pv_seen.wait_ptr = ptr;
	pv_seen.wait_val = val;
	pv_seen.byte_seen = *ptr;
	if (pv_seen.release) {
		pv_seen.hashed_seen = slowpath_scope::hashed(pv_seen.release);
		queued_spin_unlock(pv_seen.release);
		pv_seen.release = nullptr;
	}
}

void test_kick(int cpu)
{
	pv_seen.kicks++;
	pv_seen.kicked_cpu = cpu;
}

} // namespace

VTEST(qspinlock, uncontended_lock_and_trylock_words)
{
	slowpath_scope native(lock_slowpath::native);
	DEFINE_SPINLOCK(lock);

	VEXPECT_EQ(0u, word(&lock.rlock.raw_lock));
	spin_lock(&lock);
	VEXPECT_EQ(_Q_LOCKED_VAL, word(&lock.rlock.raw_lock));
	VEXPECT_TRUE(spin_is_locked(&lock));
	VEXPECT_FALSE(spin_is_contended(&lock));
	VEXPECT_FALSE(queued_spin_trylock(&lock.rlock.raw_lock));
	VEXPECT_EQ(_Q_LOCKED_VAL, word(&lock.rlock.raw_lock)) << "a failed trylock changed the word";
	spin_unlock(&lock);
	VEXPECT_EQ(0u, word(&lock.rlock.raw_lock));
	VEXPECT_FALSE(spin_is_locked(&lock));

	if (spin_trylock(&lock)) {
		VEXPECT_EQ(_Q_LOCKED_VAL, word(&lock.rlock.raw_lock));
		spin_unlock(&lock);
	} else {
		VEXPECT_TRUE(false) << "trylock of a free lock failed";
	}
	VEXPECT_EQ(0u, word(&lock.rlock.raw_lock));

	/* A pending waiter or a queue is contention; the owner alone is not. */
	lock.rlock.raw_lock.val.counter = (int)(_Q_PENDING_VAL | _Q_LOCKED_VAL);
	VEXPECT_TRUE(spin_is_contended(&lock));
	lock.rlock.raw_lock.val.counter = (int)(encode_tail(1, 0) | _Q_LOCKED_VAL);
	VEXPECT_TRUE(spin_is_contended(&lock));
}

/*
 * The native slow path entered with the word already free again, as after
 * an owner let go between the fast path and the slow path, and nested
 * into this CPU's nodes to various depths: it must end holding the lock,
 * with no tail left, and give its node back.
 */
VTEST(qspinlock, native_slowpath_words_and_node_counts)
{
	slowpath_scope native(lock_slowpath::native);
	static const struct {
		const char *what;
		u32 seen;  /* what the failed fast path saw */
		int depth; /* slow paths already running on this CPU */
	} cases[] = {
		{"owner gone: pending path", _Q_LOCKED_VAL, 0},
		{"pending seen: queue, then the last trylock", _Q_PENDING_VAL | _Q_LOCKED_VAL, 0},
		{"tail seen: queue on the last node", encode_tail(3, 1) | _Q_LOCKED_VAL, 3},
		{"fifth level: no node, trylock spinning", _Q_PENDING_VAL | _Q_LOCKED_VAL, MAX_NODES},
	};
	const int saved = node_count();

	for (const auto &c : cases) {
		struct qspinlock lock = __ARCH_SPIN_LOCK_UNLOCKED;

		node_count() = c.depth;
		native_queued_spin_lock_slowpath(&lock, c.seen);
		VEXPECT_EQ(_Q_LOCKED_VAL, word(&lock)) << c.what;
		VEXPECT_EQ(c.depth, node_count()) << c.what << ": node count not given back";
		queued_spin_unlock(&lock);
		VEXPECT_EQ(0u, word(&lock)) << c.what;
	}
	node_count() = saved;
}

/*
 * Paravirtual: the owner holds the lock throughout the queue head's spin,
 * so the head hashes the lock, marks it slow and halts; the owner's
 * release (played by the wait hook) finds the entry, frees it and kicks
 * this CPU, and the head then takes the lock and empties the queue.
 */
VTEST(qspinlock, paravirtual_head_hashes_halts_and_is_kicked)
{
	slowpath_scope pv(lock_slowpath::paravirt, test_wait, test_kick);
	memset(&pv_seen, 0, sizeof(pv_seen));
	DEFINE_SPINLOCK(lock);
	struct qspinlock *q = &lock.rlock.raw_lock;
	const int saved = node_count();

	q->val.counter = (int)_Q_LOCKED_VAL; /* held by someone else */
	pv_seen.release = q;
	spin_lock(&lock);

	VEXPECT_EQ(1, pv_seen.waits);
	VEXPECT_TRUE(pv_seen.wait_ptr == &q->locked) << "the head waits on the locked byte";
	VEXPECT_EQ(_Q_SLOW_VAL, (u32)pv_seen.wait_val);
	VEXPECT_EQ(_Q_SLOW_VAL, (u32)pv_seen.byte_seen) << "halted without marking the lock slow";
	VEXPECT_TRUE(pv_seen.hashed_seen) << "marked slow but not hashed";
	VEXPECT_EQ(1, pv_seen.kicks);
	VEXPECT_EQ(smp_processor_id(), pv_seen.kicked_cpu);
	VEXPECT_FALSE(pv.hashed(q)) << "the release left the entry";
	VEXPECT_EQ(_Q_LOCKED_VAL, word(q)) << "held, pending clear, queue empty";
	VEXPECT_EQ(saved, node_count());

	/* The uncontended release through the paravirtual slot: no kick. */
	spin_unlock(&lock);
	VEXPECT_EQ(0u, word(q));
	VEXPECT_EQ(1, pv_seen.kicks);
}

VTEST(qspinlock, paravirtual_release_of_slow_and_corrupt_words)
{
	slowpath_scope pv(lock_slowpath::paravirt, test_wait, test_kick);
	memset(&pv_seen, 0, sizeof(pv_seen));
	DEFINE_SPINLOCK(lock);
	struct qspinlock *q = &lock.rlock.raw_lock;
	struct pv_node node = {};

	/* Slow: the hashed node's CPU is kicked after the release. */
	node.cpu = 5;
	pv_hash(q, &node);
	q->val.counter = (int)(encode_tail(5, 0) | _Q_SLOW_VAL);
	queued_spin_unlock(q);
	VEXPECT_EQ(encode_tail(5, 0), word(q)) << "only the locked byte is released";
	VEXPECT_EQ(1, pv_seen.kicks);
	VEXPECT_EQ(5, pv_seen.kicked_cpu);
	VEXPECT_FALSE(pv.hashed(q));

	/* Neither 1 nor 3: left as it is (the warning is silenced here). */
	const int silent = debug_locks_silent;

	debug_locks_silent = 1;
	q->val.counter = 2;
	queued_spin_unlock(q);
	VEXPECT_EQ(2u, word(q)) << "a corrupt lock was released";
	VEXPECT_EQ(1, pv_seen.kicks);
	debug_locks_silent = silent;
#ifdef VEMRO_HOST
	const size_t before = host_warn_count_prefix("pvqspinlock: lock 0x");

	queued_spin_unlock(q);
	VEXPECT_EQ(before + 1, host_warn_count_prefix("pvqspinlock: lock 0x"));
	VEXPECT_TRUE(strstr(host_warn_get(host_warn_count() - 1).message, "has corrupted value 0x2!"));
	VEXPECT_EQ(2u, word(q));
#endif
}

VTEST(qspinlock, rwlock_words)
{
	slowpath_scope native(lock_slowpath::native);
	DEFINE_RWLOCK(lock);

	if (read_trylock(&lock)) {
		VEXPECT_EQ(_QR_BIAS, rw_word(&lock));
		read_unlock(&lock);
	} else {
		VEXPECT_TRUE(false) << "a reader was refused a free lock";
	}
	read_lock(&lock);
	VEXPECT_EQ(_QR_BIAS, rw_word(&lock));
	/* A second reader, as another CPU's would be. */
	VEXPECT_TRUE(queued_read_trylock(&lock.raw_lock));
	VEXPECT_EQ(2 * _QR_BIAS, rw_word(&lock));
	queued_read_unlock(&lock.raw_lock);
	VEXPECT_FALSE(queued_write_trylock(&lock.raw_lock));
	VEXPECT_EQ(_QR_BIAS, rw_word(&lock)) << "a failed write trylock changed the count";
	VEXPECT_TRUE(lockdep_is_held(&lock));
	read_unlock(&lock);
	VEXPECT_EQ(0u, rw_word(&lock));
	VEXPECT_FALSE(lockdep_is_held(&lock));

	write_lock(&lock);
	VEXPECT_EQ(_QW_LOCKED, rw_word(&lock));
	VEXPECT_FALSE(queued_read_trylock(&lock.raw_lock));
	VEXPECT_FALSE(queued_write_trylock(&lock.raw_lock));
	VEXPECT_EQ(_QW_LOCKED, rw_word(&lock)) << "a failed trylock left its bias";
	write_unlock(&lock);
	VEXPECT_EQ(0u, rw_word(&lock));

	/* A writer waiting for readers to drain blocks new trylocks too. */
	lock.raw_lock.cnts.counter = (int)_QW_WAITING;
	VEXPECT_FALSE(queued_read_trylock(&lock.raw_lock));
	VEXPECT_EQ(_QW_WAITING, rw_word(&lock));
}

/*
 * A writer waits (its bit set, wait_lock held): a reader in softirq context
 * takes the lock at once without touching wait_lock, since it may have
 * interrupted a reader on this CPU.
 */
VTEST(qspinlock, interrupt_reader_passes_a_waiting_writer)
{
	slowpath_scope native(lock_slowpath::native);
	DEFINE_RWLOCK(lock);

	lock.raw_lock.cnts.counter = (int)_QW_WAITING;
	lock.raw_lock.wait_lock.val.counter = (int)_Q_LOCKED_VAL;
	__preempt_count_add(SOFTIRQ_OFFSET);
	read_lock(&lock);
	VEXPECT_EQ(_QW_WAITING + _QR_BIAS, rw_word(&lock));
	VEXPECT_EQ(_Q_LOCKED_VAL, word(&lock.raw_lock.wait_lock)) << "the reader touched wait_lock";
	read_unlock(&lock);
	__preempt_count_sub(SOFTIRQ_OFFSET);
	VEXPECT_EQ(_QW_WAITING, rw_word(&lock));
}

/* The softirq-disabling forms hold SOFTIRQ_DISABLE_OFFSET exactly while the lock is held. */
VTEST(qspinlock, bh_forms_count_in_the_preemption_word)
{
	DEFINE_SPINLOCK(spin);
	DEFINE_RWLOCK(rw);
	const int base = preempt_count();
	const int held = base + (int)SOFTIRQ_DISABLE_OFFSET;

	spin_lock_bh(&spin);
	VEXPECT_EQ(held, preempt_count());
	spin_unlock_bh(&spin);
	VEXPECT_EQ(base, preempt_count());

	spin.rlock.raw_lock.val.counter = (int)_Q_LOCKED_VAL; /* held elsewhere */
	if (spin_trylock_bh(&spin)) {
		VEXPECT_TRUE(false) << "trylock of a held lock succeeded";
		spin_unlock_bh(&spin);
	}
	VEXPECT_EQ(base, preempt_count()) << "a failed trylock kept its count";
	VEXPECT_EQ(_Q_LOCKED_VAL, word(&spin.rlock.raw_lock));
	spin.rlock.raw_lock.val.counter = 0;
	if (spin_trylock_bh(&spin)) {
		VEXPECT_EQ(held, preempt_count());
		spin_unlock_bh(&spin);
	} else {
		VEXPECT_TRUE(false) << "trylock of a free lock failed";
	}

	{
		read_bh_guard guard(&rw);
		VEXPECT_EQ(held, preempt_count());
		VEXPECT_EQ(_QR_BIAS, rw_word(&rw));
	}
	VEXPECT_EQ(base, preempt_count());
	{
		write_bh_guard guard(&rw);
		VEXPECT_EQ(held, preempt_count());
		VEXPECT_EQ(_QW_LOCKED, rw_word(&rw));
	}
	VEXPECT_EQ(base, preempt_count());
	VEXPECT_EQ(0u, rw_word(&rw));
	/* Plain locks leave the count alone. */
	spin_lock(&spin);
	VEXPECT_EQ(base, preempt_count());
	spin_unlock(&spin);
}

/* The interrupt forms of the reader-writer guards put the interrupt flag back as they found it. */
VTEST(qspinlock, rw_irq_guards_restore_the_flags)
{
	DEFINE_RWLOCK(rw);
	unsigned long before;

	local_save_flags(before);
	{
		read_irqsave_guard guard(&rw);
		VEXPECT_TRUE(irqs_disabled());
		VEXPECT_EQ(_QR_BIAS, rw_word(&rw));
	}
	VEXPECT_EQ((bool)irqs_disabled_flags(before), (bool)irqs_disabled());
	{
		write_irqsave_guard guard(&rw);
		VEXPECT_TRUE(irqs_disabled());
		VEXPECT_EQ(_QW_LOCKED, rw_word(&rw));
	}
	VEXPECT_EQ((bool)irqs_disabled_flags(before), (bool)irqs_disabled());
	VEXPECT_EQ(0u, rw_word(&rw));
}

VTEST(qspinlock, lock_functions_text_range)
{
	static const struct {
		const char *what;
		unsigned long addr;
		bool in;
	} cases[] = {
		{"_raw_spin_lock", (unsigned long)_raw_spin_lock, true},
		{"_raw_spin_trylock_bh", (unsigned long)_raw_spin_trylock_bh, true},
		{"_raw_read_lock_irqsave", (unsigned long)_raw_read_lock_irqsave, true},
		{"_raw_write_unlock_irqrestore", (unsigned long)_raw_write_unlock_irqrestore, true},
		{"in_lock_functions", (unsigned long)in_lock_functions, false},
		{"the slow path", (unsigned long)native_queued_spin_lock_slowpath, false},
		{"the end of the range", (unsigned long)__lock_text_end, false},
	};

	for (const auto &c : cases)
		VEXPECT_EQ(c.in, (bool)in_lock_functions(c.addr)) << c.what;
}
