/*
 * Sleepable RCU: a domain of its own whose readers may sleep. Readers
 * count their entry and exit per CPU on one of two ranks; a grace period
 * flips new readers to the other rank and waits until the old rank's
 * locks and unlocks balance. Writers of one domain never wait for the
 * readers of another.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/workqueue.h>
#include <vemro/rcu_segcblist.h>

struct srcu_data {
	unsigned long srcu_lock_count[2];
	unsigned long srcu_unlock_count[2];
};

struct srcu_struct {
	/* Serialises grace periods of the domain. */
	struct mutex srcu_gp_mutex;
	/* Guards the callback list and the sequence numbers. */
	raw_spinlock_t lock;
	unsigned int srcu_idx;
	unsigned long srcu_gp_seq;
	struct srcu_data *sda;
	struct rcu_cblist srcu_cblist __guarded_by(lock);
	bool srcu_work_queued __guarded_by(lock);
	struct work_struct work;
};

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
__END_DECLS

static inline int srcu_read_lock(struct srcu_struct *ssp) { return __srcu_read_lock(ssp); }
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }
#define srcu_dereference(p, ssp) READ_ONCE(p)
