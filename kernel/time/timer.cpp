/*
 * The timer wheel, the per-tick process-time hook, timed sleeps in
 * jiffies, and the rounding of jiffies to whole seconds. Each CPU has a
 * standard wheel and a deferrable one; a timer lives on one at a time and
 * its callback runs in that CPU's timer softirq, never before its expiry.
 */
#include <vemro/timer.h>
#include <vemro/timekeeping.h>
#include <vemro/hrtimer.h>
#include <vemro/interrupt.h>
#include <vemro/hardirq.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/spinlock.h>
#include <vemro/sched.h>
#include <vemro/sched/signal.h>
#include <vemro/rcupdate.h>
#include <vemro/irq_work.h>
#include <vemro/delay.h>
#include <vemro/printk.h>
#include <vemro/bug.h>
#include <vemro/init.h>
#include <vemro/smp.h>
#include <vemro/preempt.h>
#include "timer_wheel.h"
#include "tick-internal.h"
#include "../sched/sched.h"

enum {
	BASE_STD,
	BASE_DEF,
	NR_BASES,
};

struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer __guarded_by(lock);
	/* Read without the lock to decide whether to raise the softirq. */
	unsigned long clk;
	unsigned long next_expiry __guarded_by(lock);
	unsigned int cpu;
	bool is_idle __guarded_by(lock);
	bool must_forward_clk __guarded_by(lock);
	u64 pending_map[LVL_DEPTH] __guarded_by(lock);
	struct hlist_head vectors[WHEEL_SIZE] __guarded_by(lock);
};

static DEFINE_PER_CPU(struct timer_base[NR_BASES], timer_bases);

/* Timers move between CPUs only once the tickless mode is on. */
static bool timers_nohz_active;
bool timers_migration_enabled;
int sysctl_timer_migration = 1;

static inline struct timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	struct timer_base *bases = *per_cpu_ptr(&timer_bases, cpu);

	return &bases[(tflags & TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD];
}

static inline struct timer_base *get_timer_this_cpu_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, raw_smp_processor_id());
}

static inline struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

static struct timer_base *get_target_base(struct timer_base *base, u32 tflags)
{
	if (timers_migration_enabled && !(tflags & TIMER_PINNED))
		return get_timer_cpu_base(tflags, (unsigned int)get_nohz_timer_target());
	return get_timer_this_cpu_base(tflags);
}

/* The wheel a timer is on, waiting while it moves between wheels; no lock taken. */
static struct timer_base *timer_base_settled(struct timer_list *timer, u32 *tf)
{
	for (;;) {
		u32 flags = READ_ONCE(timer->flags);

		if (!(flags & TIMER_MIGRATING)) {
			*tf = flags;
			return get_timer_base(flags);
		}
		cpu_relax();
	}
}

static void forward_timer_base(struct timer_base *base) __requires(base->lock)
{
	unsigned long jnow;

	if (likely(!base->must_forward_clk))
		return;
	jnow = READ_ONCE(jiffies);
	base->must_forward_clk = base->is_idle;
	if ((long)(jnow - base->clk) < 2)
		return;
	/* After a long idle the clock may be far behind: new timers keep a fine granularity. */
	if (time_after(base->next_expiry, jnow))
		WRITE_ONCE(base->clk, jnow);
	else
		WRITE_ONCE(base->clk, base->next_expiry);
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx)
	__requires(base->lock)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	base->pending_map[idx / LVL_SIZE] |= 1ULL << (idx % LVL_SIZE);
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);

	if (!timers_nohz_active || (timer->flags & TIMER_DEFERRABLE))
		return;
	/* An idle CPU sleeping past this timer must wake for it. */
	if (base->is_idle && time_before(timer->expires, base->next_expiry)) {
		base->next_expiry = timer->expires;
		wake_up_nohz_cpu((int)base->cpu);
	}
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer) __requires(base->lock)
{
	enqueue_timer(base, timer, calc_wheel_index(timer->expires, base->clk));
}

static void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = (struct hlist_node *)LIST_POISON2;
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
	__requires(base->lock)
{
	unsigned int idx = timer->flags >> TIMER_ARRAYSHIFT;

	if (!timer_pending(timer))
		return 0;
	if (hlist_is_singular_node(&timer->entry, base->vectors + idx))
		base->pending_map[idx / LVL_SIZE] &= ~(1ULL << (idx % LVL_SIZE));
	detach_timer(timer, clear_pending);
	return 1;
}

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key)
{
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->function = func;
	timer->flags = (flags & TIMER_INIT_FLAGS) | raw_smp_processor_id();
}

#define MOD_TIMER_PENDING_ONLY	0x01
#define MOD_TIMER_REDUCE	0x02

static int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	struct timer_base *base, *new_base;
	unsigned int idx = ~0U;
	unsigned long clk = 0, irqflags;
	int ret = 0;
	u32 tf;

	BUG_ON(!timer->function);

	/* Re-arming a pending timer to the same expiry takes no lock: networking does it constantly. */
	if (timer_pending(timer)) {
		long diff = (long)(timer->expires - expires);

		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;
	}

	local_irq_save(irqflags);
	for (;;) {
		base = timer_base_settled(timer, &tf);
		raw_spin_guard guard(&base->lock);

		if (timer->flags != tf)
			continue;

		if (timer_pending(timer)) {
			forward_timer_base(base);
			if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) &&
			    time_before_eq(timer->expires, expires)) {
				ret = 1;
				break;
			}
			clk = base->clk;
			idx = calc_wheel_index(expires, clk);
			/* The same bucket: only the expiry changes. */
			if (idx == timer->flags >> TIMER_ARRAYSHIFT) {
				if (!(options & MOD_TIMER_REDUCE) || time_before(expires, timer->expires))
					timer->expires = expires;
				ret = 1;
				break;
			}
		} else {
			forward_timer_base(base);
		}

		ret = detach_if_pending(timer, base, false);
		if (!ret && (options & MOD_TIMER_PENDING_ONLY))
			break;

		new_base = get_target_base(base, timer->flags);
		if (base != new_base && base->running_timer != timer) {
			/* Others wait for the move; a running timer stays on its wheel. */
			WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
			goto migrate;
		}

		timer->expires = expires;
		if (idx != ~0U && clk == base->clk)
			enqueue_timer(base, timer, idx);
		else
			internal_add_timer(base, timer);
		break;
	}
	local_irq_restore(irqflags);
	return ret;

migrate:
	{
		raw_spin_guard guard(&new_base->lock);

		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | new_base->cpu);
		forward_timer_base(new_base);
		timer->expires = expires;
		if (idx != ~0U && clk == new_base->clk)
			enqueue_timer(new_base, timer, idx);
		else
			internal_add_timer(new_base, timer);
	}
	local_irq_restore(irqflags);
	return ret;
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	__mod_timer(timer, timer->expires, 0);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	struct timer_base *base, *new_base;
	unsigned long irqflags;
	u32 tf;

	BUG_ON(timer_pending(timer) || !timer->function);

	new_base = get_timer_cpu_base(timer->flags, (unsigned int)cpu);
	local_irq_save(irqflags);
	for (;;) {
		base = timer_base_settled(timer, &tf);
		if (base == new_base)
			break;
		raw_spin_guard guard(&base->lock);
		if (timer->flags != tf)
			continue;
		WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
		break;
	}
	{
		raw_spin_guard guard(&new_base->lock);

		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
		forward_timer_base(new_base);
		internal_add_timer(new_base, timer);
	}
	local_irq_restore(irqflags);
}

/* Runs op on the timer's wheel with its lock held and interrupts off. */
template <typename Op> static int with_timer_base(struct timer_list *timer, Op op)
{
	for (;;) {
		u32 tf;
		struct timer_base *base = timer_base_settled(timer, &tf);
		raw_spin_irqsave_guard guard(&base->lock);

		if (timer->flags == tf)
			return op(base);
	}
}

int del_timer(struct timer_list *timer)
{
	if (!timer_pending(timer))
		return 0;
	return with_timer_base(timer, [timer](struct timer_base *base) {
		lockdep_assert_held(&base->lock);
		return detach_if_pending(timer, base, true);
	});
}

int try_to_del_timer_sync(struct timer_list *timer)
{
	return with_timer_base(timer, [timer](struct timer_base *base) {
		lockdep_assert_held(&base->lock);
		if (base->running_timer == timer)
			return -1;
		return detach_if_pending(timer, base, true);
	});
}

int del_timer_sync(struct timer_list *timer)
{
	WARN_ON(in_irq() && !(timer->flags & TIMER_IRQSAFE));
	for (;;) {
		int ret = try_to_del_timer_sync(timer);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned long baseclk)
{
	int count = preempt_count();

	fn(timer);
	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, count, preempt_count());
		preempt_count_set(count);
	}
}

static void expire_timers(struct timer_base *base, struct hlist_head *head) __requires(base->lock)
{
	unsigned long baseclk = base->clk - 1;

	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);
		void (*fn)(struct timer_list *);

		base->running_timer = timer;
		detach_timer(timer, true);
		fn = timer->function;

		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

static int collect_expired_timers_at(struct timer_base *base, struct hlist_head *heads) __requires(base->lock)
{
	unsigned long clk = base->clk;
	unsigned int i;
	int levels = 0;

	for (i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (base->pending_map[i] & (1ULL << (clk & LVL_MASK))) {
			base->pending_map[i] &= ~(1ULL << (clk & LVL_MASK));
			hlist_move_list(base->vectors + idx, heads++);
			levels++;
		}
		/* Upper levels are due only when this level's clock bits are zero. */
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

static unsigned long next_pending_expiry(struct timer_base *base) __requires(base->lock)
{
	return wheel_next_expiry(base->pending_map, base->clk);
}

static void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];
	int levels;

	if (!time_after_eq(jiffies, base->clk))
		return;

	raw_spin_irq_guard guard(&base->lock);
	base->must_forward_clk = false;

	while (time_after_eq(jiffies, base->clk)) {
		/* After idle: jump over empty jiffies by the bitmap. */
		if ((long)(jiffies - base->clk) > 2) {
			unsigned long next = next_pending_expiry(base);

			if (time_after(next, jiffies)) {
				WRITE_ONCE(base->clk, jiffies + 1);
				continue;
			}
			WRITE_ONCE(base->clk, next);
		}
		levels = collect_expired_timers_at(base, heads);
		WRITE_ONCE(base->clk, base->clk + 1);
		while (levels--)
			expire_timers(base, heads + levels);
	}
}

static void run_timer_softirq(struct softirq_action *h)
{
	struct timer_base *bases = *this_cpu_ptr(&timer_bases);

	__run_timers(&bases[BASE_STD]);
	__run_timers(&bases[BASE_DEF]);
}

void run_local_timers(void)
{
	struct timer_base *bases = *this_cpu_ptr(&timer_bases);

	hrtimer_run_queues();
	if (time_before(jiffies, READ_ONCE(bases[BASE_STD].clk)) &&
	    time_before(jiffies, READ_ONCE(bases[BASE_DEF].clk)))
		return;
	raise_softirq(TIMER_SOFTIRQ);
}

void update_process_times(int user_tick)
{
	struct task_struct *p = current;

	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_irq())
		irq_work_tick();
	scheduler_tick();
}

u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = &(*this_cpu_ptr(&timer_bases))[BASE_STD];
	u64 expires = KTIME_MAX;
	unsigned long nextevt;
	bool is_max_delta;

	if (!cpu_online(raw_smp_processor_id()))
		return expires;

	{
		raw_spin_guard guard(&base->lock);

		nextevt = next_pending_expiry(base);
		is_max_delta = nextevt == base->clk + NEXT_TIMER_MAX_DELTA;
		base->next_expiry = nextevt;
		if (time_after(basej, base->clk)) {
			if (time_after(nextevt, basej))
				WRITE_ONCE(base->clk, basej);
			else if (time_after(nextevt, base->clk))
				WRITE_ONCE(base->clk, nextevt);
		}
		if (time_before_eq(nextevt, basej)) {
			expires = basem;
			base->is_idle = false;
		} else {
			if (!is_max_delta)
				expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
			if (expires - basem > TICK_NSEC) {
				base->must_forward_clk = true;
				base->is_idle = true;
			}
		}
	}

	/* The next high-resolution event, rounded up to a tick so that tick expires it. */
	u64 hr = hrtimer_get_next_event();

	if (expires <= hr)
		return expires;
	if (hr <= basem)
		return basem;
	return ((hr + TICK_NSEC - 1) / TICK_NSEC) * TICK_NSEC;
}

void timer_clear_idle(void)
{
	struct timer_base *base = &(*this_cpu_ptr(&timer_bases))[BASE_STD];
	raw_spin_irqsave_guard guard(&base->lock);

	base->is_idle = false;
}

static void timer_update_keys(struct work_struct *work)
{
	timers_migration_enabled = sysctl_timer_migration && tick_nohz_active;
	timers_nohz_active = true;
}
static DECLARE_WORK(timer_update_work, timer_update_keys);

void timers_update_nohz(void)
{
	schedule_work(&timer_update_work);
}

int timers_prepare_cpu(unsigned int cpu)
{
	struct timer_base *bases = *per_cpu_ptr(&timer_bases, cpu);

	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *base = &bases[b];
		raw_spin_irqsave_guard guard(&base->lock);

		WRITE_ONCE(base->clk, jiffies);
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		base->is_idle = false;
		base->must_forward_clk = true;
	}
	return 0;
}

static void migrate_timer_list(struct timer_base *new_base, struct hlist_head *head) __requires(new_base->lock)
{
	unsigned int cpu = new_base->cpu;

	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

		detach_timer(timer, false);
		timer->flags = (timer->flags & ~TIMER_BASEMASK) | cpu;
		internal_add_timer(new_base, timer);
	}
}

int timers_dead_cpu(unsigned int cpu)
{
	BUG_ON(cpu_online(cpu));
	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *old_base = &(*per_cpu_ptr(&timer_bases, cpu))[b];
		struct timer_base *new_base = &(*this_cpu_ptr(&timer_bases))[b];
		raw_spin_irq_guard g1(&new_base->lock);
		raw_spin_guard g2(&old_base->lock);

		forward_timer_base(new_base);
		BUG_ON(old_base->running_timer);
		for (unsigned int i = 0; i < WHEEL_SIZE; i++)
			migrate_timer_list(new_base, old_base->vectors + i);
		for (unsigned int l = 0; l < LVL_DEPTH; l++)
			old_base->pending_map[l] = 0;
	}
	return 0;
}

void __init init_timers(void)
{
	int cpu;

	for_each_possible_cpu (cpu) {
		struct timer_base *bases = *per_cpu_ptr(&timer_bases, cpu);

		for (int b = 0; b < NR_BASES; b++) {
			struct timer_base *base = &bases[b];

			base->cpu = (unsigned int)cpu;
			raw_spin_lock_init(&base->lock);
			raw_spin_irqsave_guard guard(&base->lock);
			WRITE_ONCE(base->clk, jiffies);
			base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		}
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

/* Whole-second rounding, skewed by 3 jiffies a CPU. */
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	long rem;

	j += (unsigned long)cpu * 3;
	rem = (long)(j % HZ);
	if (rem < HZ / 4 && !force_up)
		j = j - (unsigned long)rem;
	else
		j = j - (unsigned long)rem + HZ;
	j -= (unsigned long)cpu * 3;

	return time_is_after_jiffies(j) ? j : original;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, raw_smp_processor_id());
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, raw_smp_processor_id());
}

/* Timed sleeps. */
struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

static void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

long __sched schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	expire = (unsigned long)timeout + jiffies;
	timer.task = current;
	timer_setup_on_stack(&timer.timer, process_timeout, 0);
	__mod_timer(&timer.timer, expire, 0);
	schedule();
	del_timer_sync(&timer.timer);
	destroy_timer_on_stack(&timer.timer);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	/* The current jiffy is partly gone: one more. */
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}

void __sched usleep_range(unsigned long min, unsigned long max)
{
	ktime_t exp = ktime_add_ns(ktime_get(), (u64)min * NSEC_PER_USEC);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	for (;;) {
		__set_current_state(TASK_UNINTERRUPTIBLE);
		/* Woken early: sleep on towards the same expiry. */
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}
