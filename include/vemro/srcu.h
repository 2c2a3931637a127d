/*
 * Sleepable RCU: a domain of its own whose readers may sleep. Readers
 * count their entry and exit per CPU on one of two ranks; a grace period
 * flips new readers to the other rank and waits until the old rank's
 * locks and unlocks balance. Writers of one domain never wait for the
 * readers of another.
 *
 * Each domain keeps a callback list per CPU and a tree of nodes shaped
 * like tree RCU's, in which requests for the same grace period meet; its
 * grace periods are driven by a work item, not a thread.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/completion.h>
#include <vemro/atomic.h>
#include <vemro/workqueue.h>
#include <vemro/percpu-defs.h>
#include <vemro/rcu_segcblist.h>

#define SRCU_NUM_NODES 33
#define SRCU_NUM_LVLS 2
/* Grace periods a node can record requests for at once. */
#define SRCU_GP_SLOTS 4
/* The kind of grace period srcutorture_get_gp_data reports on. */
#define SRCU_FLAVOR 3

struct srcu_struct;
struct srcu_node;

/* One CPU's share of a domain. */
struct srcu_data {
	/* Written by readers only; apart from the rest, which writers touch. */
	unsigned long srcu_lock_count[2] __aligned(64);
	unsigned long srcu_unlock_count[2];

	raw_spinlock_t lock __aligned(64);
	struct rcu_segcblist srcu_cblist __guarded_by(lock);
	unsigned long srcu_gp_seq_needed __guarded_by(lock);
	unsigned long srcu_gp_seq_needed_exp __guarded_by(lock);
	bool srcu_cblist_invoking __guarded_by(lock);
	/* Runs this CPU's ready callbacks, at once or a jiffy later. */
	struct delayed_work work;
	struct rcu_head srcu_barrier_head;
	struct srcu_node *mynode;
	unsigned long grpmask;
	int cpu;
	struct srcu_struct *ssp;
};

struct srcu_node {
	raw_spinlock_t lock;
	/* Per grace-period slot: the newest number some CPU below has callbacks for. */
	unsigned long srcu_have_cbs[SRCU_GP_SLOTS] __guarded_by(lock);
	/* Leaves: per slot, the CPUs (bit cpu - grplo) with callbacks for it. */
	unsigned long srcu_data_have_cbs[SRCU_GP_SLOTS] __guarded_by(lock);
	unsigned long srcu_gp_seq_needed_exp;
	struct srcu_node *srcu_parent;
	int grplo;
	int grphi;
};

struct srcu_struct {
	struct srcu_node node[SRCU_NUM_NODES];
	struct srcu_node *level[SRCU_NUM_LVLS + 1];
	/* Held while the callbacks of an ended grace period are handed out. */
	struct mutex srcu_cb_mutex;
	/* Guards the three sequence numbers' updates; readers of them take none. */
	raw_spinlock_t lock;
	/* Serialises the grace-period state machine. */
	struct mutex srcu_gp_mutex;
	unsigned int srcu_idx;
	unsigned long srcu_gp_seq;
	/* All ones in a static domain not yet used: its state bits mark it uninitialised. */
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	u64 srcu_last_gp_end;
	struct srcu_data *sda;
	unsigned long srcu_barrier_seq;
	struct mutex srcu_barrier_mutex;
	struct completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	struct delayed_work work;
};

__BEGIN_DECLS
void process_srcu(struct work_struct *work);
__END_DECLS

/*
 * A domain defined at build time, usable before start-up has set up
 * workqueues: it initialises itself on first use, and its first grace
 * period starts once they exist. Its counters are static per-CPU data.
 */
#define __SRCU_STRUCT_INIT(name, pcpu_name)                                                      \
	{                                                                                        \
		.lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock), .srcu_gp_seq_needed = ~0UL,          \
		.sda = &pcpu_name,                                                               \
		.work = {__WORK_INITIALIZER((name).work.work, process_srcu), {}, nullptr, 0},  \
	}
#define __DEFINE_SRCU(name, is_static)                                                           \
	static DEFINE_PER_CPU(struct srcu_data, name##_srcu_data);                               \
	is_static struct srcu_struct name = __SRCU_STRUCT_INIT(name, name##_srcu_data)
#define DEFINE_SRCU(name) __DEFINE_SRCU(name, /* not static */)
#define DEFINE_STATIC_SRCU(name) __DEFINE_SRCU(name, static)

__BEGIN_DECLS
int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
/* Enters a reader; pass the result to srcu_read_unlock. The reader may sleep. */
int __srcu_read_lock(struct srcu_struct *ssp);
void __srcu_read_unlock(struct srcu_struct *ssp, int idx);
/* Waits until every reader of ssp that began before the call has finished. May sleep. */
void synchronize_srcu(struct srcu_struct *ssp);
void synchronize_srcu_expedited(struct srcu_struct *ssp);
/* Queues func(head) after a grace period of ssp. Any context. */
void call_srcu(struct srcu_struct *ssp, struct rcu_head *head, void (*func)(struct rcu_head *head));
/* Waits until every callback queued on ssp so far has run. May sleep. */
void srcu_barrier(struct srcu_struct *ssp);
unsigned long srcu_batches_completed(struct srcu_struct *ssp);
void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags, unsigned long *gp_seq);
void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf);
__END_DECLS

static inline int srcu_read_lock(struct srcu_struct *ssp) { return __srcu_read_lock(ssp); }
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }
#define srcu_dereference(p, ssp) READ_ONCE(p)
