/*
 * Grace periods on the running system: callbacks wait for every reader
 * that began before them and run in queueing order; the barrier waits
 * for all of them; the waits return; sleepable domains are independent.
 */
#include <vtest.h>
#include <vemro/rcupdate.h>
#include <vemro/srcu.h>
#include <vemro/interrupt.h>
#include <vemro/delay.h>
#include <vemro/completion.h>
#include <vemro/slab.h>
#include <vemro/kernel.h>
#include <vemro/sched/clock.h>
#include <vemro/jiffies.h>
#include <vemro/preempt.h>
#include <vemro/bottom_half.h>
#include <vemro/percpu-defs.h>
#include <asm/processor.h>
#include "sched_test_helpers.h"
#include "../../kernel/rcu/tree.h"

DECLARE_PER_CPU(struct rcu_data, rcu_data);

namespace {

struct probe {
	struct rcu_head head;
	int id;
};

int order[64];
int nran;

void record(struct rcu_head *h)
{
	order[nran++] = container_of(h, probe, head)->id;
}

VTEST(rcu, callbacks_run_after_a_grace_period_in_queueing_order)
{
	static probe p[32];
	unsigned long gp_before;

	rcu_barrier();
	nran = 0;
	gp_before = rcu_get_gp_seq();
	for (int i = 0; i < 32; i++) {
		p[i].id = i;
		call_rcu(&p[i].head, record);
	}
	VEXPECT_EQ(0, nran);
	rcu_barrier();
	VASSERT_EQ(32, nran);
	for (int i = 0; i < 32; i++)
		VEXPECT_EQ(i, order[i]) << i;
	/* They needed a grace period of their own. */
	VEXPECT_TRUE(ULONG_CMP_LT(gp_before, rcu_get_gp_seq()));
	VEXPECT_EQ(0UL, rcu_pending_callbacks());
}

/*
 * A reader that never leaves the CPU holds the grace period up: however
 * often RCU's softirq runs inside it, the callback waits for its end.
 */
VTEST(rcu, a_reader_holds_back_the_callback)
{
	static probe p;

	rcu_barrier();
	nran = 0;
	p.id = 7;
	{
		rcu_read_guard reader;
		call_rcu(&p.head, record);
		for (int i = 0; i < 200; i++) {
			raise_softirq(RCU_SOFTIRQ);
			do_softirq();
		}
		VEXPECT_EQ(0, nran);
	}
	rcu_barrier();
	VEXPECT_EQ(1, nran);
	VEXPECT_EQ(7, order[0]);
}

void requeue_once(struct rcu_head *h)
{
	probe *pr = container_of(h, probe, head);

	record(h);
	if (pr->id == 1) {
		pr->id = 2;
		call_rcu(&pr->head, record);
	}
}

VTEST(rcu, waits_return_and_callbacks_may_requeue)
{
	static probe p;
	unsigned long cookie;

	/* Nothing queued anywhere: the barrier has nothing to wait for. */
	rcu_barrier();
	rcu_barrier();
	synchronize_rcu();
	synchronize_rcu_expedited();
	cookie = get_state_synchronize_rcu();

	nran = 0;
	p.id = 1;
	call_rcu(&p.head, requeue_once);
	rcu_barrier();
	rcu_barrier();
	VASSERT_EQ(2, nran);
	VEXPECT_EQ(1, order[0]);
	VEXPECT_EQ(2, order[1]);
	/* A grace period has passed since the cookie: no wait. */
	cond_synchronize_rcu(cookie);

	/* kfree_rcu: the object goes after a grace period. */
	probe *k = (probe *)kmalloc(sizeof(*k), GFP_KERNEL);
	VASSERT_TRUE(k != nullptr);
	kfree_rcu(k, head);
	rcu_barrier();
	VEXPECT_EQ(0UL, rcu_pending_callbacks());
}

struct srcu_struct srcu_a, srcu_b;
/* Set up by its first update, after a reader has already entered it. */
DEFINE_STATIC_SRCU(srcu_static);
DECLARE_COMPLETION(reader_in);
DECLARE_COMPLETION(reader_go);
DECLARE_COMPLETION(writer_in);
volatile bool writer_done;

int srcu_reader(void *arg)
{
	struct srcu_struct *ssp = (struct srcu_struct *)arg;
	int idx = srcu_read_lock(ssp);

	complete(&reader_in);
	/* Sleeps inside its read-side section. */
	wait_for_completion(&reader_go);
	srcu_read_unlock(ssp, idx);
	return 0;
}

int srcu_writer(void *arg)
{
	complete(&writer_in);
	synchronize_srcu((struct srcu_struct *)arg);
	writer_done = true;
	return 0;
}

int srcu_order[4];
int srcu_nran;

void srcu_record(struct rcu_head *h)
{
	srcu_order[srcu_nran++] = container_of(h, probe, head)->id;
}

/*
 * A writer of ssp started while a reader sleeps inside ssp passes only
 * once that reader has left. A reader already inside when the test
 * begins (held) is taken as such a reader instead of a thread's;
 * meanwhile, if given, runs while the reader is inside.
 */
bool writer_waits_for_reader(struct srcu_struct *ssp, bool held, int held_idx, void (*meanwhile)(void) = nullptr)
{
	struct ktest_thread r, w;
	bool waited;

	reinit_completion(&reader_in);
	reinit_completion(&reader_go);
	reinit_completion(&writer_in);
	writer_done = false;
	if (!held) {
		if (!ktest_thread_start(&r, srcu_reader, ssp, "srcu_reader"))
			return false;
		wait_for_completion(&reader_in);
	}
	if (meanwhile)
		meanwhile();
	if (!ktest_thread_start(&w, srcu_writer, ssp, "srcu_writer"))
		return false;
	/*
	 * Turns enough for the writer's grace period to pass the reader, were
	 * it to: the domain's work runs at once while an expedited request
	 * waits, and a timed sleep could wait for an idle CPU that never comes.
	 */
	wait_for_completion(&writer_in);
	for (int i = 0; i < 200 && !writer_done; i++)
		yield();
	waited = !writer_done;
	if (held)
		srcu_read_unlock(ssp, held_idx);
	else {
		complete(&reader_go);
		ktest_thread_join(&r);
	}
	ktest_thread_join(&w);
	return waited && writer_done;
}

/* Callbacks of a domain run in order after its grace period; the barrier waits for them. */
bool callbacks_run_in_order(struct srcu_struct *ssp)
{
	static probe p[3];

	srcu_nran = 0;
	for (int i = 0; i < 3; i++) {
		p[i].id = i;
		call_srcu(ssp, &p[i].head, srcu_record);
	}
	srcu_barrier(ssp);
	if (srcu_nran != 3)
		return false;
	for (int i = 0; i < 3; i++)
		if (srcu_order[i] != i)
			return false;
	return true;
}

bool others_passed;

/* Neither the other domain's writers nor tree RCU's wait for srcu_a's reader. */
void other_domains_pass(void)
{
	synchronize_srcu(&srcu_b);
	synchronize_srcu_expedited(&srcu_b);
	synchronize_rcu();
	others_passed = callbacks_run_in_order(&srcu_b);
}

VTEST(srcu, readers_block_writers_of_their_own_domain_only)
{
	VASSERT_EQ(0, init_srcu_struct(&srcu_a));
	VASSERT_EQ(0, init_srcu_struct(&srcu_b));
	/* Nothing queued: the barrier has nothing to wait for. */
	srcu_barrier(&srcu_b);
	others_passed = false;
	VEXPECT_TRUE(writer_waits_for_reader(&srcu_a, false, 0, other_domains_pass))
		<< "a writer passed a reader of its domain";
	VEXPECT_TRUE(others_passed);
	VEXPECT_TRUE(callbacks_run_in_order(&srcu_a));
	VEXPECT_GT(srcu_batches_completed(&srcu_b), 0UL);
	cleanup_srcu_struct(&srcu_a);
	cleanup_srcu_struct(&srcu_b);
	VEXPECT_EQ(nullptr, srcu_a.sda);
	VEXPECT_EQ(nullptr, srcu_b.sda);
}

/*
 * Domains set up in other ways than a plain init: a static one whose
 * first reader came before its first update (the lazy set-up keeps that
 * reader's count), and one whose reader counts are about to wrap (only
 * the differences of the sums may matter).
 */
VTEST(srcu, static_and_wrapping_domains_hold_writers_for_their_readers)
{
	static struct srcu_struct wrap;
	int cpu;

	/* Nothing has used it before this test: its marks say not set up yet. */
	VEXPECT_NE(0, rcu_seq_state(READ_ONCE(srcu_static.srcu_gp_seq_needed)));
	int idx = srcu_read_lock(&srcu_static);
	VEXPECT_TRUE(writer_waits_for_reader(&srcu_static, true, idx)) << "static domain";
	VEXPECT_TRUE(callbacks_run_in_order(&srcu_static)) << "static domain";

	VASSERT_EQ(0, init_srcu_struct(&wrap));
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(wrap.sda, cpu);

		for (int i = 0; i < 2; i++)
			sdp->srcu_lock_count[i] = sdp->srcu_unlock_count[i] = ULONG_MAX - 1;
	}
	/* Each rank's counters of this CPU wrap. */
	for (int i = 0; i < 4; i++) {
		synchronize_srcu(&wrap);
		srcu_read_unlock(&wrap, srcu_read_lock(&wrap));
	}
	VEXPECT_TRUE(writer_waits_for_reader(&wrap, false, 0)) << "wrapping counters";
	VEXPECT_TRUE(callbacks_run_in_order(&wrap)) << "wrapping counters";
	cleanup_srcu_struct(&wrap);
	VEXPECT_EQ(nullptr, wrap.sda) << "a balanced domain is freed";
}

/*
 * Tearing down a domain that is still in use leaks it with a warning:
 * here the caller's own reader holds a queued callback back, which a
 * flush would wait for forever.
 */
VTEST(srcu, cleanup_of_a_busy_domain_leaves_it_allocated)
{
	static struct srcu_struct d;
	static probe p;

	VASSERT_EQ(0, init_srcu_struct(&d));
	srcu_nran = 0;
	p.id = 5;
	int idx = srcu_read_lock(&d);
	call_srcu(&d, &p.head, srcu_record);
	cleanup_srcu_struct(&d);
	VEXPECT_TRUE(d.sda != nullptr) << "freed under a reader";
	srcu_read_unlock(&d, idx);

	srcu_barrier(&d);
	VEXPECT_EQ(1, srcu_nran);
	cleanup_srcu_struct(&d);
	VEXPECT_EQ(nullptr, d.sda);
}

} // namespace

namespace {

probe stall_probe;

bool cpu_owes_quiescent_state(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	return rcu_seq_state(rcu_get_gp_seq()) && (READ_ONCE(rdp->mynode->qsmask) & rdp->grpmask);
}

/*
 * Until the stall report, or limit_ns of spinning; with preemption off no
 * quiescent state can pass. The CPU's own clock runs with interrupts off.
 */
bool spin_until_stall_report(unsigned long js, s64 limit_ns)
{
	u64 end = local_clock() + (u64)limit_ns;

	while (local_clock() < end) {
		if (READ_ONCE(rcu_state.jiffies_stall) != js)
			return true;
		cpu_relax();
	}
	return READ_ONCE(rcu_state.jiffies_stall) != js;
}

} // namespace

/*
 * Booted with "rcupdate.rcu_cpu_stall_timeout=3": a grace period starts
 * and waits for this CPU, which spins with bottom halves off (so that its
 * quiescent state, though passed, is never reported), first with
 * interrupts off past the timeout, then with them on: its own tick
 * reports the stall. The grace period ends once it lets go. The console
 * lines are checked by the boot that names the suite.
 */
VTEST(rcu_stall, a_cpu_spinning_past_the_timeout_reports_itself)
{
	if (!ktest_suite_named("rcu_stall"))
		VSKIP("spins for seconds: runs only when named");
	unsigned long j0 = jiffies;
	msleep(20);
	if (jiffies == j0)
		VSKIP("no scheduling-clock tick: jiffies stand still");
	VASSERT_EQ(3, rcu_jiffies_till_stall_check() / HZ);

	rcu_barrier();
	nran = 0;
	stall_probe.id = 9;
	call_rcu(&stall_probe.head, record);
	/*
	 * Staying runnable, let the grace-period thread start one, until it
	 * is seen waiting for this CPU: the switch back here passed a
	 * quiescent state, which only the softirq would report.
	 */
	bool owed = false;
	for (int i = 0; i < 100000 && !owed; i++) {
		yield();
		local_bh_disable();
		owed = cpu_owes_quiescent_state();
		if (!owed)
			local_bh_enable();
	}
	VASSERT_TRUE(owed) << "no grace period waited for this CPU";

	unsigned long js = READ_ONCE(rcu_state.jiffies_stall);
	unsigned long flags;
	local_irq_save(flags);
	bool reported = spin_until_stall_report(js, 3500LL * NSEC_PER_MSEC);
	local_irq_restore(flags);
	/* Back on: the next ticks see the time that passed. */
	if (!reported)
		reported = spin_until_stall_report(js, 4000LL * NSEC_PER_MSEC);
	unsigned long gp = rcu_get_gp_seq();
	local_bh_enable();

	VEXPECT_TRUE(reported) << "no stall report";
	/* The report names the next one 3 * timeout + 3 jiffies on. */
	VEXPECT_TRUE(ULONG_CMP_GE(READ_ONCE(rcu_state.jiffies_stall), js + 3 * 3 * HZ));
	rcu_barrier();
	VEXPECT_EQ(1, nran);
	VEXPECT_TRUE(ULONG_CMP_LT(gp, rcu_get_gp_seq())) << "the grace period did not end";
}
