/*
 * High-resolution timers: a callback at an absolute or relative time of
 * the monotonic clock, in nanoseconds. The callback's result says whether
 * the timer is armed again (its expiry moved forward by the callback).
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/ktime.h>
#include <vemro/list.h>

enum hrtimer_restart { HRTIMER_NORESTART, HRTIMER_RESTART };

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,
	HRTIMER_MODE_ABS_PINNED = HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_REL_PINNED = HRTIMER_MODE_REL | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_ABS_HARD = HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD = HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
	HRTIMER_MODE_ABS_PINNED_HARD = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_PINNED_HARD = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_HARD,
};

#define CLOCK_REALTIME  0
#define CLOCK_MONOTONIC 1
#define CLOCK_BOOTTIME  7
#define CLOCK_TAI       11

struct hrtimer {
	struct list_head node;	/* in its base's list while armed */
	ktime_t expires;
	ktime_t softexpires;
	enum hrtimer_restart (*function)(struct hrtimer *);
	int clockid;
	u8 state;	/* 1 while armed */
	u8 is_rel;
	u8 is_soft;
	u8 is_hard;
};

/* A timer that wakes a task, for timed sleeps. */
struct task_struct;
struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

__BEGIN_DECLS
/* The monotonic clock, ns. */
ktime_t ktime_get(void);
void hrtimer_init(struct hrtimer *timer, int clockid, enum hrtimer_mode mode);
/* Arms (or re-arms) the timer; its soft expiry at @tim, hard expiry @delta_ns later. */
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, enum hrtimer_mode mode);
/* 1 if it was armed and is now not, 0 if it was not armed, -1 if its callback runs now. */
int hrtimer_try_to_cancel(struct hrtimer *timer);
/* Waits for a running callback; 1 if the timer was armed. */
int hrtimer_cancel(struct hrtimer *timer);
bool hrtimer_active(const struct hrtimer *timer);
/* Pushes the expiry forward by whole intervals past @now; the number of intervals. */
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_cb_get_time(struct hrtimer *timer);
void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, int clockid, enum hrtimer_mode mode);
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
/*
 * Runs the callbacks of expired timers, with interrupts off. Called from
 * the timer interrupt; until there is one, from the idle loop.
 */
void hrtimer_run_queues(void);
/* Nanoseconds to the earliest armed expiry, or KTIME_MAX when none is armed. */
ktime_t hrtimer_next_event_delta(void);
__END_DECLS

static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
static inline void hrtimer_start_expires(struct hrtimer *timer, enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, timer->softexpires, (u64)(timer->expires - timer->softexpires), mode);
}
static inline void hrtimer_set_expires(struct hrtimer *timer, ktime_t time)
{
	timer->expires = time;
	timer->softexpires = time;
}
static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer) { return timer->expires; }
static inline bool hrtimer_is_queued(const struct hrtimer *timer) { return timer->state; }
static inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, ktime_get(), interval);
}
