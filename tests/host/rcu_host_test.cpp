/*
 * The RCU building blocks that need no CPU: grace-period sequence
 * arithmetic (across the wrap of the counter), the segmented callback
 * lists driven like a CPU's list under random grace periods, and the
 * node-tree geometry with its boot-parameter clamps.
 */
#include <deque>
#include <random>
#include <vector>
#include <vtest.h>
#include <vemro/rcu_segcblist.h>
#include <vemro/kernel.h>
#include <vemro/cpumask.h>
#include "../../kernel/rcu/rcu.h"

namespace {

TEST(rcu_seq, arithmetic_table)
{
	struct row {
		unsigned long s;
		int state;
		unsigned long endval, snap;
	} rows[] = {
		{0, 0, 4, 4},
		{1, 1, 4, 8},
		{2, 2, 4, 8},
		{4, 0, 8, 8},
		{5, 1, 8, 12},
		{RCU_GP_SEQ_INIT, 0, RCU_GP_SEQ_INIT + 4, RCU_GP_SEQ_INIT + 4},
		{~0UL - 2, 1, 0, 4}, /* in progress just below the wrap */
		{~0UL - 3, 0, 0, 0},
	};
	for (const row &r : rows) {
		unsigned long s = r.s;
		EXPECT_EQ(r.state, rcu_seq_state(s)) << r.s;
		EXPECT_EQ(r.endval, rcu_seq_endval(&s)) << r.s;
		EXPECT_EQ(r.snap, rcu_seq_snap(&s)) << r.s;
		EXPECT_EQ(r.s >> 2, rcu_seq_ctr(s));
		/* The snapshot is done only once reached, and never by the value itself. */
		EXPECT_FALSE(rcu_seq_done(&s, r.snap)) << r.s;
		unsigned long later = r.snap;
		EXPECT_TRUE(rcu_seq_done(&later, r.snap));
	}
}

TEST(rcu_seq, start_end_and_comparisons_across_the_wrap)
{
	unsigned long gp = RCU_GP_SEQ_INIT;
	unsigned long first = gp;

	/* 300 grace periods from the start value the counter wraps through 0. */
	for (int i = 0; i < 301; i++) {
		unsigned long before = gp;
		unsigned long want = rcu_seq_snap(&gp);
		rcu_seq_start(&gp);
		EXPECT_EQ(1, rcu_seq_state(gp));
		EXPECT_TRUE(rcu_seq_new_gp(before, gp));
		EXPECT_FALSE(rcu_seq_completed_gp(before, gp));
		EXPECT_TRUE(rcu_seq_started(&gp, want));
		EXPECT_FALSE(rcu_seq_done(&gp, want));
		rcu_seq_end(&gp);
		EXPECT_EQ(0, rcu_seq_state(gp));
		EXPECT_TRUE(rcu_seq_done(&gp, want));
		EXPECT_TRUE(rcu_seq_completed_gp(before, gp));
	}
	EXPECT_LT(gp, first) << "the counter wrapped";
	EXPECT_TRUE(ULONG_CMP_LT(first, gp));
	EXPECT_TRUE(ULONG_CMP_LT(~0UL - 3, 4UL));
	EXPECT_FALSE(ULONG_CMP_GE(~0UL - 3, 4UL));
}

struct rec {
	struct rcu_head head;
	int id;
	int list;
	unsigned long gp_enq;
	int invoked;
};

rec *rec_of(struct rcu_head *h)
{
	return container_of(h, rec, head);
}

/* The list's own invariants: tails in chain order, counts match, last link null. */
void check_shape(struct rcu_segcblist *l)
{
	long n = 0;
	int seg = 0;
	struct rcu_head **pp = &l->head;

	for (;;) {
		while (seg < RCU_CBLIST_NSEGS && l->tails[seg] == pp)
			seg++;
		if (!*pp)
			break;
		ASSERT_LT(seg, RCU_CBLIST_NSEGS) << "a record after the last tail";
		n++;
		pp = &(*pp)->next;
	}
	ASSERT_EQ(RCU_CBLIST_NSEGS, seg) << "a tail off the chain or out of order";
	ASSERT_EQ(n, l->len);
	ASSERT_EQ(rcu_segcblist_empty(l), n == 0);
}

/*
 * Two CPUs' lists under random queueing, grace periods, acceleration,
 * advancing, batches and adoption: every record runs exactly once, after
 * a full grace period that began after it was queued, and in queueing
 * order among the records of its list.
 */
TEST(rcu_segcblist, property_nothing_lost_duplicated_or_early)
{
	for (unsigned seed = 1; seed <= 40; seed++) {
		std::mt19937 rng(seed);
		std::vector<rec> recs(600);
		struct rcu_segcblist lists[2];
		std::vector<int> last_invoked_seq(2, -1);
		unsigned long gp = RCU_GP_SEQ_INIT - 40;
		int next = 0;

		rcu_segcblist_init(&lists[0]);
		rcu_segcblist_init(&lists[1]);
		auto invoke_done = [&](int li, long limit) {
			struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
			struct rcu_head *h;

			rcu_segcblist_extract_done_cbs(&lists[li], &rcl);
			while ((h = rcu_cblist_dequeue(&rcl)) != nullptr) {
				rec *r = rec_of(h);
				r->invoked++;
				EXPECT_TRUE(ULONG_CMP_GE(gp, (r->gp_enq + 7) & ~3UL))
					<< "record " << r->id << " ran before a full grace period";
				if (-rcl.len >= limit)
					break;
			}
			rcu_segcblist_insert_done_cbs(&lists[li], &rcl);
			rcu_segcblist_insert_count(&lists[li], &rcl);
		};
		for (int step = 0; step < 3000; step++) {
			int li = (int)(rng() % 2);
			switch (rng() % 8) {
			case 0:
			case 1:
				if (next < (int)recs.size()) {
					rec &r = recs[(size_t)next];
					r.id = next++;
					r.gp_enq = gp;
					r.invoked = 0;
					rcu_segcblist_enqueue(&lists[li], &r.head, false);
				}
				break;
			case 2:
				rcu_segcblist_accelerate(&lists[li], rcu_seq_snap(&gp));
				break;
			case 3:
				rcu_segcblist_advance(&lists[li], gp);
				break;
			case 4:
				if (rcu_seq_state(gp))
					rcu_seq_end(&gp);
				else
					rcu_seq_start(&gp);
				break;
			case 5:
				invoke_done(li, 1 + (long)(rng() % 4));
				break;
			case 6:
				/* Adoption after a CPU went away: the other list takes everything. */
				if (rng() % 8 == 0) {
					rcu_segcblist_merge(&lists[li], &lists[1 - li]);
					ASSERT_TRUE(rcu_segcblist_empty(&lists[1 - li]));
					ASSERT_EQ(0, rcu_segcblist_n_cbs(&lists[1 - li]));
				}
				break;
			default: {
				struct rcu_head *h = rcu_segcblist_first_pend_cb(&lists[li]);
				unsigned long nextgp;
				EXPECT_EQ(h != nullptr, rcu_segcblist_pend_cbs(&lists[li]));
				EXPECT_EQ(h != nullptr, rcu_segcblist_nextgp(&lists[li], &nextgp));
				break;
			}
			}
			check_shape(&lists[0]);
			check_shape(&lists[1]);
		}
		/* Drain: grace periods until both lists are empty. */
		for (int round = 0; round < 40; round++) {
			for (int li = 0; li < 2; li++) {
				rcu_segcblist_accelerate(&lists[li], rcu_seq_snap(&gp));
				if (rcu_seq_state(gp))
					rcu_seq_end(&gp);
				rcu_seq_start(&gp);
				rcu_seq_end(&gp);
				rcu_segcblist_advance(&lists[li], gp);
				invoke_done(li, 1L << 30);
			}
		}
		for (int i = 0; i < next; i++)
			ASSERT_EQ(1, recs[(size_t)i].invoked) << "seed " << seed << " record " << i;
		EXPECT_TRUE(rcu_segcblist_empty(&lists[0]) && rcu_segcblist_empty(&lists[1]));
	}
}

/* Within one list records run in queueing order, whatever the grace periods do. */
TEST(rcu_segcblist, order_is_kept_within_a_list)
{
	std::mt19937 rng(7);
	std::vector<rec> recs(200);
	struct rcu_segcblist l;
	unsigned long gp = 0;
	int next = 0, expect = 0;

	rcu_segcblist_init(&l);
	while (expect < (int)recs.size()) {
		if (next < (int)recs.size() && rng() % 2) {
			recs[(size_t)next].id = next;
			rcu_segcblist_enqueue(&l, &recs[(size_t)next].head, false);
			next++;
		}
		rcu_segcblist_accelerate(&l, rcu_seq_snap(&gp));
		if (rng() % 3 == 0) {
			rcu_seq_start(&gp);
			rcu_seq_end(&gp);
		}
		rcu_segcblist_advance(&l, gp);
		struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
		rcu_segcblist_extract_done_cbs(&l, &rcl);
		for (struct rcu_head *h; (h = rcu_cblist_dequeue(&rcl)) != nullptr;)
			ASSERT_EQ(expect++, rec_of(h)->id);
		rcu_segcblist_insert_count(&l, &rcl);
		check_shape(&l);
	}
}

TEST(rcu_segcblist, entrain_and_segment_moves)
{
	rec r[5] = {};
	struct rcu_segcblist l;

	rcu_segcblist_init(&l);
	/* Nothing queued: a barrier has nothing to follow. */
	EXPECT_FALSE(rcu_segcblist_entrain(&l, &r[0].head, false));
	EXPECT_EQ(0, l.len);

	/* Only segment 1 holds callbacks: the entrained one joins it, behind them. */
	rcu_segcblist_enqueue(&l, &r[1].head, false);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 8));
	EXPECT_EQ(&r[1].head.next, l.tails[RCU_WAIT_TAIL]);
	EXPECT_TRUE(rcu_segcblist_entrain(&l, &r[0].head, false));
	for (int i = RCU_WAIT_TAIL; i <= RCU_NEXT_TAIL; i++)
		EXPECT_EQ(&r[0].head.next, l.tails[i]) << i;

	/* Segment 1 at 8, segment 2 at 12, a new one in segment 3. */
	rcu_segcblist_enqueue(&l, &r[2].head, false);
	ASSERT_TRUE(rcu_segcblist_accelerate(&l, 12));
	rcu_segcblist_enqueue(&l, &r[3].head, false);
	/* Same number as segment 2: segment 3 merges into it. */
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_NEXT_READY_TAIL]);
	EXPECT_TRUE(rcu_segcblist_restempty(&l, RCU_NEXT_READY_TAIL));
	/* Asked again for the number segment 2 already has: it takes it again, nothing moves. */
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	EXPECT_EQ(&r[0].head.next, l.tails[RCU_WAIT_TAIL]);
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_NEXT_READY_TAIL]);
	EXPECT_EQ(12UL, l.gp_seq[RCU_NEXT_READY_TAIL]);

	/* Every assigned segment waits for an earlier number: no change, the new one stays unassigned. */
	rcu_segcblist_enqueue(&l, &r[4].head, false);
	EXPECT_FALSE(rcu_segcblist_accelerate(&l, 16));
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_NEXT_READY_TAIL]);
	EXPECT_EQ(12UL, l.gp_seq[RCU_NEXT_READY_TAIL]);
	EXPECT_EQ(&r[4].head.next, l.tails[RCU_NEXT_TAIL]);

	/* Between the two numbers: segment 1 is done, segment 2 moves down with its number. */
	rcu_segcblist_advance(&l, 8);
	EXPECT_EQ(&r[0].head.next, l.tails[RCU_DONE_TAIL]);
	EXPECT_EQ(12UL, l.gp_seq[RCU_WAIT_TAIL]);
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_WAIT_TAIL]);
	rcu_segcblist_advance(&l, 12);
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_DONE_TAIL]);
	/* The unassigned record is the only one pending. */
	EXPECT_EQ(&r[4].head, rcu_segcblist_first_pend_cb(&l));
	EXPECT_EQ(&r[3].head.next, l.tails[RCU_NEXT_READY_TAIL]);

	/* A carrier's count goes negative as records are taken. */
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	rcu_segcblist_extract_done_cbs(&l, &rcl);
	int n = 0;
	while (rcu_cblist_dequeue(&rcl))
		n++;
	EXPECT_EQ(4, n);
	EXPECT_EQ(-4, rcl.len);
	EXPECT_EQ(nullptr, rcu_cblist_dequeue(&rcl));
	EXPECT_EQ(-4, rcl.len);
	rcu_segcblist_insert_count(&l, &rcl);
	EXPECT_EQ(1, l.len);
	EXPECT_EQ(&r[4].head, l.head);
	EXPECT_TRUE(rcu_segcblist_pend_cbs(&l));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
}

TEST(rcu_segcblist, disabled_list_reports_nothing)
{
	rec r = {};
	struct rcu_segcblist l;

	rcu_segcblist_init(&l);
	rcu_segcblist_enqueue(&l, &r.head, false);
	ASSERT_TRUE(rcu_segcblist_pend_cbs(&l));
	/* A warning: the list still holds a callback. */
	rcu_segcblist_disable(&l);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&l));
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&l));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
	EXPECT_EQ(nullptr, rcu_segcblist_first_cb(&l));
}

TEST(rcu_geometry, shapes_for_cpu_counts_and_leaf_fanouts)
{
	struct row {
		int leaf;
		unsigned int cpus;
		bool ok;
		int lvls, lvl0, lvl1, nodes;
	} rows[] = {
		{16, 512, true, 2, 1, 32, 33},  /* the build-time tree */
		{16, 1, true, 1, 1, 0, 1},
		{16, 16, true, 1, 1, 0, 1},
		{16, 17, true, 2, 1, 2, 3},
		{16, 4, true, 1, 1, 0, 1},
		{2, 8, true, 2, 1, 4, 5},
		{64, 512, true, 2, 1, 8, 9},
		{1, 4, false, 2, 1, 32, 33},    /* leaf fan-out out of range */
		{65, 4, false, 2, 1, 32, 33},
		{2, 129, false, 2, 1, 32, 33},  /* more CPUs than two levels hold */
	};
	for (const row &r : rows) {
		struct rcu_geometry g;
		EXPECT_EQ(r.ok, rcu_compute_geometry(r.leaf, r.cpus, &g)) << r.leaf << "/" << r.cpus;
		EXPECT_EQ(r.lvls, g.num_lvls) << r.leaf << "/" << r.cpus;
		EXPECT_EQ(r.lvl0, g.num_lvl[0]);
		EXPECT_EQ(r.lvl1, g.num_lvl[1]);
		EXPECT_EQ(r.nodes, g.num_nodes) << r.leaf << "/" << r.cpus;
	}

	/* Balanced spread: 17 CPUs over two leaves take 9 each; exact keeps the fan-out. */
	struct rcu_geometry g;
	int spread[RCU_NUM_LVLS];
	ASSERT_TRUE(rcu_compute_geometry(16, 17, &g));
	rcu_compute_spread(&g, false, 17, spread);
	EXPECT_EQ(2, spread[0]);
	EXPECT_EQ(9, spread[1]);
	rcu_compute_spread(&g, true, 17, spread);
	EXPECT_EQ(64, spread[0]);
	EXPECT_EQ(16, spread[1]);
}

TEST(rcu_geometry, forcing_delay_setters_clamp)
{
	struct row {
		unsigned long in, first, next;
	} rows[] = {{0, 0, 1}, {1, 1, 1}, {3, 3, 3}, {250, 250, 250}, {1000, 250, 250}, {~0UL, 250, 250}};
	for (const row &r : rows) {
		EXPECT_EQ(r.first, rcu_clamp_first_fqs(r.in)) << r.in;
		EXPECT_EQ(r.next, rcu_clamp_next_fqs(r.in)) << r.in;
	}
	/* The enlistment delay is first + 2 * next, but at least a tenth of a second. */
	EXPECT_EQ(25UL, rcu_sched_qs_delay(1, 1, 4));
	EXPECT_EQ(27UL, rcu_sched_qs_delay(3, 3, 512));
	EXPECT_EQ(250UL + 2 * 250UL, rcu_sched_qs_delay(250, 250, 4));

	unsigned long saved_first = jiffies_till_first_fqs, saved_next = jiffies_till_next_fqs;
	unsigned long saved_till = jiffies_till_sched_qs;
	jiffies_till_first_fqs = 10;
	jiffies_till_next_fqs = 20;
	jiffies_till_sched_qs = ~0UL;
	adjust_jiffies_till_sched_qs(false);
	EXPECT_EQ(50UL, jiffies_to_sched_qs);
	jiffies_till_sched_qs = 7; /* set on the command line: taken as is */
	adjust_jiffies_till_sched_qs(false);
	EXPECT_EQ(7UL, jiffies_to_sched_qs);
	jiffies_till_first_fqs = saved_first;
	jiffies_till_next_fqs = saved_next;
	jiffies_till_sched_qs = saved_till;
}

} // namespace
