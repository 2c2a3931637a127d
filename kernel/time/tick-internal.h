/* What the time code's files share among themselves. */
#pragma once

#include <vemro/tick.h>
#include <vemro/clockchips.h>
#include <vemro/spinlock.h>

/* Over the device lists and every tick-device installation. */
extern raw_spinlock_t clockevents_lock;
/* Timers may go to other CPUs: on once the tickless mode is active. */
extern bool timers_migration_enabled;
extern bool tick_nohz_enabled;

struct tick_device *tick_cpu_device_of(int cpu);
void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
		       const struct cpumask *cpumask);
bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu);
bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_handle_periodic_broadcast(struct clock_event_device *dev);
int tick_broadcast_oneshot_active(void);
void tick_periodic(int cpu);
ktime_t tick_init_jiffy_update(void);
