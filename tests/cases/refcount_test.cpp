/*
 * Saturating reference counts, dec-and-lock and lock-refs: the values left
 * and whether the lock is held afterwards. (The warning texts and their
 * once-only flags are checked on the host, in a fresh process.)
 */
#include <vtest.h>
#include <vemro/refcount.h>
#include <vemro/lockref.h>

namespace {
constexpr unsigned int SATURATED = 0xc0000000u;

/* The tests check at run time who holds a lock, which the static analysis cannot follow. */
void release(spinlock_t *lock) __no_thread_safety
{
	spin_unlock(lock);
}

void release_irqrestore(spinlock_t *lock, unsigned long flags) __no_thread_safety
{
	spin_unlock_irqrestore(lock, flags);
}

/* The counter is saturated now and stays so under further misuse. */
bool stays_saturated(refcount_t *r)
{
	if (refcount_read(r) != SATURATED)
		return false;
	for (int i = 0; i < 100; i++) {
		refcount_inc(r);
		refcount_dec(r);
		vtest_ignore(refcount_dec_and_test(r));
		vtest_ignore(refcount_inc_not_zero(r));
	}
	return refcount_read(r) == SATURATED;
}
} // namespace

VTEST(refcount, saturates_at_both_ends_and_never_wraps)
{
	struct {
		const char *what;
		int start;
		void (*op)(refcount_t *);
	} cases[] = {
		{"inc from 0", 0, [](refcount_t *r) { refcount_inc(r); }},
		{"inc at INT_MAX", INT_MAX, [](refcount_t *r) { refcount_inc(r); }},
		{"add 10 near INT_MAX", INT_MAX - 5, [](refcount_t *r) { refcount_add(10, r); }},
		{"inc_not_zero at INT_MAX", INT_MAX, [](refcount_t *r) { vtest_ignore(refcount_inc_not_zero(r)); }},
		{"dec from 1", 1, [](refcount_t *r) { refcount_dec(r); }},
		{"dec from 0", 0, [](refcount_t *r) { refcount_dec(r); }},
		{"dec_and_test from 0", 0, [](refcount_t *r) { vtest_ignore(refcount_dec_and_test(r)); }},
		{"sub 5 from 3", 3, [](refcount_t *r) { vtest_ignore(refcount_sub_and_test(5, r)); }},
		{"inc when saturated", (int)SATURATED, [](refcount_t *r) { refcount_inc(r); }},
	};
	for (auto &c : cases) {
		refcount_t r = REFCOUNT_INIT(c.start);
		c.op(&r);
		VEXPECT_EQ(SATURATED, refcount_read(&r)) << c.what;
		VEXPECT_TRUE(stays_saturated(&r)) << c.what;
	}

	refcount_t r = REFCOUNT_INIT((int)SATURATED);
	VEXPECT_FALSE(refcount_dec_and_test(&r));
	VEXPECT_EQ(SATURATED, refcount_read(&r));
}

VTEST(refcount, live_counts_behave_as_counters)
{
	refcount_t r = REFCOUNT_INIT(1);

	refcount_inc(&r);
	refcount_add(3, &r);
	VEXPECT_EQ(5u, refcount_read(&r));
	VEXPECT_TRUE(refcount_inc_not_zero(&r));
	VEXPECT_FALSE(refcount_sub_and_test(5, &r));
	VEXPECT_TRUE(refcount_dec_and_test(&r));
	VEXPECT_EQ(0u, refcount_read(&r));

	/* An object being freed gains no reference. */
	VEXPECT_FALSE(refcount_inc_not_zero(&r));
	VEXPECT_FALSE(refcount_add_not_zero(7, &r));
	VEXPECT_EQ(0u, refcount_read(&r));

	refcount_set(&r, INT_MAX);
	VEXPECT_FALSE(refcount_dec_and_test(&r));
	VEXPECT_EQ((unsigned int)INT_MAX - 1, refcount_read(&r));
}

VTEST(refcount, dec_if_one_and_dec_not_one)
{
	struct {
		unsigned int start;
		bool if_one, not_one;
		unsigned int after_if_one, after_not_one;
	} cases[] = {
		{1, true, false, 0, 1},
		{2, false, true, 2, 1},
		{0, false, true, 0, 0}, /* warns, does not saturate */
		{SATURATED, false, true, SATURATED, SATURATED},
	};
	for (auto &c : cases) {
		refcount_t a = REFCOUNT_INIT((int)c.start), b = REFCOUNT_INIT((int)c.start);
		VEXPECT_EQ(c.if_one, refcount_dec_if_one(&a)) << "start " << c.start;
		VEXPECT_EQ(c.after_if_one, refcount_read(&a)) << "start " << c.start;
		VEXPECT_EQ(c.not_one, refcount_dec_not_one(&b)) << "start " << c.start;
		VEXPECT_EQ(c.after_not_one, refcount_read(&b)) << "start " << c.start;
	}
}

VTEST(refcount, dec_and_lock_takes_the_lock_only_for_the_last_put)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);

	VEXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	VEXPECT_FALSE(raw_spin_is_locked(&lock));
	VEXPECT_EQ(1u, refcount_read(&r));
	VEXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	VEXPECT_TRUE(raw_spin_is_locked(&lock));
	VEXPECT_EQ(0u, refcount_read(&r));
	release(&lock);

	/*
	 * The interrupt-saving form hands back the interrupt flag from before the
	 * lock (the arithmetic flags are whatever the saving instruction found).
	 */
	unsigned long before, flags = 0;
	local_save_flags(before);
	refcount_set(&r, 1);
	VEXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	VEXPECT_TRUE(irqs_disabled());
	VEXPECT_EQ(X86_EFLAGS_IF & before, X86_EFLAGS_IF & flags);
	release_irqrestore(&lock, flags);
	VEXPECT_EQ(X86_EFLAGS_IF & before, X86_EFLAGS_IF & arch_local_save_flags());

	atomic_t a = {3};
	VEXPECT_EQ(0, atomic_dec_and_lock(&a, &lock));
	VEXPECT_FALSE(raw_spin_is_locked(&lock));
	VEXPECT_EQ(2, a.counter);
	a.counter = 1;
	VEXPECT_EQ(1, atomic_dec_and_lock(&a, &lock));
	VEXPECT_TRUE(raw_spin_is_locked(&lock));
	VEXPECT_EQ(0, a.counter);
	release(&lock);

	a.counter = 1;
	VEXPECT_EQ(1, atomic_dec_and_lock_irqsave(&a, &lock, flags));
	VEXPECT_TRUE(irqs_disabled());
	release_irqrestore(&lock, flags);
	VEXPECT_EQ(X86_EFLAGS_IF & before, X86_EFLAGS_IF & arch_local_save_flags());
}

namespace {
lockref make_lockref(int count)
{
	lockref l;
	l.lock_count = 0;
	l.count = count;
	return l;
}
} // namespace

VTEST(lockref, word_layout)
{
	lockref l = make_lockref(5);
	VEXPECT_EQ(5ULL << 32, l.lock_count);
	spin_lock(&l.lock);
	VEXPECT_NE(0ULL, l.lock_count & 0xffffffffULL);
	VEXPECT_EQ(5ULL, l.lock_count >> 32);
	spin_unlock(&l.lock);
}

VTEST(lockref, results_and_lock_state)
{
	/* op, start count: result, count after, lock held after */
	struct {
		const char *what;
		int (*op)(lockref *);
		int start, result, after;
		bool locked;
	} cases[] = {
		{"get_not_zero 1", lockref_get_not_zero, 1, 1, 2, false},
		{"get_not_zero 0", lockref_get_not_zero, 0, 0, 0, false},
		{"get_not_zero dead", lockref_get_not_zero, LOCKREF_DEAD, 0, LOCKREF_DEAD, false},
		{"get_not_dead 0", lockref_get_not_dead, 0, 1, 1, false},
		{"get_not_dead dead", lockref_get_not_dead, LOCKREF_DEAD, 0, LOCKREF_DEAD, false},
		{"get_or_lock 2", lockref_get_or_lock, 2, 1, 3, false},
		{"get_or_lock 0", lockref_get_or_lock, 0, 0, 0, true},
		{"get_or_lock dead", lockref_get_or_lock, LOCKREF_DEAD, 0, LOCKREF_DEAD, true},
		{"put_not_zero 2", lockref_put_not_zero, 2, 1, 1, false},
		{"put_not_zero 1", lockref_put_not_zero, 1, 0, 1, false},
		{"put_or_lock 3", lockref_put_or_lock, 3, 1, 2, false},
		{"put_or_lock 1", lockref_put_or_lock, 1, 0, 1, true},
		{"put_return 3", lockref_put_return, 3, 2, 2, false},
		{"put_return 1", lockref_put_return, 1, 0, 0, false},
		{"put_return 0", lockref_put_return, 0, -1, 0, false},
		{"put_return dead", lockref_put_return, LOCKREF_DEAD, -1, LOCKREF_DEAD, false},
	};
	for (auto &c : cases) {
		lockref l = make_lockref(c.start);
		VEXPECT_EQ(c.result, c.op(&l)) << c.what;
		VEXPECT_EQ(c.after, l.count) << c.what;
		VEXPECT_EQ(c.locked, raw_spin_is_locked(&l.lock)) << c.what;
		if (raw_spin_is_locked(&l.lock))
			release(&l.lock);
	}

	lockref l = make_lockref(1);
	lockref_get(&l);
	VEXPECT_EQ(2, l.count);
	spin_lock(&l.lock);
	lockref_mark_dead(&l);
	VEXPECT_TRUE(__lockref_is_dead(&l));
	spin_unlock(&l.lock);
	VEXPECT_EQ(0, lockref_get_not_dead(&l));
	VEXPECT_EQ(0, lockref_get_not_zero(&l));
}

VTEST(lockref, put_return_gives_up_while_the_lock_is_held)
{
	lockref l = make_lockref(4);
	spin_lock(&l.lock);
	VEXPECT_EQ(-1, lockref_put_return(&l));
	VEXPECT_EQ(4, l.count);
	spin_unlock(&l.lock);
	VEXPECT_EQ(3, lockref_put_return(&l));
}
