/*
 * The spin queue of the sleeping locks: tasks that spin on a lock's owner
 * queue here first, so that only the head of the queue polls the lock
 * word. Each CPU has one node and spins on at most one lock at a time.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/atomic.h>

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked; /* 1 once the predecessor has made this node the head */
	int cpu;    /* the owning CPU + 1 */
};

struct optimistic_spin_queue {
	/* 0 when nobody spins, else the CPU + 1 of the last queued spinner. */
	atomic_t tail;
};

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED {ATOMIC_INIT(OSQ_UNLOCKED_VAL)}

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	__atomic_store_n(&lock->tail.counter, OSQ_UNLOCKED_VAL, __ATOMIC_RELAXED);
}

static inline bool osq_is_locked(const struct optimistic_spin_queue *lock)
{
	return __atomic_load_n(&lock->tail.counter, __ATOMIC_RELAXED) != OSQ_UNLOCKED_VAL;
}

__BEGIN_DECLS
/*
 * True when this CPU became the head of the spinners; false when it gave
 * up because it must reschedule. Never sleeps; the caller does not
 * migrate until osq_unlock.
 */
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);
__END_DECLS
