/*
 * The scheduler clock: per-CPU nanoseconds that never go backwards on a
 * CPU. With a stable, synchronised raw clock it is that clock plus a fixed
 * offset. Otherwise each CPU filters the raw clock: it may run ahead of the
 * time of day stamped at its last tick by at most one tick, and never
 * falls behind that stamp or its own last value.
 */
#include <vemro/sched/clock.h>
#include <vemro/hrtimer.h>
#include <vemro/percpu.h>
#include <vemro/smp.h>
#include <vemro/cpumask.h>
#include <vemro/irqflags.h>
#include <vemro/barrier.h>
#include <vemro/printk.h>
#include <vemro/init.h>
#include <vemro/workqueue.h>


/* One tick at HZ 250. */
#define SCHED_CLOCK_TICK_NSEC 4000000ULL

struct sched_clock_data {
	u64 tick_raw;
	u64 tick_gtod;
	u64 clock;
};

static DEFINE_PER_CPU(struct sched_clock_data, sched_clock_data);

/* Added to the raw clock in stable mode; the time code reads it. */
s64 __sched_clock_offset;
/* Added to the time-of-day stamps in unstable mode, so the two modes agree when switching. */
static s64 __gtod_offset;

/* Stable mode on. */
static bool __sched_clock_stable;
/* 1 after sched_clock_init, 2 after the late start-up. */
static int sched_clock_running;
/* Stability as known before the mode can be switched: cleared once the raw clock is found unstable. */
static int __sched_clock_stable_early = 1;

static inline struct sched_clock_data *this_scd(void)
{
	return this_cpu_ptr(&sched_clock_data);
}

static inline struct sched_clock_data *cpu_sdc(int cpu)
{
	return per_cpu_ptr(&sched_clock_data, cpu);
}

/* Later of two clock values, by their signed difference, so that wrapping values compare right. */
static inline u64 wrap_max(u64 x, u64 y)
{
	return (s64)(x - y) > 0 ? x : y;
}

static inline u64 wrap_min(u64 x, u64 y)
{
	return (s64)(x - y) < 0 ? x : y;
}

static inline u64 cmpxchg64(u64 *ptr, u64 old, u64 val)
{
	__atomic_compare_exchange_n(ptr, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return old;
}

int sched_clock_stable(void)
{
	return READ_ONCE(__sched_clock_stable);
}

static void __scd_stamp(struct sched_clock_data *scd)
{
	scd->tick_gtod = (u64)ktime_get();
	scd->tick_raw = sched_clock();
}

static u64 sched_clock_local(struct sched_clock_data *scd)
{
	u64 now, clock, old_clock, min_clock, max_clock, gtod;
	s64 delta;

again:
	now = sched_clock();
	delta = (s64)(now - scd->tick_raw);
	if (delta < 0)
		delta = 0;

	gtod = scd->tick_gtod + __gtod_offset;
	clock = gtod + (u64)delta;
	old_clock = READ_ONCE(scd->clock);
	min_clock = wrap_max(gtod, old_clock);
	max_clock = wrap_max(old_clock, gtod + SCHED_CLOCK_TICK_NSEC);

	clock = wrap_max(clock, min_clock);
	clock = wrap_min(clock, max_clock);

	if (cmpxchg64(&scd->clock, old_clock, clock) != old_clock)
		goto again;
	return clock;
}

/* Couples two CPUs' clocks: both end at the later of the two. */
static u64 sched_clock_remote(struct sched_clock_data *scd)
{
	struct sched_clock_data *my_scd = this_scd();
	u64 this_clock, remote_clock;
	u64 *ptr, old_val, val;

again:
	this_clock = sched_clock_local(my_scd);
	remote_clock = READ_ONCE(scd->clock);

	if ((s64)(this_clock - remote_clock) < 0) {
		ptr = &my_scd->clock;
		old_val = this_clock;
		val = remote_clock;
	} else {
		ptr = &scd->clock;
		old_val = remote_clock;
		val = this_clock;
	}

	if (cmpxchg64(ptr, old_val, val) != old_val)
		goto again;
	return val;
}

u64 sched_clock_cpu(int cpu)
{
	struct sched_clock_data *scd;
	u64 clock;

	if (sched_clock_stable())
		return sched_clock() + __sched_clock_offset;
	if (!READ_ONCE(sched_clock_running))
		return sched_clock();

	preempt_disable_notrace();
	scd = cpu_sdc(cpu);
	if (cpu != smp_processor_id())
		clock = sched_clock_remote(scd);
	else
		clock = sched_clock_local(scd);
	preempt_enable_notrace();
	return clock;
}

u64 local_clock(void)
{
	return sched_clock_cpu(raw_smp_processor_id());
}

u64 running_clock(void)
{
	return local_clock();
}

void sched_clock_tick(void)
{
	struct sched_clock_data *scd;

	if (sched_clock_stable())
		return;
	if (!READ_ONCE(sched_clock_running))
		return;

	scd = this_scd();
	__scd_stamp(scd);
	sched_clock_local(scd);
}

static void __sched_clock_gtod_offset(void)
{
	struct sched_clock_data *scd = this_scd();

	__scd_stamp(scd);
	__gtod_offset = (s64)((scd->tick_raw + __sched_clock_offset) - scd->tick_gtod);
}

void sched_clock_tick_stable(void)
{
	unsigned long flags;

	if (!sched_clock_stable())
		return;
	/* Keeps the unstable mode's offset current, so a later switch does not jump. */
	local_irq_save(flags);
	__sched_clock_gtod_offset();
	local_irq_restore(flags);
}

void sched_clock_idle_sleep_event(void)
{
	sched_clock_cpu(smp_processor_id());
}

void sched_clock_idle_wakeup_event(void)
{
	unsigned long flags;

	if (sched_clock_stable())
		return;
	local_irq_save(flags);
	sched_clock_tick();
	local_irq_restore(flags);
}

static void __set_sched_clock_stable(void)
{
	struct sched_clock_data *scd;

	local_irq_disable();
	scd = this_scd();
	/* The stable clock starts where the filtered one is, so it does not jump. */
	__sched_clock_offset = (s64)((scd->tick_gtod + __gtod_offset) - scd->tick_raw);
	local_irq_enable();

	printk(KERN_INFO "sched_clock: Marking stable (%lld, %lld)->(%lld, %lld)\n", (long long)scd->tick_gtod,
	       (long long)__gtod_offset, (long long)scd->tick_raw, (long long)__sched_clock_offset);
	WRITE_ONCE(__sched_clock_stable, true);
}

/* From process context: every CPU's filtered clock starts from this CPU's stable reading. */
static void __sched_clock_work(struct work_struct *work)
{
	struct sched_clock_data *scd;
	int cpu;

	local_irq_disable();
	scd = this_scd();
	__scd_stamp(scd);
	scd->clock = scd->tick_gtod + __gtod_offset;
	for_each_possible_cpu(cpu)
		*cpu_sdc(cpu) = *scd;
	local_irq_enable();

	printk(KERN_WARNING "TSC found unstable after boot, most likely due to broken BIOS. Use 'tsc=unstable'.\n");
	printk(KERN_INFO "sched_clock: Marking unstable (%lld, %lld)<-(%lld, %lld)\n", (long long)scd->tick_gtod,
	       (long long)__gtod_offset, (long long)scd->tick_raw, (long long)__sched_clock_offset);
	WRITE_ONCE(__sched_clock_stable, false);
}

static DECLARE_WORK(sched_clock_work, __sched_clock_work);

void clear_sched_clock_stable(void)
{
	__sched_clock_stable_early = 0;
	/* Pairs with the barrier in sched_clock_init_late: one of the two switches the mode. */
	smp_mb();
	if (READ_ONCE(sched_clock_running) == 2 && sched_clock_stable())
		schedule_work(&sched_clock_work);
}

void sched_clock_init(void)
{
	unsigned long flags;

	local_irq_save(flags);
	__sched_clock_gtod_offset();
	local_irq_restore(flags);
	WRITE_ONCE(sched_clock_running, 1);
}

int __init sched_clock_init_late(void)
{
	WRITE_ONCE(sched_clock_running, 2);
	/* Pairs with the barrier in clear_sched_clock_stable. */
	smp_mb();
	if (__sched_clock_stable_early)
		__set_sched_clock_stable();
	return 0;
}
late_initcall(sched_clock_init_late);
