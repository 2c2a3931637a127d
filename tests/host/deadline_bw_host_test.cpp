/*
 * The deadline class's fixed-point arithmetic: the constant-bandwidth
 * server's wake-up test, admission against a root domain's limit, the
 * reclaiming charge, and the utilisation counters' clamps. Bandwidths are
 * in units of 2^-20; 0.95 of a CPU is 996147.
 */
#include <gtest/gtest.h>
#include "host_names.h"
#include "../../kernel/sched/sched.h"
#include "warn_hook.h"

namespace {

constexpr u64 MS = 1000000;
constexpr u64 BW_95 = 996147; /* 950000 * 2^20 / 1000000, truncated */

struct sched_dl_entity reservation(u64 runtime, u64 deadline)
{
	struct sched_dl_entity se = {};
	se.dl_runtime = runtime;
	se.dl_deadline = deadline;
	se.dl_period = deadline;
	return se;
}

TEST(dl_cbs, wakeup_overflow_rule)
{
	/* A 10 ms in 30 ms reservation: overflow when runtime / (deadline - now) > 1/3. */
	const struct sched_dl_entity pi = reservation(10 * MS, 30 * MS);
	struct {
		s64 runtime;
		u64 left; /* deadline - now */
		bool overflow;
	} cases[] = {
		{5 * MS, 20 * MS, false},  /* 0.25: keep the instance */
		{8 * MS, 20 * MS, true},   /* 0.4: would exceed the bandwidth */
		{10 * MS, 30 * MS, false}, /* exactly the reserved rate */
		{10 * MS, 29 * MS, true},
		{1 * MS, 1 * MS, true},
		{0, 1 * MS, false},
		{1023, 1023, false}, /* below the dropped bits on both sides */
	};
	/* Now just before the 64-bit wrap, the deadline past it: the rule works on differences. */
	for (u64 now : {(u64)1000 * MS, U64_MAX - 3 * MS}) {
		for (const auto &c : cases) {
			struct sched_dl_entity se = pi;
			se.runtime = c.runtime;
			se.deadline = now + c.left;
			EXPECT_EQ(c.overflow, dl_entity_overflow(&se, &pi, now))
				<< "runtime " << c.runtime << ", left " << c.left << ", now " << now;
		}
	}
}

TEST(dl_admission, domain_limit)
{
	struct dl_bw b = {};
	b.bw = BW_95;
	const u64 half = 524288, four_tenths = 419430, tenth = 104857;

	/* One CPU: 0.5 and 0.4 fit under 0.95, a further 0.1 does not. */
	EXPECT_FALSE(__dl_overflow(&b, 1, 0, half));
	b.total_bw = half;
	EXPECT_FALSE(__dl_overflow(&b, 1, 0, four_tenths));
	b.total_bw += four_tenths;
	EXPECT_TRUE(__dl_overflow(&b, 1, 0, tenth));
	/* Two CPUs hold it. */
	EXPECT_FALSE(__dl_overflow(&b, 2, 0, tenth));

	/* New parameters of an admitted task are tested with its old bandwidth removed. */
	EXPECT_FALSE(__dl_overflow(&b, 1, four_tenths, BW_95 - half)); /* exactly full */
	EXPECT_TRUE(__dl_overflow(&b, 1, four_tenths, BW_95 - half + 1));
	EXPECT_FALSE(__dl_overflow(&b, 1, four_tenths, four_tenths));

	/* No limit: anything fits. */
	b.bw = (u64)-1;
	EXPECT_FALSE(__dl_overflow(&b, 1, 0, 1 << BW_SHIFT));
}

TEST(dl_grub, reclaiming_charge)
{
	/*
	 * bw_ratio 269 is 1/0.95 in 8-bit fixed point. A quarter-CPU task
	 * alone: extra_bw = 0.95 - 0.25 = 734003, so it runs at
	 * u_act = 1 - 734003/2^20 and may use the idle 70 %.
	 */
	struct sched_dl_entity se = reservation(25 * MS, 100 * MS);
	se.dl_bw = 262144;
	struct dl_rq rq = {};
	rq.bw_ratio = 269;
	struct {
		u64 this_bw, running_bw, extra_bw;
		u64 charge; /* for 1 ms */
	} cases[] = {
		/* Nothing spare: charged in full. */
		{1 << BW_SHIFT, 1 << BW_SHIFT, 0, 1 * MS},
		/* Alone with the rest unreserved: 1 - 734003/2^20 = 314573/2^20 of the time. */
		{262144, 262144, BW_95 - 262144, 314573ull * MS >> BW_SHIFT},
		/* Inactive and spare bandwidth beyond what is left: never below its own bandwidth over 0.95. */
		{900000, 262144, BW_95 - 262144, ((262144ull * 269) >> 8) * MS >> BW_SHIFT},
	};
	for (const auto &c : cases) {
		rq.this_bw = c.this_bw;
		rq.running_bw = c.running_bw;
		rq.extra_bw = c.extra_bw;
		EXPECT_EQ(c.charge, grub_reclaim(1 * MS, &rq, &se))
			<< "this_bw " << c.this_bw << ", running_bw " << c.running_bw << ", extra_bw " << c.extra_bw;
	}
}

TEST(dl_cbs, budget_time_at_the_reserved_rate)
{
	/* How long a budget lasts at runtime/period: the 0-lag time's offset from the deadline. */
	constexpr u64 S = 1000000000;
	struct {
		s64 runtime;
		u64 period, dl_runtime;
		s64 expect;
	} cases[] = {
		{10 * (s64)MS, 100 * MS, 10 * MS, 100 * (s64)MS},
		{4 * (s64)MS, 100 * MS, 10 * MS, 40 * (s64)MS},
		{-2 * (s64)MS, 100 * MS, 10 * MS, -20 * (s64)MS}, /* an overrun: the 0-lag time is past the deadline */
		{0, 100 * MS, 10 * MS, 0},
		/* 5 s of 10 s: the product, 5e19, leaves 64 bits. */
		{5 * (s64)S, 10 * S, 5 * S, 10 * (s64)S},
		{(s64)(3 * S), 7 * S, 5 * S, (s64)(21 * S / 5)},
		/* An overrun the range cannot express saturates. */
		{S64_MIN + 1, U64_MAX >> 1, 1024, S64_MIN + 1},
		{1, 1, 0, S64_MAX},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.expect, dl_budget_time(c.runtime, c.period, c.dl_runtime))
			<< "runtime " << c.runtime << ", period " << c.period << ", dl_runtime " << c.dl_runtime;
}

TEST(dl_bw, counters_clamp_and_warn)
{
	struct dl_rq rq = {};

	__add_rq_bw(1000, &rq);
	__add_running_bw(600, &rq);
	__sub_running_bw(600, &rq);
	__sub_rq_bw(1000, &rq);
	EXPECT_EQ(0u, rq.running_bw);
	EXPECT_EQ(0u, rq.this_bw);

	/* Taking away more than is there warns and leaves 0, never a huge count. */
	__sub_running_bw(1, &rq);
	EXPECT_EQ(0u, rq.running_bw);
	EXPECT_LE(1u, host_warn_count_prefix("dl_rq->running_bw > old"));
	__sub_rq_bw(1, &rq);
	EXPECT_EQ(0u, rq.this_bw);
	EXPECT_LE(1u, host_warn_count_prefix("dl_rq->this_bw > old"));

	/* Active utilisation beyond the assigned one is a broken invariant. */
	__add_running_bw(5, &rq);
	EXPECT_LE(1u, host_warn_count_prefix("dl_rq->running_bw > dl_rq->this_bw"));
}

} // namespace
