/*
 * Tick devices: each CPU's clock-event device delivers its periodic tick
 * or, in one-shot mode, its programmed timer events. One CPU advances
 * jiffies and the timekeeper; every CPU runs its timers and accounting.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/compiler.h>
#include <vemro/ktime.h>

struct clock_event_device;
struct cpumask;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC,
	TICKDEV_MODE_ONESHOT,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

#define TICK_DO_TIMER_NONE -1
#define TICK_DO_TIMER_BOOT -2

__BEGIN_DECLS
extern int tick_do_timer_cpu;
extern ktime_t tick_period;
extern ktime_t tick_next_period;
extern unsigned long tick_nohz_active;

void tick_init(void);
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *newdev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_handle_periodic(struct clock_event_device *dev);
struct tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
int tick_oneshot_mode_active(void);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
int tick_init_highres(void);
int tick_program_event(ktime_t expires, int force);
void tick_resume_oneshot(void);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t nextevt);
void tick_handover_do_timer(void);
void tick_shutdown(unsigned int cpu);
void tick_suspend_local(void);
void tick_resume_local(void);
void tick_suspend(void);
void tick_resume(void);
void tick_freeze(void);
void tick_unfreeze(void);

/* Broadcast: a stand-in device for CPUs whose timer stops in deep idle. */
int tick_install_broadcast_device(struct clock_event_device *dev);
int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu);
int tick_is_broadcast_device(struct clock_event_device *dev);
struct tick_device *tick_get_broadcast_device(void);
void tick_broadcast_switch_to_oneshot(void);
int tick_resume_check_broadcast(void);
void tick_suspend_broadcast(void);
void tick_resume_broadcast(void);
void tick_broadcast_offline(unsigned int cpu);
void tick_broadcast_init(void);

/* Tickless and high-resolution operation. */
int tick_check_oneshot_change(int allow_nohz);
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(int cpu);
void tick_oneshot_notify(void);
void tick_clock_notify(void);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
__END_DECLS
