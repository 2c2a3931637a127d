/*
 * Per-CPU counters on the current CPU: folding at the batch, the exact
 * and rough reads, and the comparison's choice between them.
 */
#include <vtest.h>
#include <vemro/percpu_counter.h>
#include <vemro/cpumask.h>
#include <asm/percpu.h>
#if VTEST_ON_HOST
#include "host_hooks.h"
#endif

namespace {

struct counter {
	struct percpu_counter c;
	int rc;

	explicit counter(s64 amount = 0) : rc(percpu_counter_init(&c, amount, GFP_KERNEL)) {}
	~counter() { percpu_counter_destroy(&c); }
	s32 &delta() { return *this_cpu_addr(c.counters); }
};

} // namespace

VTEST(percpu_counter, deltas_fold_into_the_count_at_the_batch)
{
	const struct {
		s64 adds[4];
		s64 count;
		s32 delta;
	} cases[] = {
		{{31}, 0, 31},
		{{31, 1}, 32, 0},
		{{-31, -1}, -32, 0},
		{{20, -40}, 0, -20},
		{{20, -60}, -40, 0},
		{{1000}, 1000, 0},
		{{10, -1000}, -990, 0},
		{{31, 1, 31}, 32, 31},
	};
	for (const auto &c : cases) {
		counter k;
		VASSERT_EQ(0, k.rc);
		s64 total = 0;
		for (s64 a : c.adds) {
			percpu_counter_add_batch(&k.c, a, 32);
			total += a;
		}
		VEXPECT_EQ(c.count, percpu_counter_read(&k.c)) << "first add " << c.adds[0];
		VEXPECT_EQ(c.delta, k.delta()) << "first add " << c.adds[0];
		VEXPECT_EQ(total, percpu_counter_sum(&k.c)) << "first add " << c.adds[0];
	}
}

VTEST(percpu_counter, set_sum_and_the_positive_reads)
{
	counter k(-50);
	VASSERT_EQ(0, k.rc);
	percpu_counter_add_batch(&k.c, 20, 32);
	VEXPECT_EQ(-50, percpu_counter_read(&k.c));
	VEXPECT_EQ(0, percpu_counter_read_positive(&k.c));
	VEXPECT_EQ(-30, percpu_counter_sum(&k.c));
	VEXPECT_EQ(0, percpu_counter_sum_positive(&k.c));

	percpu_counter_set(&k.c, 100);
	VEXPECT_EQ(0, k.delta());
	VEXPECT_EQ(100, percpu_counter_read_positive(&k.c));
	VEXPECT_EQ(100, percpu_counter_sum_positive(&k.c));
	percpu_counter_inc(&k.c);
	percpu_counter_sub(&k.c, 3);
	VEXPECT_EQ(98, percpu_counter_sum(&k.c));
}

VTEST(percpu_counter, compare_sums_only_when_the_rough_count_is_close)
{
	const s64 error = 32 * (s64)num_online_cpus();
	/* A delta no CPU could hold: it shows whether the comparison summed. */
	const s32 impossible = -(s32)(2 * error + 2000);
	const struct {
		const char *what;
		s64 count;
		s32 delta;
		s64 rhs;
		int result;
	} cases[] = {
		{"far above: rough", 1000, impossible, 10, 1},
		{"far below: rough", 10, -impossible, 1000, -1},
		{"just beyond the error: rough", 1000, impossible, 1000 - error - 1, 1},
		{"at the error: summed", 1000, impossible, 1000 - error, -1},
		{"close, sum above", 1000, 20, 1010, 1},
		{"close, sum equal", 1000, 10, 1010, 0},
		{"close, sum below", 1000, -20, 990, -1},
	};
	for (const auto &c : cases) {
		counter k(c.count);
		VASSERT_EQ(0, k.rc);
		k.delta() = c.delta;
		VEXPECT_EQ(c.result, __percpu_counter_compare(&k.c, c.rhs, 32)) << c.what;
		k.delta() = 0;
	}
	counter k(1000);
	VASSERT_EQ(0, k.rc);
	VEXPECT_EQ(1, percpu_counter_compare(&k.c, 10));
}

VTEST(percpu_counter, destroy_is_idempotent)
{
	struct percpu_counter c;
	VASSERT_EQ(0, percpu_counter_init(&c, 5, GFP_KERNEL));
	VEXPECT_TRUE(percpu_counter_initialized(&c));
	percpu_counter_destroy(&c);
	VEXPECT_FALSE(percpu_counter_initialized(&c));
	percpu_counter_destroy(&c);
#if VTEST_ON_HOST
	vemro_host_alloc_fail_after(0);
	VEXPECT_EQ(-ENOMEM, percpu_counter_init(&c, 0, GFP_KERNEL));
	vemro_host_alloc_fail_after(-1);
	percpu_counter_destroy(&c);
#endif
}
