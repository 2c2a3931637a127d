/*
 * Interrupt polling on the current CPU: scheduled instances are polled at
 * the next softirq point with their weight, within the budget of a run
 * and one tick; disabling, enabling and completion.
 */
#include <vtest.h>
#include <vemro/irq_poll.h>
#include <vemro/interrupt.h>
#include <vemro/bottom_half.h>
#include <vemro/ratelimit.h>
#include <vemro/kernel.h>
#if VTEST_ON_HOST
#include "host_hooks.h"
#else
#include <vemro/kthread.h>
#endif

namespace {

/* The order in which the instances were polled, by letter. */
char order[128];
int polls;

void note(char c)
{
	if (polls < (int)sizeof(order) - 1) {
		order[polls] = c;
		order[polls + 1] = 0;
	}
	polls++;
}

struct poller {
	struct irq_poll iop;
	char name;
	int budgets[4]; /* what each call was given */
	int calls;
	int work;        /* what each call reports; below the weight it completes */
	bool tick;       /* each call lets a tick pass */

	poller(char n, int weight, int w) : name(n), budgets{}, calls(0), work(w), tick(false)
	{
		irq_poll_init(&iop, weight, poll);
	}
	~poller()
	{
		/* Leaves nothing on the CPU's list that points at this frame. */
		work = 0;
		tick = false;
		if (scheduled() && iop.list.next != LIST_POISON1 && !list_empty(&iop.list))
			irq_poll_disable(&iop);
	}
	static int poll(struct irq_poll *iop, int budget)
	{
		poller *p = container_of(iop, poller, iop);
		if (p->calls < 4)
			p->budgets[p->calls] = budget;
		p->calls++;
		note(p->name);
		if (p->tick)
			jiffies = jiffies + 1;
		if (p->work < budget)
			irq_poll_complete(iop);
		return p->work;
	}
	bool scheduled() { return test_bit(IRQ_POLL_F_SCHED, &iop.state); }
};

void reset_log()
{
	polls = 0;
	order[0] = 0;
#if VTEST_ON_HOST
	vemro_host_percpu_startup();
#endif
}

/*
 * The cases drive the softirq points themselves: with this CPU's softirq
 * thread parked, nothing is left to it, and it cannot poll a poller after
 * its frame is gone.
 */
struct softirq_thread_parked {
#if VTEST_ON_HOST
	softirq_thread_parked() {}
#else
	struct task_struct *tsk;
	softirq_thread_parked() : tsk(this_cpu_var(ksoftirqd))
	{
		if (tsk)
			kthread_park(tsk);
	}
	~softirq_thread_parked()
	{
		if (tsk)
			kthread_unpark(tsk);
	}
#endif
};

bool poll_pending() { return local_softirq_pending() & (1U << IRQ_POLL_SOFTIRQ); }

} // namespace

VTEST(irq_poll, a_scheduled_poll_runs_at_the_softirq_point_with_its_weight)
{
	softirq_thread_parked parked;
	reset_log();
	poller a('a', 8, 3);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&a.iop); /* already scheduled: nothing more */
	VEXPECT_TRUE(a.scheduled());
	VEXPECT_TRUE(poll_pending());
	VEXPECT_EQ(0, a.calls);

	do_softirq();
	VEXPECT_EQ(1, a.calls);
	VEXPECT_EQ(8, a.budgets[0]);
	VEXPECT_FALSE(a.scheduled());
	VEXPECT_TRUE(list_empty(&a.iop.list) || a.iop.list.next == LIST_POISON1);
	VEXPECT_FALSE(poll_pending());

	/* Completed: it can be scheduled again. */
	irq_poll_sched(&a.iop);
	do_softirq();
	VEXPECT_EQ(2, a.calls);
}

VTEST(irq_poll, the_outermost_bh_enable_is_the_softirq_point)
{
	softirq_thread_parked parked;
	reset_log();
	poller a('a', 4, 0);
	local_bh_disable();
	local_bh_disable();
	irq_poll_sched(&a.iop);
	local_bh_enable();
	VEXPECT_EQ(0, a.calls);
	local_bh_enable();
	VEXPECT_EQ(1, a.calls);
	VEXPECT_EQ(0, (int)in_softirq());
}

VTEST(irq_poll, busy_polls_take_turns_until_the_budget_is_spent)
{
	softirq_thread_parked parked;
	reset_log();
	/* Both always use their whole weight, so neither completes. */
	poller a('a', 16, 16), b('b', 64, 64);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);

	/*
	 * 16 + 64 + 16 + 64 + 16 + 64 + 16 = 256 per run; each run re-raises
	 * the softirq, and the run loop makes ten passes within the tick. A
	 * real tick inside the run ends it early: such a run is tried again.
	 */
	for (int attempt = 0; attempt < 8; attempt++) {
		reset_log();
		unsigned long j0 = jiffies;
		do_softirq();
		if (jiffies == j0 && polls == 70)
			break;
	}
	VEXPECT_EQ(70, polls);
	VEXPECT_EQ(order[0] == 'a' ? 'b' : 'a', order[1]);
	for (int i = 0; i < 70; i++)
		VEXPECT_EQ(order[i % 2], order[i]) << "poll " << i;
	VEXPECT_TRUE(poll_pending());
	VEXPECT_TRUE(a.scheduled() && b.scheduled());

	/* Once a tick has passed, a run stops after the poll that saw it. */
	reset_log();
	a.tick = b.tick = true;
	do_softirq();
	VEXPECT_EQ(1, polls);
	VEXPECT_TRUE(poll_pending());
	a.tick = b.tick = false;

	/* A disable waiting: the machinery completes the busy instance. */
	irq_poll_disable(&b.iop);
	VEXPECT_TRUE(b.scheduled());
	reset_log();
	do_softirq();
	VEXPECT_EQ('a', order[0]);
	VEXPECT_TRUE(strchr(order, 'b') == nullptr);
	irq_poll_enable(&b.iop);
	VEXPECT_FALSE(b.scheduled());
}

VTEST(irq_poll, disable_keeps_an_idle_instance_out_until_enable)
{
	softirq_thread_parked parked;
	reset_log();
	poller a('a', 4, 1);
	irq_poll_disable(&a.iop);
	VEXPECT_TRUE(a.scheduled());
	VEXPECT_FALSE(test_bit(IRQ_POLL_F_DISABLE, &a.iop.state));
	irq_poll_sched(&a.iop);
	do_softirq();
	VEXPECT_EQ(0, a.calls);

	irq_poll_enable(&a.iop);
	VEXPECT_FALSE(a.scheduled());
	irq_poll_sched(&a.iop);
	do_softirq();
	VEXPECT_EQ(1, a.calls);
}

VTEST(irq_poll, disable_of_a_scheduled_instance_waits_for_its_poll)
{
	softirq_thread_parked parked;
	reset_log();
	poller a('a', 4, 4);
	irq_poll_sched(&a.iop);
	/* The wait lets the pending softirq run: the busy poll is ended for the disable. */
	irq_poll_disable(&a.iop);
	VEXPECT_EQ(1, a.calls);
	VEXPECT_TRUE(a.scheduled());
	VEXPECT_FALSE(poll_pending());
	irq_poll_enable(&a.iop);
}
