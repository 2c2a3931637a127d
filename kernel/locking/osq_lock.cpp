/*
 * The spin queue (see <vemro/osq_lock.h>): an MCS-style queue of per-CPU
 * nodes whose tail is a CPU number, so that the lock it guards needs only
 * an int. A spinner that must reschedule leaves the queue by unlinking
 * itself with compare-exchanges on its neighbours' nodes, which exist for
 * the life of the system.
 */
#include <vemro/osq_lock.h>
#include <vemro/percpu.h>
#include <vemro/sched.h>
#include <vemro/smp.h>

static DEFINE_PER_CPU(struct optimistic_spin_node, osq_node);

static inline int encode_cpu(int cpu_nr)
{
	return cpu_nr + 1;
}

static inline int node_cpu(const struct optimistic_spin_node *node)
{
	return __atomic_load_n(&node->cpu, __ATOMIC_RELAXED) - 1;
}

static inline struct optimistic_spin_node *decode_cpu(int encoded_cpu_val)
{
	return per_cpu_ptr(&osq_node, encoded_cpu_val - 1);
}

template <typename T> static inline T load(T *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
template <typename T> static inline void store(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }
template <typename T> static inline T exchange(T *p, T v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
template <typename T> static inline bool cas(T *p, T old, T v)
{
	return __atomic_compare_exchange_n(p, &old, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/*
 * Finds our successor while leaving the queue (prev: the node we hand on
 * to, or null when unlocking). Null when we were last: then the tail has
 * been moved to prev (or to "nobody").
 */
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
						  struct optimistic_spin_node *node,
						  struct optimistic_spin_node *prev)
{
	int curr = encode_cpu(smp_processor_id());
	int old = prev ? load(&prev->cpu) : OSQ_UNLOCKED_VAL;

	for (;;) {
		if (load(&lock->tail.counter) == curr && cas(&lock->tail.counter, curr, old))
			return nullptr;
		/*
		 * A successor has queued behind us (or is about to store its
		 * link): take the link so that it cannot be changed under us.
		 */
		if (load(&node->next)) {
			struct optimistic_spin_node *next = exchange(&node->next, (struct optimistic_spin_node *)nullptr);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(smp_processor_id());
	int old;

	store(&node->locked, 0);
	store(&node->next, (struct optimistic_spin_node *)nullptr);
	store(&node->cpu, curr);

	old = exchange(&lock->tail.counter, curr);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	store(&node->prev, prev);
	store(&prev->next, node);

	while (!load(&node->locked)) {
		if (need_resched() || vcpu_is_preempted(node_cpu(load(&node->prev))))
			goto unqueue;
		cpu_relax();
	}
	return true;

unqueue:
	/* A: unlink from the predecessor, unless it makes us head meanwhile. */
	for (;;) {
		if (load(&prev->next) == node && cas(&prev->next, node, (struct optimistic_spin_node *)nullptr))
			break;
		if (load(&node->locked))
			return true;
		cpu_relax();
		/* The predecessor may have left the queue and given us another. */
		prev = load(&node->prev);
	}

	/* B: find our successor, or move the tail back to the predecessor. */
	next = osq_wait_next(lock, node, prev);
	if (!next)
		return false;

	/* C: link the successor to the predecessor. */
	store(&next->prev, prev);
	store(&prev->next, next);
	return false;
}

void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(smp_processor_id());

	/* Nobody queued behind us. */
	if (cas(&lock->tail.counter, curr, OSQ_UNLOCKED_VAL))
		return;

	node = this_cpu_ptr(&osq_node);
	next = exchange(&node->next, (struct optimistic_spin_node *)nullptr);
	if (next) {
		store(&next->locked, 1);
		return;
	}

	next = osq_wait_next(lock, node, nullptr);
	if (next)
		store(&next->locked, 1);
}
