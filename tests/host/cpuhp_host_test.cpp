/*
 * The CPU hot-plug state stand-in: registration results, start-up
 * callbacks run for the online CPUs, and the order of the callbacks as a
 * CPU comes and goes. States cannot be removed, so the callbacks here
 * stay registered for the rest of the run and only record while asked to.
 */
#include <gtest/gtest.h>
#include <string>
#include "cpus_host.h"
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
	events += (char)('0' + cpu);
	events += cpu_online(cpu) ? "+ " : "- ";
	return (int)cpu == fail_on_cpu && what == fail_in ? -EIO : 0;
}

int a_up(unsigned int cpu) { return record('A', cpu); }
int a_down(unsigned int cpu) { return record('a', cpu); }
int b_up(unsigned int cpu) { return record('B', cpu); }
int b_down(unsigned int cpu) { return record('b', cpu); }

} // namespace

TEST(cpuhp, registration_results)
{
	vemro_host_percpu_startup();
	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_OFFLINE, "x", a_up, nullptr));
	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_ONLINE, "x", a_up, nullptr));
	EXPECT_EQ(-EINVAL, cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, nullptr, a_up, nullptr));
	/* Taken by interrupt polling at start-up. */
	EXPECT_EQ(-EBUSY, cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "x", nullptr, a_down));
	EXPECT_EQ(-EINVAL, cpu_up(VEMRO_HOST_CPUS + 1));
	EXPECT_EQ(-EBUSY, cpu_down(0));
}

TEST(cpuhp, states_run_in_order_up_and_in_reverse_down)
{
	online_cpus cpus(3);
	recording = true;
	events.clear();
	int a = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:a", a_up, a_down);
	int b = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:b", b_up, b_down);
	ASSERT_GE(a, CPUHP_AP_ONLINE_DYN);
	ASSERT_GT(b, a);
	ASSERT_LE(b, CPUHP_AP_ONLINE_DYN_END);
	/* Invoked for the online CPUs only, not for the state without invoke. */
	EXPECT_EQ("A0+ A1+ A2+ ", events);

	events.clear();
	ASSERT_EQ(0, cpu_up(5));
	ASSERT_EQ(0, cpu_down(5));
	EXPECT_EQ("A5+ B5+ b5+ a5+ ", events);
	EXPECT_FALSE(cpu_online(5));

	/* A failing start-up: the CPU goes back down through the states it passed. */
	events.clear();
	fail_on_cpu = 6;
	fail_in = 'B';
	EXPECT_EQ(-EIO, cpu_up(6));
	EXPECT_FALSE(cpu_online(6));
	EXPECT_EQ("A6+ B6+ a6+ ", events);
	fail_on_cpu = -1;
	fail_in = 'A';
	recording = false;
}

TEST(cpuhp, a_failing_invoked_start_up_undoes_the_cpus_done_and_frees_the_state)
{
	online_cpus cpus(4);
	recording = true;
	events.clear();
	fail_on_cpu = 2;
	int first = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:failing", a_up, a_down);
	EXPECT_EQ(-EIO, first);
	EXPECT_EQ("A0+ A1+ A2+ a0+ a1+ ", events);
	fail_on_cpu = -1;
	recording = false;
	/* The slot is free again: the next dynamic state may take it. */
	int again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:after", nullptr, nullptr);
	EXPECT_GE(again, CPUHP_AP_ONLINE_DYN);
}
