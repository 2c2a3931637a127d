/*
 * The queued spin lock's native slow path. The first contender spins on
 * the lock word itself (the pending bit) and touches no queue node; later
 * ones queue on per-CPU nodes and each spins on its own node, so every
 * waiter polls its own cache line. Only the queue head watches the word.
 */
#include <vemro/spinlock.h>
#include <vemro/jump_label.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/bitops.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/large_hash.h>
#include <asm/processor.h>
#include "qspinlock_internal.h"

/*
 * On while this may be a guest whose virtual CPUs get preempted: a queue
 * would then wait behind a preempted waiter, so the slow path is a plain
 * test-and-set loop instead. Start-up turns it off on bare hardware.
 */
DEFINE_STATIC_KEY_TRUE(virt_spin_lock_key);

DEFINE_PER_CPU(struct qnode[MAX_NODES], qnodes) __aligned(64);

/* How long a word seen as pending-only is watched for the pending waiter to take it. */
#define _Q_PENDING_LOOPS 512

static inline u32 lock_word(const struct qspinlock *lock)
{
	return (u32)__atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED);
}

static inline u32 lock_word_acquire(const struct qspinlock *lock)
{
	return (u32)__atomic_load_n(&lock->val.counter, __ATOMIC_ACQUIRE);
}

static inline bool try_word(struct qspinlock *lock, u32 from, u32 to)
{
	int old = (int)from;

	return __atomic_compare_exchange_n(&lock->val.counter, &old, (int)to, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

/* Spins until the word is 0 and then takes it: no queue, no fairness. */
static void spin_trylock_loop(struct qspinlock *lock)
{
	for (;;) {
		while (lock_word(lock))
			cpu_relax();
		if (try_word(lock, 0, _Q_LOCKED_VAL))
			return;
	}
}

static inline bool virt_spin_lock(struct qspinlock *lock)
{
	if (!static_branch_likely(&virt_spin_lock_key))
		return false;
	spin_trylock_loop(lock);
	return true;
}

static inline u32 xchg_tail(struct qspinlock *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_OFFSET), __ATOMIC_ACQ_REL)
	       << _Q_TAIL_OFFSET;
}

static inline void set_locked(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
}

/* Hands queue headship to the next waiter. */
static inline void pass_head(struct mcs_spinlock *next)
{
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
}

static inline struct mcs_spinlock *wait_for_next(struct mcs_spinlock *node)
{
	struct mcs_spinlock *next;

	while (!(next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)))
		cpu_relax();
	return next;
}

/* Takes this CPU's next node; null when slow paths nest deeper than MAX_NODES. */
static inline struct mcs_spinlock *take_node(u32 *tail)
{
	struct qnode *nodes = this_cpu_ptr(qnodes);
	int idx = nodes[0].mcs.count++;

	barrier();
	if (idx >= MAX_NODES)
		return nullptr;
	*tail = encode_tail(smp_processor_id(), idx);
	struct mcs_spinlock *node = &nodes[idx].mcs;

	__atomic_store_n(&node->locked, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&node->next, nullptr, __ATOMIC_RELAXED);
	return node;
}

static inline void put_node(void)
{
	barrier();
	this_cpu_ptr(qnodes)[0].mcs.count--;
}

/* Links behind the previous tail, whose node is returned. */
static inline struct mcs_spinlock *link_behind(struct mcs_spinlock *node, u32 old)
{
	struct mcs_spinlock *prev = decode_tail(old);

	__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);
	return prev;
}

/* Just made queue head: our successor, if it has linked in yet, is the next to poll. */
static inline struct mcs_spinlock *known_next(struct mcs_spinlock *node)
{
	struct mcs_spinlock *next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);

	if (next)
		__builtin_prefetch(next, 1);
	return next;
}

/*
 * The queue head, with the locked and pending bytes in val clear or ours:
 * alone in the queue, it takes the lock and empties the queue in one step;
 * otherwise it takes the lock and hands headship on. Returns the new head,
 * or null.
 */
static struct mcs_spinlock *claim_as_head(struct qspinlock *lock, struct mcs_spinlock *node,
					  struct mcs_spinlock *next, u32 val, u32 tail)
{
	if ((val & _Q_TAIL_MASK) == tail && try_word(lock, val, _Q_LOCKED_VAL))
		return nullptr;
	set_locked(lock);
	if (!next)
		next = wait_for_next(node);
	pass_head(next);
	return next;
}

void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *node, *next = nullptr;
	u32 tail = 0, old;

	if (virt_spin_lock(lock))
		return;

	/* Pending but not locked: the pending waiter is about to take it. */
	for (int cnt = _Q_PENDING_LOOPS; val == _Q_PENDING_VAL && cnt; cnt--) {
		cpu_relax();
		val = lock_word(lock);
	}

	/* Anyone waiting already: queue behind them. */
	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	/* The bit test-and-set is a locked instruction: it orders like the exchanges. */
	val = (__atomic_fetch_or(&lock->val.counter, (int)_Q_PENDING_VAL, __ATOMIC_ACQUIRE) &
	       _Q_PENDING_VAL) |
	      (lock_word(lock) & ~_Q_PENDING_MASK);
	if (val & ~_Q_LOCKED_MASK) {
		/* Someone beat us to pending, or a queue formed: give back what we set. */
		if (!(val & _Q_PENDING_MASK))
			__atomic_store_n(&lock->pending, (u8)0, __ATOMIC_RELAXED);
		goto queue;
	}

	/* Ours is the pending bit: wait for the owner, then take locked and drop pending at once. */
	if (val & _Q_LOCKED_MASK)
		while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
	__atomic_store_n(&lock->locked_pending, (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	node = take_node(&tail);
	if (!node) {
		/* Deeper than every context can nest: spin on the word, possibly overtaken. */
		spin_trylock_loop(lock);
		goto release;
	}
	if (queued_spin_trylock(lock))
		goto release;

	old = xchg_tail(lock, tail);
	if (old & _Q_TAIL_MASK) {
		link_behind(node, old);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
		next = known_next(node);
	}

	/* Queue head: the owner and the pending waiter go first. */
	while ((val = lock_word_acquire(lock)) & _Q_LOCKED_PENDING_MASK)
		cpu_relax();
	claim_as_head(lock, node, next, val, tail);

release:
	put_node();
}

/*
 * The paravirtual slow path, for guests whose virtual CPUs may be
 * preempted: waiters halt through the hypervisor (pv_ops' wait) after a
 * while instead of spinning, and a queue head that halts first records
 * the lock in pv_lock_hash and marks the locked byte _Q_SLOW_VAL, so that
 * the owner's release finds it and kicks it. There is no pending phase.
 */

#define SPIN_THRESHOLD (1 << 15)

struct pv_hash_entry *pv_lock_hash;
unsigned int pv_lock_hash_bits;

static inline struct pv_node *to_pv(struct mcs_spinlock *node)
{
	return reinterpret_cast<struct pv_node *>(node);
}

static inline u8 pv_state(struct pv_node *pn) { return __atomic_load_n(&pn->state, __ATOMIC_ACQUIRE); }
static inline void pv_set_state(struct pv_node *pn, u8 state)
{
	__atomic_store_n(&pn->state, state, __ATOMIC_RELEASE);
}
static inline bool pv_cmpxchg_state(struct pv_node *pn, u8 from, u8 to)
{
	return __atomic_compare_exchange_n(&pn->state, &from, to, false, __ATOMIC_ACQ_REL,
					   __ATOMIC_RELAXED);
}

static inline bool try_locked_byte(struct qspinlock *lock)
{
	u8 free = 0;

	return __atomic_compare_exchange_n(&lock->locked, &free, (u8)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static inline unsigned int pv_hash_size(void) { return 1U << pv_lock_hash_bits; }

static unsigned int pv_hash_start(struct qspinlock *lock)
{
	u64 h = (u64)(unsigned long)lock * 0x61c8864680b583ebULL;

	return (unsigned int)(h >> (64 - pv_lock_hash_bits)) & ~(PV_HE_PER_LINE - 1U);
}

struct qspinlock **pv_hash(struct qspinlock *lock, struct pv_node *node)
{
	unsigned int h = pv_hash_start(lock), size = pv_hash_size();

	for (unsigned int i = 0; i < size; i++) {
		struct pv_hash_entry *he = &pv_lock_hash[(h + i) & (size - 1)];
		struct qspinlock *free = nullptr;

		if (__atomic_compare_exchange_n(&he->lock, &free, lock, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED)) {
			__atomic_store_n(&he->node, node, __ATOMIC_RELEASE);
			return &he->lock;
		}
	}
	/* Four entries per possible CPU make this impossible unless the table is corrupt. */
	panic("pvqspinlock: no free hash entry for lock %p", lock);
}

struct pv_node *pv_unhash(struct qspinlock *lock)
{
	unsigned int h = pv_hash_start(lock), size = pv_hash_size();

	for (unsigned int i = 0; i < size; i++) {
		struct pv_hash_entry *he = &pv_lock_hash[(h + i) & (size - 1)];

		if (__atomic_load_n(&he->lock, __ATOMIC_ACQUIRE) == lock) {
			struct pv_node *node = __atomic_load_n(&he->node, __ATOMIC_ACQUIRE);

			__atomic_store_n(&he->lock, nullptr, __ATOMIC_RELEASE);
			return node;
		}
	}
	panic("pvqspinlock: lock %p held slow but not hashed", lock);
}

void __init __pv_init_lock_hash(void)
{
	unsigned long count = 0;
	int cpu;

	if (pv_lock_hash)
		return;
	for_each_possible_cpu(cpu)
		count++;
	/*
	 * Every CPU can head the queues of at most MAX_NODES locks: a power of
	 * two at or above that many entries always has one free.
	 */
	count = roundup_pow_of_two(count * MAX_NODES);
	if (count < 256)
		count = 256;
	pv_lock_hash = (struct pv_hash_entry *)alloc_large_system_hash(
		"PV qspinlock", sizeof(struct pv_hash_entry), count, 0, LARGE_HASH_BOOT | LARGE_HASH_ZERO,
		&pv_lock_hash_bits, nullptr, count, count);
}

/* Steals the lock while others queue and no queue head spins with pending set. */
static bool pv_hybrid_queued_unfair_trylock(struct qspinlock *lock)
{
	for (;;) {
		u32 val = lock_word(lock);

		if (!(val & _Q_LOCKED_PENDING_MASK) && try_locked_byte(lock))
			return true;
		if (!(val & _Q_TAIL_MASK) || (val & _Q_PENDING_MASK))
			return false;
		cpu_relax();
	}
}

/* Waits for queue headship, halting after a while or when the predecessor is not running. */
static void pv_wait_node(struct mcs_spinlock *node, struct mcs_spinlock *prev)
{
	struct pv_node *pn = to_pv(node), *pp = to_pv(prev);

	for (;;) {
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
				return;
			if (!(loop & 0xff) && pv_state(pp) != vcpu_running)
				break;
			cpu_relax();
		}
		__atomic_exchange_n(&pn->state, (u8)vcpu_halted, __ATOMIC_SEQ_CST);
		if (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			pv_wait(&pn->state, vcpu_halted);
		/* A kicker may have made it vcpu_hashed meanwhile: that stays. */
		pv_cmpxchg_state(pn, vcpu_halted, vcpu_running);
	}
}

/*
 * The new queue head's successor halted: make the lock slow and hash it for
 * that node, so that our release kicks it. We hold the lock.
 */
static void pv_kick_node(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = to_pv(node);

	if (!pv_cmpxchg_state(pn, vcpu_halted, vcpu_hashed))
		return;
	__atomic_store_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_RELAXED);
	pv_hash(lock, pn);
}

/* Unlocked byte and our pending bit: take the lock and drop pending at once. */
static inline bool trylock_clear_pending(struct qspinlock *lock)
{
	u16 from = (u16)_Q_PENDING_VAL;

	return !__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) &&
	       __atomic_compare_exchange_n(&lock->locked_pending, &from, (u16)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

/* As queue head: spin with pending set to keep stealers off, then hash the lock and halt. */
static u32 pv_wait_head_or_lock(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = to_pv(node);
	bool hashed = pv_state(pn) == vcpu_hashed;

	for (;;) {
		pv_set_state(pn, vcpu_running);
		__atomic_store_n(&lock->pending, (u8)1, __ATOMIC_RELAXED);
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (trylock_clear_pending(lock))
				return lock_word(lock);
			cpu_relax();
		}
		__atomic_store_n(&lock->pending, (u8)0, __ATOMIC_RELAXED);
		if (!hashed) {
			struct qspinlock **lp = pv_hash(lock, pn);

			hashed = true;
			/* The entry is in place before the byte says to look for it. */
			if (!__atomic_exchange_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_SEQ_CST)) {
				/* It was free: it is ours, and nobody will look it up. */
				__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
				__atomic_store_n(lp, nullptr, __ATOMIC_RELEASE);
				return lock_word(lock);
			}
		}
		pv_set_state(pn, vcpu_hashed);
		pv_wait(&lock->locked, _Q_SLOW_VAL);
	}
}

void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *node, *next = nullptr;
	u32 tail = 0, old;

	node = take_node(&tail);
	if (!node) {
		for (;;) {
			while (lock_word(lock) & _Q_LOCKED_PENDING_MASK)
				cpu_relax();
			if (try_locked_byte(lock))
				goto release;
		}
	}
	to_pv(node)->cpu = smp_processor_id();
	pv_set_state(to_pv(node), vcpu_running);

	if (pv_hybrid_queued_unfair_trylock(lock))
		goto release;

	old = xchg_tail(lock, tail);
	if (old & _Q_TAIL_MASK) {
		pv_wait_node(node, link_behind(node, old));
		next = known_next(node);
	}

	/* We hold the locked byte; leave the queue, or hand headship on. */
	val = pv_wait_head_or_lock(lock, node);
	next = claim_as_head(lock, node, next, val, tail);
	if (next)
		pv_kick_node(lock, next);

release:
	put_node();
}

void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked)
{
	if (locked != _Q_SLOW_VAL) {
		if (!debug_locks_silent)
			WARN(1, "pvqspinlock: lock 0x%lx has corrupted value 0x%x!\n",
			     (unsigned long)lock, (unsigned int)atomic_read(&lock->val));
		return;
	}
	/* Read the node first: the lock's memory may be freed once it is released. */
	struct pv_node *node = pv_unhash(lock);

	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
	pv_kick(node->cpu);
}

void __pv_queued_spin_unlock(struct qspinlock *lock)
{
	u8 locked = _Q_LOCKED_VAL;

	if (__atomic_compare_exchange_n(&lock->locked, &locked, (u8)0, false, __ATOMIC_RELEASE,
					__ATOMIC_RELAXED))
		return;
	__pv_queued_spin_unlock_slowpath(lock, locked);
}
