/*
 * Host stand-ins for the neighbours of the clock-source registry and the
 * NTP code: the timekeeper's switch (recorded), the tick mode and the wall
 * clock (set by the tests), the watchdog's timer and thread (recorded).
 */
#include "host_names.h"
#include <vemro/clocksource.h>
#include <vemro/timekeeping.h>
#include <vemro/timer.h>
#include <vemro/tick.h>
#include <vemro/delay.h>
#include <vemro/interrupt.h>
#include <vemro/err.h>
#include <vemro/errno.h>
#include <asm/processor.h>
#include <vemro/kthread.h>
#include <vemro/jiffies.h>

extern "C" {

struct clocksource *vemro_host_tk_clock;
int vemro_host_tk_notify_result;
int vemro_host_oneshot;
struct timespec64 vemro_host_wall;
int vemro_host_timers_added;
int persistent_clock_is_local;

int timekeeping_notify(struct clocksource *clock)
{
	if (vemro_host_tk_notify_result)
		return vemro_host_tk_notify_result;
	vemro_host_tk_clock = clock;
	return 0;
}

int tick_oneshot_mode_active(void)
{
	return vemro_host_oneshot;
}

void tick_clock_notify(void)
{
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = vemro_host_wall;
}

int update_persistent_clock64(struct timespec64 now)
{
	return -ENODEV;
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	timer->entry.pprev = &timer->entry.next;
	vemro_host_timers_added++;
}

int del_timer(struct timer_list *timer)
{
	int was = timer->entry.pprev != nullptr;

	timer->entry.pprev = nullptr;
	return was;
}

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key)
{
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags;
}

void clocksource_arch_init(struct clocksource *cs)
{
}

/* The host's sleeps: the work a sleeping task would let run. */
void msleep(unsigned int msecs)
{
	do_softirq();
	cpu_relax();
}


/* Busy waits take no time on the host. */
void __const_udelay(unsigned long xloops)
{
}

/* No kernel threads on the host: the watchdog's thread is never made. */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}

/* The fallback source the registry starts from: a jiffies-rated counter. */
static u64 host_jiffies_read(struct clocksource *cs)
{
	return jiffies;
}

static struct clocksource host_default_clock;

struct clocksource *clocksource_default_clock(void)
{
	if (!host_default_clock.read) {
		host_default_clock.read = host_jiffies_read;
		host_default_clock.mask = CLOCKSOURCE_MASK(32);
		host_default_clock.mult = TICK_NSEC << 8;
		host_default_clock.shift = 8;
		host_default_clock.name = "jiffies";
		host_default_clock.rating = 1;
	}
	return &host_default_clock;
}

}
