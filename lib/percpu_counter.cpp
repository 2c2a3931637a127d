/*
 * Per-CPU counters. A CPU changes only its own delta; the total and the
 * deltas change together only under the counter's lock. Every counter is
 * on percpu_counters, so that a dead CPU's delta can be folded in.
 */
#include <vemro/percpu_counter.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/cpuhotplug.h>
#include <vemro/init.h>
#include <vemro/kernel.h>
#include <vemro/bug.h>
#include <vemro/errno.h>
#include <asm/percpu.h>

static DEFINE_RAW_SPINLOCK(percpu_counters_lock);
static struct list_head percpu_counters __guarded_by(percpu_counters_lock) = LIST_HEAD_INIT(percpu_counters);

int percpu_counter_batch __read_mostly = 32;

/* Totals are 64-bit and wrap rather than overflow. */
static inline s64 s64_add(s64 a, s64 b)
{
	return (s64)((u64)a + (u64)b);
}

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, struct lock_class_key *key)
{
	raw_spin_lock_init(&fbc->lock);
	{
		raw_spin_guard guard(&fbc->lock);
		fbc->count = amount;
	}
	fbc->counters = (s32 *)__alloc_percpu_gfp(sizeof(s32), __alignof__(s32), gfp);
	if (!fbc->counters)
		return -ENOMEM;

	INIT_LIST_HEAD(&fbc->list);
	raw_spin_irqsave_guard guard(&percpu_counters_lock);
	list_add(&fbc->list, &percpu_counters);
	return 0;
}

void percpu_counter_destroy(struct percpu_counter *fbc)
{
	unsigned long flags;

	if (!fbc->counters)
		return;

	raw_spin_lock_irqsave(&percpu_counters_lock, flags);
	list_del(&fbc->list);
	raw_spin_unlock_irqrestore(&percpu_counters_lock, flags);

	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	for_each_possible_cpu(cpu)
		*per_cpu_addr(fbc->counters, (unsigned int)cpu) = 0;
	fbc->count = amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	s64 count;

	preempt_disable();
	count = s64_add(READ_ONCE(*this_cpu_addr(fbc->counters)), amount);
	if (count >= batch || count <= -(s64)batch) {
		unsigned long flags;

		raw_spin_lock_irqsave(&fbc->lock, flags);
		fbc->count = s64_add(fbc->count, count);
		/* The delta read above; an interrupt may have added to it since. */
		this_cpu_sub(*fbc->counters, (s32)(count - amount));
		raw_spin_unlock_irqrestore(&fbc->lock, flags);
	} else {
		this_cpu_add(*fbc->counters, (s32)amount);
	}
	preempt_enable();
}

s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	unsigned long flags;
	s64 ret;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	ret = fbc->count;
	for_each_online_cpu(cpu)
		ret = s64_add(ret, *per_cpu_addr(fbc->counters, (unsigned int)cpu));
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}

int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	s64 error = (s64)batch * num_online_cpus();
	u64 distance = count > rhs ? (u64)count - (u64)rhs : (u64)rhs - (u64)count;

	/* The rough total decides when it is farther off than all deltas together can be. */
	if (error >= 0 && distance > (u64)error)
		return count > rhs ? 1 : -1;

	count = __percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

static int compute_batch_value(unsigned int cpu)
{
	int nr = (int)num_online_cpus();

	WRITE_ONCE(percpu_counter_batch, max(32, nr * 2));
	return 0;
}

/* Runs on a surviving CPU once cpu is dead: its deltas join the totals. */
static int percpu_counter_cpu_dead(unsigned int cpu)
{
	struct percpu_counter *fbc;
	unsigned long flags;

	compute_batch_value(cpu);

	raw_spin_lock_irqsave(&percpu_counters_lock, flags);
	list_for_each_entry (fbc, &percpu_counters, list) {
		s32 *pcount;

		raw_spin_lock(&fbc->lock);
		pcount = per_cpu_addr(fbc->counters, cpu);
		fbc->count = s64_add(fbc->count, *pcount);
		*pcount = 0;
		raw_spin_unlock(&fbc->lock);
	}
	raw_spin_unlock_irqrestore(&percpu_counters_lock, flags);
	return 0;
}

int __init percpu_counter_startup(void)
{
	int ret;

	ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value, nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr,
					percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}
device_initcall(percpu_counter_startup);
