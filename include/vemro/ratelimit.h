/*
 * Rate limiting: at most `burst` events in each `interval` jiffies; the
 * rest are counted as missed and reported when the next window opens.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/spinlock.h>
#include <vemro/jiffies.h>

/* 5 seconds, and 10 events in each. */
#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST    10

/* Report the missed count only when the state is released, not while limiting. */
#define RATELIMIT_MSG_ON_RELEASE 1UL

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval;		/* jiffies; 0 disables limiting */
	int burst;
	int printed __guarded_by(lock);
	int missed __guarded_by(lock);
	unsigned long begin __guarded_by(lock);	/* jiffies at the window's start; 0 before first use */
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{__RAW_SPIN_LOCK_UNLOCKED(name.lock), (interval_init), (burst_init), 0, 0, 0, 0}

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

__BEGIN_DECLS
/* 1 when the caller may go ahead, 0 when the event is suppressed. Never sleeps. */
int ___ratelimit(struct ratelimit_state *rs, const char *func);
__END_DECLS

#define __ratelimit(state) ___ratelimit(state, __func__)
