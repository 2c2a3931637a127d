/*
 * Lock guards: the lock is held for the guard's scope and dropped on every
 * way out of it; the interrupt and bottom-half state is back to what it
 * was. The held checks see the lock word.
 */
#include <vtest.h>
#include <vemro/spinlock.h>
#include <vemro/mutex.h>
#include <vemro/rcupdate.h>
#include <vemro/preempt.h>
#ifdef VEMRO_HOST
#include "warn_hook.h"
#endif

namespace {
DEFINE_SPINLOCK(guard_test_lock);
DEFINE_MUTEX(guard_test_mutex);
int guard_test_total __guarded_by(guard_test_lock);
int guard_test_entries __guarded_by(guard_test_mutex);

/* Odd values leave early: that path must drop the lock too. */
int add_even(int v, bool *held_inside)
{
	spin_guard guard(&guard_test_lock);

	*held_inside = lockdep_is_held(&guard_test_lock);
	if (v & 1)
		return -1;
	guard_test_total += v;
	return guard_test_total;
}
} // namespace

VTEST(lock_guard, spin_guard_drops_the_lock_on_every_return)
{
	bool held = false;

	{
		spin_guard guard(&guard_test_lock);
		guard_test_total = 0;
	}
	VEXPECT_EQ(2, add_even(2, &held));
	VEXPECT_TRUE(held);
	VEXPECT_FALSE(lockdep_is_held(&guard_test_lock));
	held = false;
	VEXPECT_EQ(-1, add_even(3, &held));
	VEXPECT_TRUE(held);
	VEXPECT_FALSE(lockdep_is_held(&guard_test_lock)) << "the early return kept the lock";
	VEXPECT_EQ(6, add_even(4, &held));
}

VTEST(lock_guard, interrupt_forms_restore_the_state_they_found)
{
	unsigned long before;

	/* Interrupts are never turned on here: early in the boot nothing could take them. */
	local_save_flags(before);
	for (int pass = 0; pass < 2; pass++) {
		unsigned long entry;

		if (pass)
			local_irq_disable();
		local_save_flags(entry);
		{
			spin_irqsave_guard guard(&guard_test_lock);
			VEXPECT_TRUE(irqs_disabled()) << "pass " << pass;
			VEXPECT_TRUE(lockdep_is_held(&guard_test_lock));
		}
		VEXPECT_EQ(X86_EFLAGS_IF & entry, X86_EFLAGS_IF & arch_local_save_flags()) << "pass " << pass;
		VEXPECT_FALSE(lockdep_is_held(&guard_test_lock));
	}
	local_irq_restore(before);

	/* The irq form turns them on after: only where they were on. */
	if (!irqs_disabled_flags(before)) {
		{
			raw_spin_irq_guard guard(&guard_test_lock);
			VEXPECT_TRUE(irqs_disabled());
		}
		VEXPECT_FALSE(irqs_disabled());
		VEXPECT_FALSE(lockdep_is_held(&guard_test_lock));
	}
}

VTEST(lock_guard, bh_and_mutex_guards)
{
	unsigned long softirq_before = in_softirq();

	{
		spin_bh_guard guard(&guard_test_lock);
		VEXPECT_TRUE(in_softirq());
		VEXPECT_TRUE(lockdep_is_held(&guard_test_lock));
	}
	VEXPECT_EQ(softirq_before, (unsigned long)in_softirq());
	VEXPECT_FALSE(lockdep_is_held(&guard_test_lock));

	{
		mutex_guard guard(&guard_test_mutex);
		guard_test_entries++;
		VEXPECT_TRUE(lockdep_is_held(&guard_test_mutex));
		VEXPECT_FALSE(mutex_trylock(&guard_test_mutex));
	}
	VEXPECT_FALSE(lockdep_is_held(&guard_test_mutex));
	bool taken = false;
	if (mutex_trylock(&guard_test_mutex)) {
		taken = true;
		mutex_unlock(&guard_test_mutex);
	}
	VEXPECT_TRUE(taken) << "the guard kept the mutex";

	/* Read sections nest; the guards only bracket them. */
	{
		rcu_read_guard outer;
		rcu_read_guard inner;
	}
}

#ifdef VEMRO_HOST
/* The host build checks the assertion as the debug image does: silent when held, a warning when not. */
VTEST(lock_guard, assert_held_warns_only_when_nobody_holds_the_lock)
{
	size_t before = host_warn_count();

	{
		spin_guard guard(&guard_test_lock);
		lockdep_assert_held(&guard_test_lock);
	}
	{
		mutex_guard guard(&guard_test_mutex);
		lockdep_assert_held(&guard_test_mutex);
	}
	VEXPECT_EQ(before, host_warn_count());

	lockdep_assert_held(&guard_test_lock);
	VEXPECT_EQ(before + 1, host_warn_count());
	lockdep_assert_held(&guard_test_mutex);
	VEXPECT_EQ(before + 2, host_warn_count());
}
#endif
