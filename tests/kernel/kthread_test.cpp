/*
 * Kernel threads on the boot CPU: a new thread is kthreadd's child and
 * waits, named, for its first wake-up; stopping returns its function's
 * result (-EINTR when it never ran); parking holds it in kthread_parkme()
 * until unparked, before its function too; per-CPU threads get their CPU
 * back on unpark; a killed creator leaves nothing behind.
 */
#include <vtest.h>
#include <vemro/workqueue.h>
#include <vemro/kthread.h>
#include <vemro/errno.h>
#include <vemro/signal.h>
#include <vemro/slab.h>
#include <vemro/vmstat.h>
#include <vemro/completion.h>
#include "sched_test_helpers.h"
#include "slab_test_helpers.h"

namespace {

struct kt_probe {
	int ran;
	int passes;
	int park_self_ret;
	bool park_self;
	struct completion started;
};

void probe_init(struct kt_probe *p)
{
	*p = {};
	init_completion(&p->started);
}

/* Sleeps until woken, counting the passes, parking when asked, until asked to stop. */
int loop_until_stopped(void *arg)
{
	struct kt_probe *p = (struct kt_probe *)arg;

	p->ran++;
	if (p->park_self)
		p->park_self_ret = kthread_park(current);
	complete(&p->started);
	for (;;) {
		if (kthread_should_park())
			kthread_parkme();
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		if (!kthread_should_park())
			schedule();
		__set_current_state(TASK_RUNNING);
		__atomic_add_fetch(&p->passes, 1, __ATOMIC_SEQ_CST);
	}
	__set_current_state(TASK_RUNNING);
	return 42;
}

int return_at_once(void *arg)
{
	struct kt_probe *p = (struct kt_probe *)arg;

	p->ran++;
	complete(&p->started);
	return 7;
}

/* Lets every runnable thread run: the caller sleeps a few ticks. */
void let_others_run(void)
{
	schedule_timeout_uninterruptible(2);
}

int passes(struct kt_probe *p)
{
	return __atomic_load_n(&p->passes, __ATOMIC_SEQ_CST);
}

bool parked_off_cpu(struct task_struct *k)
{
	return READ_ONCE(k->state) == TASK_PARKED && wait_task_inactive(k, TASK_PARKED);
}

} // namespace

VTEST(kthread, first_processes)
{
	/* The suites run in process 1. */
	VEXPECT_EQ(1, current->pid);
	VASSERT_TRUE(kthreadd_task != nullptr);
	VEXPECT_EQ(2, kthreadd_task->pid);
	VEXPECT_STREQ("kthreadd", kthreadd_task->comm);
	VEXPECT_TRUE(kthreadd_task->real_parent == &init_task);
	VEXPECT_TRUE(current->real_parent == &init_task);
}

VTEST(kthread, created_stopped_named_and_owned_by_kthreadd)
{
	static struct kt_probe p;
	struct task_struct *k;

	probe_init(&p);
	/* 19 characters: the name keeps the first 15. */
	k = kthread_create(loop_until_stopped, &p, "kt-%s-%d", "abcdefghij", 12345);
	VASSERT_FALSE(IS_ERR(k));
	VEXPECT_STREQ("kt-abcdefghij-1", k->comm);
	let_others_run();
	VEXPECT_EQ(0, p.ran);
	VEXPECT_EQ(TASK_UNINTERRUPTIBLE, (int)READ_ONCE(k->state));
	VEXPECT_TRUE(k->real_parent == kthreadd_task);
	VEXPECT_EQ(SCHED_NORMAL, (int)k->policy);
	VEXPECT_TRUE(kthread_data(k) == &p);
	VEXPECT_TRUE(kthread_probe_data(k) == &p);
	VEXPECT_TRUE(kthread_func(k) == (void *)loop_until_stopped);

	wake_up_process(k);
	wait_for_completion(&p.started);
	VEXPECT_EQ(42, kthread_stop(k));
	VEXPECT_EQ(1, p.ran);
}

VTEST(kthread, stop_results)
{
	static struct kt_probe p;
	struct task_struct *k;

	/* Stopped before its first wake-up: the function never runs. */
	probe_init(&p);
	k = kthread_create(loop_until_stopped, &p, "kt-never");
	VASSERT_FALSE(IS_ERR(k));
	VEXPECT_EQ(-EINTR, kthread_stop(k));
	VEXPECT_EQ(0, p.ran);

	/* Ended on its own first: the creator's reference keeps the task for the stop. */
	probe_init(&p);
	k = kthread_run(return_at_once, &p, "kt-early");
	VASSERT_FALSE(IS_ERR(k));
	get_task_struct(k);
	wait_for_completion(&p.started);
	let_others_run();
	VEXPECT_TRUE(k->flags & PF_EXITING);
	VEXPECT_EQ(7, kthread_stop(k));
	put_task_struct(k);
}

VTEST(kthread, park_holds_the_thread_until_unpark)
{
	static struct kt_probe p;
	struct task_struct *k;
	int seen;

	probe_init(&p);
	k = kthread_run(loop_until_stopped, &p, "kt-park");
	VASSERT_FALSE(IS_ERR(k));
	wait_for_completion(&p.started);

	VASSERT_EQ(0, kthread_park(k));
	VEXPECT_TRUE(parked_off_cpu(k));
	VEXPECT_TRUE(__kthread_should_park(k));
	seen = passes(&p);
	/* An ordinary wake-up does not end the parked state. */
	VEXPECT_EQ(0, wake_up_process(k));
	let_others_run();
	VEXPECT_EQ(seen, passes(&p));
	VEXPECT_TRUE(parked_off_cpu(k));
	/* A second request while one is pending. */
	VEXPECT_EQ(-EBUSY, kthread_park(k));

	kthread_unpark(k);
	VEXPECT_FALSE(__kthread_should_park(k));
	let_others_run();
	wake_up_process(k);
	let_others_run();
	VEXPECT_GT(passes(&p), seen);

	/* Park and unpark again, then stop it while parked: the stop unparks it. */
	VEXPECT_EQ(0, kthread_park(k));
	kthread_unpark(k);
	VEXPECT_EQ(0, kthread_park(k));
	VEXPECT_TRUE(parked_off_cpu(k));
	VEXPECT_EQ(42, kthread_stop(k));
}

VTEST(kthread, parked_before_its_function_runs)
{
	static struct kt_probe p;
	struct task_struct *k;

	probe_init(&p);
	k = kthread_create(loop_until_stopped, &p, "kt-early-park");
	VASSERT_FALSE(IS_ERR(k));
	/* The park is the first wake-up: the thread parks in its start routine. */
	VASSERT_EQ(0, kthread_park(k));
	VEXPECT_TRUE(parked_off_cpu(k));
	VEXPECT_EQ(0, p.ran);
	kthread_unpark(k);
	wait_for_completion(&p.started);
	VEXPECT_EQ(1, p.ran);
	VEXPECT_EQ(42, kthread_stop(k));

	/* Parked before it ever ran, then stopped: the park was its first wake-up, so it runs. */
	probe_init(&p);
	k = kthread_create(loop_until_stopped, &p, "kt-park-stop");
	VASSERT_FALSE(IS_ERR(k));
	VASSERT_EQ(0, kthread_park(k));
	VEXPECT_EQ(42, kthread_stop(k));
	/* The stop unparked it into its function, which saw the stop at once. */
	VEXPECT_EQ(1, p.ran);
}

VTEST(kthread, park_itself)
{
	static struct kt_probe p;
	struct task_struct *k;

	probe_init(&p);
	p.park_self = true;
	k = kthread_run(loop_until_stopped, &p, "kt-self-park");
	VASSERT_FALSE(IS_ERR(k));
	wait_for_completion(&p.started);
	/* It returned at once, and parked at its next kthread_parkme(). */
	VEXPECT_EQ(0, p.park_self_ret);
	for (int i = 0; i < 100 && READ_ONCE(k->state) != TASK_PARKED; i++)
		let_others_run();
	VEXPECT_TRUE(parked_off_cpu(k));
	kthread_unpark(k);
	VEXPECT_EQ(42, kthread_stop(k));
}

VTEST(kthread, per_cpu_thread_keeps_its_cpu)
{
	static struct kt_probe p;
	struct task_struct *k;
	unsigned int cpu = raw_smp_processor_id();

	probe_init(&p);
	k = kthread_create_on_cpu(loop_until_stopped, &p, cpu, "kt/%u");
	VASSERT_FALSE(IS_ERR(k));
	char name[TASK_COMM_LEN];

	snprintf(name, sizeof(name), "kt/%u", cpu);
	VEXPECT_STREQ(name, k->comm);
	VEXPECT_EQ(1, k->nr_cpus_allowed);
	VEXPECT_TRUE(cpumask_test_cpu(cpu, k->cpus_ptr));
	VEXPECT_TRUE(k->flags & PF_NO_SETAFFINITY);
	VEXPECT_EQ(cpu_to_node((int)cpu), tsk_fork_get_node(kthreadd_task));

	VASSERT_EQ(0, kthread_park(k));
	/* What a CPU going away does to the threads bound to it. */
	{
		unsigned long flags;

		raw_spin_lock_irqsave(&k->pi_lock, flags);
		do_set_cpus_allowed(k, cpu_possible_mask);
		raw_spin_unlock_irqrestore(&k->pi_lock, flags);
	}
	kthread_unpark(k);
	VEXPECT_EQ(1, k->nr_cpus_allowed);
	VEXPECT_TRUE(cpumask_test_cpu(cpu, k->cpus_ptr));
	/* Stopping a per-CPU thread that is not parked needs no re-binding. */
	VEXPECT_EQ(42, kthread_stop(k));
}

namespace {

struct killed_creator {
	int rounds;
	int eintr;
	int other;
};

void make_fatal_pending(struct task_struct *p, bool on)
{
	if (on) {
		__atomic_fetch_or(&p->pending.signal.sig[0], sigmask(SIGKILL), __ATOMIC_SEQ_CST);
		set_tsk_thread_flag(p, TF_SIGNAL_PENDING);
	} else {
		__atomic_fetch_and(&p->pending.signal.sig[0], ~sigmask(SIGKILL), __ATOMIC_SEQ_CST);
		clear_tsk_thread_flag(p, TF_SIGNAL_PENDING);
	}
}

/*
 * A real-time creator that kthreadd cannot preempt: with a fatal signal
 * pending it gives each request up before kthreadd has even seen it.
 */
int create_while_killed(void *arg)
{
	struct killed_creator *kc = (struct killed_creator *)arg;
	struct sched_param param = {.sched_priority = 10};
	static struct kt_probe p;

	probe_init(&p);
	sched_setscheduler_nocheck(current, SCHED_FIFO, &param);
	for (int i = 0; i < kc->rounds; i++) {
		make_fatal_pending(current, true);
		struct task_struct *k = kthread_create(loop_until_stopped, &p, "kt-orphan");
		make_fatal_pending(current, false);
		if (k == ERR_PTR(-EINTR)) {
			kc->eintr++;
		} else {
			kc->other++;
			if (!IS_ERR(k))
				kthread_stop(k);
		}
	}
	return p.ran;
}

} // namespace

namespace {

/* One round: a creator killed every time; kthreadd then forks them all, and each frees its request and exits. */
bool killed_round(struct killed_creator *kc)
{
	struct ktest_thread t;
	int ran;

	*kc = {.rounds = 200, .eintr = 0, .other = 0};
	if (!ktest_thread_start(&t, create_while_killed, kc, "kt-creator"))
		return false;
	ran = ktest_thread_join(&t);
	/* Each is freed a grace period after its exit; stacks beyond the per-CPU cache by deferred work. */
	for (int i = 0; i < 20; i++)
		let_others_run();
	flush_scheduled_work();
	ktest_settle_memory();
	return ran == 0;
}

} // namespace

VTEST(kthread, killed_creator_leaves_nothing_behind)
{
	static struct killed_creator kc;
	unsigned long before, after;

	/* The first round grows the caches the second one finds. */
	VASSERT_TRUE(killed_round(&kc));
	before = global_zone_page_state(NR_FREE_PAGES);
	/* No thread that was given up ever runs its function. */
	VEXPECT_TRUE(killed_round(&kc));
	after = global_zone_page_state(NR_FREE_PAGES);
	VEXPECT_EQ(kc.rounds, kc.eintr);
	VEXPECT_EQ(0, kc.other);
	/* 200 lost threads would hold 800 stack pages; allow for per-CPU page lists. */
	VEXPECT_LT(before > after ? before - after : 0UL, 64UL);
}

VTEST(kthread, probe_data_of_a_task_without_a_record)
{
	struct task_struct *fake = (struct task_struct *)kzalloc(sizeof(*fake), GFP_KERNEL);
	static const uintptr_t bad[] = {0, 0xdead000000000000UL};

	VASSERT_TRUE(fake != nullptr);
	/* Not a kernel thread: warned about, and read safely. */
	for (uintptr_t addr : bad) {
		fake->set_child_tid = (int __user *)addr;
		VEXPECT_TRUE(kthread_probe_data(fake) == nullptr);
	}
	kfree(fake);
}

namespace {

int signal_ran(void *arg)
{
	complete((struct completion *)arg);
	return 0;
}

/* Creates, runs and reaps threads; false at the first one that could not be created. */
bool live_and_reap(int n)
{
	static DECLARE_COMPLETION(ran);

	for (int i = 0; i < n; i++) {
		struct task_struct *k = kthread_create(signal_ran, &ran, "kt-life");

		if (IS_ERR(k))
			return false;
		get_task_struct(k);
		wake_up_process(k);
		wait_for_completion(&ran);
		if (kthread_stop(k) != 0)
			return false;
		put_task_struct(k);
		/* The tasks are freed a grace period after their exit: let the CPU idle now and then. */
		if (i % 100 == 99)
			let_others_run();
	}
	return true;
}

long slab_pages(void)
{
	return test_node_count(0, NR_SLAB_UNRECLAIMABLE) + test_node_count(0, NR_SLAB_RECLAIMABLE);
}

} // namespace

VTEST(kthread, ten_thousand_lives_leave_memory_as_it_was)
{
	unsigned long free_before, free_after;
	long slab_before, slab_after;

	/* The first ones grow the caches and the per-CPU page lists that the others reuse. */
	VASSERT_TRUE(live_and_reap(200));
	for (int i = 0; i < 5; i++)
		let_others_run();
	ktest_settle_memory();
	free_before = global_zone_page_state(NR_FREE_PAGES);
	slab_before = slab_pages();
	VASSERT_TRUE(live_and_reap(10000));
	for (int i = 0; i < 5; i++)
		let_others_run();
	/* The last threads' task records go a grace period after their exit. */
	ktest_settle_memory();
	free_after = global_zone_page_state(NR_FREE_PAGES);
	slab_after = slab_pages();
	/* One page lost per hundred threads would already show. */
	VEXPECT_LT(free_before > free_after ? free_before - free_after : 0UL, 64UL);
	VEXPECT_LT(slab_after - slab_before, 16L);
}
