/*
 * Per-CPU reference counts: mode switches, kill and resurrection.
 *
 * Every mode change holds percpu_ref_switch_lock. A switch to atomic mode
 * sets the atomic bit at once, so new gets and puts use the shared count,
 * and sums the per-CPU counters only after a grace period, when no CPU can
 * still be adding to them.
 */
#include <vemro/percpu-refcount.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/kernel.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <asm/percpu.h>

DEFINE_RAW_SPINLOCK(percpu_ref_switch_lock);
DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

static unsigned long *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	/* At least 4, so the two flag bits are free. */
	size_t align = max_t(size_t, 1 << __PERCPU_REF_FLAG_BITS, __alignof__(unsigned long));
	unsigned long start_count = 0;

	ref->percpu_count_ptr = (unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), align, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	ref->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	ref->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		ref->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&ref->count, (long)start_count);
	ref->release = release;
	ref->confirm_switch = nullptr;
	return 0;
}

void percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);

	if (!percpu_count)
		return;
	/* A switch in progress still has to sum the counters. */
	WARN_ON_ONCE(ref->confirm_switch);
	free_percpu(percpu_count);
	WRITE_ONCE(ref->percpu_count_ptr, (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

static void percpu_ref_noop_confirm_switch(struct percpu_ref *ref)
{
}

/* After the grace period of a switch to atomic mode: no CPU uses its counter any more. */
static void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref *ref = container_of(rcu, struct percpu_ref, rcu);
	unsigned long *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	int cpu;

	/*
	 * Exited while switching (warned there): the counters are gone and
	 * the count stays biased, so the object leaks instead of being
	 * released on a wrong sum.
	 */
	if (percpu_count) {
		for_each_possible_cpu(cpu)
			count += *per_cpu_addr(percpu_count, (unsigned int)cpu);

		pr_debug("%s: global %ld percpu %ld\n", __func__, atomic_long_read(&ref->count),
			 (long)count);

		/*
		 * In one step, so that the count cannot touch zero before the
		 * whole sum is in: the bias still holds it up until then.
		 */
		atomic_long_add((long)(count - PERCPU_COUNT_BIAS), &ref->count);

		WARN_ONCE(atomic_long_read(&ref->count) <= 0,
			  "percpu ref (%ps) <= 0 (%ld) after switching to atomic", ref->release,
			  atomic_long_read(&ref->count));
	}

	ref->confirm_switch(ref);
	WRITE_ONCE(ref->confirm_switch, nullptr);
	wake_up_all(&percpu_ref_switch_waitq);

	if (!ref->allow_reinit)
		percpu_ref_exit(ref);

	/* The reference the switch took. */
	percpu_ref_put(ref);
}

/*
 * The wait for a switch in progress. Nothing sleeps yet and grace periods
 * are explicit points, so the waiter brings about the grace period itself.
 */
static bool percpu_ref_switch_done(struct percpu_ref *ref)
{
	if (!READ_ONCE(ref->confirm_switch))
		return true;
	synchronize_rcu();
	return !READ_ONCE(ref->confirm_switch);
}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
	__requires(percpu_ref_switch_lock)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr | __PERCPU_REF_ATOMIC);

	/* Non-null until the switch is confirmed; the reference is dropped then. */
	ref->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;
	percpu_ref_get(ref);
	call_rcu(&ref->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref) __requires(percpu_ref_switch_lock)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	int cpu;

	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_COUNT_BIAS, &ref->count);

	/* The counters are zero before any CPU can see the atomic bit clear. */
	for_each_possible_cpu(cpu)
		*per_cpu_addr(percpu_count, (unsigned int)cpu) = 0;

	smp_store_release(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC);
}

static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
	__requires(percpu_ref_switch_lock)
{
	/*
	 * One switch at a time. The lock is dropped for the wait; interrupts
	 * stay as the caller has them, since the waiter does not sleep.
	 */
	while (READ_ONCE(ref->confirm_switch)) {
		raw_spin_unlock(&percpu_ref_switch_lock);
		wait_event(percpu_ref_switch_waitq, percpu_ref_switch_done(ref));
		raw_spin_lock(&percpu_ref_switch_lock);
	}

	if (ref->force_atomic || (ref->percpu_count_ptr & __PERCPU_REF_DEAD))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
	raw_spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, percpu_ref_switch_done(ref));
}

void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
	raw_spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ONCE(ref->percpu_count_ptr & __PERCPU_REF_DEAD, "%s called more than once on %ps!", __func__,
		  ref->release);
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr | __PERCPU_REF_DEAD);
	__percpu_ref_switch_mode(ref, confirm_kill);
	/* The initial reference. */
	percpu_ref_put(ref);
	raw_spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long flags;

	raw_spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ON_ONCE(!(ref->percpu_count_ptr & __PERCPU_REF_DEAD));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_DEAD);
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);
	raw_spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}
