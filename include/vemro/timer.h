/*
 * The timer wheel: low-resolution timers at jiffy granularity. A timer's
 * callback runs in the timer softirq of one CPU once jiffies has passed
 * its expiry; it never runs early, and later by at most its granularity.
 * Callbacks must not sleep.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/list.h>
#include <vemro/jiffies.h>

struct timer_list {
	struct hlist_node entry;	/* pprev is null while not pending */
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

#define TIMER_CPUMASK		0x0003FFFF
#define TIMER_MIGRATING		0x00040000
#define TIMER_BASEMASK		(TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE	0x00080000
#define TIMER_PINNED		0x00100000
#define TIMER_IRQSAFE		0x00200000
#define TIMER_INIT_FLAGS	(TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)
#define TIMER_ARRAYSHIFT	22
#define TIMER_ARRAYMASK		0xFFC00000

#define __TIMER_INITIALIZER(_function, _flags) \
	{{nullptr, nullptr}, 0, (_function), (_flags)}
#define DEFINE_TIMER(_name, _function) \
	struct timer_list _name = __TIMER_INITIALIZER(_function, 0)

__BEGIN_DECLS
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key);
void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
/* 1 if the timer was pending, else 0. */
int mod_timer(struct timer_list *timer, unsigned long expires);
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
int timer_reduce(struct timer_list *timer, unsigned long expires);
int del_timer(struct timer_list *timer);
/* -1 while the callback runs on its wheel; else as del_timer. */
int try_to_del_timer_sync(struct timer_list *timer);
/* Waits for a running callback: hold no lock the callback takes. */
int del_timer_sync(struct timer_list *timer);

void init_timers(void);
/* From the tick, on every CPU. */
void update_process_times(int user_tick);
void run_local_timers(void);
/* For the tickless code: the next event at or after basem (ns) given jiffies basej. */
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle(void);
void timers_update_nohz(void);
int timers_prepare_cpu(unsigned int cpu);
int timers_dead_cpu(unsigned int cpu);
__END_DECLS

static inline void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags)
{
	init_timer_key(timer, func, flags, nullptr, nullptr);
}
#define timer_setup_on_stack(t, f, fl) timer_setup(t, f, fl)
static inline void destroy_timer_on_stack(struct timer_list *) {}
static inline bool timer_pending(const struct timer_list *timer)
{
	return READ_ONCE(timer->entry.pprev) != nullptr;
}
#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, __typeof__(*var), timer_fieldname)
