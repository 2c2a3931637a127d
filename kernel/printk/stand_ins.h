/*
 * The least forms of services the log and the consoles use whose owners
 * are not written yet. Each entry goes when its owner's interface lands.
 */
#pragma once

#include <vemro/types.h>
#include <vemro/smp.h>

#define HZ 250

__BEGIN_DECLS
/* Delay-loop calibration given on the command line; 0 when none (start-up code). */
extern unsigned long preset_lpj;
/*
 * Number parsers of the core library, as <vemro/kstrtox.h> declares them;
 * that header does not compile yet (its __must_check placement).
 */
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
unsigned long long memparse(const char *ptr, char **retptr);
int get_option(char **str, int *pint);
#ifdef VEMRO_HOST
/* Host tests set the time stamps of the records they store. */
extern u64 vemro_host_clock_ns;
#endif
__END_DECLS

/*
 * This CPU's scheduler clock in nanoseconds, for record time stamps.
 * Nothing counts time yet, so every record is stamped 0.
 */
static inline u64 printk_clock_ns(void)
{
#ifdef VEMRO_HOST
	return vemro_host_clock_ns;
#else
	return 0;
#endif
}

/* Milliseconds to jiffies, rounded up (timer code). */
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
static inline unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (1000 / HZ) - 1) / (1000 / HZ);
}

/* Lock-up detectors: nothing watches for lock-ups yet. */
static inline void touch_nmi_watchdog(void) {}

/* Scheduler: there is nothing else to run. */
static inline void cond_resched(void) {}

/* Busy-wait in milliseconds: no calibrated delay loop exists yet, so it returns at once. */
static inline void mdelay(unsigned long ms) { (void)ms; }

/* Terminal layer: no console terminal attributes and no line disciplines yet. */
static inline void console_sysfs_notify(void) {}
static inline void n_tty_init(void) {}

/*
 * The current task, as the console-lock hand-off compares it. Until tasks
 * exist, the flow running on a CPU stands for that CPU's current task.
 */
static inline const void *printk_current_task(void)
{
	return (const void *)(unsigned long)(raw_smp_processor_id() + 1);
}
