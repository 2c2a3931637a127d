/*
 * Per-CPU reference counts. While a reference is live, gets and puts only
 * add to the current CPU's counter; killing it switches to one shared
 * atomic count after a grace period, and the put that brings that count
 * to zero calls the release function.
 *
 * The per-CPU counters hold unsigned longs; the counts of all CPUs are
 * summed modulo 2^64, since a get on one CPU may be put on another. While
 * the reference is per-CPU, the atomic count carries a bias of 2^63 so it
 * cannot reach zero before the per-CPU sum has been folded in.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/atomic.h>
#include <vemro/compiler.h>
#include <vemro/gfp.h>
#include <vemro/rcupdate.h>
#include <vemro/spinlock.h>
#include <vemro/wait.h>
#include <asm/percpu.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

/* The flag bits kept in the low bits of percpu_count_ptr. */
enum {
	__PERCPU_REF_ATOMIC = 1LU << 0,
	__PERCPU_REF_DEAD = 1LU << 1,
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

/* percpu_ref_init flags. */
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0, /* start in atomic mode */
	PERCPU_REF_INIT_DEAD = 1 << 1,   /* start killed, count 0 */
	PERCPU_REF_ALLOW_REINIT = 1 << 2,
};

/* The atomic count's bias while the per-CPU counters are in use. */
#define PERCPU_COUNT_BIAS (1LU << (BITS_PER_LONG - 1))

struct percpu_ref {
	atomic_long_t count;
	unsigned long percpu_count_ptr;
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch;
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
};

__BEGIN_DECLS
extern raw_spinlock_t percpu_ref_switch_lock;
extern struct wait_queue_head percpu_ref_switch_waitq;

/* 0 or -ENOMEM. May sleep with a sleeping gfp. */
int __must_check percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags,
				 gfp_t gfp);
/* Frees the per-CPU counters; the reference must be dead and switched (or never used). */
void percpu_ref_exit(struct percpu_ref *ref);
/*
 * Mode changes: any context while no switch is in progress; otherwise they
 * wait for it to finish. confirm_switch runs once every CPU sees the
 * atomic mode.
 */
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
/* Returns once the switch to atomic mode is confirmed. May sleep. */
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
/* Marks the reference dead, switches it to atomic mode and drops the initial reference. */
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
/* Takes a dead reference back to live (with a new initial reference). */
void percpu_ref_resurrect(struct percpu_ref *ref);
/* percpu_ref_resurrect of a reference whose count is zero. */
void percpu_ref_reinit(struct percpu_ref *ref);
__END_DECLS

static inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

/*
 * Reads percpu_count_ptr once: true, with the counters, in per-CPU mode.
 * The caller is inside an RCU read-side section, which the switch to
 * atomic mode waits out before it sums the counters.
 */
static inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);

	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long *)percpu_ptr;
	return true;
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		atomic_long_add((long)nr, &ref->count);
	rcu_read_unlock();
}

static inline void percpu_ref_get(struct percpu_ref *ref)
{
	percpu_ref_get_many(ref, 1);
}

/* A reference unless the count is zero. */
static inline bool percpu_ref_tryget(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	bool ret;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_add(*percpu_count, 1);
		ret = true;
	} else {
		ret = atomic_long_inc_not_zero(&ref->count);
	}
	rcu_read_unlock();
	return ret;
}

/* A reference unless the reference is dead or its count zero. */
static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	unsigned long percpu_ptr;
	bool ret = false;

	rcu_read_lock();
	percpu_ptr = READ_ONCE(ref->percpu_count_ptr);
	if (likely(!(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))) {
		this_cpu_add(*(unsigned long *)percpu_ptr, 1);
		ret = true;
	} else if (!(percpu_ptr & __PERCPU_REF_DEAD)) {
		ret = atomic_long_inc_not_zero(&ref->count);
	}
	rcu_read_unlock();
	return ret;
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->count)))
		ref->release(ref);
	rcu_read_unlock();
}

static inline void percpu_ref_put(struct percpu_ref *ref)
{
	percpu_ref_put_many(ref, 1);
}

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}

static inline bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long *percpu_count;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;
	return !atomic_long_read(&ref->count);
}
