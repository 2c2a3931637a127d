/*
 * The CPU hot-plug state machine on the host: registration results,
 * start-up callbacks run for the CPUs already up, the order of the
 * callbacks as a CPU comes and goes, rollback after a failure (injected
 * or real), multi-instance states, partial targets, the hot-plug lock and
 * its switch. The CPUs other than 0 are played by the calling thread.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <vector>
#include "cpus_host.h"
#include "lock_threads.h"
#include "warn_hook.h"
#include <vemro/cpu.h>
#include <vemro/topology.h>
#include <vemro/list.h>
#include <vemro/errno.h>

namespace {

bool recording;
std::string events;
int fail_on_cpu = -1;
char fail_in = 'A';

int record(char what, unsigned int cpu)
{
	if (!recording)
		return 0;
	events += what;
	events += std::to_string(cpu);
	events += cpu_online(cpu) ? "+ " : "- ";
	return (int)cpu == fail_on_cpu && what == fail_in ? -EIO : 0;
}

int a_up(unsigned int cpu) { return record('A', cpu); }
int a_down(unsigned int cpu) { return record('a', cpu); }
int b_up(unsigned int cpu) { return record('B', cpu); }
int b_down(unsigned int cpu) { return record('b', cpu); }
int p_up(unsigned int cpu) { return record('P', cpu); }
int p_down(unsigned int cpu) { return record('p', cpu); }

/* Records while it lives; frees the states it registered at the end. */
struct recorder {
	std::vector<int> states;

	recorder()
	{
		vemro_host_percpu_startup();
		events.clear();
		recording = true;
		fail_on_cpu = -1;
		fail_in = 'A';
	}
	~recorder()
	{
		recording = false;
		for (int s : states)
			cpuhp_remove_state_nocalls((enum cpuhp_state)s);
	}
	int keep(int state)
	{
		if (state > 0)
			states.push_back(state);
		return state;
	}
	/* Dynamic online states A below B, and a dynamic prepare state P. */
	void online_pair(int *a, int *b)
	{
		*a = keep(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:a", a_up, a_down));
		*b = keep(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:b", b_up, b_down));
		ASSERT_GT(*a, 0);
		ASSERT_GT(*b, *a);
	}
	int prepare_state()
	{
		return keep(cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "test:p", p_up, p_down));
	}
	std::string take()
	{
		std::string e = events;
		events.clear();
		return e;
	}
};

} // namespace

TEST(cpuhp, registration_results)
{
	vemro_host_percpu_startup();
	int (*before)(unsigned int) = cpuhp_state_teardown(CPUHP_IRQ_POLL_DEAD);

	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_OFFLINE, "x", a_up, nullptr));
	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_ONLINE, "x", a_up, nullptr));
	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, nullptr, a_up, nullptr));
	/* Taken by interrupt polling at start-up, and left as it was. */
	EXPECT_EQ(-EBUSY, cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "x", nullptr, a_down));
	EXPECT_TRUE(before != nullptr);
	EXPECT_EQ(before, cpuhp_state_teardown(CPUHP_IRQ_POLL_DEAD));
	EXPECT_STREQ("irq_poll:dead", cpuhp_state_name(CPUHP_IRQ_POLL_DEAD));
	EXPECT_EQ(-EINVAL, cpu_up(VEMRO_HOST_CPUS + 1));
	EXPECT_EQ(-EINVAL, do_cpu_up(3, CPUHP_ONLINE + 1));
	EXPECT_EQ(-EINVAL, do_cpu_down(3, -1));
	EXPECT_EQ(-EBUSY, cpu_down(0));
	/* Multi-instance calls on a single-instance state. */
	struct hlist_node node = {};
	EXPECT_EQ(-EINVAL, cpuhp_state_add_instance(CPUHP_IRQ_POLL_DEAD, &node));
	EXPECT_EQ(-EINVAL, cpuhp_state_remove_instance(CPUHP_IRQ_POLL_DEAD, &node));
}

TEST(cpuhp, the_table_lists_the_named_states_in_order)
{
	char buf[8192];
	long len = cpuhp_states_show(buf, sizeof(buf));
	ASSERT_GT(len, 0);
	std::string text(buf, (size_t)len);

	EXPECT_EQ(0u, text.find("  0: offline\n  1: threads:prepare\n  2: perf:prepare\n"));
	EXPECT_NE(std::string::npos, text.find(" 86: cpu:bringup\n 87: idle:dead\n 88: ap:offline\n"));
	EXPECT_NE(std::string::npos,
		  text.find("138: ap:online\n139: cpu:teardown\n141: smpboot/threads:online\n"));
	EXPECT_EQ(text.size() - strlen("207: sched:active\n208: online\n"),
		  text.rfind("207: sched:active\n208: online\n"));

	/* Every line names a slot, in increasing number. */
	int last = -1;
	for (size_t at = 0; at < text.size();) {
		size_t nl = text.find('\n', at);
		ASSERT_NE(std::string::npos, nl);
		int n = std::stoi(text.substr(at, 3));
		EXPECT_GT(n, last);
		EXPECT_STREQ(cpuhp_state_name((enum cpuhp_state)n), text.substr(at + 5, nl - at - 5).c_str());
		last = n;
		at = nl + 1;
	}
	EXPECT_EQ(208, last);
	EXPECT_EQ(-ENOSPC, cpuhp_states_show(buf, 64));
}

TEST(cpuhp, states_run_in_order_up_and_in_reverse_down)
{
	online_cpus cpus(3);
	recorder r;
	int a = r.keep(cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:a", a_up, a_down));
	int b = r.keep(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:b", b_up, b_down));
	int p = r.prepare_state();
	ASSERT_GE(a, CPUHP_AP_ONLINE_DYN);
	ASSERT_GT(b, a);
	ASSERT_LE(b, CPUHP_AP_ONLINE_DYN_END);
	ASSERT_GE(p, CPUHP_BP_PREPARE_DYN);
	ASSERT_LE(p, CPUHP_BP_PREPARE_DYN_END);
	/* Invoked for the online CPUs only, not for the states without invoke. */
	EXPECT_EQ("A0+ A1+ A2+ ", r.take());

	ASSERT_EQ(0, cpu_up(5));
	EXPECT_EQ(CPUHP_ONLINE, cpuhp_cpu_state_of(5));
	EXPECT_TRUE(cpu_active(5));
	ASSERT_EQ(0, cpu_down(5));
	EXPECT_EQ(CPUHP_OFFLINE, cpuhp_cpu_state_of(5));
	EXPECT_FALSE(cpu_active(5));
	/* Prepare states before the CPU runs and after it died; online states while it runs. */
	EXPECT_EQ("P5- A5+ B5+ b5+ a5+ p5- ", r.take());
	EXPECT_FALSE(cpu_online(5));

	/* A failing start-up: the CPU goes back down through the states it passed. */
	fail_on_cpu = 6;
	fail_in = 'B';
	EXPECT_EQ(-EIO, cpu_up(6));
	EXPECT_FALSE(cpu_online(6));
	EXPECT_EQ(CPUHP_OFFLINE, cpuhp_cpu_state_of(6));
	EXPECT_EQ("P6- A6+ B6+ a6+ p6- ", r.take());
}

TEST(cpuhp, a_failing_invoked_start_up_undoes_the_cpus_done_and_frees_the_state)
{
	online_cpus cpus(4);
	recorder r;
	fail_on_cpu = 2;
	int first = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:failing", a_up, a_down);
	EXPECT_EQ(-EIO, first);
	EXPECT_EQ("A0+ A1+ A2+ a0+ a1+ ", r.take());
	fail_on_cpu = -1;
	/* The slot is free again: the next dynamic state may take it. */
	int again = r.keep(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:after", nullptr, nullptr));
	EXPECT_GE(again, CPUHP_AP_ONLINE_DYN);
}

/*
 * An injected failure at one state, on the way up or down: the operation
 * fails with -EAGAIN and the CPU goes back exactly over the states it
 * passed; the injection is used up.
 */
TEST(cpuhp, an_injected_failure_rolls_back_exactly_the_states_done)
{
	online_cpus cpus(2);
	recorder r;
	int a, b;
	r.online_pair(&a, &b);
	int p = r.prepare_state();
	ASSERT_GT(p, 0);
	const unsigned int cpu = 7;

	struct injected {
		const char *what;
		bool up;
		int state;
		const char *events;
		bool online_after;
	} cases[] = {
		/* Up: a thread state, the start of the CPU, a prepare state. */
		{"up at b", true, b, "P7- A7+ a7+ p7- ", false},
		{"up at a", true, a, "P7- p7- ", false},
		{"up at bring-up", true, CPUHP_BRINGUP_CPU, "P7- p7- ", false},
		{"up at p", true, p, "", false},
		/* Down: a thread state, the stop of the CPU, a dead state (which must start it again). */
		{"down at a", false, a, "b7+ B7+ ", true},
		{"down at b", false, b, "", true},
		{"down at teardown", false, CPUHP_TEARDOWN_CPU, "b7+ a7+ A7+ B7+ ", true},
		{"down at p", false, p, "b7+ a7+ A7+ B7+ ", true},
	};
	for (const injected &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.up)
			ASSERT_EQ(0, cpu_down(cpu));
		else
			ASSERT_EQ(0, cpu_up(cpu));
		r.take();
		ASSERT_EQ(0, cpuhp_set_fail(cpu, c.state));
		EXPECT_EQ(c.state, cpuhp_cpu_fail_of(cpu));
		EXPECT_EQ(-EAGAIN, c.up ? cpu_up(cpu) : cpu_down(cpu));
		EXPECT_EQ(c.events, r.take());
		EXPECT_EQ(c.online_after, cpu_online(cpu));
		EXPECT_EQ(c.online_after ? CPUHP_ONLINE : CPUHP_OFFLINE, cpuhp_cpu_state_of(cpu));
		EXPECT_EQ(CPUHP_INVALID, cpuhp_cpu_fail_of(cpu));
		/* Used up: the same operation now goes through. */
		EXPECT_EQ(0, c.up ? cpu_up(cpu) : cpu_down(cpu));
		EXPECT_EQ(c.up, cpu_online(cpu));
	}
	cpu_down(cpu);

	/* What may not be injected. */
	EXPECT_EQ(-EINVAL, cpuhp_set_fail(cpu, -1));
	EXPECT_EQ(-EINVAL, cpuhp_set_fail(cpu, CPUHP_ONLINE + 1));
	EXPECT_EQ(-EINVAL, cpuhp_set_fail(cpu, 100)); /* a starting state */
	EXPECT_EQ(-EINVAL, cpuhp_set_fail(cpu, CPUHP_AP_ONLINE_IDLE)); /* no callbacks */
	EXPECT_EQ(-EINVAL, cpuhp_set_fail(VEMRO_HOST_CPUS + 1, a));
	EXPECT_EQ(CPUHP_INVALID, cpuhp_cpu_fail_of(cpu));
}

TEST(cpuhp, a_cpu_stops_part_way_at_a_target_and_goes_on_from_there)
{
	online_cpus cpus(2);
	recorder r;
	int a, b;
	r.online_pair(&a, &b);
	int p = r.prepare_state();
	const unsigned int cpu = 8;

	ASSERT_EQ(0, do_cpu_up(cpu, a));
	EXPECT_EQ(a, cpuhp_cpu_state_of(cpu));
	EXPECT_TRUE(cpu_online(cpu));
	EXPECT_FALSE(cpu_active(cpu));
	ASSERT_EQ(0, cpu_up(cpu));
	EXPECT_TRUE(cpu_active(cpu));
	ASSERT_EQ(0, do_cpu_down(cpu, a));
	EXPECT_EQ(a, cpuhp_cpu_state_of(cpu));
	/* Already there: nothing runs. */
	ASSERT_EQ(0, do_cpu_up(cpu, a));
	/* Stopped, with the prepare states below the target still up; and on from there. */
	ASSERT_EQ(0, do_cpu_down(cpu, p));
	EXPECT_FALSE(cpu_online(cpu));
	EXPECT_EQ(p, cpuhp_cpu_state_of(cpu));
	ASSERT_EQ(0, cpu_up(cpu));
	ASSERT_EQ(0, cpu_down(cpu));
	EXPECT_EQ("P8- A8+ B8+ b8+ a8+ A8+ B8+ b8+ a8+ p8- ", r.take());
}

TEST(cpuhp, dynamic_states_are_handed_out_until_the_range_is_full_and_freed_again)
{
	recorder r;
	struct range {
		enum cpuhp_state first, last;
	} ranges[] = {
		{CPUHP_AP_ONLINE_DYN, CPUHP_AP_ONLINE_DYN_END},
		{CPUHP_BP_PREPARE_DYN, CPUHP_BP_PREPARE_DYN_END},
	};
	for (const range &rg : ranges) {
		SCOPED_TRACE(rg.first);
		std::vector<int> got;
		size_t warned = host_warn_count_prefix("No more dynamic states available for CPU hotplug");
		int s;

		while ((s = cpuhp_setup_state_nocalls(rg.first, "test:fill", nullptr, nullptr)) > 0) {
			EXPECT_GE(s, rg.first);
			EXPECT_LE(s, rg.last);
			if (!got.empty()) {
				EXPECT_GT(s, got.back());
			}
			got.push_back(s);
			ASSERT_LE(got.size(), (size_t)(rg.last - rg.first + 1));
		}
		EXPECT_EQ(-ENOSPC, s);
		EXPECT_EQ(warned + 1, host_warn_count_prefix("No more dynamic states available for CPU hotplug"));
		for (int i = rg.first; i <= rg.last; i++)
			EXPECT_NE(nullptr, cpuhp_state_name((enum cpuhp_state)i));

		/* A freed slot is the next one handed out. */
		ASSERT_GE(got.size(), 2u);
		int middle = got[got.size() / 2];
		cpuhp_remove_state_nocalls((enum cpuhp_state)middle);
		EXPECT_EQ(nullptr, cpuhp_state_name((enum cpuhp_state)middle));
		EXPECT_EQ(middle, cpuhp_setup_state_nocalls(rg.first, "test:refill", nullptr, nullptr));
		for (int st : got)
			cpuhp_remove_state_nocalls((enum cpuhp_state)st);
	}
}

TEST(cpuhp, removing_a_state_tears_it_down_on_the_cpus_that_have_it)
{
	online_cpus cpus(3);
	recorder r;
	int a = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:a", a_up, a_down);
	int p = cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "test:p", p_up, p_down);
	ASSERT_GT(a, 0);
	ASSERT_GT(p, 0);
	r.take();
	cpuhp_remove_state((enum cpuhp_state)a);
	cpuhp_remove_state((enum cpuhp_state)p);
	EXPECT_EQ("a0+ a1+ a2+ p0+ p1+ p2+ ", r.take());
	EXPECT_EQ(nullptr, cpuhp_state_name((enum cpuhp_state)a));
}

namespace {

struct instance {
	struct hlist_node node;
	int id;
};

int m_record(char what, unsigned int cpu, struct hlist_node *node)
{
	instance *in = container_of(node, instance, node);

	if (!recording)
		return 0;
	events += what;
	events += std::to_string(in->id) + "/" + std::to_string(cpu) + " ";
	return (int)cpu == fail_on_cpu && in->id == fail_in - '0' && what == 'M' ? -EIO : 0;
}
int m_up(unsigned int cpu, struct hlist_node *node) { return m_record('M', cpu, node); }
int m_down(unsigned int cpu, struct hlist_node *node) { return m_record('m', cpu, node); }

} // namespace

TEST(cpuhp, multi_instance_states_run_each_instance_and_undo_only_those_that_ran)
{
	online_cpus cpus(2);
	recorder r;
	int m = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "test:multi", m_up, m_down);
	ASSERT_GT(m, 0);
	instance in[5] = {};
	for (int i = 0; i < 5; i++)
		in[i].id = i;

	/* Added with invoke: run for the instance alone on every online CPU. */
	for (int i = 1; i <= 3; i++)
		ASSERT_EQ(0, cpuhp_state_add_instance((enum cpuhp_state)m, &in[i].node));
	EXPECT_EQ("M1/0 M1/1 M2/0 M2/1 M3/0 M3/1 ", r.take());

	/* A CPU's walk runs the instances newest first; the third failing undoes the two before it. */
	fail_on_cpu = 9;
	fail_in = '1';
	EXPECT_EQ(-EIO, cpu_up(9));
	EXPECT_EQ("M3/9 M2/9 M1/9 m3/9 m2/9 ", r.take());
	EXPECT_FALSE(cpu_online(9));
	fail_on_cpu = -1;
	ASSERT_EQ(0, cpu_up(9));
	ASSERT_EQ(0, cpu_down(9));
	EXPECT_EQ("M3/9 M2/9 M1/9 m3/9 m2/9 m1/9 ", r.take());

	/* An instance whose start-up fails on CPU 1 is torn down on CPU 0 and not added. */
	fail_on_cpu = 1;
	fail_in = '4';
	EXPECT_EQ(-EIO, cpuhp_state_add_instance((enum cpuhp_state)m, &in[4].node));
	EXPECT_EQ("M4/0 M4/1 m4/0 ", r.take());
	fail_on_cpu = -1;
	ASSERT_EQ(0, cpu_up(9));
	EXPECT_EQ("M3/9 M2/9 M1/9 ", r.take());
	ASSERT_EQ(0, cpu_down(9));
	r.take();

	/* Removing an instance tears it down where it runs; without invoke nothing runs. */
	EXPECT_EQ(0, cpuhp_state_remove_instance((enum cpuhp_state)m, &in[2].node));
	EXPECT_EQ("m2/0 m2/1 ", r.take());
	EXPECT_EQ(0, cpuhp_state_remove_instance_nocalls((enum cpuhp_state)m, &in[3].node));
	EXPECT_EQ("", r.take());

	/* A state with instances left is freed with a warning and no callbacks. */
	size_t warned = host_warn_count_prefix("Error: Removing state");
	cpuhp_remove_multi_state((enum cpuhp_state)m);
	EXPECT_EQ(warned + 1, host_warn_count_prefix("Error: Removing state"));
	EXPECT_EQ("", r.take());
	EXPECT_EQ(nullptr, cpuhp_state_name((enum cpuhp_state)m));
}

TEST(cpuhp, disabling_hot_plug_refuses_requests_and_an_extra_enable_warns)
{
	vemro_host_percpu_startup();
	const unsigned int cpu = 10;

	cpu_hotplug_disable();
	cpu_hotplug_disable();
	EXPECT_EQ(-EBUSY, cpu_up(cpu));
	cpu_hotplug_enable();
	EXPECT_EQ(-EBUSY, cpu_up(cpu));
	cpu_hotplug_enable();
	ASSERT_EQ(0, cpu_up(cpu));
	cpu_hotplug_disable();
	EXPECT_EQ(-EBUSY, cpu_down(cpu));
	cpu_hotplug_enable();

	size_t warned = host_warn_count_prefix("Unbalanced cpu hotplug enable");
	cpu_hotplug_enable();
	EXPECT_LE(host_warn_count_prefix("Unbalanced cpu hotplug enable"), warned + 1);
	EXPECT_GE(host_warn_count_prefix("Unbalanced cpu hotplug enable"), 1u);
	/* The count stayed at 0: one disable is enough to refuse again. */
	cpu_hotplug_disable();
	EXPECT_EQ(-EBUSY, cpu_down(cpu));
	cpu_hotplug_enable();
	EXPECT_EQ(0, cpu_down(cpu));
}

TEST(cpuhp, the_read_side_of_the_hot_plug_lock_holds_off_a_cpu_going_up)
{
	vemro_host_percpu_startup();
	const unsigned int cpu = 11;
	std::atomic<bool> release{false};
	std::atomic<int> up_result{1};

	task_thread reader(1, [&] {
		cpus_read_lock();
		wait_until([&] { return release.load(); });
		cpus_read_unlock();
	});
	/* Nested and try readers are fine alongside it. */
	cpus_read_lock();
	EXPECT_TRUE(cpus_read_trylock());
	cpus_read_unlock();
	cpus_read_unlock();

	task_thread writer(2, [&] { up_result.store(cpu_up(cpu)); });
	EXPECT_TRUE(wait_until([&] { return writer.sleeping(); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(writer.done());
	EXPECT_FALSE(cpu_online(cpu));
	release.store(true);
	reader.join();
	writer.join();
	EXPECT_EQ(0, up_result.load());
	EXPECT_TRUE(cpu_online(cpu));

	/* And the write side keeps readers out until it is done. */
	std::atomic<bool> read{false};
	cpus_write_lock();
	EXPECT_FALSE(cpus_read_trylock());
	task_thread late_reader(3, [&] {
		cpus_read_lock();
		read.store(true);
		cpus_read_unlock();
	});
	EXPECT_TRUE(wait_until([&] { return late_reader.sleeping(); }));
	EXPECT_FALSE(read.load());
	cpus_write_unlock();
	late_reader.join();
	EXPECT_TRUE(read.load());
	EXPECT_EQ(0, cpu_down(cpu));
}

TEST(cpuhp, with_smt_off_a_sibling_is_started_once_then_refused)
{
	recorder r;
	int a = r.keep(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:a", a_up, a_down));
	ASSERT_GT(a, 0);
	const unsigned int primary = 12, sibling = 13;
	for (unsigned int cpu : {primary, sibling}) {
		cpumask_set_cpu(primary, &per_cpu(cpu_sibling_map, cpu));
		cpumask_set_cpu(sibling, &per_cpu(cpu_sibling_map, cpu));
	}
	enum cpuhp_smt_control saved = cpu_smt_control;
	cpu_smt_control = CPU_SMT_DISABLED;

	EXPECT_EQ(0, cpu_up(primary));
	/* Never booted: started once for its set-up, then taken down again. */
	EXPECT_EQ(-ECANCELED, cpu_up(sibling));
	EXPECT_FALSE(cpu_online(sibling));
	EXPECT_EQ(CPUHP_OFFLINE, cpuhp_cpu_state_of(sibling));
	EXPECT_EQ(-EPERM, cpu_up(sibling));
	EXPECT_EQ("A12+ ", r.take());

	cpu_smt_control = CPU_SMT_ENABLED;
	EXPECT_EQ(0, cpu_up(sibling));
	EXPECT_EQ(0, cpu_down(sibling));
	EXPECT_EQ(0, cpu_down(primary));
	cpu_smt_control = saved;
	for (unsigned int cpu : {primary, sibling})
		cpumask_clear(&per_cpu(cpu_sibling_map, cpu));
}
