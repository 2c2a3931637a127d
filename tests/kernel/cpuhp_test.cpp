/*
 * CPU hot-plug on the one CPU there is: the boot CPU is fully online with
 * its "cpuhp/0" thread, which runs the CPU's online-state callbacks while
 * prepare-state callbacks run in the caller; an injected failure fails one
 * invocation; the read side of the hot-plug lock holds off the writer; a
 * registered per-CPU thread works, parks and unparks as the CPU's
 * "smpboot/threads:online" state goes down and up; and the CPU-death
 * handshake, including a waiter that gives up.
 */
#include <vtest.h>
#include <vemro/cpuhotplug.h>
#include <vemro/cpu.h>
#include <vemro/smpboot.h>
#include <vemro/kthread.h>
#include <vemro/string.h>
#include <vemro/errno.h>
#include <vemro/ktime.h>
#include <vemro/hrtimer.h>
#include "sched_test_helpers.h"

namespace {

/* Who ran a callback: the task's name and the CPU. */
struct call_seen {
	int calls;
	char comm[16];
	int cpu;
	bool in_caller;
};

call_seen up_seen, down_seen;
struct task_struct *caller;

int see(call_seen *s)
{
	s->calls++;
	strscpy(s->comm, current->comm, sizeof(s->comm));
	s->cpu = smp_processor_id();
	s->in_caller = current == caller;
	return 0;
}

int seen_up(unsigned int cpu) { return see(&up_seen); }
int seen_down(unsigned int cpu) { return see(&down_seen); }

void reset_seen(void)
{
	memset(&up_seen, 0, sizeof(up_seen));
	memset(&down_seen, 0, sizeof(down_seen));
	caller = current;
}

} // namespace

VTEST(cpuhp, the_boot_cpu_is_fully_online_and_alone)
{
	VEXPECT_EQ(CPUHP_ONLINE, cpuhp_cpu_state_of(0));
	VEXPECT_EQ(CPUHP_ONLINE, cpuhp_cpu_target_of(0));
	VEXPECT_EQ(CPUHP_INVALID, cpuhp_cpu_fail_of(0));
	/* The last online CPU stays; an online CPU is already up; no other CPU is possible. */
	VEXPECT_EQ(-EBUSY, cpu_down(0));
	VEXPECT_EQ(0, cpu_up(0));
	VEXPECT_EQ(-EINVAL, cpu_up(1));
	VEXPECT_EQ(-EINVAL, cpu_up(NR_CPUS));
	VEXPECT_TRUE(cpu_online(0));
	VEXPECT_TRUE(cpu_active(0));

	/* The table as the "states" file shows it. */
	static char buf[8192];
	long len = cpuhp_states_show(buf, sizeof(buf));
	VASSERT_GT(len, 0L);
	VEXPECT_EQ(0, strncmp(buf, "  0: offline\n  1: threads:prepare\n", 34));
	VEXPECT_STREQ("208: online\n", buf + len - 12);
	VEXPECT_TRUE(strstr(buf, " 11: slub:dead\n") != nullptr);
	VEXPECT_TRUE(strstr(buf, " 86: cpu:bringup\n") != nullptr);
	VEXPECT_TRUE(strstr(buf, "141: smpboot/threads:online\n") != nullptr);
	VEXPECT_TRUE(strstr(buf, ": lib/percpu_cnt:online\n") != nullptr);
}

VTEST(cpuhp, online_states_run_in_the_cpus_thread_prepare_states_in_the_caller)
{
	reset_seen();
	int online = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest:online", seen_up, seen_down);
	VASSERT_GE(online, (int)CPUHP_AP_ONLINE_DYN);
	VEXPECT_EQ(1, up_seen.calls);
	VEXPECT_STREQ("cpuhp/0", up_seen.comm);
	VEXPECT_EQ(0, up_seen.cpu);
	VEXPECT_FALSE(up_seen.in_caller);
	cpuhp_remove_state((enum cpuhp_state)online);
	VEXPECT_EQ(1, down_seen.calls);
	VEXPECT_STREQ("cpuhp/0", down_seen.comm);
	VEXPECT_EQ(nullptr, cpuhp_state_name((enum cpuhp_state)online));

	/* A free fixed prepare slot: the caller runs it. */
	reset_seen();
	VASSERT_EQ(nullptr, cpuhp_state_name(CPUHP_PERF_X86_PREPARE));
	VASSERT_EQ(0, cpuhp_setup_state(CPUHP_PERF_X86_PREPARE, "ktest:prepare", seen_up, seen_down));
	VEXPECT_EQ(1, up_seen.calls);
	VEXPECT_TRUE(up_seen.in_caller);
	VEXPECT_EQ(-EBUSY, cpuhp_setup_state(CPUHP_PERF_X86_PREPARE, "ktest:again", seen_up, seen_down));
	VEXPECT_STREQ("ktest:prepare", cpuhp_state_name(CPUHP_PERF_X86_PREPARE));
	cpuhp_remove_state(CPUHP_PERF_X86_PREPARE);
	VEXPECT_EQ(1, down_seen.calls);
	VEXPECT_TRUE(down_seen.in_caller);

	/* The dynamic prepare range only hands out a slot. */
	reset_seen();
	int prep = cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "ktest:prepare-dyn", seen_up, seen_down);
	VEXPECT_GE(prep, (int)CPUHP_BP_PREPARE_DYN);
	VEXPECT_LE(prep, (int)CPUHP_BP_PREPARE_DYN_END);
	VEXPECT_EQ(0, up_seen.calls);
	if (prep > 0)
		cpuhp_remove_state_nocalls((enum cpuhp_state)prep);
}

namespace {

struct inst {
	struct hlist_node node;
	int ups, downs;
	char comm[16];
};

int inst_up(unsigned int cpu, struct hlist_node *node)
{
	struct inst *in = container_of(node, struct inst, node);

	in->ups++;
	strscpy(in->comm, current->comm, sizeof(in->comm));
	return 0;
}

int inst_down(unsigned int cpu, struct hlist_node *node)
{
	container_of(node, struct inst, node)->downs++;
	return 0;
}

} // namespace

VTEST(cpuhp, an_injected_failure_fails_one_invocation_in_the_thread)
{
	int m = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "ktest:multi", inst_up, inst_down);
	VASSERT_GT(m, 0);
	struct inst a = {}, b = {};

	VEXPECT_EQ(-EINVAL, cpuhp_set_fail(0, 100));
	VEXPECT_EQ(-EINVAL, cpuhp_set_fail(0, CPUHP_AP_ONLINE_IDLE));
	VASSERT_EQ(0, cpuhp_set_fail(0, m));
	VEXPECT_EQ(m, cpuhp_cpu_fail_of(0));
	/* The start-up of the new instance is the invocation that fails; the instance is not added. */
	VEXPECT_EQ(-EAGAIN, cpuhp_state_add_instance((enum cpuhp_state)m, &a.node));
	VEXPECT_EQ(0, a.ups);
	VEXPECT_EQ(CPUHP_INVALID, cpuhp_cpu_fail_of(0));
	/* Used up. */
	VEXPECT_EQ(0, cpuhp_state_add_instance((enum cpuhp_state)m, &a.node));
	VEXPECT_EQ(0, cpuhp_state_add_instance((enum cpuhp_state)m, &b.node));
	VEXPECT_EQ(1, a.ups);
	VEXPECT_EQ(1, b.ups);
	VEXPECT_STREQ("cpuhp/0", a.comm);
	VEXPECT_EQ(0, cpuhp_state_remove_instance((enum cpuhp_state)m, &a.node));
	VEXPECT_EQ(0, cpuhp_state_remove_instance_nocalls((enum cpuhp_state)m, &b.node));
	VEXPECT_EQ(1, a.downs);
	VEXPECT_EQ(0, b.downs);
	cpuhp_remove_multi_state((enum cpuhp_state)m);
	VEXPECT_EQ(nullptr, cpuhp_state_name((enum cpuhp_state)m));
}

namespace {

struct lock_order {
	volatile bool reader_in, release, writer_in;
	int writer_saw_reader_in;
};

int hold_read_side(void *arg)
{
	struct lock_order *o = (struct lock_order *)arg;

	cpus_read_lock();
	o->reader_in = true;
	while (!o->release)
		schedule_timeout_uninterruptible(1);
	o->reader_in = false;
	cpus_read_unlock();
	return 0;
}

int take_write_side(void *arg)
{
	struct lock_order *o = (struct lock_order *)arg;

	cpus_write_lock();
	o->writer_in = true;
	o->writer_saw_reader_in = o->reader_in;
	cpus_write_unlock();
	return 0;
}

void wait_asleep(struct ktest_thread *t)
{
	while (__atomic_load_n(&t->task->on_rq, __ATOMIC_SEQ_CST))
		schedule_timeout_uninterruptible(1);
}

} // namespace

VTEST(cpuhp, the_read_side_holds_off_the_writer)
{
	static struct lock_order o;
	struct ktest_thread reader, writer;

	memset(&o, 0, sizeof(o));
	VASSERT_TRUE(ktest_thread_start(&reader, hold_read_side, &o, "ktest_hp_read"));
	while (!o.reader_in)
		schedule_timeout_uninterruptible(1);
	/* Readers do not hold off each other. */
	bool second = cpus_read_trylock();
	VEXPECT_TRUE(second);
	if (second)
		cpus_read_unlock();

	VASSERT_TRUE(ktest_thread_start(&writer, take_write_side, &o, "ktest_hp_write"));
	wait_asleep(&writer);
	for (int i = 0; i < 5; i++)
		schedule_timeout_uninterruptible(1);
	VEXPECT_FALSE(o.writer_in);
	/* A waiting writer holds off new readers. */
	second = cpus_read_trylock();
	VEXPECT_FALSE(second);
	if (second)
		cpus_read_unlock();

	o.release = true;
	ktest_thread_join(&reader);
	ktest_thread_join(&writer);
	VEXPECT_TRUE(o.writer_in);
	VEXPECT_EQ(0, o.writer_saw_reader_in);
}

namespace {

struct hp_record {
	int setups, works, parks, unparks, cleanups;
	bool cleanup_online;
	bool wrong_cpu;
	volatile int pending;
};

hp_record rec_plain, rec_self;
DEFINE_PER_CPU(struct task_struct *, ktest_plain_thread);
DEFINE_PER_CPU(struct task_struct *, ktest_self_thread);

void note_cpu(hp_record *r, unsigned int cpu)
{
	if (cpu != (unsigned int)smp_processor_id())
		r->wrong_cpu = true;
}

int plain_should_run(unsigned int cpu) { return rec_plain.pending; }
void plain_fn(unsigned int cpu) { note_cpu(&rec_plain, cpu); rec_plain.pending = 0; rec_plain.works++; }
void plain_setup(unsigned int cpu) { note_cpu(&rec_plain, cpu); rec_plain.setups++; }
void plain_park(unsigned int cpu) { note_cpu(&rec_plain, cpu); rec_plain.parks++; }
void plain_unpark(unsigned int cpu) { note_cpu(&rec_plain, cpu); rec_plain.unparks++; }
void plain_cleanup(unsigned int cpu, bool online)
{
	rec_plain.cleanups++;
	rec_plain.cleanup_online = online;
}

int self_should_run(unsigned int cpu) { return rec_self.pending; }
void self_fn(unsigned int cpu) { rec_self.pending = 0; rec_self.works++; }
void self_setup(unsigned int cpu) { rec_self.setups++; }
void self_park(unsigned int cpu) { rec_self.parks++; }
void self_cleanup(unsigned int cpu, bool online) { rec_self.cleanups++; }

struct smp_hotplug_thread plain_threads = {
	.store = &ktest_plain_thread,
	.list = {nullptr, nullptr},
	.thread_should_run = plain_should_run,
	.thread_fn = plain_fn,
	.create = nullptr,
	.setup = plain_setup,
	.cleanup = plain_cleanup,
	.park = plain_park,
	.unpark = plain_unpark,
	.selfparking = false,
	.thread_comm = "ktest_hp/%u",
};

struct smp_hotplug_thread self_threads = {
	.store = &ktest_self_thread,
	.list = {nullptr, nullptr},
	.thread_should_run = self_should_run,
	.thread_fn = self_fn,
	.create = nullptr,
	.setup = self_setup,
	.cleanup = self_cleanup,
	.park = self_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "ktest_self/%u",
};

/* Gives the per-CPU threads the CPU until cond holds (or about a second passed). */
template <typename C> bool settle(C cond)
{
	for (int i = 0; i < 250 && !cond(); i++)
		schedule_timeout_uninterruptible(1);
	return cond();
}

} // namespace

VTEST(cpuhp, a_per_cpu_thread_works_parks_and_unparks_with_its_cpu)
{
	memset(&rec_plain, 0, sizeof(rec_plain));
	memset(&rec_self, 0, sizeof(rec_self));
	VASSERT_EQ(0, smpboot_register_percpu_thread(&plain_threads));
	VASSERT_EQ(0, smpboot_register_percpu_thread(&self_threads));
	struct task_struct *t = per_cpu(ktest_plain_thread, 0);
	VASSERT_TRUE(t != nullptr);
	VEXPECT_STREQ("ktest_hp/0", t->comm);
	VEXPECT_STREQ("ktest_self/0", per_cpu(ktest_self_thread, 0)->comm);

	/* setup comes first, once; then work when there is some. */
	VEXPECT_TRUE(settle([] { return rec_plain.setups == 1; }));
	rec_plain.pending = 1;
	wake_up_process(t);
	VEXPECT_TRUE(settle([] { return rec_plain.works == 1; }));

	/* The CPU's online state going down and up again, twice. */
	for (int round = 1; round <= 2; round++) {
		VEXPECT_EQ(0, smpboot_park_threads(0));
		VEXPECT_EQ(round, rec_plain.parks);
		VEXPECT_TRUE(t->state == TASK_PARKED);
		/* Parked: work waits. */
		rec_plain.pending = 1;
		wake_up_process(t);
		for (int i = 0; i < 3; i++)
			schedule_timeout_uninterruptible(1);
		VEXPECT_EQ(round, rec_plain.works);
		VEXPECT_EQ(0, smpboot_unpark_threads(0));
		VEXPECT_TRUE(settle([round] { return rec_plain.unparks == round && rec_plain.works == round + 1; }));
	}
	VEXPECT_EQ(1, rec_plain.setups);
	VEXPECT_FALSE(rec_plain.wrong_cpu);

	/* The self-parking thread is left alone: still parked, never set up. */
	VEXPECT_EQ(0, rec_self.setups);
	VEXPECT_EQ(0, rec_self.parks);
	VEXPECT_TRUE(per_cpu(ktest_self_thread, 0)->state == TASK_PARKED);

	smpboot_unregister_percpu_thread(&plain_threads);
	smpboot_unregister_percpu_thread(&self_threads);
	VEXPECT_EQ(1, rec_plain.cleanups);
	VEXPECT_TRUE(rec_plain.cleanup_online);
	VEXPECT_EQ(0, rec_self.cleanups);
	VEXPECT_EQ(nullptr, per_cpu(ktest_plain_thread, 0));
	VEXPECT_EQ(nullptr, per_cpu(ktest_self_thread, 0));
}

VTEST(cpuhp, the_cpu_death_handshake)
{
	/*
	 * CPU 0's word serves: no one else reads it while the boot CPU is the
	 * only one. The boot CPU was marked online at start-up.
	 */
	VASSERT_EQ(CPU_ONLINE, cpu_report_state(0));
	VEXPECT_EQ(-EIO, cpu_check_up_prepare(0));

	/* Reported in time: acknowledged at once. */
	VEXPECT_TRUE(cpu_report_death());
	VEXPECT_EQ(CPU_DEAD, cpu_report_state(0));
	VEXPECT_TRUE(cpu_wait_death(0, 1));
	VEXPECT_EQ(CPU_POST_DEAD, cpu_report_state(0));
	VEXPECT_EQ(0, cpu_check_up_prepare(0));
	VEXPECT_EQ(CPU_UP_PREPARE, cpu_report_state(0));
	cpu_set_state_online(0);
	VEXPECT_EQ(CPU_ONLINE, cpu_report_state(0));
	VEXPECT_TRUE(cpu_report_death());
	VEXPECT_TRUE(cpu_wait_death(0, 1));

	/* Not reported: the waiter gives up after its budget of one second and marks the CPU broken. */
	VEXPECT_EQ(0, cpu_check_up_prepare(0));
	ktime_t start = ktime_get();
	VEXPECT_FALSE(cpu_wait_death(0, 1));
	VEXPECT_GE(ktime_get() - start, (ktime_t)1000000000LL);
	VEXPECT_EQ(CPU_BROKEN, cpu_report_state(0));
	VEXPECT_EQ(-EAGAIN, cpu_check_up_prepare(0));
	/* A late death: the CPU may be started again, with a warning of it. */
	VEXPECT_FALSE(cpu_report_death());
	VEXPECT_EQ(CPU_DEAD_FROZEN, cpu_report_state(0));
	VEXPECT_EQ(-EBUSY, cpu_check_up_prepare(0));

	/* Back to where it was. */
	cpu_set_state_online(0);
	VEXPECT_EQ(CPU_ONLINE, cpu_report_state(0));
}
