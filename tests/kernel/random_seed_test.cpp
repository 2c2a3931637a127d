/*
 * Seeding without a trusted processor generator (-cpu qemu64, or
 * random.trust_cpu=off): a waiter collects timer jitter until the
 * generator is ready, and the callbacks registered before run once.
 */
#include <vtest.h>
#include <vemro/random.h>
#include <vemro/errno.h>

namespace {

int ready_runs;

void count_ready(struct random_ready_callback *rdy)
{
	ready_runs++;
}

struct random_ready_callback early = {{nullptr, nullptr}, count_ready};
struct random_ready_callback late = {{nullptr, nullptr}, count_ready};
struct random_ready_callback taken_back = {{nullptr, nullptr}, count_ready};

} // namespace

VTEST(random_seed, wait_then_callbacks)
{
	if (rng_is_initialized())
		VSKIP("the generator was seeded at start-up");

	VASSERT_EQ(0, add_random_ready_callback(&early));
	VASSERT_EQ(0, add_random_ready_callback(&taken_back));
	del_random_ready_callback(&taken_back);
	VEXPECT_EQ(0, ready_runs);

	VEXPECT_EQ(0, wait_for_random_bytes());
	VEXPECT_TRUE(rng_is_initialized());
	VEXPECT_EQ(1, ready_runs);

	/* Once seeded: no waiting, no list, and taking back one that ran changes nothing. */
	VEXPECT_EQ(0, wait_for_random_bytes());
	VEXPECT_EQ(-EALREADY, add_random_ready_callback(&late));
	del_random_ready_callback(&early);
	VEXPECT_EQ(1, ready_runs);
}
