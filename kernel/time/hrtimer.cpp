/*
 * High-resolution timers. Each CPU has eight clock bases ordered by hard
 * expiry. In low-resolution mode the tick runs them; once the tick device
 * can do one-shot and the clock source is good enough, each CPU switches
 * to high-resolution mode and programs its device for the earliest expiry.
 * Soft timers run in HRTIMER_SOFTIRQ, the others in the interrupt.
 */
#include <vemro/hrtimer.h>
#include <vemro/timekeeping.h>
#include <vemro/time64.h>
#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/interrupt.h>
#include <vemro/percpu.h>
#include <vemro/cpumask.h>
#include <vemro/sched.h>
#include <vemro/workqueue.h>
#include <vemro/smp.h>
#include <vemro/printk.h>
#include <vemro/kstrtox.h>
#include <vemro/errno.h>
#include <vemro/init.h>
#include <vemro/bug.h>
#include <vemro/jiffies.h>
#include "tick-internal.h"

#define HRTIMER_ACTIVE_HARD	0x0F
#define HRTIMER_ACTIVE_SOFT	0xF0
#define HRTIMER_ACTIVE_ALL	0xFF
#define MASK_SHIFT		HRTIMER_BASE_MONOTONIC_SOFT

unsigned int hrtimer_resolution = TICK_NSEC;
static bool hrtimer_hres_enabled = true;

static ktime_t ktime_get_real_fn(void) { return ktime_get_real(); }
static ktime_t ktime_get_boottime_fn(void) { return ktime_get_boottime(); }
static ktime_t ktime_get_clocktai_fn(void) { return ktime_get_clocktai(); }

static constexpr int base_clockids[HRTIMER_MAX_CLOCK_BASES / 2] = {
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
};
static ktime_t (*const base_get_time[HRTIMER_MAX_CLOCK_BASES / 2])(void) = {
	ktime_get, ktime_get_real_fn, ktime_get_boottime_fn, ktime_get_clocktai_fn,
};

static DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

/* Marks a timer that moves between CPUs: lockers wait while it is set. */
static struct hrtimer_cpu_base migration_cpu_base;
#define migration_base (migration_cpu_base.clock_base[0])

ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs + (u64)rhs);

	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

static int hrtimer_clockid_to_base(int clock_id)
{
	switch (clock_id) {
	case CLOCK_REALTIME:
		return HRTIMER_BASE_REALTIME;
	case CLOCK_MONOTONIC:
		return HRTIMER_BASE_MONOTONIC;
	case CLOCK_BOOTTIME:
		return HRTIMER_BASE_BOOTTIME;
	case CLOCK_TAI:
		return HRTIMER_BASE_TAI;
	default:
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
		return HRTIMER_BASE_MONOTONIC;
	}
}

/* The base a timer is on, waiting while it moves; no lock taken. */
static struct hrtimer_clock_base *hrtimer_base_settled(const struct hrtimer *timer)
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);

		if (likely(base != &migration_base))
			return base;
		cpu_relax();
	}
}

/* Runs op with the timer's CPU base locked, interrupts off. */
template <typename Op> static auto with_hrtimer_base(const struct hrtimer *timer, Op op)
{
	for (;;) {
		struct hrtimer_clock_base *base = hrtimer_base_settled(timer);
		struct hrtimer_cpu_base *cpu_base = base->cpu_base;
		raw_spin_irqsave_guard guard(&cpu_base->lock);

		if (likely(base == timer->base))
			return op(base, cpu_base);
	}
}

static inline bool hrtimer_hres_active(struct hrtimer_cpu_base *cpu_base)
{
	return cpu_base->hres_active;
}

static ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude,
					 unsigned int active, ktime_t expires_next) __requires(cpu_base->lock)
{
	while (active) {
		unsigned int idx = (unsigned int)__builtin_ctz(active);
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer;
		ktime_t expires;

		active &= ~(1U << idx);
		timer = container_of(next, struct hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, struct hrtimer, node);
		}
		expires = timer->node.expires - base->offset;
		if (expires < expires_next) {
			expires_next = expires;
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	return expires_next < 0 ? 0 : expires_next;
}

static ktime_t __hrtimer_get_next_event(struct hrtimer_cpu_base *cpu_base, unsigned int active_mask)
	__requires(cpu_base->lock)
{
	ktime_t expires_next = KTIME_MAX;
	unsigned int active;

	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		cpu_base->softirq_next_timer = nullptr;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
		cpu_base->next_timer = cpu_base->softirq_next_timer;
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, expires_next);
	}
	return expires_next;
}

static ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base) __requires(base->lock)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);

	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

static void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, int skip_equal) __requires(cpu_base->lock)
{
	ktime_t expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);

	if (cpu_base->next_timer && cpu_base->next_timer->is_soft) {
		/* While the softirq is raised it reprograms for its own timers. */
		if (cpu_base->softirq_activated)
			expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
		else
			cpu_base->softirq_expires_next = expires_next;
	}
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	cpu_base->expires_next = expires_next;
	if (!hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

static void hrtimer_reprogram(struct hrtimer *timer, bool reprogram) __requires(timer->base->cpu_base->lock)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = timer->node.expires - base->offset;

	WARN_ON_ONCE(timer->node.expires < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;

		lockdep_assert_held(&timer_cpu_base->lock);
		if (timer_cpu_base->softirq_activated)
			return;
		if (expires >= timer_cpu_base->softirq_expires_next)
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (expires >= timer_cpu_base->expires_next || !reprogram)
			return;
	}

	/* A remote CPU takes one superfluous interrupt instead. */
	if (base->cpu_base != cpu_base)
		return;
	lockdep_assert_held(&cpu_base->lock);
	if (cpu_base->in_hrtirq)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	cpu_base->next_timer = timer;
	cpu_base->expires_next = expires;
	if (!hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires, 1);
}

static void retrigger_next_event(void *arg)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (!hrtimer_hres_active(base))
		return;
	raw_spin_guard guard(&base->lock);
	hrtimer_update_base(base);
	hrtimer_force_reprogram(base, 0);
}

static bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, enum hrtimer_mode mode)
	__requires(base->cpu_base->lock)
{
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

static void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate,
			     int reprogram) __requires(base->cpu_base->lock)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	lockdep_assert_held(&cpu_base->lock);
	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, 1);
}

static int remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart)
	__requires(base->cpu_base->lock)
{
	u8 state = timer->state;

	if (!(state & HRTIMER_STATE_ENQUEUED))
		return 0;
	/* Only this CPU's device is reprogrammed. */
	int reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);

	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	__remove_hrtimer(timer, base, state, reprogram);
	return 1;
}

void hrtimer_init(struct hrtimer *timer, int clock_id, enum hrtimer_mode mode)
{
	bool softtimer = (mode & HRTIMER_MODE_SOFT) != 0;
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;
	struct hrtimer_cpu_base *cpu_base;

	memset(timer, 0, sizeof(*timer));
	cpu_base = raw_cpu_ptr(&hrtimer_bases);
	/* A relative real-time timer is not moved by setting the clock. */
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += hrtimer_clockid_to_base(clock_id);
	timer->is_soft = softtimer;
	timer->is_hard = !softtimer;
	timer->base = &cpu_base->clock_base[base];
	timerqueue_init(&timer->node);
}

static struct hrtimer_cpu_base *get_target_cpu_base(bool pinned)
{
	if (!pinned && timers_migration_enabled)
		return per_cpu_ptr(&hrtimer_bases, get_nohz_timer_target());
	return this_cpu_ptr(&hrtimer_bases);
}

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode)
{
	struct hrtimer_clock_base *base, *new_base;
	struct hrtimer_cpu_base *new_cpu_base;
	unsigned long irqflags;
	bool first;

	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);

	local_irq_save(irqflags);
	for (;;) {
		base = hrtimer_base_settled(timer);
		raw_spin_guard guard(&base->cpu_base->lock);
		if (unlikely(base != timer->base))
			continue;

		remove_hrtimer(timer, base, true);
		if (mode & HRTIMER_MODE_REL)
			tim = ktime_add_safe(tim, base->get_time());
		hrtimer_set_expires_range_ns(timer, tim, delta_ns);

		new_cpu_base = get_target_cpu_base((mode & HRTIMER_MODE_PINNED) != 0);
		new_base = &new_cpu_base->clock_base[base->index];
		/*
		 * A running timer stays. One that moves is marked while neither
		 * base is held: holding both would deadlock against a timer moving
		 * the other way.
		 */
		if (new_base != base && base->running != timer) {
			WRITE_ONCE(timer->base, &migration_base);
			goto migrate;
		}
		lockdep_assert_held(&timer->base->cpu_base->lock);
		first = enqueue_hrtimer(timer, base, mode);
		if (first)
			hrtimer_reprogram(timer, true);
		break;
	}
	local_irq_restore(irqflags);
	return;

migrate:
	{
		raw_spin_guard guard(&new_cpu_base->lock);

		/* A remote CPU could not be reprogrammed for an earlier expiry: then the timer goes back. */
		if (!(new_cpu_base != this_cpu_ptr(&hrtimer_bases) &&
		      timer->node.expires - new_base->offset < new_cpu_base->expires_next)) {
			WRITE_ONCE(timer->base, new_base);
			lockdep_assert_held(&new_base->cpu_base->lock);
			first = enqueue_hrtimer(timer, new_base, mode);
			if (first) {
				lockdep_assert_held(&timer->base->cpu_base->lock);
				hrtimer_reprogram(timer, true);
			}
			local_irq_restore(irqflags);
			return;
		}
	}
	{
		raw_spin_guard guard(&base->cpu_base->lock);

		WRITE_ONCE(timer->base, base);
		lockdep_assert_held(&timer->base->cpu_base->lock);
		first = enqueue_hrtimer(timer, base, mode);
		if (first)
			hrtimer_reprogram(timer, true);
	}
	local_irq_restore(irqflags);
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	/* Not queued and not running: no lock needed. */
	if (!hrtimer_active(timer))
		return 0;
	return with_hrtimer_base(timer, [timer](struct hrtimer_clock_base *base, struct hrtimer_cpu_base *cb) {
		lockdep_assert_held(&base->cpu_base->lock);
		if (base->running == timer)
			return -1;
		return remove_hrtimer(timer, base, false);
	});
}

int hrtimer_cancel(struct hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	return with_hrtimer_base(timer, [timer](struct hrtimer_clock_base *base, struct hrtimer_cpu_base *cb) {
		return (ktime_t)(timer->node.expires - base->get_time());
	});
}

u64 hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	raw_spin_irqsave_guard guard(&cpu_base->lock);

	if (hrtimer_hres_active(cpu_base))
		return KTIME_MAX;
	return (u64)__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);
}

u64 hrtimer_next_event_without(const struct hrtimer *exclude)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	raw_spin_irqsave_guard guard(&cpu_base->lock);
	ktime_t expires = KTIME_MAX;

	if (!hrtimer_hres_active(cpu_base))
		return (u64)expires;
	if (!cpu_base->softirq_activated)
		expires = __hrtimer_next_event_base(cpu_base, exclude, cpu_base->active_bases & HRTIMER_ACTIVE_SOFT,
						    expires);
	return (u64)__hrtimer_next_event_base(cpu_base, exclude, cpu_base->active_bases & HRTIMER_ACTIVE_HARD,
					       expires);
}

bool hrtimer_active(const struct hrtimer *timer)
{
	struct hrtimer_clock_base *base;
	unsigned int seq;

	do {
		base = READ_ONCE(timer->base);
		seq = read_seqcount_begin(&base->seq);
		if (timer->state != HRTIMER_STATE_INACTIVE || READ_ONCE(base->running) == timer)
			return true;
	} while (read_seqcount_retry(&base->seq, seq) || base != READ_ONCE(timer->base));
	return false;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta;

	delta = now - timer->node.expires;
	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = interval;

		orun = (u64)(delta / incr);
		hrtimer_add_expires_ns(timer, (u64)incr * orun);
		if (timer->node.expires > now)
			return orun;
		orun++;
	}
	hrtimer_add_expires_ns(timer, (u64)interval);
	return orun;
}

static void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base,
			  struct hrtimer *timer, ktime_t *now, unsigned long flags) __requires(cpu_base->lock)
{
	enum hrtimer_restart (*fn)(struct hrtimer *);
	enum hrtimer_restart restart;

	base->running = timer;
	/* Readers of hrtimer_active see it running before it leaves the queue. */
	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);
	/* The clock base belongs to this CPU base: its lock is the one held. */
	lockdep_assert_held(&base->cpu_base->lock);
	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, 0);
	fn = timer->function;

	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	restart = fn(timer);
	raw_spin_lock_irq(&cpu_base->lock);
	lockdep_assert_held(&base->cpu_base->lock);

	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS);

	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

static void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags,
				 unsigned int active_mask) __requires(cpu_base->lock)
{
	unsigned int active = cpu_base->active_bases & active_mask;

	while (active) {
		unsigned int idx = (unsigned int)__builtin_ctz(active);
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		struct timerqueue_node *node;
		ktime_t basenow;

		active &= ~(1U << idx);
		basenow = now + base->offset;
		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);

			/* The soft expiry: the earliest it may run. */
			if (basenow < timer->_softexpires)
				break;
			__run_hrtimer(cpu_base, base, timer, &basenow, flags);
		}
	}
}

static void hrtimer_run_softirq(struct softirq_action *h)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	{
		ktime_t expires = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);

		cpu_base->softirq_expires_next = expires;
		if (cpu_base->softirq_next_timer) {
			/* The next soft timer is queued on this CPU base. */
			lockdep_assert_held(&cpu_base->softirq_next_timer->base->cpu_base->lock);
			hrtimer_reprogram(cpu_base->softirq_next_timer, true);
		}
	}
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

static void hrtimer_raise_soft_if_due(struct hrtimer_cpu_base *cpu_base, ktime_t now) __requires(cpu_base->lock)
{
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
}

void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
	for (;;) {
		cpu_base->in_hrtirq = 1;
		cpu_base->expires_next = KTIME_MAX;
		hrtimer_raise_soft_if_due(cpu_base, now);
		__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);

		expires_next = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);
		cpu_base->expires_next = expires_next;
		cpu_base->in_hrtirq = 0;
		raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

		if (!tick_program_event(expires_next, 0)) {
			cpu_base->hang_detected = 0;
			return;
		}
		/* The next event already passed: run again, up to three times. */
		raw_spin_lock_irqsave(&cpu_base->lock, flags);
		now = hrtimer_update_base(cpu_base);
		cpu_base->nr_retries++;
		if (++retries < 3)
			continue;
		break;
	}

	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = ktime_get() - entry_time;
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	/* Give the system room: push the next interrupt out by the time spent, at most 100 ms. */
	if (delta > 100 * NSEC_PER_MSEC)
		expires_next = ktime_get() + 100 * NSEC_PER_MSEC;
	else
		expires_next = ktime_get() + delta;
	tick_program_event(expires_next, 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
}

static void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;
	ktime_t now;

	if (hrtimer_hres_active(cpu_base))
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	hrtimer_raise_soft_if_due(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void clock_was_set(void)
{
	on_each_cpu(retrigger_next_event, nullptr, 1);
}

static void clock_was_set_work(struct work_struct *work)
{
	clock_was_set();
}
static DECLARE_WORK(hrtimer_work, clock_was_set_work);

void clock_was_set_delayed(void)
{
	schedule_work(&hrtimer_work);
}

void hrtimers_resume(void)
{
	retrigger_next_event(nullptr);
	clock_was_set_delayed();
}

int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);
	raw_spin_irqsave_guard guard(&cpu_base->lock);

	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *base = &cpu_base->clock_base[i];

		base->cpu_base = cpu_base;
		base->index = (unsigned int)i;
		base->clockid = base_clockids[i % 4];
		base->get_time = base_get_time[i % 4];
		timerqueue_init_head(&base->active);
	}
	cpu_base->cpu = cpu;
	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	return 0;
}

int hrtimers_dead_cpu(unsigned int scpu)
{
	struct hrtimer_cpu_base *old_base = per_cpu_ptr(&hrtimer_bases, scpu);
	struct hrtimer_cpu_base *new_base;

	BUG_ON(cpu_online(scpu));
	tick_cancel_sched_timer((int)scpu);
	local_bh_disable();
	local_irq_disable();
	new_base = this_cpu_ptr(&hrtimer_bases);
	{
		raw_spin_guard g1(&new_base->lock);
		raw_spin_guard g2(&old_base->lock);

		for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
			struct hrtimer_clock_base *ob = &old_base->clock_base[i], *nb = &new_base->clock_base[i];
			struct timerqueue_node *node;

			while ((node = timerqueue_getnext(&ob->active))) {
				struct hrtimer *timer = container_of(node, struct hrtimer, node);

				BUG_ON(timer == ob->running);
				/* Both CPU bases are held above: these are their clock bases. */
				lockdep_assert_held(&ob->cpu_base->lock);
				__remove_hrtimer(timer, ob, HRTIMER_STATE_ENQUEUED, 0);
				timer->base = nb;
				lockdep_assert_held(&nb->cpu_base->lock);
				enqueue_hrtimer(timer, nb, HRTIMER_MODE_ABS);
			}
		}
		new_base->softirq_expires_next = __hrtimer_get_next_event(new_base, HRTIMER_ACTIVE_SOFT);
	}
	local_irq_enable();
	local_bh_enable();
	return 0;
}

void __init hrtimers_init(void)
{
	raw_spin_lock_init(&migration_cpu_base.lock);
	hrtimers_prepare_cpu(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

static int __init setup_hrtimer_hres(char *str)
{
	bool v;

	if (kstrtobool(str, &v))
		return 0;
	hrtimer_hres_enabled = v;
	return 1;
}
__setup("highres=", setup_hrtimer_hres);

/* Sleepers. */
static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, int clock_id, enum hrtimer_mode mode)
{
	hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_start_expires(&sl->timer, mode);
}

static int __sched do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(t->task))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));

	__set_current_state(TASK_RUNNING);
	if (!t->task)
		return 0;
	/* The remaining time goes to user space with the restart, once signals restart calls. */
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep(const struct timespec64 *rqtp, enum hrtimer_mode mode, int clockid)
{
	struct hrtimer_sleeper t;
	u64 slack;
	int ret;

	slack = current->timer_slack_ns;
	if (dl_task(current) || rt_task(current))
		slack = 0;

	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, timespec64_to_ktime(*rqtp), slack);
	ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	return ret;
}

int __sched schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, enum hrtimer_mode mode, int clock_id)
{
	struct hrtimer_sleeper t;

	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}

	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(t.task))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

int __sched schedule_hrtimeout_range(ktime_t *expires, u64 delta, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int __sched schedule_hrtimeout(ktime_t *expires, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}
