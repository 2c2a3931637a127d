/*
 * Internal interfaces of the RCU implementation: grace-period sequence
 * numbers and the geometry of the node tree.
 *
 * A sequence number keeps its state in the low two bits (0 idle, 1 a
 * grace period in progress; SRCU also uses 2) and counts grace periods
 * above them. Numbers compare modulo 2^64.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/barrier.h>
#include <vemro/bug.h>
#include <vemro/rcu_segcblist.h>

#define RCU_SEQ_CTR_SHIFT 2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

static inline unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
static inline int rcu_seq_state(unsigned long s) { return (int)(s & RCU_SEQ_STATE_MASK); }

static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	int state = rcu_seq_state(*sp);

	WARN_ON_ONCE(state & ~RCU_SEQ_STATE_MASK);
	WRITE_ONCE(*sp, *sp + newstate - state);
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb();
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

static inline unsigned long rcu_seq_endval(unsigned long *sp)
{
	return (*sp | RCU_SEQ_STATE_MASK) + 1;
}

static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb();
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

/* The first idle value reached after a full grace period that starts after now. */
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	smp_mb();
	return (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}

static inline unsigned long rcu_seq_current(unsigned long *sp) { return READ_ONCE(*sp); }

static inline bool rcu_seq_started(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, READ_ONCE(*sp));
}

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_GE(READ_ONCE(*sp), s);
}

static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT(old, new_ & ~RCU_SEQ_STATE_MASK);
}

static inline bool rcu_seq_new_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, new_);
}

/* The grace-period counter starts 300 grace periods before it wraps. */
#define RCU_GP_SEQ_INIT ((unsigned long)(0UL - 300UL) << RCU_SEQ_CTR_SHIFT)

/* Node-tree geometry: 64 children per inner node, at most two levels, 512 CPUs. */
#define RCU_FANOUT 64
#define RCU_FANOUT_LEAF 16
#define RCU_NUM_LVLS 2
#define RCU_NUM_NODES 33
#define RCU_MAX_CPUS 512

struct rcu_geometry {
	int num_lvls;
	int num_lvl[RCU_NUM_LVLS + 1];
	int num_nodes;
	int fanout_leaf; /* as corrected */
};

__BEGIN_DECLS
/*
 * The tree for nr_cpus CPUs at the given leaf fan-out; a fan-out out of
 * range or too many CPUs fall back to the build-time tree (leaf 16) and
 * return false so that the caller can warn.
 */
bool rcu_compute_geometry(int fanout_leaf, unsigned int nr_cpus, struct rcu_geometry *g);
/* The per-level spread of children, leaves last, as the tree set-up uses it. */
void rcu_compute_spread(const struct rcu_geometry *g, bool exact, unsigned int nr_cpus, int *spread);
/* Forcing delays as the setters store them, and the scheduler-enlistment delay. */
unsigned long rcu_clamp_first_fqs(unsigned long j);
unsigned long rcu_clamp_next_fqs(unsigned long j);
unsigned long rcu_sched_qs_delay(unsigned long first, unsigned long next, unsigned int nr_cpus);

extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_to_sched_qs;
/* Recomputes jiffies_to_sched_qs from the delays; prints the result when asked. */
void adjust_jiffies_till_sched_qs(bool report);

/* Stall timeout in jiffies, with the parameter clamped back into 3..300 s. */
int rcu_jiffies_till_stall_check(void);
extern int rcu_cpu_stall_timeout;
extern int rcu_cpu_stall_suppress;
extern int rcu_scheduler_active;
extern int rcu_scheduler_fully_active;
bool rcu_gp_is_expedited(void);
bool rcu_gp_is_normal(void);
void rcu_test_sync_prims(void);
void rcu_early_boot_tests(void);
void rcu_bootup_announce_oddness_update(void);
void srcu_init(void);
__END_DECLS

/* Extra jiffies on top of the stall timeout. */
#define RCU_STALL_DELAY_DELTA 0

#define RCU_SCHEDULER_INACTIVE 0
#define RCU_SCHEDULER_INIT 1
#define RCU_SCHEDULER_RUNNING 2
