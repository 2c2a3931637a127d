/*
 * Per-CPU counters: an approximate 64-bit total with a small delta per
 * CPU. A CPU folds its delta into the total, under the counter's lock,
 * only when it reaches the batch size, so a plain read may be off by up
 * to batch x online CPUs; the sums add every online CPU's delta under the
 * lock.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/list.h>
#include <vemro/spinlock.h>
#include <vemro/gfp.h>

struct lock_class_key;

struct percpu_counter {
	raw_spinlock_t lock;
	s64 count __guarded_by(lock);
	struct list_head list; /* on percpu_counters */
	s32 *counters;
};

__BEGIN_DECLS
/* The default batch: max(32, 2 x online CPUs). */
extern int percpu_counter_batch;

/* 0 or -ENOMEM. */
int __must_check __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
				       struct lock_class_key *key);
/* Any counter that was initialised (or zeroed); again after destruction is harmless. */
void percpu_counter_destroy(struct percpu_counter *fbc);
void percpu_counter_set(struct percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch);
/* The exact total: the folded count plus every online CPU's delta. */
s64 __percpu_counter_sum(struct percpu_counter *fbc);
/* -1, 0 or 1 as the total is below, at or above rhs; exact only when the rough total is close. */
int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch);
/* Start-up (device level): the batch follows the online CPUs, dead CPUs' deltas are folded. */
int percpu_counter_startup(void);
__END_DECLS

#define percpu_counter_init(fbc, value, gfp) __percpu_counter_init((fbc), (value), (gfp), nullptr)

static inline int percpu_counter_compare(struct percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}

static inline void percpu_counter_add(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}

static inline void percpu_counter_inc(struct percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
static inline void percpu_counter_dec(struct percpu_counter *fbc) { percpu_counter_add(fbc, -1); }
static inline void percpu_counter_sub(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add(fbc, (s64)(0 - (u64)amount));
}

static inline s64 percpu_counter_sum(struct percpu_counter *fbc) { return __percpu_counter_sum(fbc); }

static inline s64 percpu_counter_sum_positive(struct percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);

	return ret < 0 ? 0 : ret;
}

/* The folded total alone, without the lock. */
static inline s64 percpu_counter_read(struct percpu_counter *fbc) __no_thread_safety
{
	return READ_ONCE(fbc->count);
}

static inline s64 percpu_counter_read_positive(struct percpu_counter *fbc)
{
	s64 ret = percpu_counter_read(fbc);

	return ret < 0 ? 0 : ret;
}

static inline bool percpu_counter_initialized(struct percpu_counter *fbc)
{
	return fbc->counters != nullptr;
}
