/*
 * The generator's start-up calls, which only the host can run again: the
 * early seeding, then the first full seeding, which happens once. The latch
 * lives for the whole process and other tests reseed late, so the sequence
 * runs in a fresh copy of the test program.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>
#include "host_names.h"
#include <vemro/prandom.h>
#include <vemro/cpumask.h>

namespace {

bool floors_hold(const struct rnd_state &s)
{
	return s.s1 >= 2 && s.s2 >= 8 && s.s3 >= 16 && s.s4 >= 128;
}

bool same_state(const struct rnd_state &a, const struct rnd_state &b)
{
	return a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3 && a.s4 == b.s4;
}

#define CHECK(cond)                                                      \
	do {                                                             \
		if (!(cond)) {                                           \
			std::fprintf(stderr, "failed: %s\n", #cond);     \
			_exit(1);                                        \
		}                                                        \
	} while (0)

[[noreturn]] void startup_sequence(void)
{
	for (int cpu = 0; cpu < 3; cpu++)
		set_cpu_possible(cpu, true);
	/* CPU 5 is not possible: left alone. */
	CHECK(!cpu_possible(5));

	prandom_init();
	for (int cpu = 0; cpu < 3; cpu++)
		CHECK(floors_hold(net_rand_state[cpu]));
	CHECK((net_rand_state[5].s1 | net_rand_state[5].s2 | net_rand_state[5].s3 | net_rand_state[5].s4) == 0);
	CHECK(!same_state(net_rand_state[0], net_rand_state[1]));
	CHECK(!same_state(net_rand_state[1], net_rand_state[2]));

	struct rnd_state early = net_rand_state[1];
	CHECK(!seed_timer.armed);
	prandom_reseed();
	CHECK(!same_state(early, net_rand_state[1]));
	CHECK(floors_hold(net_rand_state[1]));
	CHECK(seed_timer.armed);
	CHECK(seed_timer.delay_secs == 40);

	/* The latch is set: a second first seeding does nothing, a late one reseeds. */
	struct rnd_state full = net_rand_state[1];
	prandom_reseed();
	CHECK(same_state(full, net_rand_state[1]));
	prandom_reseed_late();
	CHECK(!same_state(full, net_rand_state[1]));
	CHECK(floors_hold(net_rand_state[1]));
	CHECK((net_rand_state[5].s1 | net_rand_state[5].s2 | net_rand_state[5].s3 | net_rand_state[5].s4) == 0);
	_exit(0);
}

} // namespace

TEST(prandom_startup, early_then_first_full_seeding_once)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(startup_sequence(), ::testing::ExitedWithCode(0), "");
}
