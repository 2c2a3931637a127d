/*
 * RCU callback lists. A plain counted list carries callbacks in and out
 * of a segmented list: one chain cut into four segments by tail pointers
 * (done, waiting for a grace period, waiting for the next one, not yet
 * assigned), each tagged with the grace period whose end readies it.
 *
 * No operation locks: the owner excludes others (interrupts off on the
 * owning CPU, or a per-CPU lock). The total count is also read locklessly
 * by other CPUs, so every change of it is fenced by full barriers.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>

/* Grace-period numbers compare modulo 2^64. */
#define ULONG_CMP_GE(a, b) (__LONG_MAX__ >= (unsigned long)((a) - (b)))
#define ULONG_CMP_LT(a, b) (__LONG_MAX__ < (unsigned long)((a) - (b)))

struct rcu_cblist {
	struct rcu_head *head;
	struct rcu_head **tail;
	long len;
	long len_lazy;
};

#define RCU_CBLIST_INITIALIZER(n) {nullptr, &(n).head, 0, 0}

enum {
	RCU_DONE_TAIL = 0,
	RCU_WAIT_TAIL = 1,
	RCU_NEXT_READY_TAIL = 2,
	RCU_NEXT_TAIL = 3,
	RCU_CBLIST_NSEGS = 4,
};

struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long len_lazy;
	u8 enabled;
	u8 offloaded;
};

static inline void rcu_cblist_dequeued_lazy(struct rcu_cblist *rclp) { rclp->len_lazy--; }

static inline bool rcu_segcblist_empty(const struct rcu_segcblist *rsclp) { return !READ_ONCE(rsclp->head); }
static inline long rcu_segcblist_n_cbs(const struct rcu_segcblist *rsclp) { return READ_ONCE(rsclp->len); }
static inline long rcu_segcblist_n_lazy_cbs(const struct rcu_segcblist *rsclp) { return rsclp->len_lazy; }
static inline long rcu_segcblist_n_nonlazy_cbs(const struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_n_cbs(rsclp) - rsclp->len_lazy;
}
static inline bool rcu_segcblist_is_enabled(const struct rcu_segcblist *rsclp) { return rsclp->enabled; }
static inline bool rcu_segcblist_is_offloaded(const struct rcu_segcblist *rsclp) { return rsclp->offloaded; }
/* No callback follows segment seg. */
static inline bool rcu_segcblist_restempty(const struct rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}

__BEGIN_DECLS
void rcu_cblist_init(struct rcu_cblist *rclp);
void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp);
void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp, struct rcu_head *rhp);
struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp);

void rcu_segcblist_init(struct rcu_segcblist *rsclp);
void rcu_segcblist_disable(struct rcu_segcblist *rsclp);
void rcu_segcblist_offload(struct rcu_segcblist *rsclp);
void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp);
bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp);
bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp);
bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp);
void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp, bool lazy);
bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp, bool lazy);
void rcu_segcblist_extract_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq);
bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq);
void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp);
__END_DECLS
