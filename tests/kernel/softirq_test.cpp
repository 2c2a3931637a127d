/*
 * Softirqs and tasklets on the boot CPU: vectors raised in a bottom-half
 * section or an interrupt run when it ends, from task context they go to
 * ksoftirqd/0; a vector that keeps raising itself is cut after the pass
 * limit and finished by the thread; a handler's preemption-count leak is
 * repaired; tasklets run once per schedule, in order, not while disabled,
 * and tasklet_kill waits for a scheduled one.
 */
#include <vtest.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>
#include <vemro/hardirq.h>
#include <vemro/irqflags.h>
#include <vemro/sched.h>
#include <vemro/string.h>
#include "sched_test_helpers.h"

namespace {

/* A vector nothing in this kernel opens: the tests own it while they run. */
constexpr unsigned int TEST_VEC = NET_TX_SOFTIRQ;

struct vec_log {
	int runs;
	int raise_again;             /* runs that raise the vector once more */
	int leak;                    /* preemption units the next run leaves behind */
	unsigned int count_in;       /* preemption count seen by the last run */
	bool irqs_on;                /* interrupts enabled in the last run */
	bool memalloc;               /* reserve flag seen by the last run */
	int thread_runs;             /* runs inside ksoftirqd/0 */
	char comm[TASK_COMM_LEN];    /* task of the last run */
} vlog;

void test_action(struct softirq_action *)
{
	vlog.runs++;
	vlog.count_in = (unsigned int)preempt_count();
	vlog.irqs_on = !irqs_disabled();
	vlog.memalloc = current->flags & PF_MEMALLOC;
	memcpy(vlog.comm, current->comm, sizeof(vlog.comm));
	if (!strcmp(current->comm, "ksoftirqd/0"))
		vlog.thread_runs++;
	if (vlog.raise_again > 0) {
		vlog.raise_again--;
		raise_softirq(TEST_VEC);
	}
	if (vlog.leak > 0) {
		__preempt_count_add(vlog.leak);
		vlog.leak = 0;
	}
}

struct owned_vector {
	owned_vector()
	{
		vlog = {};
		open_softirq(TEST_VEC, test_action);
	}
	~owned_vector() { open_softirq(TEST_VEC, nullptr); }
};

/*
 * Lets ksoftirqd/0 run until it has nothing left and sleeps again, within a
 * bound: a thread woken earlier and not yet run would still count as
 * running, and the inline paths the tests check would leave it the work.
 */
void let_softirqd_drain(void)
{
	struct task_struct *thread = this_cpu_var(ksoftirqd);

	/* Sleeping, not yielding: off the run queue, this thread leaves ksoftirqd/0 the CPU. */
	for (int i = 0; i < 1000 && (local_softirq_pending() ||
				     (thread && READ_ONCE(thread->state) == TASK_RUNNING)); i++)
		schedule_timeout_uninterruptible(1);
}

} // namespace

VTEST(softirq, runs_where_the_masking_section_or_interrupt_ends)
{
	owned_vector v;

	let_softirqd_drain();
	/* Nested sections: only the outermost enable is a softirq point. */
	current->flags |= PF_MEMALLOC;
	local_bh_disable();
	local_bh_disable();
	raise_softirq(TEST_VEC);
	VEXPECT_TRUE(local_softirq_pending() & (1U << TEST_VEC));
	local_bh_enable();
	VEXPECT_EQ(0, vlog.runs);
	local_bh_enable();
	VEXPECT_EQ(1, vlog.runs);
	VEXPECT_FALSE(local_softirq_pending() & (1U << TEST_VEC));
	/* Served with one unit of preemption still held, interrupts on, no reserves. */
	VEXPECT_EQ((unsigned int)(SOFTIRQ_OFFSET + 1), vlog.count_in);
	VEXPECT_TRUE(vlog.irqs_on);
	VEXPECT_FALSE(vlog.memalloc);
	VEXPECT_TRUE(current->flags & PF_MEMALLOC);
	current->flags &= ~PF_MEMALLOC;
	VEXPECT_EQ(0, preempt_count());

	/* Enabling without the run leaves the vector pending for the next point. */
	local_bh_disable();
	raise_softirq(TEST_VEC);
	_local_bh_enable();
	VEXPECT_EQ(1, vlog.runs);
	VEXPECT_TRUE(local_softirq_pending() & (1U << TEST_VEC));
	local_bh_disable();
	local_bh_enable();
	VEXPECT_EQ(2, vlog.runs);

	/* Interrupts: raised inside nested ones, run at the outermost exit. */
	unsigned int before = kstat_softirqs_cpu(TEST_VEC, 0);
	irq_enter();
	irq_enter();
	raise_softirq(TEST_VEC);
	irq_exit();
	VEXPECT_EQ(2, vlog.runs);
	irq_exit();
	VEXPECT_EQ(3, vlog.runs);
	VEXPECT_EQ((unsigned int)SOFTIRQ_OFFSET, vlog.count_in);
	VEXPECT_EQ(before + 1, kstat_softirqs_cpu(TEST_VEC, 0));
	VEXPECT_EQ(0, preempt_count());
}

VTEST(softirq, raised_from_a_task_it_runs_in_ksoftirqd)
{
	owned_vector v;

	struct task_struct *thread = this_cpu_var(ksoftirqd);

	VASSERT_TRUE(thread != nullptr);
	VEXPECT_STREQ("ksoftirqd/0", thread->comm);
	let_softirqd_drain();
	raise_softirq(TEST_VEC);
	VEXPECT_EQ(TASK_RUNNING, (long)READ_ONCE(thread->state));
	VEXPECT_EQ(0, vlog.runs);
	/* The thread is runnable now: do_softirq leaves the vector to it. */
	do_softirq();
	VEXPECT_EQ(0, vlog.runs);
	let_softirqd_drain();
	VEXPECT_EQ(1, vlog.runs);
	VEXPECT_EQ(1, vlog.thread_runs);
	VEXPECT_STREQ("ksoftirqd/0", vlog.comm);
}

VTEST(softirq, a_vector_that_keeps_raising_itself_is_handed_to_the_thread)
{
	owned_vector v;

	let_softirqd_drain();
	vlog.raise_again = 24;
	local_bh_disable();
	raise_softirq(TEST_VEC);
	local_bh_enable();
	/* Ten passes in the run loop, the rest in the thread. */
	VEXPECT_EQ(10, vlog.runs);
	VEXPECT_EQ(0, vlog.thread_runs);
	VEXPECT_TRUE(local_softirq_pending() & (1U << TEST_VEC));
	let_softirqd_drain();
	VEXPECT_EQ(25, vlog.runs);
	VEXPECT_EQ(15, vlog.thread_runs);
	VEXPECT_STREQ("ksoftirqd/0", vlog.comm);
	VEXPECT_FALSE(local_softirq_pending() & (1U << TEST_VEC));
}

VTEST(softirq, a_handler_that_leaks_preemption_is_repaired)
{
	owned_vector v;

	let_softirqd_drain();
	vlog.leak = 3;
	local_bh_disable();
	raise_softirq(TEST_VEC);
	local_bh_enable();
	VEXPECT_EQ(1, vlog.runs);
	VEXPECT_EQ(0, preempt_count());
	VEXPECT_FALSE(in_softirq());
}

namespace {

struct tasklet_log {
	char order[32];
	int len;
} tlog;

struct logged_tasklet {
	struct tasklet_struct t;
	char id;
	int runs;
	int reschedules;
};

void logged_fn(unsigned long data)
{
	struct logged_tasklet *l = (struct logged_tasklet *)data;

	if (tlog.len < (int)sizeof(tlog.order) - 1)
		tlog.order[tlog.len++] = l->id;
	l->runs++;
	if (l->reschedules > 0) {
		l->reschedules--;
		tasklet_schedule(&l->t);
	}
}

void logged_init(struct logged_tasklet *l, char id)
{
	tasklet_init(&l->t, logged_fn, (unsigned long)l);
	l->id = id;
	l->runs = 0;
	l->reschedules = 0;
}

/* A softirq point for tasklets: they never wait behind the thread. */
void run_tasklets(void)
{
	local_bh_disable();
	local_bh_enable();
}

} // namespace

VTEST(softirq, tasklets_run_once_each_in_the_order_scheduled)
{
	static struct logged_tasklet a, b, c, h;

	tlog = {};
	logged_init(&a, 'a');
	logged_init(&b, 'b');
	logged_init(&c, 'c');
	logged_init(&h, 'H');
	local_bh_disable();
	tasklet_schedule(&b.t);
	tasklet_schedule(&a.t);
	tasklet_schedule(&b.t); /* already scheduled: queued once */
	tasklet_schedule(&c.t);
	tasklet_hi_schedule(&h.t);
	VEXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &b.t.state));
	VEXPECT_EQ(0, tlog.len);
	local_bh_enable();
	/* The high-priority vector comes first, then the normal list in order. */
	VEXPECT_STREQ("Hbac", tlog.order);
	VEXPECT_EQ(1, b.runs);
	VEXPECT_EQ(0UL, b.t.state);

	/* Scheduling itself from its function: runs again in a later pass, not twice at once. */
	tlog = {};
	a.reschedules = 2;
	local_bh_disable();
	tasklet_schedule(&a.t);
	tasklet_schedule(&c.t);
	local_bh_enable();
	/* With a rescheduling request pending the loop hands the rest to the thread. */
	let_softirqd_drain();
	VEXPECT_STREQ("acaa", tlog.order);
	VEXPECT_EQ(0UL, a.t.state);
}

VTEST(softirq, a_disabled_tasklet_waits_for_enable)
{
	static struct logged_tasklet a, b;

	tlog = {};
	logged_init(&a, 'a');
	logged_init(&b, 'b');
	tasklet_disable(&a.t);
	local_bh_disable();
	tasklet_schedule(&a.t);
	tasklet_schedule(&b.t);
	local_bh_enable();
	VEXPECT_STREQ("b", tlog.order);
	/* Still scheduled, and its vector is pending again for every run. */
	VEXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &a.t.state));
	VEXPECT_TRUE(local_softirq_pending() & (1U << TASKLET_SOFTIRQ));
	run_tasklets();
	VEXPECT_EQ(0, a.runs);
	VEXPECT_TRUE(local_softirq_pending() & (1U << TASKLET_SOFTIRQ));
	tasklet_enable(&a.t);
	run_tasklets();
	VEXPECT_EQ(1, a.runs);
	VEXPECT_STREQ("ba", tlog.order);
	VEXPECT_EQ(0UL, a.t.state);
}

VTEST(softirq, tasklet_kill_waits_for_the_scheduled_runs)
{
	static struct logged_tasklet a;

	tlog = {};
	logged_init(&a, 'a');
	/* Never scheduled: returns at once and leaves it idle. */
	tasklet_kill(&a.t);
	VEXPECT_EQ(0UL, a.t.state);

	/* Scheduled from this task and rescheduling itself: the kill waits for every run. */
	a.reschedules = 3;
	tasklet_schedule(&a.t);
	VEXPECT_EQ(0, a.runs);
	tasklet_kill(&a.t);
	VEXPECT_EQ(4, a.runs);
	VEXPECT_EQ(0UL, a.t.state);

	/* Killed is not dead: it can be scheduled again. */
	local_bh_disable();
	tasklet_schedule(&a.t);
	local_bh_enable();
	VEXPECT_EQ(5, a.runs);
}
