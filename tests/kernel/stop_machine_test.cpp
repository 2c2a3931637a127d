/*
 * The CPU stopper and stop-machine on the boot CPU: works run in the
 * CPU's "migration/N" thread and report their result; works for a CPU
 * without a running stopper are refused; stop-machine runs its function
 * with interrupts off while no other thread moves.
 */
#include <vtest.h>
#include <vemro/stop_machine.h>
#include <vemro/kthread.h>
#include <vemro/errno.h>
#include <vemro/string.h>
#include <vemro/irqflags.h>
#include <vemro/completion.h>
#include <vemro/delay.h>
#include "../../kernel/sched/sched.h"
#include "sched_test_helpers.h"

namespace {

struct stop_probe {
	int calls;
	int result;
	bool irqs_off;
	bool atomic;
	bool in_stopper;
	int nested;
	struct completion ran;
};

void probe_reset(struct stop_probe *p, int result)
{
	*p = {};
	p->result = result;
	init_completion(&p->ran);
}

int record(void *arg)
{
	struct stop_probe *p = (struct stop_probe *)arg;

	p->calls++;
	p->irqs_off = irqs_disabled();
	p->atomic = preempt_count() != 0;
	p->in_stopper = !strncmp(current->comm, "migration/", 10) && current->sched_class == &stop_sched_class;
	complete(&p->ran);
	return p->result;
}

/* A CPU number that is possible but never brought up, if the machine has one. */
int offline_cpu(void)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu) && !cpu_online(cpu))
			return (int)cpu;
	return -1;
}

} // namespace

VTEST(stop_machine, stopper_thread)
{
	static struct stop_probe p;
	unsigned int cpu = raw_smp_processor_id();
	char name[TASK_COMM_LEN];

	probe_reset(&p, 0);
	VASSERT_EQ(0, stop_one_cpu(cpu, record, &p));
	VASSERT_TRUE(p.in_stopper);
	snprintf(name, sizeof(name), "migration/%u", cpu);
	/* The thread that ran it: the CPU's stop task, FIFO 99, bound to its CPU. */
	struct task_struct *stopper = cpu_rq(cpu)->stop;
	VASSERT_TRUE(stopper != nullptr);
	VEXPECT_STREQ(name, stopper->comm);
	VEXPECT_EQ(SCHED_FIFO, (int)stopper->policy);
	VEXPECT_EQ(MAX_RT_PRIO - 1, (int)stopper->rt_priority);
	VEXPECT_EQ(1, stopper->nr_cpus_allowed);
	VEXPECT_TRUE(stopper->flags & PF_NO_SETAFFINITY);
}

VTEST(stop_machine, one_cpu)
{
	static struct stop_probe p;
	static struct cpu_stop_work work;
	unsigned int cpu = raw_smp_processor_id();
	int off = offline_cpu();

	probe_reset(&p, -EIO);
	VEXPECT_EQ(-EIO, stop_one_cpu(cpu, record, &p));
	VEXPECT_EQ(1, p.calls);
	VEXPECT_TRUE(p.atomic);
	VEXPECT_FALSE(p.irqs_off);

	/* Queued now, run once the caller lets the stopper in. */
	probe_reset(&p, 0);
	VEXPECT_TRUE(stop_one_cpu_nowait(cpu, record, &p, &work));
	wait_for_completion(&p.ran);
	VEXPECT_EQ(1, p.calls);

	/* No stopper to run it: refused, not run. */
	probe_reset(&p, 0);
	VEXPECT_EQ(-ENOENT, stop_one_cpu(nr_cpu_ids, record, &p));
	VEXPECT_FALSE(stop_one_cpu_nowait(nr_cpu_ids, record, &p, &work));
	if (off >= 0) {
		VEXPECT_EQ(-ENOENT, stop_one_cpu((unsigned int)off, record, &p));
		VEXPECT_FALSE(stop_one_cpu_nowait((unsigned int)off, record, &p, &work));
		VEXPECT_EQ(-ENOENT, stop_two_cpus(cpu, (unsigned int)off, record, &p));
	}
	VEXPECT_EQ(0, p.calls);
}

namespace {

int nested_try(void *arg)
{
	struct stop_probe *p = (struct stop_probe *)arg;

	/* The caller's multi-CPU stop holds the mutex: refused at once, without sleeping. */
	p->nested = try_stop_cpus(cpu_online_mask, record, p);
	return record(arg);
}

} // namespace

VTEST(stop_machine, cpu_sets)
{
	static struct stop_probe p;
	unsigned int cpu = raw_smp_processor_id();
	int off = offline_cpu();
	struct cpumask mask;

	probe_reset(&p, 3);
	VEXPECT_EQ(3, stop_cpus(cpumask_of(cpu), record, &p));
	VEXPECT_EQ(1, p.calls);

	probe_reset(&p, 0);
	VEXPECT_EQ(0, stop_cpus(cpu_online_mask, nested_try, &p));
	VEXPECT_EQ(-EAGAIN, p.nested);
	VEXPECT_EQ(1, p.calls);

	if (off < 0)
		return;
	/* A CPU that is down counts as finished; with no CPU taking the work at all, -ENOENT. */
	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	cpumask_set_cpu((unsigned int)off, &mask);
	probe_reset(&p, 4);
	VEXPECT_EQ(4, stop_cpus(&mask, record, &p));
	VEXPECT_EQ(1, p.calls);
	probe_reset(&p, 4);
	VEXPECT_EQ(-ENOENT, stop_cpus(cpumask_of((unsigned int)off), record, &p));
	VEXPECT_EQ(-ENOENT, try_stop_cpus(cpumask_of((unsigned int)off), record, &p));
	VEXPECT_EQ(0, p.calls);
}

namespace {

struct busy {
	volatile bool stop;
	unsigned long count;
};

int bump(void *arg)
{
	struct busy *b = (struct busy *)arg;

	while (!READ_ONCE(b->stop)) {
		__atomic_add_fetch(&b->count, 1, __ATOMIC_RELAXED);
		ktest_sched_tick();
	}
	return 0;
}

struct still {
	struct busy *b;
	struct stop_probe p;
	unsigned long at_start, at_end;
};

int hold_still(void *arg)
{
	struct still *s = (struct still *)arg;

	s->at_start = __atomic_load_n(&s->b->count, __ATOMIC_RELAXED);
	/*
	 * 5 ms with the counting threads runnable: none of them may move.
	 * A delay loop, not sched_clock(): without a usable TSC that clock
	 * is jiffies, which cannot advance with interrupts off.
	 */
	mdelay(5);
	s->at_end = __atomic_load_n(&s->b->count, __ATOMIC_RELAXED);
	return record(&s->p);
}

} // namespace

VTEST(stop_machine, function_runs_with_everything_else_stopped)
{
	static struct busy b;
	static struct still s;
	struct ktest_thread t[2];
	unsigned long seen;

	b = {};
	VASSERT_TRUE(ktest_thread_start(&t[0], bump, &b, "sm-bump-a"));
	VASSERT_TRUE(ktest_thread_start(&t[1], bump, &b, "sm-bump-b"));
	/* Both count while the caller waits. */
	while (__atomic_load_n(&b.count, __ATOMIC_RELAXED) < 1000)
		ktest_sched_tick();

	s = {};
	s.b = &b;
	probe_reset(&s.p, 9);
	seen = __atomic_load_n(&b.count, __ATOMIC_RELAXED);
	VEXPECT_EQ(9, stop_machine(hold_still, &s, nullptr));
	VEXPECT_EQ(1, s.p.calls);
	VEXPECT_TRUE(s.p.irqs_off);
	VEXPECT_TRUE(s.p.in_stopper);
	VEXPECT_GE(s.at_start, seen);
	VEXPECT_EQ(s.at_start, s.at_end);
	VEXPECT_FALSE(irqs_disabled());

	/* The chosen CPUs only: a mask of this CPU runs it, an empty one runs it nowhere. */
	struct cpumask none;

	cpumask_clear(&none);
	probe_reset(&s.p, 9);
	VEXPECT_EQ(9, stop_machine(hold_still, &s, cpumask_of(raw_smp_processor_id())));
	VEXPECT_EQ(1, s.p.calls);
	probe_reset(&s.p, 9);
	VEXPECT_EQ(0, stop_machine(hold_still, &s, &none));
	VEXPECT_EQ(0, s.p.calls);

	WRITE_ONCE(b.stop, true);
	ktest_thread_join(&t[0]);
	ktest_thread_join(&t[1]);
}
