/*
 * Load averages. Each CPU folds the change of its active count (runnable
 * plus uninterruptible tasks) into calc_load_tasks on its tick once per
 * sample period; a CPU that stops its tick folds into one of two side
 * counts instead, so that a CPU idling through a sample does not hold the
 * others up. The CPU that advances jiffies computes the averages 10 ticks
 * after each sample point, catching up in bulk after whole idle periods.
 */
#include "sched.h"
#include <vemro/sched/loadavg.h>
#include <vemro/barrier.h>

/* Computed this long after the sample point, when every CPU has folded. */
#define LOAD_FOLD_DELAY 10

atomic_long_t calc_load_tasks;
unsigned long avenrun[3];

/* The side counts of tickless CPUs; calc_load_idx picks the one being read. */
static atomic_long_t calc_load_nohz[2];
static int calc_load_idx;

static inline bool jiffies_before(unsigned long a, unsigned long b)
{
	return (long)(a - b) < 0;
}

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (avenrun[0] + offset) << shift;
	loads[1] = (avenrun[1] + offset) << shift;
	loads[2] = (avenrun[2] + offset) << shift;
}

long calc_load_fold_active(struct rq *this_rq, long adjust)
{
	long nr_active = this_rq->nr_running - adjust;
	long delta = 0;

	nr_active += (long)this_rq->nr_uninterruptible;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

/*
 * The side count a tickless CPU writes: once the sample window has opened,
 * its change belongs to the next window, so it goes to the other count.
 */
static int calc_load_write_idx(void)
{
	int idx = READ_ONCE(calc_load_idx);

	/* Pairs with the write barrier before the index flip: a new index implies the new sample point. */
	smp_rmb();
	if (!jiffies_before(jiffies, READ_ONCE(calc_load_update)))
		idx++;
	return idx & 1;
}

static int calc_load_read_idx(void)
{
	return READ_ONCE(calc_load_idx) & 1;
}

static void calc_load_nohz_fold(struct rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);

	if (delta)
		atomic_long_add(delta, &calc_load_nohz[calc_load_write_idx()]);
}

void calc_load_nohz_start(void)
{
	calc_load_nohz_fold(this_rq());
}

void calc_load_nohz_remote(struct rq *rq)
{
	calc_load_nohz_fold(rq);
}

void calc_load_nohz_stop(void)
{
	struct rq *this_rq = this_rq();

	this_rq->calc_load_update = READ_ONCE(calc_load_update);
	if (jiffies_before(jiffies, this_rq->calc_load_update))
		return;
	/* Woken inside the window: the side count already carried this CPU's change. */
	if (jiffies_before(jiffies, this_rq->calc_load_update + LOAD_FOLD_DELAY))
		this_rq->calc_load_update += LOAD_FREQ;
}

static long calc_load_nohz_read(void)
{
	int idx = calc_load_read_idx();

	if (atomic_long_read(&calc_load_nohz[idx]))
		return atomic_long_xchg(&calc_load_nohz[idx], 0);
	return 0;
}

/* Whole sample periods missed while no CPU ticked: apply them all with one step each. */
static void calc_global_nohz(void)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	long delta, active, n;

	if (jiffies_before(jiffies, sample_window + LOAD_FOLD_DELAY))
		return;
	delta = jiffies - sample_window - LOAD_FOLD_DELAY;
	n = 1 + delta / LOAD_FREQ;

	active = atomic_long_read(&calc_load_tasks);
	active = active > 0 ? active * FIXED_1 : 0;

	avenrun[0] = calc_load_n(avenrun[0], EXP_1, active, n);
	avenrun[1] = calc_load_n(avenrun[1], EXP_5, active, n);
	avenrun[2] = calc_load_n(avenrun[2], EXP_15, active, n);

	WRITE_ONCE(calc_load_update, sample_window + n * LOAD_FREQ);
}

void calc_global_load(unsigned long ticks)
{
	unsigned long sample_window = READ_ONCE(calc_load_update);
	long active, delta;

	if (jiffies_before(jiffies, sample_window + LOAD_FOLD_DELAY))
		return;

	delta = calc_load_nohz_read();
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);

	/* A transiently negative count (folds in flight) reads as none. */
	active = atomic_long_read(&calc_load_tasks);
	active = active > 0 ? active * FIXED_1 : 0;

	avenrun[0] = calc_load(avenrun[0], EXP_1, active);
	avenrun[1] = calc_load(avenrun[1], EXP_5, active);
	avenrun[2] = calc_load(avenrun[2], EXP_15, active);

	WRITE_ONCE(calc_load_update, sample_window + LOAD_FREQ);

	calc_global_nohz();

	/* The new sample point is visible before the side counts flip. */
	smp_wmb();
	WRITE_ONCE(calc_load_idx, calc_load_idx + 1);
}

void calc_global_load_tick(struct rq *this_rq)
{
	long delta;

	if (jiffies_before(jiffies, this_rq->calc_load_update))
		return;

	delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		atomic_long_add(delta, &calc_load_tasks);

	this_rq->calc_load_update += LOAD_FREQ;
}
