/*
 * What the queued-lock slow paths share with their tests: the per-CPU
 * queue nodes and the paravirtual hash of locks whose queue head halted.
 */
#pragma once

#include <vemro/qspinlock.h>
#include <vemro/percpu-defs.h>

struct mcs_spinlock {
	struct mcs_spinlock *next;
	int locked; /* 1 once the predecessor hands over queue headship */
	int count;  /* node 0 only: this CPU's nodes in use */
};

enum vcpu_state {
	vcpu_running = 0,
	vcpu_halted = 1,
	vcpu_hashed = 2,
};

/* The paravirtual view of a queue node. */
struct pv_node {
	struct mcs_spinlock mcs;
	int cpu;
	u8 state;
};

/* One queue node, with room for the paravirtual fields. */
struct qnode {
	struct mcs_spinlock mcs;
	long reserved[2];
};
static_assert(sizeof(struct pv_node) <= sizeof(struct qnode), "paravirtual node fits");

/* Slow paths nest once per context: task, softirq, hard interrupt, NMI. */
#define MAX_NODES 4

struct pv_hash_entry {
	struct qspinlock *lock;
	struct pv_node *node;
};

/* Entries come in groups of four, one cache line. */
#define PV_HE_PER_LINE 4

__BEGIN_DECLS
DECLARE_PER_CPU(struct qnode[MAX_NODES], qnodes);
extern struct pv_hash_entry *pv_lock_hash;
extern unsigned int pv_lock_hash_bits;

/* Claims an entry for the lock; stops the system when none is free. */
struct qspinlock **pv_hash(struct qspinlock *lock, struct pv_node *node);
/* Finds and frees the lock's entry, returning its node; stops the system when absent. */
struct pv_node *pv_unhash(struct qspinlock *lock);
__END_DECLS

static inline u32 encode_tail(int cpu, int idx)
{
	return ((u32)(cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

static inline struct mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = (int)(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (int)((tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET);

	return &per_cpu_addr(qnodes, (unsigned int)cpu)[idx].mcs;
}
