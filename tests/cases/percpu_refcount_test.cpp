/*
 * Per-CPU reference counts on one CPU: the modes that initialisation sets,
 * kill with its confirmation and release, switches between the modes,
 * resurrection, and the misuse that is warned about. Grace periods are
 * explicit: rcu_barrier ends a pending switch.
 */
#include <vtest.h>
#include <vemro/percpu-refcount.h>
#include <vemro/kernel.h>
#if VTEST_ON_HOST
#include "host_hooks.h"
#include "warn_hook.h"
#endif

namespace {

constexpr unsigned long BIAS = PERCPU_COUNT_BIAS;

/* A reference with a record of its confirmations ('C') and releases ('R'). */
struct tracked {
	struct percpu_ref ref;
	char log[16];
	int n;

	static tracked *of(struct percpu_ref *r) { return container_of(r, tracked, ref); }
	static void release(struct percpu_ref *r) { of(r)->note('R'); }
	static void confirm(struct percpu_ref *r) { of(r)->note('C'); }
	void note(char c)
	{
		if (n < (int)sizeof(log) - 1)
			log[n++] = c;
		log[n] = 0;
	}
	int init(unsigned int flags)
	{
		n = 0;
		log[0] = 0;
		return percpu_ref_init(&ref, release, flags, GFP_KERNEL);
	}
	int released() const
	{
		int r = 0;
		for (int i = 0; i < n; i++)
			r += log[i] == 'R';
		return r;
	}
	unsigned long count() { return (unsigned long)atomic_long_read(&ref.count); }
	bool percpu_mode() { return !(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD); }
	bool counters_freed() { return ref.percpu_count_ptr == __PERCPU_REF_ATOMIC_DEAD; }
};

} // namespace

VTEST(percpu_ref, init_flags_choose_mode_and_count)
{
	const struct {
		unsigned int flags;
		unsigned long count;
		bool percpu, dying, zero, allow_reinit, force_atomic;
	} cases[] = {
		{0, BIAS + 1, true, false, false, false, false},
		{PERCPU_REF_ALLOW_REINIT, BIAS + 1, true, false, false, true, false},
		{PERCPU_REF_INIT_ATOMIC, 1, false, false, false, true, true},
		{PERCPU_REF_INIT_DEAD, 0, false, true, true, true, false},
		{PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD, 0, false, true, true, true, true},
	};
	for (const auto &c : cases) {
		tracked t;
		VASSERT_EQ(0, t.init(c.flags)) << "flags " << c.flags;
		VEXPECT_EQ(c.count, t.count()) << "flags " << c.flags;
		VEXPECT_EQ(c.percpu, t.percpu_mode()) << "flags " << c.flags;
		VEXPECT_EQ(c.dying, percpu_ref_is_dying(&t.ref)) << "flags " << c.flags;
		VEXPECT_EQ(c.zero, percpu_ref_is_zero(&t.ref)) << "flags " << c.flags;
		VEXPECT_EQ(c.allow_reinit, (bool)t.ref.allow_reinit) << "flags " << c.flags;
		VEXPECT_EQ(c.force_atomic, (bool)t.ref.force_atomic) << "flags " << c.flags;
		percpu_ref_exit(&t.ref);
		VEXPECT_TRUE(t.counters_freed()) << "flags " << c.flags;
		percpu_ref_exit(&t.ref); /* a second exit finds nothing to free */
		VEXPECT_EQ(0, t.released()) << "flags " << c.flags;
	}
}

VTEST(percpu_ref, kill_waits_for_the_grace_period_then_the_last_put_releases)
{
	tracked t;
	VASSERT_EQ(0, t.init(0));
	for (int i = 0; i < 3; i++)
		percpu_ref_get(&t.ref);
	/* Per-CPU gets leave the shared count alone. */
	VEXPECT_EQ(BIAS + 1, t.count());

	percpu_ref_kill_and_confirm(&t.ref, tracked::confirm);
	VEXPECT_TRUE(percpu_ref_is_dying(&t.ref));
	VEXPECT_FALSE(percpu_ref_tryget_live(&t.ref));
	VEXPECT_STREQ("", t.log);
	VEXPECT_TRUE(t.ref.confirm_switch != nullptr);

	rcu_barrier();
	VEXPECT_STREQ("C", t.log);
	VEXPECT_TRUE(t.ref.confirm_switch == nullptr);
	VEXPECT_EQ(3UL, t.count());
	/* Without reinit the counters go as soon as the switch is done. */
	VEXPECT_TRUE(t.counters_freed());

	percpu_ref_put(&t.ref);
	percpu_ref_put(&t.ref);
	VEXPECT_TRUE(percpu_ref_tryget(&t.ref));
	VEXPECT_EQ(2UL, t.count());
	percpu_ref_put(&t.ref);
	VEXPECT_EQ(0, t.released());
	percpu_ref_put(&t.ref);
	VEXPECT_STREQ("CR", t.log);
	VEXPECT_TRUE(percpu_ref_is_zero(&t.ref));
	VEXPECT_FALSE(percpu_ref_tryget(&t.ref));
	VEXPECT_EQ(0UL, t.count());
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, kill_of_an_unused_reference_confirms_then_releases)
{
	tracked t;
	VASSERT_EQ(0, t.init(0));
	percpu_ref_get(&t.ref);
	percpu_ref_put(&t.ref);
	percpu_ref_kill_and_confirm(&t.ref, tracked::confirm);
	VEXPECT_EQ(0, t.released());
	rcu_barrier();
	VEXPECT_STREQ("CR", t.log);
	VEXPECT_TRUE(percpu_ref_is_zero(&t.ref));
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, switch_to_atomic_and_back_keeps_the_count)
{
	tracked t;
	VASSERT_EQ(0, t.init(PERCPU_REF_ALLOW_REINIT));
	percpu_ref_get(&t.ref);
	percpu_ref_get(&t.ref);

	percpu_ref_switch_to_atomic_sync(&t.ref);
	VEXPECT_TRUE(t.ref.confirm_switch == nullptr);
	VEXPECT_FALSE(t.percpu_mode());
	VEXPECT_FALSE(percpu_ref_is_dying(&t.ref));
	VEXPECT_EQ(3UL, t.count());

	/* Already atomic: a confirmation runs at once. */
	percpu_ref_switch_to_atomic(&t.ref, tracked::confirm);
	VEXPECT_STREQ("C", t.log);

	percpu_ref_put(&t.ref);
	VEXPECT_EQ(2UL, t.count());
	VEXPECT_TRUE(percpu_ref_tryget_live(&t.ref));
	percpu_ref_put(&t.ref);

	percpu_ref_switch_to_percpu(&t.ref);
	VEXPECT_TRUE(t.percpu_mode());
	VEXPECT_EQ(BIAS + 2, t.count());
	percpu_ref_get(&t.ref);
	percpu_ref_put(&t.ref);
	percpu_ref_put(&t.ref);
	VEXPECT_EQ(BIAS + 2, t.count());

	/* One reference is left: the kill's put of the initial one releases. */
	percpu_ref_kill(&t.ref);
	rcu_barrier();
	VEXPECT_STREQ("CR", t.log);
	VEXPECT_EQ(0UL, t.count());
	/* With reinit allowed the counters stay. */
	VEXPECT_FALSE(t.counters_freed());
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, a_dead_reference_stays_atomic)
{
	tracked t;
	VASSERT_EQ(0, t.init(PERCPU_REF_ALLOW_REINIT));
	percpu_ref_get(&t.ref);
	percpu_ref_kill(&t.ref);
	/* Waits for the kill's switch first. */
	percpu_ref_switch_to_percpu(&t.ref);
	VEXPECT_FALSE(t.percpu_mode());
	VEXPECT_EQ(1UL, t.count());
	percpu_ref_put(&t.ref);
	VEXPECT_EQ(1, t.released());
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, a_second_kill_warns_and_drops_another_reference)
{
	tracked t;
	VASSERT_EQ(0, t.init(0));
	percpu_ref_get(&t.ref);
	percpu_ref_kill(&t.ref);
	percpu_ref_kill(&t.ref);
	rcu_barrier();
	VEXPECT_EQ(1, t.released());
	VEXPECT_EQ(0UL, t.count());
#if VTEST_ON_HOST
	VEXPECT_GE(host_warn_count_prefix("percpu_ref_kill_and_confirm called more than once"), 1u);
#endif
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, reinit_and_resurrect_return_to_percpu_mode)
{
	tracked t;
	VASSERT_EQ(0, t.init(PERCPU_REF_ALLOW_REINIT));
	percpu_ref_kill(&t.ref);
	rcu_barrier();
	VASSERT_EQ(1, t.released());
	VASSERT_TRUE(percpu_ref_is_zero(&t.ref));

	percpu_ref_reinit(&t.ref);
	VEXPECT_TRUE(t.percpu_mode());
	VEXPECT_FALSE(percpu_ref_is_dying(&t.ref));
	VEXPECT_EQ(BIAS + 1, t.count());

	/* Dead with one reference left, then back to life. */
	percpu_ref_get(&t.ref);
	percpu_ref_kill(&t.ref);
	rcu_barrier();
	VEXPECT_EQ(1UL, t.count());
	percpu_ref_resurrect(&t.ref);
	VEXPECT_TRUE(t.percpu_mode());
	VEXPECT_EQ(BIAS + 2, t.count());
	VEXPECT_TRUE(percpu_ref_tryget_live(&t.ref));
	percpu_ref_put(&t.ref);
	percpu_ref_put(&t.ref);

	percpu_ref_kill(&t.ref);
	VEXPECT_EQ(1, t.released());
	rcu_barrier();
	VEXPECT_EQ(2, t.released());
	percpu_ref_exit(&t.ref);
}

VTEST(percpu_ref, tryget_in_each_state)
{
	tracked live, forced, dying, zero;
	VASSERT_EQ(0, live.init(0));
	VASSERT_EQ(0, forced.init(PERCPU_REF_ALLOW_REINIT));
	VASSERT_EQ(0, dying.init(0));
	VASSERT_EQ(0, zero.init(PERCPU_REF_INIT_DEAD));
	percpu_ref_switch_to_atomic_sync(&forced.ref);
	percpu_ref_get(&dying.ref);
	percpu_ref_kill(&dying.ref);
	rcu_barrier();

	const struct {
		const char *what;
		tracked *t;
		bool tryget, live;
	} cases[] = {
		{"per-CPU", &live, true, true},
		{"forced atomic", &forced, true, true},
		{"killed with a reference", &dying, true, false},
		{"dead at zero", &zero, false, false},
	};
	for (const auto &c : cases) {
		unsigned long before = c.t->count();
		bool got = percpu_ref_tryget(&c.t->ref);
		VEXPECT_EQ(c.tryget, got) << c.what;
		if (got)
			percpu_ref_put(&c.t->ref);
		got = percpu_ref_tryget_live(&c.t->ref);
		VEXPECT_EQ(c.live, got) << c.what;
		if (got)
			percpu_ref_put(&c.t->ref);
		VEXPECT_EQ(before, c.t->count()) << c.what;
		VEXPECT_EQ(0, c.t->released()) << c.what;
	}
	percpu_ref_put(&dying.ref);
	VEXPECT_EQ(1, dying.released());
	for (const auto &c : cases)
		percpu_ref_exit(&c.t->ref);
}

VTEST(percpu_ref, exit_during_a_switch_leaks_instead_of_summing_freed_counters)
{
	tracked t;
	VASSERT_EQ(0, t.init(PERCPU_REF_ALLOW_REINIT));
	percpu_ref_kill_and_confirm(&t.ref, tracked::confirm);
	percpu_ref_exit(&t.ref);
	VEXPECT_TRUE(t.counters_freed());
	rcu_barrier();
	VEXPECT_STREQ("C", t.log);
	VEXPECT_GT(t.count(), 0UL);
}

#if VTEST_ON_HOST
VTEST(percpu_ref, init_fails_without_per_cpu_memory)
{
	tracked t;
	vemro_host_alloc_fail_after(0);
	VEXPECT_EQ(-ENOMEM, t.init(0));
	vemro_host_alloc_fail_after(-1);
}
#endif
