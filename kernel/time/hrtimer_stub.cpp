/*
 * High-resolution timers, until the time code is built: one list of
 * armed timers ordered by expiry, run by hrtimer_run_queues. There is no
 * timer interrupt yet, so the idle loop runs them while any is armed: a
 * timer fires when its time has come and the CPU is idle, or later.
 */
#include <vemro/hrtimer.h>
#include <vemro/sched.h>
#include <vemro/spinlock.h>
#include <vemro/list.h>
#include <vemro/bug.h>
#include <vemro/compiler.h>

static DEFINE_RAW_SPINLOCK(hrtimer_lock);
static struct list_head hrtimer_armed __guarded_by(hrtimer_lock) = LIST_HEAD_INIT(hrtimer_armed);
/* The timer whose callback runs now, for the cancel that must wait for it. */
static struct hrtimer *hrtimer_running;

__stub void hrtimer_init(struct hrtimer *timer, int clockid, enum hrtimer_mode mode)
{
	INIT_LIST_HEAD(&timer->node);
	timer->expires = timer->softexpires = 0;
	timer->clockid = clockid;
	timer->state = 0;
	timer->is_rel = (mode & HRTIMER_MODE_REL) != 0;
	timer->is_soft = (mode & HRTIMER_MODE_SOFT) != 0;
	timer->is_hard = (mode & HRTIMER_MODE_HARD) != 0;
}

static void enqueue_locked(struct hrtimer *timer) __requires(hrtimer_lock)
{
	struct hrtimer *pos;

	list_for_each_entry (pos, &hrtimer_armed, node) {
		if (pos->expires > timer->expires)
			break;
	}
	list_add_tail(&timer->node, &pos->node);
	timer->state = 1;
}

static bool dequeue_locked(struct hrtimer *timer) __requires(hrtimer_lock)
{
	if (!timer->state)
		return false;
	list_del_init(&timer->node);
	timer->state = 0;
	return true;
}

__stub void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode)
{
	raw_spin_irqsave_guard guard(&hrtimer_lock);

	dequeue_locked(timer);
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add(ktime_get(), tim);
	timer->softexpires = tim;
	timer->expires = ktime_add_ns(tim, delta_ns);
	enqueue_locked(timer);
}

__stub int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	raw_spin_irqsave_guard guard(&hrtimer_lock);

	if (hrtimer_running == timer)
		return -1;
	return dequeue_locked(timer) ? 1 : 0;
}

__stub int hrtimer_cancel(struct hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);

		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

__stub bool hrtimer_active(const struct hrtimer *timer)
{
	return READ_ONCE(timer->state) || READ_ONCE(hrtimer_running) == timer;
}

__stub u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 0;
	s64 delta = now - timer->expires;

	if (delta < 0 || interval <= 0)
		return 0;
	orun = (u64)(delta / interval) + 1;
	timer->expires += (s64)orun * interval;
	timer->softexpires += (s64)orun * interval;
	return orun;
}

__stub ktime_t hrtimer_cb_get_time(struct hrtimer *timer)
{
	return ktime_get();
}

__stub void hrtimer_run_queues(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&hrtimer_lock, flags);
	while (!list_empty(&hrtimer_armed)) {
		struct hrtimer *timer = list_first_entry(&hrtimer_armed, struct hrtimer, node);
		enum hrtimer_restart restart;

		if (timer->softexpires > ktime_get())
			break;
		dequeue_locked(timer);
		hrtimer_running = timer;
		raw_spin_unlock(&hrtimer_lock);
		restart = timer->function(timer);
		raw_spin_lock(&hrtimer_lock);
		hrtimer_running = nullptr;
		if (restart == HRTIMER_RESTART && !timer->state)
			enqueue_locked(timer);
	}
	raw_spin_unlock_irqrestore(&hrtimer_lock, flags);
}

__stub ktime_t hrtimer_next_event_delta(void)
{
	raw_spin_irqsave_guard guard(&hrtimer_lock);

	if (list_empty(&hrtimer_armed))
		return KTIME_MAX;
	return list_first_entry(&hrtimer_armed, struct hrtimer, node)->softexpires - ktime_get();
}

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

__stub void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, int clockid, enum hrtimer_mode mode)
{
	hrtimer_init(&sl->timer, clockid, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

__stub void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_start_expires(&sl->timer, mode);
}
